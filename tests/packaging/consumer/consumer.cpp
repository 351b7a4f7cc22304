// A program that uses the installed library through its umbrella header.
#include <Common/Geometry/Geometry.h>

#include <cmath>
#include <iostream>

int main()
{
    using Geometry::Point3d;
    const Point3d a(1, 0, 0), b(0, 0, 0), c(0, 0, 1), d(0, 1, 1);
    const double torsion = Geometry::Dihedral(a, b, c, d);
    Common::LegacyArray<Point3d> points{a, b, c};
    if (std::fabs(torsion - 90.0) > 1e-12 || points.size() != 3 || !(points == points)) {
        std::cerr << "unexpected result from the installed library\n";
        return 1;
    }
    std::cout << "torsion " << torsion << " degrees\n";
    return 0;
}
