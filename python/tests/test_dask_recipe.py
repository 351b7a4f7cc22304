"""The manual's existing-cluster recipe, run as written on loopback, opens no port to the network."""

import os
import pathlib
import re
import shutil
import signal
import socket
import subprocess
import time

import pytest

psutil = pytest.importorskip("psutil")
pytest.importorskip("distributed")

ROOT = pathlib.Path(__file__).resolve().parents[2]
PAGE = ROOT / "docs" / "guide" / "dask.rst"


def recipe():
    """The scheduler and worker commands of the recipe, continuation lines joined."""
    blocks = re.findall(r"^\.\. code-block:: sh\n\n((?:   .*\n|\n)+)", PAGE.read_text(), flags=re.M)
    block = next(b for b in blocks if "dask scheduler" in b)
    text = re.sub(r"\\\n\s*", "", "\n".join(line[3:] for line in block.split("\n")))
    commands = [line.split("#")[0].strip().rstrip("&").strip() for line in text.split("\n")]
    return [c for c in commands if re.search(r"\bdask (scheduler|worker)\b", c)]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening(processes):
    addresses = set()
    for process in processes:
        for p in [process] + process.children(recursive=True):
            try:
                addresses |= {c.laddr for c in p.connections(kind="inet") if c.status == psutil.CONN_LISTEN}
            except psutil.NoSuchProcess:
                pass
    return addresses


def test_cluster_recipe_binds_every_port_to_loopback():
    if not PAGE.is_file():
        pytest.skip("the manual's sources are not beside the package")
    if shutil.which("dask") is None:
        pytest.skip("no dask command (python3-distributed)")
    commands = recipe()
    assert [c.split("dask ")[1].split()[0] for c in commands] == ["scheduler", "worker"]
    # Ports of our own, so the test never meets another cluster on this machine.
    scheduler_port, dashboard_port = free_port(), free_port()
    commands = [c.replace("8786", str(scheduler_port)).replace("8787", str(dashboard_port)) for c in commands]
    started = []
    try:
        for command in commands:
            started.append(subprocess.Popen(command, shell=True, cwd=ROOT, start_new_session=True,
                                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            time.sleep(0.5)
        processes = [psutil.Process(p.pid) for p in started]
        workers = int(re.search(r"--nworkers (\d+)", commands[1]).group(1))
        # Scheduler: its port and its HTTP port; each worker: its own, its nanny's and its HTTP port.
        expected = 2 + 3 * workers
        deadline = time.monotonic() + 60
        while len(listening(processes)) < expected and time.monotonic() < deadline:
            assert all(p.poll() is None for p in started), "a command of the recipe stopped"
            time.sleep(0.2)
        addresses = listening(processes)
        assert len(addresses) >= expected, f"only {sorted(addresses)} listening after 60 s"
        assert {ip for ip, _ in addresses} == {"127.0.0.1"}, sorted(addresses)
        assert ("127.0.0.1", scheduler_port) in addresses and ("127.0.0.1", dashboard_port) in addresses
    finally:
        for p in started:
            try:
                os.killpg(p.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        for p in started:
            p.wait(timeout=30)
