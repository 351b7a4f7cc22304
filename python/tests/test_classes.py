"""The classes a C++ user has: conversions, text forms, pickling and the main members."""

import copy
import pickle

import numpy as np
import pytest

import geometry as g


def test_version_is_the_library_version():
    assert isinstance(g.__version__, str) and g.__version__.count(".") == 2


def test_point3d_round_trips_and_arithmetic():
    p = g.Point3d(1.5, -2.25, 1e-300)
    assert np.array_equal(np.asarray(p), [1.5, -2.25, 1e-300])
    assert np.asarray(p, dtype=np.float32).dtype == np.float32
    assert g.Point3d(np.asarray(p)) == p and g.Point3d([1.5, -2.25, 1e-300]) == p
    assert eval("g." + repr(p)) == p
    for clone in (pickle.loads(pickle.dumps(p)), copy.deepcopy(p)):
        assert (clone.x, clone.y, clone.z) == (p.x, p.y, p.z)
    assert list(p) == [p[0], p[1], p[2]] == [p[-3], p[-2], p[-1]]
    with pytest.raises(IndexError):
        p[3]
    q = g.Point3d(0.5, 4.0, -1.0)
    assert np.array_equal(np.asarray(p + q), np.asarray(p) + np.asarray(q))
    assert np.array_equal(np.asarray(p.Cross(q)), np.cross(np.asarray(p), np.asarray(q)))
    assert p.Dot(q) == 1.5 * 0.5 + -2.25 * 4.0 + 1e-300 * -1.0
    # The library's defensive division: a zero divisor leaves the point unchanged.
    assert p / 0.0 == p
    n = g.Point3d(3, 0, 4)
    assert n.Normalize() is n and n.Length() == 1.0
    assert g.Point3d(0, 0, 5).DistanceToPlane(g.Point3d(0, 0, 1), g.Point3d(0, 0, 2)) == (4.0, 1)
    with pytest.raises(ValueError, match=r"xyz must have shape \(3,\); got \(2,\)"):
        g.Point3d([1, 2])


@pytest.mark.parametrize("cls,n", [(g.Matrix3x3, 3), (g.Matrix4x4, 4)])
def test_matrices_round_trip_and_act_on_row_vectors(cls, n, rng):
    values = rng.normal(size=(n, n))
    m = cls(values)
    assert np.array_equal(np.asarray(m), values)
    assert np.array_equal(np.asarray(cls(values.ravel())), values)
    assert np.array_equal(np.asarray(eval("g." + repr(m))), values)
    assert np.array_equal(np.asarray(pickle.loads(pickle.dumps(m))), values)
    assert m[1, 2] == values[1, 2] and m[-1, -1] == values[-1, -1]
    with pytest.raises(IndexError):
        m[n, 0]
    assert np.array_equal(np.asarray(cls()), np.zeros((n, n)))
    assert np.array_equal(np.asarray(cls.identity()), np.eye(n))
    # The product a * b applied to a point acts as a first: (p·A)·B.
    other = cls(rng.normal(size=(n, n)))
    assert np.allclose(np.asarray(m * other), values @ np.asarray(other), rtol=1e-14, atol=1e-14)
    inverse = cls(values).Invert()
    assert np.allclose(np.asarray(inverse) @ values, np.eye(n), atol=1e-10)
    assert m.Determinant() == pytest.approx(np.linalg.det(values), rel=1e-12)
    with pytest.raises(ValueError, match=rf"values must have shape \({n}, {n}\)"):
        cls(np.zeros((n, n + 1)))


def test_rotation_builders_follow_the_row_vector_convention():
    m = g.Matrix3x3(g.ZAxis, 90.0)
    p = g.Point3d(1, 0, 0) * m
    assert np.allclose(np.asarray(p), [0, 1, 0], atol=1e-15)
    assert np.array_equal(np.asarray(p), np.asarray(g.Point3d(1, 0, 0)) @ np.asarray(m))
    t = g.Matrix4x4.identity().SetTranslation(1, 2, 3)
    assert np.array_equal(np.asarray(g.Point3d(1, 1, 1) * t), [2, 3, 4])
    assert np.array_equal(np.asarray(t.GetTranslation()), [1, 2, 3])
    assert np.array_equal(np.asarray(g.Matrix3x3(g.Matrix4x4(g.XAxis, 30.0))), np.asarray(g.Matrix3x3(g.XAxis, 30.0)))


def test_quaternion_converts_rotations_both_ways(rng):
    from scipy.spatial.transform import Rotation

    for _ in range(20):
        axis = rng.normal(size=3)
        degrees = rng.uniform(1.0, 179.0)
        m = g.Matrix4x4(g.Point3d(axis), degrees)
        q = g.Quaternion(m)
        assert q.IaValid()
        # The library's matrices act on row vectors, so scipy sees the transposed block.
        expected = Rotation.from_matrix(np.asarray(m)[:3, :3].T).as_quat()
        assert np.allclose(np.asarray(q), expected, atol=1e-12) or np.allclose(np.asarray(q), -expected, atol=1e-12)
        back = q.GetRotationMatrix()
        assert np.allclose(np.asarray(back), np.asarray(m), atol=1e-12)
        axis_out, radians = q.GetRotation()
        again = g.Matrix4x4(axis_out, np.degrees(radians))
        assert np.allclose(np.asarray(again), np.asarray(m), atol=1e-12)
    q = g.Quaternion(0.1, 0.2, 0.3, 0.9)
    assert q.GetParams() == (0.1, 0.2, 0.3, 0.9) == (q.x, q.y, q.z, q.w)
    assert np.array_equal(np.asarray(pickle.loads(pickle.dumps(q))), [0.1, 0.2, 0.3, 0.9])
    assert np.array_equal(np.asarray(eval("g." + repr(q))), [0.1, 0.2, 0.3, 0.9])
    assert np.array_equal(np.asarray(g.Quaternion([0.1, 0.2, 0.3, 0.9])), [0.1, 0.2, 0.3, 0.9])


