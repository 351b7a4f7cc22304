// Quaternion: construction, normalisation, axis and angle, and the round trip through matrices.
#include <Common/Geometry/Matrix4x4.h>
#include <Common/Geometry/Quaternion.h>

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "TestSupport.h"

using Geometry::Matrix4x4;
using Geometry::Point3d;
using Geometry::Quaternion;

namespace {

const double pi = 3.141592653589793;

struct Q {
    double x, y, z, w;
};

Q Params(Quaternion q)
{
    Q r;
    q.GetParams(r.x, r.y, r.z, r.w);
    return r;
}

// The four components, each exactly the given value.
void ExpectParams(const Quaternion& q, double x, double y, double z, double w)
{
    const Q p = Params(q);
    EXPECT_EQ(p.x, x);
    EXPECT_EQ(p.y, y);
    EXPECT_EQ(p.z, z);
    EXPECT_EQ(p.w, w);
}

double Norm(const Q& q) { return std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w); }

// The largest difference between the rotation blocks of two matrices.
double BlockDifference(const Matrix4x4& a, const Matrix4x4& b)
{
    double d = 0;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            d = std::fmax(d, std::fabs(a.Get(r, c) - b.Get(r, c)));
    return d;
}

Point3d RandomAxis(std::mt19937& rng)
{
    std::normal_distribution<double> n;
    Point3d a(n(rng), n(rng), n(rng));
    return a.Normalize();
}

} // namespace

TEST(Quaternion, ConstructionAndParams)
{
    ExpectParams(Quaternion(), 1.0, 0.0, 0.0, 0.0);
    EXPECT_TRUE(Quaternion().IaValid());

    ExpectParams(Quaternion(0.1, -2, 3, 40), 0.1, -2.0, 3.0, 40.0);

    double x, y, z, angle;
    Quaternion().GetRotation(x, y, z, angle);
    EXPECT_EQ(x, 1.0);
    EXPECT_EQ(y, 0.0);
    EXPECT_EQ(z, 0.0);
    EXPECT_DOUBLE_EQ(angle, pi);
}

TEST(Quaternion, Normalize)
{
    Quaternion zero(0, 0, 0, 0);
    zero.Normalize();
    const Q z = Params(zero);
    EXPECT_EQ(z.x, 1.0);
    EXPECT_EQ(z.w, 0.0);
    EXPECT_TRUE(zero.IaValid());

    Quaternion q(0, 0, 2, 0);
    q.Normalize();
    const Q n = Params(q);
    EXPECT_EQ(n.z, 1.0);
    EXPECT_EQ(n.x, 0.0);

    Quaternion bad(std::nan(""), 0, 0, 1);
    bad.Normalize();
    EXPECT_TRUE(std::isnan(Params(bad).w));
}

TEST(Quaternion, RotationOfSmallTurnsKeepsTheVectorPart)
{
    double x, y, z, angle;
    Quaternion(0, 0, 0.0001, 1).GetRotation(x, y, z, angle);
    EXPECT_NEAR(z, 0.0001, 1e-12);
    EXPECT_EQ(x, 0.0);
    EXPECT_NEAR(angle, 0.0002, 1e-12);

    Quaternion(0, 0, 0, 1).GetRotation(x, y, z, angle);
    EXPECT_EQ(x, 0.0);
    EXPECT_EQ(y, 0.0);
    EXPECT_EQ(z, 0.0);
    EXPECT_EQ(angle, 0.0);
    EXPECT_EQ(BlockDifference(Quaternion(0, 0, 0, 1).GetRotationMatrix(), Matrix4x4(Matrix4x4::Identity)), 0.0);

    // The default (1, 0, 0, 0) is the half turn about x.
    const Matrix4x4 half = Quaternion().GetRotationMatrix();
    EXPECT_NEAR(half.Get(0, 0), 1.0, 1e-15);
    EXPECT_NEAR(half.Get(1, 1), -1.0, 1e-15);
    EXPECT_NEAR(half.Get(2, 2), -1.0, 1e-15);
}

