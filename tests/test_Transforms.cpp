// Tests of the transform builders and of inversion, for Matrix3x3 and Matrix4x4.
#include <Common/Geometry/Matrix3x3.h>
#include <Common/Geometry/Matrix4x4.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <type_traits>
#include <vector>

#include "TestSupport.h"

using Geometry::Axis;
using Geometry::Matrix3x3;
using Geometry::Matrix4x4;
using Geometry::Point3d;

namespace {

// pi / 180, written out here so that the expected angles do not rest on a constant of the library
// under test.
const double degreesToRadians = 0.017453292519943295;
const double radiansToDegrees = 57.29577951308232;

using TestSupport::ExpectElements;
using TestSupport::ExpectNear;

// Adds a matrix form to the ExpectNear taken from TestSupport. The index runs row by row: i = 5 is
// row 1, column 2.
void ExpectNear(const Matrix3x3& m, const double (&expected)[9], double tolerance)
{
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(m.Get(i / 3, i % 3), expected[i], tolerance) << "element " << i / 3 << "," << i % 3;
}

// Largest deviation of m·mᵀ from the identity, and so of m from a rotation or reflection.
double OrthogonalityError(const Matrix3x3& m)
{
    // Transpose works in place, so it is applied to a copy and m stays intact as the left factor.
    Matrix3x3 t(m);
    const Matrix3x3 product = m * t.Transpose();
    double error = 0.0;
    // i % 4 == 0 picks out the diagonal of a 3 x 3 matrix, at indices 0, 4 and 8.
    for (int i = 0; i < 9; ++i)
        error = std::fmax(error, std::fabs(product.Get(i / 3, i % 3) - (i % 4 == 0 ? 1.0 : 0.0)));
    return error;
}

// Each component lies between -scale and scale, so the length can reach scale times sqrt(3).
Point3d RandomVector(std::mt19937& rng, double scale)
{
    std::uniform_real_distribution<double> u(-scale, scale);
    return Point3d(u(rng), u(rng), u(rng));
}

// The 3 x 3 builders, each with the 4 x 4 twin that must carry the same block.
struct Builder {
    const char* name;
    // build3 and build4 must be given the same arguments, since their results are compared bit for
    // bit.
    std::function<void(Matrix3x3&)> build3;
    std::function<void(Matrix4x4&)> build4;
};

// The lambdas capture the vectors by value, because the list is returned and outlives these
// locals.
std::vector<Builder> Builders()
{
    const Point3d axis(0.3, -1.2, 0.7);
    const Point3d from(1, 2, -0.5);
    const Point3d to(-2, 0.25, 1);
    return {
        {"scale", [](Matrix3x3& m) { m.SetScale(1.5); }, [](Matrix4x4& m) { m.SetScale(1.5); }},
        {"scale3", [](Matrix3x3& m) { m.SetScale(2, -3, 0.5); }, [](Matrix4x4& m) { m.SetScale(2, -3, 0.5); }},
        {"scalePoint", [](Matrix3x3& m) { m.SetScale(Point3d(2, 3, 4)); },
         [](Matrix4x4& m) { m.SetScale(Point3d(2, 3, 4)); }},
        {"reflection", [](Matrix3x3& m) { m.SetReflection(Geometry::YAxis); },
         [](Matrix4x4& m) { m.SetReflection(Geometry::YAxis); }},
        {"axisX", [](Matrix3x3& m) { m.SetRotation(Geometry::XAxis, 17); },
         [](Matrix4x4& m) { m.SetRotation(Geometry::XAxis, 17); }},
        {"axisY", [](Matrix3x3& m) { m.SetRotation(Geometry::YAxis, -40); },
         [](Matrix4x4& m) { m.SetRotation(Geometry::YAxis, -40); }},
        {"axisZ", [](Matrix3x3& m) { m.SetRotation(Geometry::ZAxis, 123); },
         [](Matrix4x4& m) { m.SetRotation(Geometry::ZAxis, 123); }},
        {"axisVector", [axis](Matrix3x3& m) { m.SetRotation(axis, 77); },
         [axis](Matrix4x4& m) { m.SetRotation(axis, 77); }},
        {"fromTo", [from, to](Matrix3x3& m) { m.SetRotation(from, to); },
         [from, to](Matrix4x4& m) { m.SetRotation(from, to); }},
        {"frame", [from](Matrix3x3& m) { m.SetRotation(from); }, [from](Matrix4x4& m) { m.SetRotation(from); }},
        {"cell", [](Matrix3x3& m) { m.FractionalToCartesian(7.1, 7.9, 5.6, 90, 101, 106); },
         [](Matrix4x4& m) { m.FractionalToCartesian(7.1, 7.9, 5.6, 90, 101, 106); }},
        {"cellPoints", [](Matrix3x3& m) { m.FractionalToCartesian(Point3d(3, 4, 5), Point3d(80, 85, 95)); },
         [](Matrix4x4& m) { m.FractionalToCartesian(Point3d(3, 4, 5), Point3d(80, 85, 95)); }},
    };
}

} // namespace

TEST(Transforms, FourByFourBuildersCarryTheThreeByThreeBlock)
{
    for (const Builder& b : Builders()) {
        SCOPED_TRACE(b.name);
        // The two matrices start from different values, so an element that a builder fails to
        // write shows up. A zero left unwritten would still be, say, 2 in m3 but 0 in m4.
        Matrix3x3 m3(1, 2, 3, 4, 5, 6, 7, 8, 9);
        b.build3(m3);
        Matrix4x4 m4(Matrix4x4::NullMatrix{});
        // A stray value in the border. The builder has to clear it to 0 and also turn element (3,
        // 3) from 0 into 1.
        m4(3, 0) = 5;
        b.build4(m4);
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                EXPECT_SAME_BITS(m4.Get(r, c), r < 3 && c < 3 ? m3.Get(r, c) : (r == c ? 1.0 : 0.0)) << r << "," << c;
    }
}

