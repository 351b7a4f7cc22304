"""Fits over streamed frames: the iterated average structure and the fluctuations about the mean.

Each pass reads the frames in blocks, so memory holds a block and a few (atoms, 3) sums whatever
the number of frames. The definitions are those of geometry.average_structure and geometry.rmsf;
the sums run block by block, so results agree with those calls to rounding, not to the bit.
"""
import numpy as np

import geometry

from .errors import call

TOLERANCE = 1e-6
MAX_ITERATIONS = 100


def _fitted(block, target, weights, threads):
    """The block's frames (float64) after the fit of each onto target."""
    frames = np.asarray(block, dtype=np.float64)
    fits = call(geometry.superpose_frames, frames, target, weights=weights, threads=threads)
    return fits.apply(frames, threads=threads)


def iterated_average(source, weights, threads, progress, reference=None):
    """Rounds of fitting every frame onto the last average, as geometry.average_structure.

    Returns (positions (atoms, 3) float64, rounds taken, converged, change of the last round).
    """
    target = (np.array(source.frame(0), dtype=np.float64) if reference is None
              else np.asarray(reference, dtype=np.float64))
    change = np.inf
    for round_number in range(1, MAX_ITERATIONS + 1):
        total = np.zeros((source.atoms, 3))
        with progress.stage(f"average, round {round_number}", source.count, "frame") as bar:
            for _, block in source.frames(bar):
                total += _fitted(block, target, weights, threads).sum(axis=0)
        average = total / source.count
        change = call(geometry.rmsd, average, target, weights=weights, superpose=False)
        if change <= TOLERANCE:
            return average, round_number, True, change
        target = average
    return average, MAX_ITERATIONS, False, change


def fluctuations(source, target, weights, threads, progress):
    """The RMSF of each selected atom after fitting every frame onto target.

    The mean and the squared deviations are merged block by block (the pairwise update of Chan,
    Golub and LeVeque), so that coordinates far from the origin keep the fluctuation's digits.
    """
    count, mean, squares = 0, np.zeros((source.atoms, 3)), np.zeros((source.atoms, 3))
    with progress.stage("rmsf", source.count, "frame") as bar:
        for _, block in source.frames(bar):
            fitted = _fitted(block, target, weights, threads)
            size = len(fitted)
            block_mean = fitted.mean(axis=0)
            block_squares = ((fitted - block_mean) ** 2).sum(axis=0)
            delta = block_mean - mean
            merged = count + size
            mean += delta * (size / merged)
            squares += block_squares + delta * delta * (count * size / merged)
            count = merged
    return np.sqrt(squares.sum(axis=1) / count)
