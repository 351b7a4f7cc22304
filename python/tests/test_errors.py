"""Bad input gets a clear exception naming the argument (and the shapes), never a crash."""

import re

import numpy as np
import pytest

import geometry as g

P = np.arange(12.0).reshape(4, 3) ** 1.5          # four points
Q = P[::-1].copy()
F = np.stack([P, Q, P + 1.0])                      # three frames of four points
NAN = P.copy()
NAN[2, 1] = np.nan
INF_FRAMES = F.copy()
INF_FRAMES[2, 0, 0] = np.inf
HUGE = P * 1e300 + 1e308                          # finite, but 2e308 away from FAR
FAR = P * 1e300 - 1e308

CASES = [
    # (call, exception, pattern of the message)
    (lambda: g.superpose(P[:, :2], P), ValueError, r"moving must have shape \(n, 3\); got \(4, 2\)"),
    (lambda: g.superpose(P, P[None]), ValueError, r"reference must have shape \(n, 3\); got \(1, 4, 3\)"),
    (lambda: g.superpose(P, P[:3]), ValueError, r"moving has shape \(4, 3\) but reference has shape \(3, 3\)"),
    (lambda: g.superpose(np.zeros((0, 3)), np.zeros((0, 3))), ValueError, r"moving is empty: shape \(0, 3\)"),
    (lambda: g.superpose(NAN, P), ValueError, r"moving contains NaN or infinite coordinates"),
    (lambda: g.superpose(P, np.where(P > 20, -np.inf, P)), ValueError, r"reference contains NaN or infinite"),
    (lambda: g.superpose(P, Q, [1, 2, 3]), ValueError, r"weights has shape \(3,\) but moving has shape \(4, 3\): expected \(4,\)"),
    (lambda: g.superpose(P, Q, [1, -2, 3, 4]), ValueError, r"weights\[1\] is negative"),
    (lambda: g.superpose(P, Q, [1, np.nan, 3, 4]), ValueError, r"weights\[1\] is not finite"),
    (lambda: g.superpose(P, Q, [1, 1, np.inf, 4]), ValueError, r"weights\[2\] is not finite"),
    (lambda: g.superpose(P, Q, np.zeros(4)), ValueError, r"weights sum to 0"),
    (lambda: g.superpose(P.astype(str), Q), TypeError, r"moving must be an array of real numbers; got dtype <U"),
    (lambda: g.superpose(P, Q.astype(complex)), TypeError, r"reference must be an array of real numbers; got dtype complex128"),
    (lambda: g.superpose(P > 1, Q), TypeError, r"moving must be an array of real numbers; got dtype bool"),
    (lambda: g.superpose(P, Q, ["a"] * 4), TypeError, r"weights must be an array of real numbers"),
    (lambda: g.superpose([[1, 2, 3], [4, 5]], Q), TypeError, r"moving cannot be read as an array of numbers"),
    (lambda: g.rmsd(P, Q[:2], superpose=False), ValueError, r"a has shape \(4, 3\) but b has shape \(2, 3\)"),
    (lambda: g.rmsd(P, NAN), ValueError, r"b contains NaN"),
    (lambda: g.superpose_frames(P, P), ValueError, r"frames must have shape \(frames, n, 3\); got \(4, 3\)"),
    (lambda: g.superpose_frames(F[:0], P), ValueError, r"frames is empty: shape \(0, 4, 3\)"),
    (lambda: g.superpose_frames(F, P[:3]), ValueError, r"reference has shape \(3, 3\) but frames has shape \(3, 4, 3\): expected \(4, 3\)"),
    (lambda: g.superpose_frames(INF_FRAMES, P), ValueError, r"frames\[2\] contains NaN or infinite coordinates"),
    (lambda: g.superpose_frames(F, P, weights=[1, 1]), ValueError, r"weights has shape \(2,\) but frames has shape \(3, 4, 3\)"),
    (lambda: g.superpose_frames(F, P, threads=0), ValueError, r"threads must lie in 1\.\.1024; got 0"),
    (lambda: g.superpose_frames(F, P, threads=2.0), TypeError, r"threads must be None or an int; got float"),
    (lambda: g.superpose_frames(F, P, progress="yes"), TypeError, r"progress must be None, a bool or a callable; got str"),
    (lambda: g.superpose_frames(F, P).apply(F[:2]), ValueError, r"frames has shape \(2, 4, 3\) but there are 3 fits"),
    (lambda: g.superpose_frames(F, P).apply(INF_FRAMES), ValueError, r"frames\[2\] contains NaN or infinite"),
    (lambda: g.superpose(P, Q).apply(NAN), ValueError, r"points contains NaN or infinite"),
    (lambda: g.pairwise_rmsd(F, other=F[:, :3]), ValueError, r"other has shape \(3, 3, 3\) but frames has shape \(3, 4, 3\)"),
    (lambda: g.pairwise_rmsd(F, other=INF_FRAMES), ValueError, r"other\[2\] contains NaN"),
    (lambda: g.pairwise_rmsd(INF_FRAMES), ValueError, r"frames\[2\] contains NaN"),
    (lambda: g.pairwise_rmsd(F, weights=-np.ones(4)), ValueError, r"weights\[0\] is negative"),
    # Only input whose results overflow a double is refused (see test_superposition for the
    # optimum at every other scale): here the translation or the RMSD is about 2e308.
    (lambda: g.superpose(HUGE, FAR), ValueError, r"moving and reference: coordinates too large: a result or a sum of the fit overflows a double"),
    (lambda: g.rmsd(HUGE, FAR, superpose=False), ValueError, r"a and b: coordinates too large"),
    (lambda: g.rmsd(HUGE, FAR), ValueError, r"a and b: coordinates too large"),
    (lambda: g.superpose_frames(np.stack([P, HUGE, P]), FAR), ValueError, r"frames\[1\] and reference: coordinates too large"),
    (lambda: g.pairwise_rmsd(np.stack([P, HUGE, FAR])), ValueError, r"frames\[1\] and frames\[2\]: coordinates too large"),
    (lambda: g.pairwise_rmsd(np.stack([P, HUGE]), other=np.stack([FAR])), ValueError, r"frames\[1\] and other\[0\]: coordinates too large"),
    (lambda: g.superpose(P, Q).apply(P[:, :2]), ValueError, r"points must have shape \(n, 3\) or \(frames, n, 3\); got \(4, 2\)"),
    (lambda: g.angle(P[:, :2], P, P), ValueError, r"a must have shape \(\.\.\., 3\); got \(4, 2\)"),
    (lambda: g.angle(P, Q[:3], P), ValueError, r"a, b and c cannot be broadcast together: shapes \(4, 3\), \(3, 3\) and \(4, 3\)"),
    (lambda: g.dihedral(P, Q, P, NAN), ValueError, r"d contains NaN"),
    (lambda: g.principal_axes(np.zeros((0, 3))), ValueError, r"points is empty"),
    (lambda: g.is_planar(P, np.nan), ValueError, r"tolerance must be finite"),
    (lambda: g.is_planar(P, "0.1"), TypeError, r"tolerance must be a real number; got str"),
    (lambda: g.fractional_to_cartesian(0, 1, 1, 90, 90, 90), ValueError, r"a must be positive"),
    (lambda: g.fractional_to_cartesian(1, 1, 1, 90, 180, 90), ValueError, r"beta must lie strictly between 0 and 180"),
    (lambda: g.fractional_to_cartesian(1, 1, 1, 10, 10, 150), ValueError, r"alpha, beta and gamma form no unit cell"),
    (lambda: g.Spline(g.Spline.Cardinal).GetCubicSpline(NAN), ValueError, r"points contains NaN"),
    (lambda: g.rmsd(P, Q, superpose=None), TypeError, r"superpose must be True or False; got NoneType"),
    (lambda: g.rmsd(P, Q, superpose=1), TypeError, r"superpose must be True or False; got int"),
    (lambda: g.Spline(g.Spline.SplineType(7)), ValueError, r"type must be Spline.Beta, .* got 7"),
    (lambda: g.Spline(g.Spline.Hermite).GetHermiteSpline(P, count=2.5, iterations=0, per_segment=3, scale=1.0),
     TypeError, r"count must be None or an int; got float"),
    (lambda: g.superpose_frames(F, P)["a"], TypeError, r"Superpositions indices must be an int, a slice, or a 1-d array"),
    (lambda: g.superpose_frames(F, P)[[0, 3]], IndexError, r"Superpositions index 3 is out of range for 3 frames"),
    (lambda: g.superpose_frames(F, P)[-4], IndexError, r"Superpositions index -4 is out of range for 3 frames"),
    (lambda: g.superpose_frames(F, P)[np.array([True, False])], IndexError, r"boolean index has shape \(2,\) but there are 3 frames"),
    (lambda: g.superpose_frames(F, P)[np.zeros((2, 2), int)], TypeError, r"1-d array .* shape \(2, 2\)"),
    (lambda: g.superpose_frames(F, P, threads=True), TypeError, r"threads must be None or an int; got bool"),
    (lambda: g.superpose_frames(F, P, threads=np.int64(0)), ValueError, r"threads must lie in 1\.\.1024; got 0"),
    (lambda: g.Matrix4x4(g.Point3d(0, 0, 0), 30), ValueError, r"axis must be a finite vector of non-zero length; got \(0.0, 0.0, 0.0\)"),
    (lambda: g.Matrix3x3(g.Point3d(0, 0, 0), 30), ValueError, r"axis must be a finite vector of non-zero length"),
    (lambda: g.Matrix3x3(g.Point3d(np.nan, 0, 1), 0), ValueError, r"axis must be a finite vector"),
    (lambda: g.Matrix4x4.identity().SetRotation(g.Point3d(0, 0, 0), 90), ValueError, r"axis must be a finite vector"),
    (lambda: g.Matrix4x4(g.Point3d(0, 0, 0), g.Point3d(1, 2, 3), 45), ValueError, r"axis must be a finite vector"),
    (lambda: g.Matrix3x3.identity().SetRotation(g.Point3d(0, 0, 0)), ValueError, r"direction must be a finite vector"),
    (lambda: g.Quaternion(g.Matrix4x4()), ValueError, r"m must hold a proper rotation .* determinant 0.0"),
    (lambda: g.Quaternion(g.Matrix4x4.identity().SetReflection(g.XAxis)), ValueError, r"m must hold a proper rotation .* determinant -1.0"),
    (lambda: g.Quaternion(g.Matrix4x4.identity().SetScale(2.0)), ValueError, r"m must hold a proper rotation"),
    # Cells decided by their volume over abc: flat ones, whose matrix rounding leaves (nearly)
    # singular, and one too thin to tell from flat.
    (lambda: g.fractional_to_cartesian(1, 1, 1, 60, 60, 120), ValueError, r"form no unit cell: its volume over a\*b\*c is 0, below 1e-06"),
    (lambda: g.fractional_to_cartesian(1, 1, 1, 120, 120, 120), ValueError, r"form no unit cell: its volume over a\*b\*c is 3.\d+e-08"),
    (lambda: g.fractional_to_cartesian(1, 1, 1, 90, 90, 179.999999999), ValueError, r"form no unit cell"),
]


@pytest.mark.parametrize("call,error,pattern", CASES, ids=[f"{i}:{c[2][:40]}" for i, c in enumerate(CASES)])
def test_bad_input_raises_a_clear_error(call, error, pattern):
    with pytest.raises(error) as raised:
        call()
    assert type(raised.value) is error
    assert re.search(pattern, str(raised.value)), str(raised.value)