// The constructors must run the same arithmetic as the setters, since even a difference in the
// last bit fails. Two vectors mean a turn from the first onto the second; with an angle added, the
// second vector is the center of the rotation.
TEST(Transforms, RotationConstructorsEqualTheBuilders)
{
    const Point3d axis(1, -2, 0.5);
    const Point3d other(-0.3, 0.4, 2);
    EXPECT_SAME_BITS(Matrix3x3(Geometry::YAxis, 33), Matrix3x3().SetRotation(Geometry::YAxis, 33));
    EXPECT_SAME_BITS(Matrix3x3(axis, 33), Matrix3x3().SetRotation(axis, 33));
    EXPECT_SAME_BITS(Matrix3x3(axis, other), Matrix3x3().SetRotation(axis, other));
    EXPECT_SAME_BITS(Matrix4x4(Geometry::ZAxis, 33), Matrix4x4().SetRotation(Geometry::ZAxis, 33));
    EXPECT_SAME_BITS(Matrix4x4(axis, 33), Matrix4x4().SetRotation(axis, 33));
    EXPECT_SAME_BITS(Matrix4x4(axis, other), Matrix4x4().SetRotation(axis, other));
    EXPECT_SAME_BITS(Matrix4x4(axis, other, 33), Matrix4x4().SetRotation(axis, other, 33));
}

TEST(Transforms, ScaleAndReflection)
{
    // One matrix goes through the calls in turn, so each setter also has to wipe out what the one
    // before it left behind.
    Matrix3x3 m(1, 2, 3, 4, 5, 6, 7, 8, 9);
    ExpectElements(m.SetScale(2.5), {2.5, 0, 0, 0, 2.5, 0, 0, 0, 2.5});
    ExpectElements(m.SetScale(1, -2, 3), {1, 0, 0, 0, -2, 0, 0, 0, 3});
    ExpectElements(m.SetScale(Point3d(4, 5, 6)), {4, 0, 0, 0, 5, 0, 0, 0, 6});
    ExpectElements(m.SetReflection(Geometry::XAxis), {-1, 0, 0, 0, 1, 0, 0, 0, 1});
    ExpectElements(m.SetReflection(Geometry::YAxis), {1, 0, 0, 0, -1, 0, 0, 0, 1});
    ExpectElements(m.SetReflection(Geometry::ZAxis), {1, 0, 0, 0, 1, 0, 0, 0, -1});
    // Axis is fixed to int, so every int is a value of it and these out-of-range axes are defined.
    static_assert(std::is_same<std::underlying_type<Axis>::type, int>::value, "any int is an Axis");
    // An axis outside x, y and z yields the identity. The matrix does not keep its old contents.
    for (int bad : {3, -1, 100}) {
        const Axis none = static_cast<Axis>(bad);
        ExpectElements(m.SetReflection(none), {1, 0, 0, 0, 1, 0, 0, 0, 1});
        // SetReflection has just left an identity here. Scaling by 7 first makes sure that the
        // identity checked next was written by SetRotation.
        m.SetScale(7);
        ExpectElements(m.SetRotation(none, 30), {1, 0, 0, 0, 1, 0, 0, 0, 1});
        Matrix4x4 m4(Matrix4x4::IdentityMatrix{});
        m4.SetScale(7);
        m4.SetRotation(none, 30);
        // i % 5 == 0 picks out the diagonal of a 4 x 4 matrix, at indices 0, 5, 10 and 15.
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(m4.Get(i / 4, i % 4), i % 5 == 0 ? 1.0 : 0.0) << bad << ' ' << i;
    }
    // A uniform scale must leave the corner at 1. With 3 there as well, the fourth coordinate
    // would grow along with the point and a division by it would cancel the scale.
    EXPECT_EQ(Matrix4x4().SetScale(3).Get(3, 3), 1.0);
}

TEST(Transforms, AxisRotationsPutTheSineWhereTheConventionSays)
{
    const double c = std::cos(30 * degreesToRadians);
    const double s = std::sin(30 * degreesToRadians);
    // About x and z the positive sine stands above the diagonal in the turned plane at (1, 2) and
    // (0, 1). About y it stands at (0, 2), which makes that turn run from x to z.
    ExpectElements(Matrix3x3().SetRotation(Geometry::XAxis, 30), {1, 0, 0, 0, c, s, 0, -s, c});
    ExpectElements(Matrix3x3().SetRotation(Geometry::YAxis, 30), {c, 0, s, 0, 1, 0, -s, 0, c});
    ExpectElements(Matrix3x3().SetRotation(Geometry::ZAxis, 30), {c, s, 0, -s, c, 0, 0, 0, 1});
    // The axis-vector form turns the other way about y, and agrees about x and z.
    ExpectElements(Matrix3x3().SetRotation(Point3d(0, 1, 0), 30), {c, 0, -s, 0, 1, 0, s, 0, c});
    EXPECT_SAME_BITS(Matrix3x3().SetRotation(Point3d(1, 0, 0), 30), Matrix3x3().SetRotation(Geometry::XAxis, 30));
    EXPECT_SAME_BITS(Matrix3x3().SetRotation(Point3d(0, 0, 1), 30), Matrix3x3().SetRotation(Geometry::ZAxis, 30));
    // The length of the axis drops out to the last bit here, because 2 / 2 is exactly 1.
    EXPECT_SAME_BITS(Matrix3x3().SetRotation(Point3d(0, 0, 2), 30), Matrix3x3().SetRotation(Point3d(0, 0, 1), 30));

    // Under p' = p·M: 90 degrees about x takes y to z, about z takes x to y, about y takes x to z.
    ExpectNear(Matrix3x3(Geometry::XAxis, 90).Transform(Point3d(0, 1, 0)), Point3d(0, 0, 1), 1e-16);
    ExpectNear(Matrix3x3(Geometry::ZAxis, 90).Transform(Point3d(1, 0, 0)), Point3d(0, 1, 0), 1e-16);
    ExpectNear(Matrix3x3(Geometry::YAxis, 90).Transform(Point3d(1, 0, 0)), Point3d(0, 0, 1), 1e-16);
    // A null axis gives cos(angle) times the identity.
    ExpectElements(Matrix3x3().SetRotation(Point3d(0, 0, 0), 30), {c, 0, 0, 0, c, 0, 0, 0, c});
}