TEST(Quaternion, FromMatrixCases)
{
    // 90 degrees about +z, by the row-vector convention: M(0,1) = +1.
    const Q z90 = Params(Quaternion(Matrix4x4(Point3d(0, 0, 1), 90)));
    EXPECT_NEAR(z90.z, std::sqrt(0.5), 1e-15);
    EXPECT_NEAR(z90.w, std::sqrt(0.5), 1e-15);
    EXPECT_NEAR(z90.x, 0.0, 1e-16);
    EXPECT_NEAR(z90.y, 0.0, 1e-16);

    // The half turn about x, exactly, by the x case.
    Matrix4x4 halfX(Matrix4x4::Identity);
    halfX(1, 1) = -1;
    halfX(2, 2) = -1;
    const Quaternion qx(halfX);
    ExpectParams(qx, 1.0, 0.0, 0.0, 0.0);
    EXPECT_TRUE(qx.IaValid());

    // The identity is a proper rotation: a valid (0, 0, 0, 1).
    const Quaternion id{Matrix4x4(Matrix4x4::Identity)};
    ExpectParams(id, 0.0, 0.0, 0.0, 1.0);
    EXPECT_TRUE(id.IaValid());

    // Translation and the projective column are ignored.
    Matrix4x4 moved(Point3d(1, 2, 3), 70);
    const Q plain = Params(Quaternion(moved));
    moved(3, 0) = 5;
    moved(3, 1) = -7;
    moved(0, 3) = 0.25;
    const Q withTranslation = Params(Quaternion(moved));
    EXPECT_SAME_BITS(plain.x, withTranslation.x);
    EXPECT_SAME_BITS(plain.y, withTranslation.y);
    EXPECT_SAME_BITS(plain.z, withTranslation.z);
    EXPECT_SAME_BITS(plain.w, withTranslation.w);
}

TEST(Quaternion, RandomRotationsRoundTripAsUnitQuaternions)
{
    std::mt19937 rng(2024);
    std::uniform_real_distribution<double> degrees(-180, 180);
    for (int i = 0; i < 2000; ++i) {
        const Matrix4x4 m(RandomAxis(rng), degrees(rng));
        Quaternion q(m);
        ASSERT_TRUE(q.IaValid());
        // A few ulps of 1.
        EXPECT_NEAR(Norm(Params(q)), 1.0, 4e-16);
        // The angle comes back through acos(w), whose error grows as 1/sin(angle/2) near no turn.
        const Q p = Params(q);
        const double s = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
        EXPECT_LT(BlockDifference(q.GetRotationMatrix(), m), 1e-14 + 1e-15 / s);
    }
}

TEST(Quaternion, TurnsNearZeroAndNearHalfAreAccurate)
{
    std::mt19937 rng(99);
    for (double radians : {1e-6, 1e-9, 1e-12, pi - 1e-6, pi - 1e-9}) {
        for (int i = 0; i < 50; ++i) {
            const Point3d axis = RandomAxis(rng);
            const Matrix4x4 m(axis, radians * 57.29577951308232);
            const Q q = Params(Quaternion(m));
            EXPECT_NEAR(Norm(q), 1.0, 4e-16) << radians;
            // The vector part lies along the axis with sin(angle/2) as its length.
            const double s = std::sin(radians / 2);
            const double along = q.x * axis.x + q.y * axis.y + q.z * axis.z;
            EXPECT_NEAR(std::fabs(along), s, 1e-15 + 1e-9 * s) << radians;
            EXPECT_NEAR(std::fabs(q.w), std::cos(radians / 2), 1e-15) << radians;
            Quaternion back(q.x, q.y, q.z, q.w);
            // Below 0.023 degrees the axis is not divided out, so the matrix differs from m by
            // about the turn itself.
            EXPECT_LT(BlockDifference(back.GetRotationMatrix(), m), radians < 1e-3 ? 2 * radians + 1e-15 : 1e-12)
                << radians;
        }
    }
}

