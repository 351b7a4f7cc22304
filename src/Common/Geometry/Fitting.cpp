// Fitting.cpp: free functions that fit, superpose and orient point sets.
#include "Fitting.h"

#include "Matrix3x3.h"

namespace Geometry {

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