TEST(Transforms, AxisVectorRotationIsRightHandedAboutTheAxis)
{
    // A fixed seed repeats the same cases on every run with one standard library. Another library
    // may map the same generator output to other numbers.
    std::mt19937 rng(101);
    std::uniform_real_distribution<double> angle(-180.0, 180.0);
    for (int trial = 0; trial < 200; ++trial) {
        const Point3d axis = RandomVector(rng, 3.0);
        const double degrees = angle(rng);
        const Matrix3x3 m(axis, degrees);
        // A small orthogonality error still allows a reflection. The determinant of +1 below rules
        // that out.
        EXPECT_LT(OrthogonalityError(m), 1e-15 * 8);
        EXPECT_NEAR(m.Determinant(), 1.0, 1e-14);
        const Point3d n = Geometry::Normalize(axis);
        // The axis itself must not move, whatever the angle.
        ExpectNear(m.Transform(n), n, 1e-15 * 4);
        // The turned perpendicular: v·cos + (n x v)·sin, the right-hand rule.
        const Point3d v = n.Normal();
        const double t = degrees * degreesToRadians;
        ExpectNear(m.Transform(v), v * std::cos(t) + n.Cross(v) * std::sin(t), 1e-15 * 8);
    }
}

TEST(Transforms, FromToRotationExamples)
{
    // The rows are the images of the unit vectors: x goes to (0, 1, 0), y goes to (-1, 0, 0), and
    // z stays.
    ExpectNear(Matrix3x3(Point3d(1, 0, 0), Point3d(0, 1, 0)), {0, 1, 0, -1, 0, 0, 0, 0, 1}, 1e-16);
    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // Only directions count, so a target twice as long still needs no turn.
    ExpectElements(Matrix3x3(Point3d(1, 0, 0), Point3d(2, 0, 0)), identity);
    ExpectElements(Matrix3x3(Point3d(1, 2, 3), Point3d(1, 2, 3)), identity);
    // A null vector has no direction. On either side it gives the identity and not NaN.
    ExpectElements(Matrix3x3(Point3d(0, 0, 0), Point3d(1, 2, 3)), identity);
    ExpectElements(Matrix3x3(Point3d(1, 2, 3), Point3d(0, 0, 0)), identity);

    // Antiparallel: the half turn about (1, 0, 0).Normal() = (0, 1, 1)/sqrt(2).
    const Matrix3x3 half(Point3d(1, 0, 0), Point3d(-1, 0, 0));
    ExpectNear(half.Transform(Point3d(1, 0, 0)), Point3d(-1, 0, 0), 1e-15);
    const Point3d axis = Geometry::Normalize(Point3d(0, 1, 1));
    ExpectNear(half.Transform(axis), axis, 1e-15);
    // A half turn about n is 2·n·nᵀ - I. With n = (0, 1, 1)/sqrt(2), element (1, 1) is 2 * 0.5 - 1
    // = 0 and element (1, 2) is 2 * 0.5 = 1, so y and z change places and x is negated.
    ExpectNear(half, {-1, 0, 0, 0, 0, 1, 0, 1, 0}, 1e-15);
}

TEST(Transforms, FromToRotationTurnsFromOntoTheDirectionOfTo)
{
    std::mt19937 rng(202);
    std::uniform_real_distribution<double> scale(0.1, 10.0);
    for (int trial = 0; trial < 1000; ++trial) {
        const Point3d from = RandomVector(rng, 5.0);
        Point3d to = RandomVector(rng, 5.0);
        // The exponent is drawn evenly, not the offset itself, so each power of ten from 1e-16 up
        // gets about the same number of trials.
        std::uniform_real_distribution<double> exponent(-16.0, -0.5);
        // The 1000 trials are split evenly into five kinds of 200. Remainder 0 has no case and
        // keeps the random pair.
        switch (trial % 5) {
        case 1: // exactly antiparallel
            to = from * -scale(rng);
            break;
        case 2: // nearly antiparallel
            to = from * -scale(rng) + RandomVector(rng, 1e-7);
            break;
        case 3: // nearly parallel
            to = from * scale(rng) + RandomVector(rng, 1e-7);
            break;
        case 4: // a half turn less an angle from 1e-16 to 0.3 radians
            // Adds a sideways step along a perpendicular, in proportion to the length of from, so
            // the offset means the same for short and long vectors.
            to = from * -scale(rng) + from.Normal() * (from.Length() * std::pow(10.0, exponent(rng)));
            break;
        }
        // The trial number in a failure message also tells the kind of input: trial 584 leaves
        // remainder 4.
        SCOPED_TRACE(trial);
        const Matrix3x3 m(from, to);
        EXPECT_LT(OrthogonalityError(m), 1e-14);
        EXPECT_NEAR(m.Determinant(), 1.0, 1e-14);
        const Point3d turned = m.Transform(from);
        // The tolerance is relative, since the rounding in the length grows with the length.
        EXPECT_NEAR(turned.Length(), from.Length(), 1e-14 * from.Length());
        // Within a half turn of 0.06 degrees the axis is cleaned of rounding; just outside, the
        // cross product's rounding tilts the result by up to about 2e-13.
        ExpectNear(Geometry::Normalize(turned), Geometry::Normalize(to), 1e-12);
    }
}

