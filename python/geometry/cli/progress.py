"""Progress on stderr: a tqdm bar, or a plain percentage where tqdm is missing."""
import contextlib
import sys


class _TextBar:
    """A percentage rewritten in place, for machines without tqdm."""

    def __init__(self, description):
        self._description = description
        self._shown = -1

    def show(self, fraction):
        percent = int(100.0 * min(max(fraction, 0.0), 1.0))
        if percent != self._shown:
            self._shown = percent
            sys.stderr.write(f"\r{self._description}: {percent:3d}%")
            sys.stderr.flush()

    def close(self):
        if self._shown >= 0:
            sys.stderr.write("\n")
            sys.stderr.flush()


class _TqdmBar:
    def __init__(self, tqdm, description, total, unit):
        self._bar = tqdm(total=total, desc=description, unit=unit, file=sys.stderr, leave=False)
        self._total = total

    def show(self, fraction):
        done = round(min(max(fraction, 0.0), 1.0) * self._total)
        if done > self._bar.n:
            self._bar.update(done - self._bar.n)

    def close(self):
        self._bar.close()


class Progress:
    """Hands out one bar per stage, or None when progress is off."""

    def __init__(self, enabled):
        self._enabled = sys.stderr.isatty() if enabled is None else enabled
        self._tqdm = None
        if self._enabled:
            try:
                from tqdm import tqdm
                self._tqdm = tqdm
            except ImportError:
                pass

    @contextlib.contextmanager
    def stage(self, description, total, unit):
        if not self._enabled:
            yield None
            return
        if self._tqdm is not None:
            bar = _TqdmBar(self._tqdm, description, total, unit)
        else:
            bar = _TextBar(description)
        try:
            yield bar
        finally:
            bar.close()


def callback(bar):
    """The progress callback of the library's calls for a bar, or None without one."""
    return bar.show if bar is not None else None
