"""The terminal progress bar behind progress=True of the long calls."""

import sys


class _Bar:
    """A tqdm bar in whole percent that the compiled calls feed with the fraction done."""

    def __init__(self, tqdm, description):
        # Whole percent only: tqdm prints its counter as given, and a fraction of the work in
        # percent is rarely a whole number.
        self._bar = tqdm(total=100, desc=description, leave=False,
                         bar_format="{desc}: {percentage:3.0f}%|{bar}| {elapsed}<{remaining}")
        self._percent = 0

    def __call__(self, fraction):
        percent = min(100, int(100.0 * fraction))
        if percent != self._percent:
            self._bar.update(percent - self._percent)
            self._percent = percent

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