TEST(Transforms, FrameFromOneDirection)
{
    const Point3d z(0, 0, 1);
    // The direction of z x h, where h = (0.123456, 0.789123, 0.601701) is the fixed helper vector
    // of the builder. For z = (0, 0, 1) this gives (-0.789123, 0.123456, 0).
    const Point3d u = Geometry::Normalize(Point3d(-0.789123, 0.123456, 0));
    // The cross product of row 1 and row 2, here u x z, which completes a right-handed frame.
    const Point3d w = Geometry::Normalize(Point3d(0.123456, 0.789123, 0));
    ExpectElements(Matrix3x3().SetRotation(z), {w.x, w.y, w.z, u.x, u.y, u.z, 0, 0, 1});
    // The same construction for the direction x: x x h = (0, -0.601701, 0.789123), and crossing
    // that with x gives the vector below.
    const Point3d ux = Geometry::Normalize(Point3d(0, -0.601701, 0.789123));
    const Point3d wx = Geometry::Normalize(Point3d(0, 0.789123, 0.601701));
    ExpectElements(Matrix3x3().SetRotation(Point3d(1, 0, 0)), {wx.x, wx.y, wx.z, ux.x, ux.y, ux.z, 1, 0, 0});
    // A null direction gives the zero matrix, unlike the turn between two vectors, which gives the
    // identity. Starting from the identity shows that the zeros are really written.
    ExpectElements(Matrix3x3(Matrix3x3::IdentityMatrix{}).SetRotation(Point3d(0, 0, 0)), {0, 0, 0, 0, 0, 0, 0, 0, 0});

    std::mt19937 rng(303);
    for (int trial = 0; trial < 200; ++trial) {
        const Point3d d = RandomVector(rng, 4.0);
        const Matrix3x3 m = Matrix3x3().SetRotation(d);
        EXPECT_LT(OrthogonalityError(m), 1e-14);
        EXPECT_NEAR(m.Determinant(), 1.0, 1e-14);
        // Under p' = p·M the vector (0, 0, 1) picks out row 2, which has to be the normalized
        // direction.
        ExpectNear(m.Transform(Point3d(0, 0, 1)), Geometry::Normalize(d), 1e-15);
        // The transpose of a rotation is its inverse, so it must bring the direction back onto z.
        Matrix3x3 back(m);
        ExpectNear(back.Transpose().Transform(Geometry::Normalize(d)), z, 1e-15 * 4);
    }
}

// Along the builder's fixed helper vector the cross product that gives row 1 vanishes or is all
// rounding; the frame must still be a rotation with the direction as row 2.
TEST(Transforms, FrameAlongTheHelperVectorIsARotation)
{
    const Point3d h(0.123456, 0.789123, 0.601701);
    // Offsets this small leave a cross product of about 1e-9, in which rounding errors near 1e-16
    // count for far more than usual.
    const Point3d tilt(1e-9, -2e-9, 0.5e-9);
    // Covers the helper itself, its opposite, other lengths, and small tilts. The last entry, with
    // a tilt of about 1e-6, is farther from the helper line.
    for (const Point3d& d : {h, h * -1.0, h * 3.0, h * 1e-3, h + tilt, h * -2.0 + tilt, h + tilt * 1e3}) {
        const Matrix3x3 m = Matrix3x3().SetRotation(d);
        EXPECT_LT(OrthogonalityError(m), 1e-15 * 2) << d;
        EXPECT_NEAR(m.Determinant(), 1.0, 1e-15 * 2) << d;
        ExpectNear(m.Transform(Point3d(0, 0, 1)), Geometry::Normalize(d), 1e-16);
        const Matrix4x4 m4 = Matrix4x4().SetRotation(d);
        // The 4 x 4 builder must treat this special case in exactly the same way.
        for (int i = 0; i < 9; ++i)
            EXPECT_SAME_BITS(m4.Get(i / 3, i % 3), m.Get(i / 3, i % 3)) << d;
    }
}

TEST(Transforms, RotationAboutAPointKeepsTheCenterFixed)
{
    const Matrix4x4 m(Point3d(0, 0, 1), Point3d(1, 2, 3), 90);
    // The translation is c - c·R. A quarter turn about z takes (1, 2, 3) to (-2, 1, 3), and (1, 2,
    // 3) - (-2, 1, 3) = (3, 1, 0).
    ExpectNear(m.GetTranslation(), Point3d(3, 1, 0), 1e-15 * 4);
    EXPECT_EQ(m.Get(3, 3), 1.0);
    // Relative to the center the point is (1, 0, 2). It turns to (0, 1, 2), and adding the center
    // back gives (1, 3, 5).
    ExpectNear(m.Transform(Point3d(2, 2, 5)), Point3d(1, 3, 5), 1e-15 * 4);

    std::mt19937 rng(404);
    std::uniform_real_distribution<double> angle(-180.0, 180.0);
    for (int trial = 0; trial < 100; ++trial) {
        const Point3d axis = RandomVector(rng, 1.0);
        const Point3d center = RandomVector(rng, 10.0);
        const Point3d p = RandomVector(rng, 10.0);
        const double degrees = angle(rng);
        const Matrix4x4 about(axis, center, degrees);
        ExpectNear(about.Transform(center), center, 1e-13);
        // The definition of the turn: move the center to the origin, rotate, move back. The
        // tolerance is wider than for pure rotations because coordinates up to 10 are subtracted
        // and added.
        ExpectNear(about.Transform(p), Matrix3x3(axis, degrees).Transform(p - center) + center, 1e-13);
    }
}