def test_spline_curves_and_pickling(rng):
    control = rng.normal(size=(7, 3))
    cardinal = g.Spline(g.Spline.Cardinal)
    cardinal.SetGranularity(5)
    curve = cardinal.GetCubicSpline(control)
    assert curve.shape == ((7 - 3) * 5, 3)
    # The cardinal curve passes through the interior control points.
    assert np.allclose(curve[::5], control[1:5], atol=1e-12)
    hermite = g.Spline(g.Spline.Hermite).GetHermiteSpline(control, iterations=-1, per_segment=4, scale=1.0)
    assert hermite.shape == ((7 - 1) * 3 + 1, 3)
    assert np.array_equal(hermite[0], control[0]) and np.array_equal(hermite[-1], control[-1])
    beta = g.Spline(g.Spline.Beta)
    beta.SetTension(2.0)
    beta.SetBias(0.5)
    beta.SetGranularity(3)
    clone = pickle.loads(pickle.dumps(beta))
    assert (clone.type, clone.tension, clone.bias, clone.GetGranularity()) == (g.Spline.Beta, 2.0, 0.5, 3)
    assert np.array_equal(clone.GetCubicSpline(control), beta.GetCubicSpline(control))
    assert repr(clone) == "Spline(Spline.Beta, tension=2.0, bias=0.5, granularity=3)"
    with pytest.raises(ValueError, match="no Hermite curve"):
        g.Spline(g.Spline.Hermite).GetHermiteSpline(control, iterations=0, per_segment=1, scale=1.0)


def test_objects_made_by_new_alone_are_empty_not_garbage():
    fits = g.Superpositions.__new__(g.Superpositions)
    assert len(fits) == 0 and repr(fits) == "Superpositions(0 frames)"
    assert fits.rmsd.shape == (0,) and fits.matrix.shape == (0, 4, 4) and fits.rotation.shape == (0, 3, 3)
    assert len(pickle.loads(pickle.dumps(fits))) == 0 and len(fits[:]) == 0
    with pytest.raises(IndexError):
        fits[0]
    fit = g.Superposition.__new__(g.Superposition)
    assert np.isnan(fit.rmsd) and np.all(np.isnan(fit.matrix)) and np.all(np.isnan(fit.translation))
    spline = g.Spline.__new__(g.Spline)
    assert repr(spline) == "Spline(uninitialised)"
    for call in (spline.GetGranularity, lambda: spline.SetTension(1.0),
                 lambda: spline.GetCubicSpline(np.zeros((4, 3))), lambda: pickle.dumps(spline)):
        with pytest.raises(TypeError, match="never initialised"):
            call()


@pytest.mark.parametrize("call", [
    lambda a: g.superpose(a[0], a[1]).matrix,
    lambda a: g.superpose_frames(a, a[0]).rmsd,
    lambda a: g.pairwise_rmsd(a),
    lambda a: g.angle(a[0], a[1], a[2]),
    lambda a: np.asarray(g.Point3d(a[0, 0])),
    lambda a: np.asarray(g.Matrix3x3(a[0])),
], ids=["superpose", "superpose_frames", "pairwise_rmsd", "angle", "Point3d", "Matrix3x3"])
def test_long_double_input_is_read_as_its_float64_values(call, rng):
    values = rng.normal(size=(3, 3, 3)) * 10
    assert np.array_equal(call(values.astype(np.longdouble)), call(values), equal_nan=True)


def test_turn_builders_refuse_only_an_axis_without_direction():
    # A null axis is fine where the turn is none (the identity), and tiny axes keep their direction.
    assert np.array_equal(np.asarray(g.Matrix3x3(g.Point3d(0, 0, 0), 0.0)), np.eye(3))
    assert np.allclose(np.asarray(g.Matrix4x4(g.Point3d(0, 0, 1e-300), 30.0)),
                       np.asarray(g.Matrix4x4(g.Point3d(0, 0, 1), 30.0)), rtol=0, atol=1e-15)
    assert np.array_equal(np.asarray(g.Matrix3x3.identity().SetRotation(g.Point3d(0, 2, 0), 10.0)),
                          np.asarray(g.Matrix3x3(g.Point3d(0, 1, 0), 10.0)))
    # Quaternion takes rotations written with six decimals, as PDB files carry them.
    m = np.round(np.asarray(g.Matrix4x4(g.Point3d(1, 2, 3), 71.0)), 6)
    q = g.Quaternion(g.Matrix4x4(m))
    assert q.IaValid() and np.allclose(np.asarray(q.GetRotationMatrix())[:3, :3], m[:3, :3], atol=1e-5)
    assert g.Quaternion(g.Matrix4x4.identity()).GetParams() == (0.0, 0.0, 0.0, 1.0)
