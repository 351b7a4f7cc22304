"""The terminal progress bar behind progress=True of the long calls."""

import sys


class _Bar:
    """A tqdm bar in percent that the compiled calls feed with the fraction done."""

    def __init__(self, tqdm, description):
        self._bar = tqdm(total=100, desc=description, unit="%", leave=False,
                         bar_format="{desc}: {percentage:3.0f}%|{bar}| {elapsed}<{remaining}")

    def __call__(self, fraction):
        self._bar.n = min(100.0, 100.0 * fraction)
        self._bar.refresh()

    def close(self):
        self._bar.close()


def terminal_bar(description):
    """A progress callback drawing a tqdm bar, or None without tqdm or without a terminal."""
    stream = sys.stderr
    if stream is None or not hasattr(stream, "isatty") or not stream.isatty():
        return None
    try:
        from tqdm import tqdm
    except ImportError:
        return None
    return _Bar(tqdm, description)