// Of q and -q the conversion returns the one whose component of the chosen case is positive; the
// case goes by the strictly largest diagonal element, ties to the later case.
TEST(Quaternion, SignRuleFollowsTheLargestDiagonalElement)
{
    std::mt19937 rng(31);
    std::uniform_real_distribution<double> degrees(-180, 180);
    int cases[3] = {0, 0, 0};
    for (int i = 0; i < 3000; ++i) {
        const Matrix4x4 m(RandomAxis(rng), degrees(rng));
        const double m00 = m.Get(0, 0), m11 = m.Get(1, 1), m22 = m.Get(2, 2);
        const int chosen = m00 > m11 && m00 > m22 ? 0 : (m11 > m22 ? 1 : 2);
        ++cases[chosen];
        const Q q = Params(Quaternion(m));
        const double component[3] = {q.x, q.y, q.z};
        EXPECT_GT(component[chosen], 0.0) << i << " case " << chosen;
    }
    for (const int count : cases)
        EXPECT_GT(count, 500);
    // Exact ties: equal (0,0) and (1,1) above (2,2) select the y case; three equal select z.
    const Q tieXY = Params(Quaternion(Matrix4x4(Point3d(0, 0, 1), 180)));
    EXPECT_EQ(tieXY.x, 0.0);
    EXPECT_GT(tieXY.z, 0.0);
    Matrix4x4 flipXY(Matrix4x4::Identity);
    flipXY(0, 0) = 0;
    flipXY(1, 1) = 0;
    flipXY(0, 1) = 1;
    flipXY(1, 0) = 1;
    flipXY(2, 2) = -1;
    const Q y = Params(Quaternion(flipXY));
    EXPECT_GT(y.y, 0.0);
    EXPECT_NEAR(y.x, y.y, 1e-15);
}

// Turns far below 0.023 degrees: the angle comes back accurate to rounding (not 0, as acos of a w
// that rounds to 1 gives), and so the matrix round trip holds to rounding for every turn.
TEST(Quaternion, NearZeroTurnsRoundTripToRounding)
{
    std::mt19937 rng(5);
    for (const double radians : {1e-3, 1e-5, 1e-8, 1e-10, 1e-14}) {
        for (int i = 0; i < 20; ++i) {
            const Point3d axis = RandomAxis(rng);
            const Matrix4x4 m(axis, radians * 57.29577951308232);
            const Quaternion q(m);
            double x, y, z, angle;
            q.GetRotation(x, y, z, angle);
            // The sign rule may return -q, the turn by 2 pi - angle about the same axis. The
            // matrices agree to a few units of rounding of elements of order 1.
            const Q p = Params(q);
            if (p.w > 0)
                EXPECT_NEAR(angle, radians, 4e-16 * radians) << radians;
            else
                EXPECT_NEAR(angle, 2 * pi - radians, 1e-15) << radians;
            EXPECT_LT(BlockDifference(Quaternion(q).GetRotationMatrix(), m), 2e-15) << radians;
            // The negated quaternion: the same rotation from the other end of the range.
            Quaternion(-p.x, -p.y, -p.z, -p.w).GetRotation(x, y, z, angle);
            if (p.w > 0)
                EXPECT_NEAR(angle, 2 * pi - radians, 1e-15) << radians;
            else
                EXPECT_NEAR(angle, radians, 4e-16 * radians) << radians;
            EXPECT_LT(BlockDifference(Quaternion(-p.x, -p.y, -p.z, -p.w).GetRotationMatrix(), m), 2e-15) << radians;
        }
    }
}

// Components whose squares overflow or underflow normalise like any others.
TEST(Quaternion, NormalizeHugeAndTinyComponents)
{
    for (const double scale : {1e300, 1e160, 1e-160, 1e-300, 4.9e-324 / 0x1p-1074 * 0x1p-1070}) {
        Quaternion q(1 * scale, -2 * scale, 0, 2 * scale);
        q.Normalize();
        const Q n = Params(q);
        EXPECT_DOUBLE_EQ(n.x, 1.0 / 3) << scale;
        EXPECT_DOUBLE_EQ(n.y, -2.0 / 3) << scale;
        EXPECT_EQ(n.z, 0.0) << scale;
        EXPECT_DOUBLE_EQ(n.w, 2.0 / 3) << scale;
        double x, y, z, angle;
        Quaternion(0, 0, 3 * scale, 4 * scale).GetRotation(x, y, z, angle);
        EXPECT_DOUBLE_EQ(z, 1.0) << scale;
        EXPECT_DOUBLE_EQ(angle, 2 * std::atan2(3.0, 4.0)) << scale;
    }
}

// Copy construction and assignment (exported members) keep the four components.
TEST(Quaternion, CopyAndAssignmentKeepTheComponents)
{
    const Quaternion source(0.25, -0.5, 0.75, 0.125);
    const Quaternion copy(source);
    Quaternion assigned;
    assigned = source;
    for (const Quaternion& q : {copy, assigned}) {
        ExpectParams(q, 0.25, -0.5, 0.75, 0.125);
        EXPECT_TRUE(q.IaValid());
    }
}
