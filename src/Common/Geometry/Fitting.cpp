// Fitting.cpp: superposition, shape and orientation of point sets.
#include "Fitting.h"

#include <cmath>
#include <cstddef>

#include "Matrix3x3.h"
#include "QuadraticMatrix.h"

namespace Geometry {

// ---- Principal axes of inertia ----

namespace {

// The mean of the points into c, summed in index order; false (c = (0, 0, 0)) when there are none.
bool CalculateCentroid(const Common::LegacyArray<Point3d>& points, Point3d& c)
{
    c = Point3d(0.0, 0.0, 0.0);
    const std::size_t n = points.size();
    if (n == 0)
        return false;
    const Point3d* const p = points.data();
    Point3d sum(0.0, 0.0, 0.0);
    for (std::size_t i = 0; i < n; ++i)
        sum += p[i];
    c = sum / static_cast<double>(n);
    return true;
}

// The inertia tensor per unit mass about the centroid, T = mean of (|d|^2 I - d d^T) with d = p - c,
// into the order-3 matrix t, made exactly symmetric by mirroring the upper triangle. The centroid
// goes to c. False when there are no points.
bool CalculateInertiaTensor(const Common::LegacyArray<Point3d>& points, Point3d& c, QuadraticMatrix& t)
{
    double** const m = t;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m[i][j] = 0.0;
    if (!CalculateCentroid(points, c))
        return false;
    const std::size_t n = points.size();
    const Point3d* const p = points.data();
    double xx = 0.0, yy = 0.0, zz = 0.0, xy = 0.0, xz = 0.0, yz = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double dx = p[i].x - c.x;
        const double dy = p[i].y - c.y;
        const double dz = p[i].z - c.z;
        xx += dy * dy + dz * dz;
        yy += dx * dx + dz * dz;
        zz += dx * dx + dy * dy;
        xy -= dx * dy;
        xz -= dx * dz;
        yz -= dy * dz;
    }
    const double count = static_cast<double>(n);
    m[0][0] = xx / count;
    m[1][1] = yy / count;
    m[2][2] = zz / count;
    m[0][1] = xy / count;
    m[0][2] = xz / count;
    m[1][2] = yz / count;
    m[1][0] = m[0][1];
    m[2][0] = m[0][2];
    m[2][1] = m[1][2];
    return true;
}

// Signs the axis reproducibly: negated when the first point with a non-zero offset along it lies on
// its positive side. Unchanged when every offset is 0 or the first non-zero one is NaN.
void OrientAxis(const Common::LegacyArray<Point3d>& points, const Point3d& c, Point3d& a)
{
    const std::size_t n = points.size();
    const Point3d* const p = points.data();
    for (std::size_t i = 0; i < n; ++i) {
        const double s = (p[i] - c).Dot(a);
        if (s != 0.0) {
            if (s > 0.0)
                a = Point3d(-a.x, -a.y, -a.z);
            return;
        }
    }
}

// Semi-axis of the equivalent solid ellipsoid from its radicand 2.5 * (sum of moments); rounding
// makes the radicand of a direction without spread slightly negative, and its true value is 0.
double SemiAxis(double radicand)
{
    return std::sqrt(radicand <= 0.0 ? 0.0 : radicand);
}

} // namespace

bool GetPrincipalAxesOfGeometry(const Common::LegacyArray<Point3d>& points, Point3d& axis1, Point3d& axis2,
                                Point3d& axis3, Point3d& extents, Point3d& center)
{
    axis1 = Point3d(0.0, 0.0, 0.0);
    axis2 = Point3d(0.0, 0.0, 0.0);
    axis3 = Point3d(0.0, 0.0, 0.0);
    QuadraticMatrix tensor(3);
    if (!CalculateInertiaTensor(points, center, tensor))
        return false;
    QuadraticMatrix vectors;
    double moments[3];
    if (!tensor.GetEigenvectorsAndEigenvalues(vectors, moments))
        return false;
    // Moments in descending order l0 >= l1 >= l2; the smallest moment belongs to the axis of
    // greatest spread. For a uniform solid ellipsoid the moment about axis i is (a_j^2 + a_k^2) / 5.
    const double l0 = moments[0];
    const double l1 = moments[1];
    const double l2 = moments[2];
    extents = Point3d(SemiAxis(2.5 * (l1 + l0 - l2)), SemiAxis(2.5 * (l2 + l0 - l1)), SemiAxis(2.5 * (l2 + l1 - l0)));
    const double* const* const v = vectors;
    axis1 = Point3d(v[0][2], v[1][2], v[2][2]);
    axis2 = Point3d(v[0][1], v[1][1], v[2][1]);
    axis3 = Point3d(v[0][0], v[1][0], v[2][0]);
    OrientAxis(points, center, axis1);
    OrientAxis(points, center, axis2);
    OrientAxis(points, center, axis3);
    return true;
}

// ---- Planarity (principal components, Matrix3x3::PCA) ----

bool IsPlanar(const Common::LegacyArray<Point3d>& points, double tolerance)
{
    if (points.size() <= 2)
        return true;
    Point3d c;
    Point3d a1;
    Point3d a2;
    Point3d a3;
    double e1p;
    double e1n;
    double e2p;
    double e2n;
    double e3p;
    double e3n;
    Matrix3x3::PCA(points, c, a1, a2, a3, e1p, e1n, e2p, e2n, e3p, e3n);
    // Both sides of the plane count: the sign the decomposition gives a3 is arbitrary.
    const double distance = e3p > e3n ? e3p : e3n;
    return !(distance > tolerance);
}

} // namespace Geometry
