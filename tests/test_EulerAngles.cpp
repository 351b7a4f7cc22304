// Tests of CalculateEulerAngles: tilt and node angle between two coordinate systems.
#include <Common/Geometry/Fitting.h>

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

using Geometry::CalculateEulerAngles;
using Geometry::CoordinateSystem;
using Geometry::Point3d;

constexpr double degree = 0.017453292519943295;

const CoordinateSystem standard{Point3d(0, 0, 0), Point3d(1, 0, 0), Point3d(0, 1, 0), Point3d(0, 0, 1)};

// The system s with all three axes turned right-handedly by the given degrees about u
// (Rodrigues' formula).
CoordinateSystem Turned(const CoordinateSystem& s, Point3d u, double degrees)
{
    u.Normalize();
    const double c = std::cos(degrees * degree), sn = std::sin(degrees * degree), v = 1.0 - c;
    auto turn = [&](const Point3d& p) { return p * c + u.Cross(p) * sn + u * (u.Dot(p) * v); };
    return {Point3d(5, 6, 7), turn(s.xAxis), turn(s.yAxis), turn(s.zAxis)};
}

CoordinateSystem Turned(const Point3d& u, double degrees) { return Turned(standard, u, degrees); }

struct Case {
    const char* name;
    CoordinateSystem b;
    double tilt;
    double node;
};

TEST(CalculateEulerAngles, TurnsOfTheStandardSystem)
{
    const Case cases[] = {
        {"identity", standard, 0.0, 0.0},
        {"40 about z", Turned(Point3d(0, 0, 1), 40.0), 0.0, 40.0},
        {"-40 about z", Turned(Point3d(0, 0, 1), -40.0), 0.0, -40.0},
        {"30 about x", Turned(Point3d(1, 0, 0), 30.0), 30.0, 90.0},
        {"30 about y", Turned(Point3d(0, 1, 0), 30.0), 30.0, 180.0},
        {"z reversed", {Point3d(), Point3d(1, 0, 0), Point3d(0, -1, 0), Point3d(0, 0, -1)}, 180.0, 90.0},
        // Turned 25 degrees about z, then tilted about x: at a tilt of 0.0099 degrees B's y axis is
        // the line of nodes (the tilt lifts it out of the x-y plane, a little over 25 degrees from
        // y); at 0.0101 degrees the cross product of the z axes, along -x.
        {"tilt below 0.01", Turned(Turned(Point3d(0, 0, 1), 25.0), Point3d(1, 0, 0), 0.0099), 0.0099,
         std::acos(std::cos(25.0 * degree) * std::cos(0.0099 * degree)) / degree},
        {"tilt above 0.01", Turned(Turned(Point3d(0, 0, 1), 25.0), Point3d(1, 0, 0), 0.0101), 0.0101, 90.0},
        // Degenerate axes are absorbed by Angle and Normalize: a null z axis gives 90 and 90.
        {"null z axis", {Point3d(), Point3d(1, 0, 0), Point3d(0, 1, 0), Point3d(0, 0, 0)}, 90.0, 90.0},
    };
    for (const Case& c : cases) {
        double tilt = -1.0, node = -1.0;
        EXPECT_TRUE(CalculateEulerAngles(standard, c.b, tilt, node)) << c.name;
        // acos near 0 and 180 degrees resolves angles only to about sqrt(2^-52) rad = 8.5e-7 degrees.
        EXPECT_NEAR(tilt, c.tilt, 1e-6) << c.name;
        EXPECT_NEAR(node, c.node, 1e-6) << c.name;
    }
}

// Exactly parallel and exactly opposite z axes give exact angles.
TEST(CalculateEulerAngles, ExactAnglesForAlignedAxes)
{
    double tilt = -1.0, node = -1.0;
    CalculateEulerAngles(standard, standard, tilt, node);
    EXPECT_EQ(tilt, 0.0);
    EXPECT_EQ(node, 0.0);
    const CoordinateSystem opposite{Point3d(), Point3d(1, 0, 0), Point3d(0, -1, 0), Point3d(0, 0, -1)};
    CalculateEulerAngles(standard, opposite, tilt, node);
    EXPECT_DOUBLE_EQ(tilt, 180.0);
    EXPECT_DOUBLE_EQ(node, 90.0);
}

// Turning the standard system by tilt about a line of nodes at angle phi from y (about z): the
// two-angle form recovers both. The turn is taken about -N so that z x B.z points along N.
TEST(CalculateEulerAngles, RecoversTiltAndNodeOfRandomTurns)
{
    std::mt19937_64 engine(1234);
    std::uniform_real_distribution<double> node(-179.0, 179.0), tilt(0.5, 179.5);
    for (int trial = 0; trial < 1000; ++trial) {
        const double phi = node(engine), theta = tilt(engine);
        const Point3d n(-std::sin(phi * degree), std::cos(phi * degree), 0.0);
        const CoordinateSystem b = Turned(-n, theta);
        double t = 0.0, p = 0.0;
        CalculateEulerAngles(standard, b, t, p);
        EXPECT_NEAR(t, theta, 1e-9) << trial; // acos away from 0 and 180: a few ulps of a radian
        EXPECT_NEAR(p, phi, 1e-6) << trial; // acos near 0 and 180, as above
    }
}

// The angles are measured in the first system, whatever its orientation: a randomly turned A and
// B turned from A by the tilt about its line of nodes, at the node angle from A's y axis about A's
// z axis; and B turned about A's z axis alone, which takes the branch of nearly parallel z axes.
TEST(CalculateEulerAngles, FirstSystemInAnyOrientation)
{
    std::mt19937_64 engine(4321);
    std::normal_distribution<double> g;
    std::uniform_real_distribution<double> node(-179.0, 179.0), tilt(0.5, 179.5), turn(0.0, 360.0);
    for (int trial = 0; trial < 500; ++trial) {
        const CoordinateSystem a = Turned(Point3d(g(engine), g(engine), g(engine)), turn(engine));
        const double phi = node(engine), theta = tilt(engine);
        const Point3d n = a.xAxis * -std::sin(phi * degree) + a.yAxis * std::cos(phi * degree);
        double t = 0.0, p = 0.0;
        EXPECT_TRUE(CalculateEulerAngles(a, Turned(a, -n, theta), t, p));
        EXPECT_NEAR(t, theta, 1e-9) << trial;
        EXPECT_NEAR(p, phi, 1e-6) << trial;
        // acos of a cosine a few units of rounding from 1: about 1e-6 degrees per unit.
        EXPECT_TRUE(CalculateEulerAngles(a, Turned(a, a.zAxis, phi), t, p));
        EXPECT_NEAR(t, 0.0, 5e-6) << trial;
        EXPECT_NEAR(p, phi, 5e-6) << trial;
    }
}

TEST(CalculateEulerAngles, ThreeAngleFormComputesNothing)
{
    double alpha = 1.5, beta = -2.5, gamma = 3.5;
    EXPECT_FALSE(CalculateEulerAngles(standard, Turned(Point3d(1, 2, 3), 50.0), alpha, beta, gamma));
    EXPECT_EQ(alpha, 1.5);
    EXPECT_EQ(beta, -2.5);
    EXPECT_EQ(gamma, 3.5);
}

} // namespace