TEST(Transforms, TranslationMovesByRowThree)
{
    // Small whole numbers add without rounding, so the results are compared exactly: (1, 1, 1) +
    // (2, 3, 4) = (3, 4, 5).
    const Point3d moved = Matrix4x4().SetTranslation(2, 3, 4).Transform(Point3d(1, 1, 1));
    EXPECT_EQ(moved.x, 3);
    EXPECT_EQ(moved.y, 4);
    EXPECT_EQ(moved.z, 5);
    const Matrix4x4 t = Matrix4x4().SetTranslation(Point3d(-1, 0.5, 2));
    const double expected[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -1, 0.5, 2, 1};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(t.Get(i / 4, i % 4), expected[i]);
    // Translation leaves directions alone.
    EXPECT_EQ(t.Rotate(Point3d(1, 2, 3)).z, 3);
}

TEST(Transforms, FractionalToCartesianExamples)
{
    // sin 120 degrees. The second cell vector has length 3 at 120 degrees from x, which gives the
    // row (3 * -0.5, 3 * half, 0) = (-1.5, 2.598, 0).
    const double half = std::sqrt(3.0) / 2;
    // Up to the rounding of cos 90 degrees (6e-17) and of the products.
    ExpectNear(Matrix3x3().FractionalToCartesian(2, 3, 4, 90, 90, 120), {2, 0, 0, -1.5, 3 * half, 0, 0, 0, 4},
               1e-15 * 8);
    ExpectNear(Matrix3x3().FractionalToCartesian(5, 5, 5, 90, 90, 90), {5, 0, 0, 0, 5, 0, 0, 0, 5}, 1e-15 * 8);

    // Any zero argument leaves the matrix exactly as it was.
    const double cell[6] = {2, 3, 4, 80, 85, 95};
    // Sets one of the six arguments to zero at a time and keeps the other five valid, so each has
    // to be checked by the function itself.
    for (int zero = 0; zero < 6; ++zero) {
        double args[6];
        for (int i = 0; i < 6; ++i)
            args[i] = i == zero ? 0.0 : cell[i];
        // Distinct nonzero elements, so that even a partial write before the early return would
        // show.
        Matrix3x3 m3(1, 2, 3, 4, 5, 6, 7, 8, 9);
        m3.FractionalToCartesian(args[0], args[1], args[2], args[3], args[4], args[5]);
        EXPECT_SAME_BITS(m3, Matrix3x3(1, 2, 3, 4, 5, 6, 7, 8, 9));
        Matrix4x4 m4(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
        m4.FractionalToCartesian(Point3d(args[0], args[1], args[2]), Point3d(args[3], args[4], args[5]));
        EXPECT_SAME_BITS(m4, Matrix4x4(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16));
    }
    // Angles that close no cell.
    EXPECT_TRUE(std::isnan(Matrix3x3().FractionalToCartesian(1, 1, 1, 10, 10, 120).Get(2, 2)));
}

struct UnitCell {
    const char* name;
    // The members are in the order of the arguments of FractionalToCartesian, which the brace
    // initializers below rely on.
    double a, b, c, alpha, beta, gamma;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of UnitCell. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const UnitCell& cell, std::ostream* os)
{
    *os << cell.name << " (a " << cell.a << ", b " << cell.b << ", c " << cell.c << "; alpha " << cell.alpha
        << ", beta " << cell.beta << ", gamma " << cell.gamma << ")";
}

class FractionalToCartesianCells : public ::testing::TestWithParam<UnitCell> {};

// The rows are the cell vectors: their lengths are a, b, c and the angles between them alpha
// (b, c), beta (a, c), gamma (a, b); the frame has a along x and b in the x-y plane.
TEST_P(FractionalToCartesianCells, RowsHaveTheCellLengthsAndAngles)
{
    const UnitCell& cell = GetParam();
    const Matrix3x3 m = Matrix3x3().FractionalToCartesian(cell.a, cell.b, cell.c, cell.alpha, cell.beta, cell.gamma);
    // Transforming a unit vector reads out one row of the matrix, here the image of one cell edge.
    const Point3d a = m.Transform(Point3d(1, 0, 0));
    const Point3d b = m.Transform(Point3d(0, 1, 0));
    const Point3d c = m.Transform(Point3d(0, 0, 1));
    const double lengthTolerance = 1e-14 * 16;
    EXPECT_NEAR(a.Length(), cell.a, lengthTolerance);
    EXPECT_NEAR(b.Length(), cell.b, lengthTolerance);
    EXPECT_NEAR(c.Length(), cell.c, lengthTolerance);
    // The cosine is not clamped before acos. None of the angles in the list is near 0 or 180
    // degrees, so rounding cannot push it past ±1.
    auto angle = [](const Point3d& p, const Point3d& q) {
        return std::acos(p.Dot(q) / (p.Length() * q.Length())) * radiansToDegrees;
    };
    // acos near 90 degrees turns a rounding of 1e-16 in the cosine into about 1e-14 degrees.
    const double angleTolerance = 1e-12;
    EXPECT_NEAR(angle(b, c), cell.alpha, angleTolerance);
    EXPECT_NEAR(angle(a, c), cell.beta, angleTolerance);
    EXPECT_NEAR(angle(a, b), cell.gamma, angleTolerance);
    // These zeros must be exact: they are fixed by the choice of frame and are not the result of a
    // calculation that may round.
    EXPECT_EQ(a.y, 0.0);
    EXPECT_EQ(a.z, 0.0);
    EXPECT_EQ(b.z, 0.0);
    // A positive determinant means that a, b and c form a right-handed set.
    EXPECT_GT(m.Determinant(), 0.0);
    // A fractional position maps to the same combination of the cell vectors.
    ExpectNear(m.Transform(Point3d(0.25, -0.5, 0.75)), a * 0.25 - b * 0.5 + c * 0.75, 1e-14 * 16);
}

// Cell constants (angstrom, degrees) of real crystals, from the mineralogical literature,
// rounded: one of each crystal system.
INSTANTIATE_TEST_SUITE_P(
    Crystals, FractionalToCartesianCells,
    ::testing::Values(UnitCell{"halite_cubic", 5.6402, 5.6402, 5.6402, 90, 90, 90},
                      UnitCell{"rutile_tetragonal", 4.5937, 4.5937, 2.9587, 90, 90, 90},
                      UnitCell{"aragonite_orthorhombic", 4.9614, 7.9671, 5.7404, 90, 90, 90},
                      UnitCell{"quartz_hexagonal", 4.9134, 4.9134, 5.4052, 90, 90, 120},
                      UnitCell{"calcite_rhombohedral", 6.375, 6.375, 6.375, 46.08, 46.08, 46.08},
                      UnitCell{"orthoclase_monoclinic", 8.56, 12.96, 7.21, 90, 116.1, 90},
                      UnitCell{"kyanite_triclinic", 7.126, 7.852, 5.572, 89.99, 101.11, 106.03},
                      UnitCell{"albite_triclinic", 8.14, 12.79, 7.16, 94.3, 116.6, 87.7}),
    [](const ::testing::TestParamInfo<UnitCell>& info) { return std::string(info.param.name); });

TEST(Transforms, FourByFourCellFrameKeepsTheIdentityBorder)
{
    // Starts from zeros, so the 1 in the corner has to be written by the builder.
    Matrix4x4 m(Matrix4x4::NullMatrix{});
    m.FractionalToCartesian(Point3d(4.9134, 4.9134, 5.4052), Point3d(90, 90, 120));
    // The form with six numbers must give the same bits as the form with two points.
    const Matrix3x3 block = Matrix3x3().FractionalToCartesian(4.9134, 4.9134, 5.4052, 90, 90, 120);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_SAME_BITS(m.Get(r, c), r < 3 && c < 3 ? block.Get(r, c) : (r == c ? 1.0 : 0.0)) << r << "," << c;
}

// ---- Inversion ----

namespace {

// Largest deviation of a·b from the identity.
template <class M>
double IdentityError(const M& a, const M& b, int n)
{
    // n must be the size of M, since it alone bounds the loops. Callers test both a·b and b·a,
    // because rounding affects the two products differently.
    const M product = a * b;
    double error = 0.0;
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
            error = std::fmax(error, std::fabs(product.Get(r, c) - (r == c ? 1.0 : 0.0)));
    return error;
}

} // namespace

TEST(Inversion, ExamplesFromTheElimination)
{
    // The determinant is -14 + 1.5 - 14.25 = -26.75, far from zero, so the inverse is well defined
    // and rounding stays small.
    const Matrix3x3 m(2, -1, 3, 0.5, 4, -2, 1.5, 2.5, -3);
    Matrix3x3 inverse(m);
    inverse.Invert();
    // Elements of order 1: a few units of rounding.
    EXPECT_LT(IdentityError(inverse, m, 3), 1e-15 * 4);
    EXPECT_LT(IdentityError(m, inverse, 3), 1e-15 * 4);

    // A row exchange at the first column; the inverse of the permutation is itself.
    ExpectElements(Matrix3x3(0, 1, 0, 1, 0, 0, 0, 0, 1).Invert(), {0, 1, 0, 1, 0, 0, 0, 0, 1});
    ExpectElements(Matrix3x3(2, 0, 0, 0, 1, 0, 0, 0, 1).Invert(), {0.5, 0, 0, 0, 1, 0, 0, 0, 1});
    // Tiny pivots are inverted as they are.
    const double big = 1.0 / 1e-300;
    ExpectElements(Matrix3x3(1e-300, 0, 0, 0, 1e-300, 0, 0, 0, 1e-300).Invert(), {big, 0, 0, 0, big, 0, 0, 0, big});
    EXPECT_DOUBLE_EQ(big, 1e300);

    // Singular in exact arithmetic but not in floating point: a huge, meaningless result.
    Matrix3x3 nearly(1, 2, 3, 4, 5, 6, 7, 8, 9);
    nearly.Invert();
    double largest = 0.0;
    for (int i = 0; i < 9; ++i)
        largest = std::fmax(largest, std::fabs(nearly.Get(i / 3, i % 3)));
    EXPECT_GT(largest, 1e12);
}

TEST(Inversion, SingularMatricesKeepTheirValues)
{
    // Row 1 and column 1 are zero, so no exchange can supply a pivot for the second column.
    EXPECT_SAME_BITS(Matrix3x3(1, 0, 0, 0, 0, 0, 0, 0, 1).Invert(), Matrix3x3(1, 0, 0, 0, 0, 0, 0, 0, 1));
    // Column 0 needs an exchange, a division and eliminations before column 1 turns out zero:
    // none of that reaches the caller's matrix.
    EXPECT_SAME_BITS(Matrix3x3(2, 4, 1, 1, 2, 3, 3, 6, 5).Invert(), Matrix3x3(2, 4, 1, 1, 2, 3, 3, 6, 5));
    EXPECT_SAME_BITS(Matrix3x3().Invert(), Matrix3x3());

    // Row 2 is twice row 1; the zero row shows at the last column.
    const double values[16] = {0, 2, 1, 0, 4, 1, 2, 1, 8, 2, 4, 2, 1, 5, 9, 2};
    Matrix4x4 m(values);
    m.Invert();
    EXPECT_SAME_BITS(m, Matrix4x4(values));
}

TEST(Inversion, InverseTimesMatrixIsTheIdentity)
{
    std::mt19937 rng(505);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    int tested3 = 0;
    int tested4 = 0;
    // Runs until 300 matrices of each size have passed the determinant test. A rejected matrix is
    // replaced by a new draw in the next pass.
    while (tested3 < 300 || tested4 < 300) {
        Matrix3x3 a;
        for (int i = 0; i < 9; ++i)
            a.Set(i / 3, i % 3, u(rng));
        // Full 4 x 4 with a projective column 3.
        Matrix4x4 b;
        for (int i = 0; i < 16; ++i)
            b.Set(i / 4, i % 4, u(rng));
        // Well conditioned: the determinant of these entries rarely exceeds 2, so 0.1 keeps
        // the condition number small enough for a residual of 1e-12.
        if (std::fabs(a.Determinant()) > 0.1 && tested3 < 300) {
            Matrix3x3 inverse(a);
            inverse.Invert();
            EXPECT_LT(IdentityError(inverse, a, 3), 1e-12);
            EXPECT_LT(IdentityError(a, inverse, 3), 1e-12);
            ++tested3;
        }
        if (std::fabs(b.Determinant()) > 0.1 && tested4 < 300) {
            Matrix4x4 inverse(b);
            inverse.Invert();
            EXPECT_LT(IdentityError(inverse, b, 4), 1e-12);
            EXPECT_LT(IdentityError(b, inverse, 4), 1e-12);
            // The projective map is undone point by point.
            const Point3d p(u(rng), u(rng), u(rng));
            const Point3d q = b.Transform(p);
            // Where the fourth coordinate comes close to zero, the image lies very far out and
            // mapping it back magnifies the rounding, so such points are skipped.
            if (q.Length() < 1e3)
                ExpectNear(inverse.Transform(q), p, 1e-9);
            ++tested4;
        }
    }
}

namespace {

// Get writes through a bare pointer, so the vector must have its full size of nine beforehand. The
// elements come row by row.
std::vector<double> Elements(const Matrix3x3& m)
{
    std::vector<double> e(9);
    m.Get(e.data());
    return e;
}

// The 4 x 4 form needs room for sixteen elements. The last row, with the translation, ends up at
// indices 12 to 15.
std::vector<double> Elements(const Matrix4x4& m)
{
    std::vector<double> e(16);
    m.Get(e.data());
    return e;
}

} // namespace

// Inversion, the single-direction frame, the crystallographic frame and the rotation about a point,
// pinned to the last bit on general input: any change to the order of their operations shows here
// (the property tests above only bound the error).
TEST(Transforms, ResultsArePinnedBitForBit)
{
    // The matrices are computed while this array is initialized, before the first comparison, so
    // one mismatch does not keep the other cases from being checked.
    const struct {
        const char* name;
        // A copy of the elements, since the matrix they come from is a temporary that is gone
        // after the initializer.
        std::vector<double> actual;
        // Hexadecimal literals state each double exactly, with no decimal rounding: 0x1.5p+3 is
        // 1.3125 * 8 = 10.5, the length a of "cell b". Even a build that fuses a multiplication
        // with an addition can change the last bit.
        std::vector<double> expected;
    } cases[] = {
        {"inv3 a", Elements(Matrix3x3(2, -1, 3, 0.5, 4, -2, 1.5, 2.5, -3).Invert()),
         {
          0x1.0bf66e0e5aea7p-2, -0x1.5885fb37072d7p-3, 0x1.7ecdc1cb5d4fp-2, 0x1.cb5d4ef409922p-5,
          0x1.91f1a515885fcp-2, -0x1.a515885fb3708p-3, 0x1.6ba9de81323e4p-3, 0x1.f1a515885fb37p-3,
          -0x1.456217ecdc1ccp-2}},
        {"inv3 b", Elements(Matrix3x3(0.3, -1.7, 2.2, 4.1, 0.05, -0.9, -2.5, 3.3, 1.25).Invert()),
         {
          0x1.5a969e39bfcecp-4, 0x1.0c27ec627f672p-2, 0x1.449657d2781dfp-5, -0x1.4896649f6de0fp-4,
          0x1.4fbb0dc4494fap-3, 0x1.0971084521c75p-2, 0x1.862972cdc724cp-2, 0x1.7496f16dfd42cp-4,
          0x1.8f298f9af01bcp-3}},
        {"inv3 c", Elements(Matrix3x3(1e-3, 2, 7, 3, 1e3, -5, 0.25, -6, 2e-2).Invert()),
         {
          0x1.5cd996f757c19p-8, 0x1.6ea42cbed6583p-6, 0x1.dd9fe931a5a69p+1, 0x1.6d98420d748b7p-11,
          0x1.e862658e94f6p-11, -0x1.6e6132127de4ep-7, 0x1.24296e6f264bcp-3, -0x1.1a6dce30b25cdp-12,
          0x1.5cd996f757c1ap-9}},
        {"inv4 a", Elements(Matrix4x4(2, -1, 3, 0.5, 4, -2, 1.5, 2.5, -3, 1, 2, -1, 0.5, 1.5, -2.5, 3).Invert()),
         {
          0x1.701ac5701ac56p-1, -0x1.085db3085db2fp-1, -0x1.0a0a0a0a0a0ap-1, 0x1.1919191919192p-3,
          0x1.1fca751fca752p+0, -0x1.de8933de8933ep-1, -0x1.afafafafafafcp-2, 0x1.cdcdcdcdcdcddp-2,
          0x1.33de8933de892p-2, -0x1.ac5701ac5701p-5, 0x1.1919191919194p-3, 0x1.4141414141416p-5,
          -0x1.b9b9b9b9b9b9bp-2, 0x1.050505050505p-1, 0x1.a5a5a5a5a5a5ap-2, 0x1.e1e1e1e1e1e1dp-4}},
        {"inv4 b", Elements(Matrix4x4(0.1, 7, -2, 0, 3.5, -0.25, 1, 0, 2, 2, 9, 0, -4, 6, 1.5, 1).Invert()),
         {
          0x1.39c37f26360bp-6, 0x1.352644cf0f9a1p-2, -0x1.dfdfb3679df34p-6, 0x0p+0,
          0x1.103c7215dc112p-3, -0x1.69c0444a2c3dp-6, 0x1.0615be89544b8p-5, 0x0p+0,
          -0x1.14d9ac6d02824p-5, -0x1.fd678f2efa607p-5, 0x1.c4a674cbd4bep-4, 0x0p+0,
          -0x1.572dd311cb1c2p-1, 0x1.6ef125ec377c5p+0, -0x1.e646a78d567cbp-2, 0x1p+0}},
        {"frame a", Elements(Matrix3x3().SetRotation(Point3d(1, 2, -0.5))),
         {
          -0x1.730d8c77c3014p-3, 0x1.4a935ba19de4ap-2, 0x1.db9ff1075a48bp-1, 0x1.c33a6457e2f2p-1,
          -0x1.76ac94ac85ec7p-2, 0x1.32373ead7416p-2, 0x1.bee9056fb9c39p-2, 0x1.bee9056fb9c39p-1,
          -0x1.bee9056fb9c39p-3}},
        {"frame b", Elements(Matrix3x3().SetRotation(Point3d(-0.3, 0.02, 7))),
         {
          0x1.7cefa584951fbp-3, 0x1.f70ee1fd89c27p-1, 0x1.52737d54b763ap-8, -0x1.f69651ac2a793p-1,
          0x1.7d09bf5794c05p-3, -0x1.5cfc66139550dp-5, -0x1.5ec3264afcf99p-5, 0x1.76257e2ddaa3ep-9,
          0x1.ff874282b0ecp-1}},
        {"frame c", Elements(Matrix3x3().SetRotation(Point3d(0, -1, 0))),
         {
          0x1.9ba14d4fb07dcp-3, 0x0p+0, 0x1.f58d37ea5f191p-1, -0x1.f58d37ea5f191p-1,
          0x0p+0, 0x1.9ba14d4fb07dcp-3, 0x0p+0, -0x1p+0,
          0x0p+0}},
        {"cell a", Elements(Matrix3x3().FractionalToCartesian(7.1, 7.9, 5.6, 90, 101, 106)),
         {
          0x1.c666666666666p+2, 0x0p+0, 0x0p+0, -0x1.16b97873b85fap+1,
          0x1.e6038fd53b38fp+2, 0x0p+0, -0x1.118b34e3944d1p+0, -0x1.39bfe9d9ad6d9p-2,
          0x1.5f44ad3197ebcp+2}},
        {"cell b", Elements(Matrix3x3().FractionalToCartesian(10.5, 12.25, 8.75, 72.5, 95.1, 113.3)),
         {
          0x1.5p+3, 0x0p+0, 0x0p+0, -0x1.361b90861cd98p+2,
          0x1.6807ee671741cp+3, 0x0p+0, -0x1.8e3f17583d6bbp-1, 0x1.43d15fad5c47ap+1,
          0x1.0ae231eb40dd6p+3}},
        {"cell4 b", Elements(Matrix4x4().FractionalToCartesian(Point3d(10.5, 12.25, 8.75), Point3d(72.5, 95.1, 113.3))),
         {
          0x1.5p+3, 0x0p+0, 0x0p+0, 0x0p+0,
          -0x1.361b90861cd98p+2, 0x1.6807ee671741cp+3, 0x0p+0, 0x0p+0,
          -0x1.8e3f17583d6bbp-1, 0x1.43d15fad5c47ap+1, 0x1.0ae231eb40dd6p+3, 0x0p+0,
          0x0p+0, 0x0p+0, 0x0p+0, 0x1p+0}},
        {"about", Elements(Matrix4x4(Point3d(0.3, -1.2, 0.7), Point3d(1, 2, 3), 77)),
         {
          0x1.09b5e5335f272p-2, 0x1.5df84f0332703p-2, 0x1.ce7700532920fp-1, 0x0p+0,
          -0x1.3c6d75755d066p-1, 0x1.8e0f64c2beb64p-1, -0x1.ddb599b5ae264p-4, 0x0p+0,
          -0x1.7bf4e82fa1935p-1, -0x1.0e51ad576871ep-1, 0x1.a6de74b3ffd36p-2, 0x0p+0,
          0x1.0cfbd61bfde66p+2, 0x1.afed0b7f91588p+0, 0x1.17545b862155dp+0, 0x1p+0}},
    };
    // The name is added to the message because the elements alone do not tell which case failed.
    for (const auto& c : cases)
        EXPECT_SAME_BITS(c.actual, c.expected) << c.name;
}
