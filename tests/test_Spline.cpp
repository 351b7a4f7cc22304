// test_Spline.cpp: spline settings, the three cubic bases, the shared basis cache, and the cubic and
// Hermite generators.
#include <Common/Geometry/Spline.h>

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

using Geometry::Point3d;
using Geometry::Spline;
using Points = Common::LegacyArray<Point3d>;
using Basis = std::array<std::array<double, 4>, 4>;

using Access = Geometry::SplineTestAccess;

// The bases written out from their defining tables, independently of the library.
Basis CardinalBasis(double t)
{
    return {{{-t, 2.0 - t, t - 2.0, t}, {2.0 * t, t - 3.0, 3.0 - 2.0 * t, -t}, {-t, 0.0, t, 0.0}, {0.0, 1.0, 0.0, 0.0}}};
}

Basis BsplineBasis(double t)
{
    const double sixth = 0.16666666666666666;
    return {{{-t * sixth, (12.0 - 9.0 * t) * sixth, (9.0 * t - 12.0) * sixth, t * sixth},
             {3.0 * t * sixth, (12.0 * t - 18.0) * sixth, (18.0 - 15.0 * t) * sixth, 0.0},
             {-3.0 * t * sixth, 0.0, 3.0 * t * sixth, 0.0},
             {t * sixth, (6.0 - 2.0 * t) * sixth, t * sixth, 0.0}}};
}

Basis BetaBasis(double t, double b)
{
    const double r = 1.0 / (t + 2.0 * b * b * b + 4.0 * b * b + 4.0 * b + 2.0);
    const double b2 = b * b;
    const double b3 = b2 * b;
    return {{{-2.0 * b3 * r, 2.0 * (t + b3 + b2 + b) * r, -2.0 * (t + b2 + b + 1.0) * r, 2.0 * r},
             {6.0 * b3 * r, -3.0 * (t + 2.0 * b3 + 2.0 * b2) * r, 3.0 * (t + 2.0 * b2) * r, 0.0},
             {-6.0 * b3 * r, 6.0 * (b3 - b) * r, 6.0 * b * r, 0.0},
             {2.0 * b3 * r, (t + 4.0 * (b2 + b)) * r, 2.0 * r, 0.0}}};
}

Basis BasisOf(Spline::SplineType type, double tension, double bias)
{
    if (type == Spline::Cardinal)
        return CardinalBasis(tension);
    if (type == Spline::Bspline)
        return BsplineBasis(tension);
    return BetaBasis(tension, bias);
}

double Evaluate(const Basis& m, double p0, double p1, double p2, double p3, double u)
{
    double r[4];
    for (int i = 0; i < 4; ++i)
        r[i] = m[i][0] * p0 + m[i][1] * p1 + m[i][2] * p2 + m[i][3] * p3;
    return ((r[0] * u + r[1]) * u + r[2]) * u + r[3];
}

// The cubic curve sampled at u = j / tableLength for j < g in every window of four points.
Points CubicReference(const Basis& m, const Points& p, int g, int tableLength)
{
    Points out;
    for (std::size_t w = 0; w + 3 < p.size(); ++w)
        for (int j = 0; j < g; ++j) {
            const double u = static_cast<double>(j) / tableLength;
            out.push_back(Point3d(Evaluate(m, p[w].x, p[w + 1].x, p[w + 2].x, p[w + 3].x, u),
                                  Evaluate(m, p[w].y, p[w + 1].y, p[w + 2].y, p[w + 3].y, u),
                                  Evaluate(m, p[w].z, p[w + 1].z, p[w + 2].z, p[w + 3].z, u)));
        }
    return out;
}

Points RandomPoints(std::mt19937& rng, std::size_t n)
{
    std::uniform_real_distribution<double> coordinate(-10.0, 10.0);
    Points p;
    for (std::size_t i = 0; i < n; ++i)
        p.push_back(Point3d(coordinate(rng), coordinate(rng), coordinate(rng)));
    return p;
}

// Four control points whose cardinal curve depends on the tension.
const Points bumpy = {Point3d(0, 0, 0), Point3d(1, 1, 0), Point3d(4, 0, 1), Point3d(9, 2, 0)};

Points CubicCurve(Spline& s, const Points& points = bumpy)
{
    Points out;
    EXPECT_EQ(s.GetCubicSpline(points, out), 1);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Bases and Matrix

TEST(SplineBasis, WorkedValues)
{
    Spline s(Spline::Cardinal);
    Access::GetCardinalMatrix(s);
    EXPECT_EQ(Access::Matrix(s, 0, 1, 2, 3, 0.5), 1.5);
    EXPECT_EQ(Access::Matrix(s, 0, 1, 4, 9, 0.5), 2.25);

    s.SetTension(1.0);
    Access::GetBsplineMatrix(s);
    // Entries are multiples of the rounded 1/6, so sums of a few of them are off by a few ulps.
    const double roundingOfSixths = 1e-15;
    EXPECT_NEAR(Access::Matrix(s, 0, 1, 2, 3, 0.5), 1.5, roundingOfSixths);
    EXPECT_NEAR(Access::Matrix(s, 3, -1, 7, 100, 0.0), (3 + 4 * -1 + 7) / 6.0, roundingOfSixths);

    // Constructor defaults for Beta: tension 1, bias 0, so delta = 3.
    Spline beta(Spline::Beta);
    Access::GetBetaMatrix(beta);
    const Basis expected = {{{0, 2.0 / 3, -4.0 / 3, 2.0 / 3}, {0, -1, 1, 0}, {0, 0, 0, 0}, {0, 1.0 / 3, 2.0 / 3, 0}}};
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> value(-5.0, 5.0);
    for (int trial = 0; trial < 100; ++trial) {
        const double p[4] = {value(rng), value(rng), value(rng), value(rng)};
        const double u = value(rng) / 5.0;
        // 2/3 and 1/3 reached as 2 * (1/3) against the literals: one rounding per entry.
        EXPECT_NEAR(Access::Matrix(beta, p[0], p[1], p[2], p[3], u), Evaluate(expected, p[0], p[1], p[2], p[3], u), 1e-13);
    }
}

// Each builder against its defining table, entry by entry through the evaluation, bit for bit.
TEST(SplineBasis, BuildersMatchTheirTables)
{
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> shape(-3.0, 3.0);
    std::uniform_real_distribution<double> value(-10.0, 10.0);
    for (int trial = 0; trial < 300; ++trial) {
        const Spline::SplineType type = static_cast<Spline::SplineType>(trial % 3);
        Spline s(type);
        const double t = shape(rng);
        const double b = shape(rng);
        s.SetTension(t);
        s.SetBias(b);
        if (type == Spline::Cardinal)
            Access::GetCardinalMatrix(s);
        else if (type == Spline::Bspline)
            Access::GetBsplineMatrix(s);
        else
            Access::GetBetaMatrix(s);
        const Basis m = BasisOf(type, t, b);
        const double p[4] = {value(rng), value(rng), value(rng), value(rng)};
        const double u = value(rng) / 10.0;
        EXPECT_SAME_BITS(Access::Matrix(s, p[0], p[1], p[2], p[3], u), Evaluate(m, p[0], p[1], p[2], p[3], u))
            << "type " << type << " t " << t << " b " << b;
        // The cardinal curve passes through the second control value whatever the tension.
        if (type == Spline::Cardinal) {
            EXPECT_EQ(Access::Matrix(s, p[0], p[1], p[2], p[3], 0.0), p[1]);
        }
    }
}

TEST(SplineBasis, BetaWithBiasOneAndTensionZeroIsTheBspline)
{
    Spline beta(Spline::Beta);
    beta.SetTension(0.0);
    beta.SetBias(1.0);
    Spline bspline(Spline::Bspline);
    std::mt19937 rng(2);
    std::uniform_real_distribution<double> value(-10.0, 10.0);
    for (int trial = 0; trial < 100; ++trial) {
        const double p[4] = {value(rng), value(rng), value(rng), value(rng)};
        const double u = value(rng) / 10.0;
        Access::GetBetaMatrix(beta);
        const double viaBeta = Access::Matrix(beta, p[0], p[1], p[2], p[3], u);
        Access::GetBsplineMatrix(bspline);
        // 1/12 times even integers gives exactly the multiples of the rounded 1/6.
        EXPECT_SAME_BITS(viaBeta, Access::Matrix(bspline, p[0], p[1], p[2], p[3], u));
    }
}

// Rows 0 to 2 sum to 0 and row 3 to 1, so equal control values give that value.
TEST(SplineBasis, EqualControlValuesAreReproduced)
{
    Spline s(Spline::Beta);
    s.SetTension(0.7);
    s.SetBias(0.4);
    const std::vector<std::function<void()>> builders = {
        [&] { Access::GetCardinalMatrix(s); }, [&] { Access::GetBsplineMatrix(s); }, [&] { Access::GetBetaMatrix(s); }};
    for (const auto& build : builders) {
        build();
        for (double u : {0.0, 0.3, 0.75, 1.0})
            // Cancellation among the rounded entries leaves a few ulps of the value 3.25.
            EXPECT_NEAR(Access::Matrix(s, 3.25, 3.25, 3.25, 3.25, u), 3.25, 1e-14);
    }
}

// At load the basis is all zero and the cache stale. Run in a freshly started process, since the
// state is shared by every test of this program.
TEST(SplineAtLoadDeathTest, BasisIsZeroAndTheCacheStale)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Spline s(Spline::Beta);
            bool ok = Access::Matrix(s, 1, 2, 3, 4, 0.5) == 0.0 && Access::Matrix(s, -7, 1e300, 3, 4, -2) == 0.0;
            // Beta is the type recorded at load, so only the stale flag makes this call build.
            Points out;
            s.GetCubicSpline(bumpy, out);
            ok = ok && out.size() == 6 && out[0] != Point3d(0, 0, 0);
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// ---------------------------------------------------------------------------------------------
// Settings and the cubic generator

TEST(SplineSettings, ConstructorDefaults)
{
    const struct {
        Spline::SplineType type;
        double tension;
    } cases[] = {{Spline::Beta, 1.0}, {Spline::Cardinal, 0.5}, {Spline::Bspline, 1.0}};
    for (const auto& c : cases) {
        Spline s(c.type);
        EXPECT_EQ(s.GetGranularity(), 6);
        s.SetBias(0.0);
        EXPECT_SAME_BITS(CubicCurve(s), CubicReference(BasisOf(c.type, c.tension, 0.0), bumpy, 6, 6));
    }
    EXPECT_EQ(Spline(Spline::Hermite).GetGranularity(), 6);
}

TEST(SplineCubic, CollinearEvenlySpacedPointsAreReproduced)
{
    const Points line = {Point3d(0, 0, 0), Point3d(1, 0, 0), Point3d(2, 0, 0), Point3d(3, 0, 0)};
    Spline cardinal(Spline::Cardinal);
    cardinal.SetGranularity(4);
    EXPECT_SAME_BITS(CubicCurve(cardinal, line),
                     (Points{Point3d(1, 0, 0), Point3d(1.25, 0, 0), Point3d(1.5, 0, 0), Point3d(1.75, 0, 0)}));

    Spline bspline(Spline::Bspline);
    bspline.SetTension(1.0);
    bspline.SetGranularity(4);
    const Points out = CubicCurve(bspline, line);
    ASSERT_EQ(out.size(), 4u);
    for (std::size_t j = 0; j < 4; ++j) {
        // Sums of multiples of the rounded 1/6: a few ulps of the coordinates.
        EXPECT_NEAR(out[j].x, 1.0 + 0.25 * j, 1e-15);
        EXPECT_EQ(out[j].y, 0.0);
        EXPECT_EQ(out[j].z, 0.0);
    }
}

// Random settings, control counts 0 .. 9 (no window below four) and output arrays with earlier
// contents: the output is replaced by (n - 3) * g samples, window by window, bit for bit.
TEST(SplineCubic, RandomCurvesMatchTheBasisWindowByWindow)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> shape(-2.0, 2.0);
    std::uniform_int_distribution<int> granularity(0, 12);
    std::uniform_int_distribution<int> count(0, 9);
    for (int trial = 0; trial < 300; ++trial) {
        const Spline::SplineType type = static_cast<Spline::SplineType>(trial % 3);
        Spline s(type);
        const double t = shape(rng);
        const double b = shape(rng);
        const int g = granularity(rng);
        s.SetTension(t);
        s.SetBias(b);
        s.SetGranularity(g);
        const Points p = RandomPoints(rng, static_cast<std::size_t>(count(rng)));
        Points out = RandomPoints(rng, static_cast<std::size_t>(count(rng)) * 3);
        ASSERT_EQ(s.GetCubicSpline(p, out), 1);
        const std::size_t windows = p.size() >= 4 ? p.size() - 3 : 0;
        ASSERT_EQ(out.size(), windows * static_cast<std::size_t>(g));
        EXPECT_SAME_BITS(out, CubicReference(BasisOf(type, t, b), p, g, g));
        if (type == Spline::Cardinal) {
            for (std::size_t w = 0; w < windows && g > 0; ++w)
                EXPECT_SAME_BITS(out[w * static_cast<std::size_t>(g)], p[w + 1]) << w;
        }
        // A second call with nothing changed gives the same curve.
        Points again;
        s.GetCubicSpline(p, again);
        EXPECT_SAME_BITS(again, out);
    }
}

TEST(SplineCubic, NotANumberPropagatesToItsWindowsOnly)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Points p = {Point3d(0, 0, 0), Point3d(1, 1, 0), Point3d(2, 0, 0), Point3d(3, 1, 0), Point3d(nan, 0, 0)};
    Spline s(Spline::Cardinal);
    s.SetGranularity(3);
    const Points out = CubicCurve(s, p);
    ASSERT_EQ(out.size(), 6u);
    EXPECT_FALSE(std::isnan(out[0].x));
    EXPECT_TRUE(std::isnan(out[3].x));
    EXPECT_FALSE(std::isnan(out[3].y));
}

// ---------------------------------------------------------------------------------------------
// The shared cache

// Cardinal objects builder and probe of granularity 4, and the cache left fresh, built by builder
// with tension 0.8. The Hermite objects are constructed first so that their construction does not
// mark the cache stale after the build.
class SplineCache : public ::testing::Test {
protected:
    void SetUp() override
    {
        hermite.SetGranularity(4);
        negative.SetGranularity(-1);
        probe.SetGranularity(4);
        builder.SetTension(0.8);
        builder.SetGranularity(4);
        EXPECT_SAME_BITS(CubicCurve(builder), Built());
        ASSERT_NE(Built(), Own());
    }

    // The curve of bumpy at granularity 4 from the builder's basis and from the probe's own.
    static Points Built() { return CubicReference(CardinalBasis(0.8), bumpy, 4, 4); }
    static Points Own() { return CubicReference(CardinalBasis(0.5), bumpy, 4, 4); }

    Spline hermite{Spline::Hermite};
    Spline hermiteWide{Spline::Hermite};
    Spline builder{Spline::Cardinal};
    Spline probe{Spline::Cardinal};
    Spline wide{Spline::Cardinal};
    Spline negative{Spline::Cardinal};
};

struct CacheAction {
    const char* name;
    std::function<void(Spline& builder, Spline& probe)> act;
    bool staysFresh;
};

void PrintTo(const CacheAction& action, std::ostream* os) { *os << action.name; }

class SplineCacheAction : public SplineCache, public ::testing::WithParamInterface<CacheAction> {};

// A fresh cache is used by the probe with the builder's tension; a stale one is rebuilt by the
// probe with its own.
TEST_P(SplineCacheAction, FreshOrStale)
{
    GetParam().act(builder, probe);
    EXPECT_SAME_BITS(CubicCurve(probe), GetParam().staysFresh ? Built() : Own());
}

INSTANTIATE_TEST_SUITE_P(
    Actions, SplineCacheAction,
    ::testing::Values(
        CacheAction{"Nothing", [](Spline&, Spline&) {}, true},
        CacheAction{"ConstructSameType",
                    [](Spline&, Spline&) {
                        Spline a(Spline::Cardinal);
                        Spline b(Spline::Cardinal);
                    },
                    true},
        CacheAction{"CopyAndGetGranularity",
                    [](Spline& builder, Spline& probe) {
                        Spline copy(builder);
                        copy = probe;
                        EXPECT_EQ(copy.GetGranularity(), 4);
                    },
                    true},
        CacheAction{"MatrixHermiteSingleHermite1to4",
                    [](Spline&, Spline&) {
                        Spline s(Spline::Cardinal);
                        Access::Matrix(s, 1, 2, 3, 4, 0.5);
                        Points out(5);
                        Access::Hermite1to4(s, Point3d(0, 0, 0), Point3d(1, 0, 0), Point3d(0, 1, 0), Point3d(0, 1, 0), out, 0, 5);
                        double u = 0.5;
                        (void)Spline::HermiteSingle(Point3d(0, 0, 0), Point3d(1, 0, 0), Point3d(0, 1, 0), Point3d(0, 1, 0), u);
                    },
                    true},
        CacheAction{"GetHermiteSpline",
                    [](Spline&, Spline& probe) {
                        Points p = bumpy;
                        Points out;
                        probe.GetHermiteSpline(p, 4, out, nullptr, nullptr, 1, 5, 1.0);
                    },
                    true},
        CacheAction{"SetTensionToItsValue", [](Spline&, Spline& probe) { probe.SetTension(0.5); }, false},
        CacheAction{"SetBiasToItsValue", [](Spline&, Spline& probe) { probe.SetBias(0.0); }, false},
        CacheAction{"SetGranularityToItsValue", [](Spline&, Spline& probe) { probe.SetGranularity(4); }, false},
        CacheAction{"SetterOnAnotherObject", [](Spline& builder, Spline&) { builder.SetBias(0.0); }, false},
        CacheAction{"ConstructOtherType", [](Spline&, Spline&) { Spline b(Spline::Bspline); }, false},
        CacheAction{"ConstructOtherTypeThenSameType",
                    [](Spline&, Spline&) {
                        Spline b(Spline::Bspline);
                        Spline c(Spline::Cardinal);
                    },
                    false}),
    [](const ::testing::TestParamInfo<CacheAction>& info) { return std::string(info.param.name); });

// A fresh table shorter than the caller's granularity is rebuilt for the caller; a longer one is
// sampled as it stands, at u = j / 6 for j < 4.
TEST_F(SplineCache, GranularityAgainstTheTableLength)
{
    EXPECT_SAME_BITS(CubicCurve(wide), CubicReference(CardinalBasis(0.5), bumpy, 6, 6));
    EXPECT_SAME_BITS(CubicCurve(builder), CubicReference(CardinalBasis(0.5), bumpy, 4, 6));
}

TEST_F(SplineCache, GranularityZeroLeavesAnEmptyTable)
{
    wide.SetGranularity(0);
    EXPECT_TRUE(CubicCurve(wide).empty());
    EXPECT_SAME_BITS(CubicCurve(builder), Built());
}

TEST_F(SplineCache, FewerThanFourControlPointsGiveNoCurve)
{
    for (std::size_t n : {0u, 1u, 3u}) {
        Points p(bumpy);
        p.resize(n);
        Points out = bumpy;
        EXPECT_EQ(probe.GetCubicSpline(p, out), 1);
        EXPECT_TRUE(out.empty());
    }
}

TEST_F(SplineCache, HermiteObjects)
{
    // With a fresh cache built by another object, a Hermite object samples with that basis.
    EXPECT_SAME_BITS(CubicCurve(hermite), Built());

    // Its granularity exceeds the table and a Hermite object builds none: no curve, room for the
    // samples with the earlier contents kept, and the cache untouched.
    Points out = {Point3d(7, 8, 9)};
    EXPECT_EQ(hermiteWide.GetCubicSpline(bumpy, out), 1);
    ASSERT_EQ(out.size(), 36u);
    EXPECT_EQ(out[0], Point3d(7, 8, 9));
    EXPECT_EQ(out[35], Point3d(0, 0, 0));
    EXPECT_SAME_BITS(CubicCurve(probe), Built());

    // A stale cache: the same, and the cache stays stale for the next caller.
    hermite.SetBias(0.0);
    out = {Point3d(7, 8, 9), Point3d(1, 2, 3)};
    EXPECT_EQ(hermite.GetCubicSpline(bumpy, out), 1);
    ASSERT_EQ(out.size(), 24u);
    EXPECT_EQ(out[1], Point3d(1, 2, 3));
    EXPECT_EQ(out[2], Point3d(0, 0, 0));
    EXPECT_SAME_BITS(CubicCurve(probe), Own());
}

TEST_F(SplineCache, NegativeGranularityThrowsBeforeAnythingChanges)
{
    const Points before = {Point3d(1, 2, 3), Point3d(4, 5, 6)};
    Points out = before;
    EXPECT_THROW(negative.GetCubicSpline(bumpy, out), std::length_error);
    EXPECT_SAME_BITS(out, before);
    // Basis, table and flag as the builder left them.
    Spline reader(Spline::Cardinal);
    EXPECT_SAME_BITS(Access::Matrix(reader, 0, 1, 4, 9, 0.25), Evaluate(CardinalBasis(0.8), 0, 1, 4, 9, 0.25));
    EXPECT_SAME_BITS(CubicCurve(probe), Built());

    // From a stale cache: it stays stale.
    negative.SetGranularity(-6);
    EXPECT_THROW(negative.GetCubicSpline(bumpy, out), std::length_error);
    EXPECT_SAME_BITS(out, before);
    EXPECT_SAME_BITS(CubicCurve(probe), Own());
}

// ---------------------------------------------------------------------------------------------
// Hermite segments

TEST(SplineHermiteSingle, EndsMiddleAndExtrapolation)
{
    std::mt19937 rng(4);
    for (int trial = 0; trial < 100; ++trial) {
        const Points q = RandomPoints(rng, 4);
        double u = 0.0;
        EXPECT_SAME_BITS(Spline::HermiteSingle(q[0], q[1], q[2], q[3], u), q[0]);
        u = 1.0;
        EXPECT_SAME_BITS(Spline::HermiteSingle(q[0], q[1], q[2], q[3], u), q[1]);
        u = 0.5;
        // Halving and eighths are exact, so both sides round the same two sums.
        const Point3d middle = Spline::HermiteSingle(q[0], q[1], q[2], q[3], u);
        const Point3d expected = (q[0] + q[1]) / 2.0 + (q[2] - q[3]) / 8.0;
        EXPECT_SAME_BITS(middle, expected);
        EXPECT_EQ(u, 0.5);
    }
    // No clamping: at u = 2 the weights are h00 = 5, h01 = -4, h10 = 2, h11 = 4.
    double u = 2.0;
    const Point3d p = Spline::HermiteSingle(Point3d(1, 0, 0), Point3d(2, 0, 0), Point3d(0, 1, 0), Point3d(0, 0, 1), u);
    EXPECT_EQ(p.x, -3.0);
    EXPECT_EQ(p.y, 2.0);
    EXPECT_EQ(p.z, 4.0);
}

// Random segments written into the middle of a list: the samples are the segment at i / (n - 1),
// p0 and p1 exactly at the ends, and nothing outside the range changes.
TEST(SplineHermite1to4, SamplesTheSegmentInPlace)
{
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> samples(2, 60);
    std::uniform_int_distribution<int> offset(0, 5);
    const Point3d sentinel(-1, -2, -3);
    for (int trial = 0; trial < 100; ++trial) {
        Spline s(Spline::Cardinal);
        const Points q = RandomPoints(rng, 4);
        const int n = samples(rng);
        const int start = offset(rng);
        Points out(static_cast<std::size_t>(start + n + offset(rng)));
        for (Point3d& p : out)
            p = sentinel;
        Access::Hermite1to4(s, q[0], q[1], q[2], q[3], out, start, n);
        for (int i = 0; i < static_cast<int>(out.size()); ++i) {
            if (i < start || i >= start + n) {
                EXPECT_SAME_BITS(out[i], sentinel) << i;
                continue;
            }
            double u = static_cast<double>(i - start) / (n - 1);
            const Point3d expected = Spline::HermiteSingle(q[0], q[1], q[2], q[3], u);
            EXPECT_SAME_BITS(out[i], expected) << i;
        }
        EXPECT_SAME_BITS(out[start].x, q[0].x);
        EXPECT_SAME_BITS(out[start + n - 1].z, q[1].z);
    }
}

TEST(SplineHermite1to4, FiveSamplesAreQuarterSteps)
{
    Spline s(Spline::Cardinal);
    Points out(5);
    // With zero tangents x follows h01 = 3u^2 - 2u^3.
    Access::Hermite1to4(s, Point3d(0, 0, 0), Point3d(1, 0, 0), Point3d(0, 0, 0), Point3d(0, 0, 0), out, 0, 5);
    const double expected[5] = {0.0, 0.15625, 0.5, 0.84375, 1.0};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(out[i].x, expected[i]);
}

TEST(SplineHermite1to4, LongSegmentsTakeTheLinearTermOfH10AsOneNearTheEnd)
{
    Spline s(Spline::Cardinal);
    Points out(2001);
    const Point3d t0(0, 1, 0);
    Access::Hermite1to4(s, Point3d(0, 0, 0), Point3d(1, 0, 0), t0, Point3d(0, 0, 0), out, 0, 2001);
    // u = 0.9995 lies within 0.001 of 1; u = 0.999 does not (it rounds to just over 0.001 away).
    const double u = 1999.0 / 2000;
    EXPECT_SAME_BITS(out[1999].y, u * u * u - 2.0 * (u * u) + 1.0);
    const double v = 1998.0 / 2000;
    EXPECT_SAME_BITS(out[1998].y, v * v * v - 2.0 * (v * v) + v);
    EXPECT_EQ(out[2000], Point3d(1, 0, 0));
}

TEST(SplineHermite1to4, RangesOutsideTheListWriteNothing)
{
    const struct {
        int start;
        int n;
    } cases[] = {{0, 0}, {0, -3}, {-1, 3}, {8, 3}, {10, 1}, {INT_MAX, 2}, {1, INT_MAX}, {INT_MIN, 4}};
    Spline s(Spline::Cardinal);
    for (const auto& c : cases) {
        Points out(10);
        Access::Hermite1to4(s, Point3d(1, 1, 1), Point3d(2, 2, 2), Point3d(0, 1, 0), Point3d(0, 1, 0), out, c.start, c.n);
        for (const Point3d& p : out)
            EXPECT_EQ(p, Point3d(0, 0, 0)) << "start " << c.start << " n " << c.n;
    }
    // A range ending on the last element fits.
    Points out(10);
    Access::Hermite1to4(s, Point3d(1, 1, 1), Point3d(2, 2, 2), Point3d(0, 0, 0), Point3d(0, 0, 0), out, 7, 3);
    EXPECT_EQ(out[9], Point3d(2, 2, 2));
}

TEST(SplineHermite1to4, ArgumentsMayBeElementsOfTheOutput)
{
    Spline s(Spline::Cardinal);
    Points out = {Point3d(0, 0, 0), Point3d(1, 2, 0), Point3d(3, 0, 1), Point3d(0, 1, 0), Point3d(0, 0, 0)};
    const Points copy = out;
    Access::Hermite1to4(s, out[0], out[1], out[2], out[3], out, 0, 5);
    Points expected(5);
    Access::Hermite1to4(s, copy[0], copy[1], copy[2], copy[3], expected, 0, 5);
    EXPECT_SAME_BITS(out, expected);
}

// ---------------------------------------------------------------------------------------------
// Hermite curves

// The curve the generator must give for control points p and final tangents h, k samples per
// segment.
Points HermiteReference(const Points& p, const std::vector<Point3d>& h, int k)
{
    Points out;
    for (std::size_t i = 0; i + 1 < p.size(); ++i)
        for (int j = i == 0 ? 0 : 1; j < k; ++j) {
            double u = static_cast<double>(j) / (k - 1);
            out.push_back(Spline::HermiteSingle(p[i], p[i + 1], h[i], h[i + 1], u));
        }
    return out;
}

// Runs the generator and checks the result, the size of out and the curve at its start.
void ExpectHermiteCurve(Points points, int iterations, const Point3d* before, const Point3d* after, int k,
                        double scale, const Points& movedPoints, const std::vector<Point3d>& tangents)
{
    Spline s(Spline::Bspline);
    Points out;
    Point3d b = before ? *before : Point3d();
    Point3d a = after ? *after : Point3d();
    const int c = static_cast<int>(points.size());
    const int t = s.GetHermiteSpline(points, c, out, before ? &b : nullptr, after ? &a : nullptr, iterations, k,
                                     scale);
    EXPECT_EQ(t, (c - 1) * (k - 1) + 1);
    EXPECT_EQ(out.size(), points.size() * static_cast<std::size_t>(k + 1));
    EXPECT_SAME_BITS(points, movedPoints);
    Points curve(out);
    curve.resize(static_cast<std::size_t>(t));
    EXPECT_SAME_BITS(curve, HermiteReference(movedPoints, tangents, k));
}

TEST(SplineHermite, TwoPointsOneSegmentWithTiltFreeTangents)
{
    const Points p = {Point3d(1, 1, 1), Point3d(3, 1, 1)};
    // No plane through two points: the tangent is 0.9816 * s times the unit chord.
    const Point3d h = Point3d(0.9816, 0, 0) * 2.5;
    ExpectHermiteCurve(p, 0, nullptr, nullptr, 7, 2.5, p, {h, h});
}

TEST(SplineHermite, CollinearPointsTakeEndChordsWithTheCorrection)
{
    // Start chord (1,0,0) - 0.3 (10,0,0) = (-2,0,0) points backwards; end chord (9,0,0) - 0.3 (10,0,0).
    const Points p = {Point3d(0, 0, 0), Point3d(1, 0, 0), Point3d(10, 0, 0)};
    const Point3d forward = Point3d(0.9816, 0, 0) * 2.0;
    ExpectHermiteCurve(p, 0, nullptr, nullptr, 5, 2.0, p, {-forward, forward, forward});
}

TEST(SplineHermite, TiltedTangentsTurnOutOfThePlane)
{
    // A right angle in the xy plane: every normal is +z, so tangents dip towards -z.
    const Points p = {Point3d(0, 0, 0), Point3d(1, 0, 0), Point3d(1, 1, 0)};
    const Point3d n(0, 0, 1);
    const double s = 1.5;
    // Start chord (1,0,0) - 0.3 (1,1,0), end chord (0,1,0) - 0.3 (1,1,0).
    const Point3d startChord = Point3d(1, 0, 0) - Point3d(1, 1, 0) * 0.3;
    const Point3d endChord = Point3d(0, 1, 0) - Point3d(1, 1, 0) * 0.3;
    const std::vector<Point3d> h = {(Geometry::Normalize(startChord) * 0.9816 - n * 0.1908) * s,
                                    (Geometry::Normalize(Point3d(1, 1, 0)) * 0.9816 - n * 0.1908) * s,
                                    (Geometry::Normalize(endChord) * 0.9816 - n * 0.1908) * s};
    ExpectHermiteCurve(p, 0, nullptr, nullptr, 6, s, p, h);
}

TEST(SplineHermite, SmoothingMovesInteriorPointsAndUsesPlainTangents)
{
    const Points p = {Point3d(0, 0, 0), Point3d(1, 1, 0), Point3d(2, 0, 0)};
    const Points smoothed = {Point3d(0, 0, 0), Point3d(1, 0.5, 0), Point3d(2, 0, 0)};
    const double s = 3.0;
    ExpectHermiteCurve(p, 1, nullptr, nullptr, 4, s, smoothed,
                       {Geometry::Normalize(Point3d(1, 0.5, 0)) * s, Point3d(1, 0, 0) * s,
                        Geometry::Normalize(Point3d(1, -0.5, 0)) * s});
}

TEST(SplineHermite, NegativeIterationsUsePlainTangentsOnUnmovedPoints)
{
    const Points p = {Point3d(0, 0, 0), Point3d(1, 1, 0), Point3d(2, 0, 0), Point3d(3, 1, 1)};
    const double s = -1.5;
    ExpectHermiteCurve(p, -1, nullptr, nullptr, 5, s, p,
                       {Geometry::Normalize(p[1] - p[0]) * s, Geometry::Normalize(p[2] - p[0]) * s,
                        Geometry::Normalize(p[3] - p[1]) * s, Geometry::Normalize(p[3] - p[2]) * s});
}

TEST(SplineHermite, ScaleZeroGivesStraightChordsWithEasedSpacing)
{
    const Points p = {Point3d(0, 0, 0), Point3d(1, 2, 0), Point3d(4, 2, 2)};
    for (int iterations : {0, -1})
        ExpectHermiteCurve(p, iterations, nullptr, nullptr, 9, 0.0, p, {Point3d(), Point3d(), Point3d()});
}

// Given neighbours beyond the ends: the end tangents are the tilted chords to them for every value
// of iterations (normalised to length |s| when the interior tangents are plain). A negative scale
// turns them round like every other tangent.
TEST(SplineHermite, NeighboursBeyondTheEnds)
{
    const Points p = {Point3d(0, 0, 0), Point3d(1, 0, 0), Point3d(1, 1, 0)};
    const Point3d before(0, -1, 0);
    const Point3d after(2, 1, 0);
    for (const double s : {2.0, -2.0}) {
        // Chords (0,1,0) and (1,0,0), normals +z; the interior tilted tangent as in the test above.
        const Point3d h0 = Point3d(0, 0.9816, -0.1908) * s;
        const Point3d h2 = Point3d(0.9816, 0, -0.1908) * s;
        const Point3d n(0, 0, 1);
        ExpectHermiteCurve(p, 0, &before, &after, 5, s, p,
                           {h0, (Geometry::Normalize(Point3d(1, 1, 0)) * 0.9816 - n * 0.1908) * s, h2});

        // Normalising h0 keeps its direction, the sign of s included; |s| sets its length.
        const Point3d plain = Geometry::Normalize(Point3d(1, 1, 0)) * s;
        const Points smoothed = {p[0], Point3d(0.75, 0.25, 0), p[2]};
        for (int iterations : {1, -1})
            ExpectHermiteCurve(p, iterations, &before, &after, 5, s, iterations > 0 ? smoothed : p,
                               {Geometry::Normalize(h0) * std::fabs(s), plain, Geometry::Normalize(h2) * std::fabs(s)});
    }
}

// Two samples per segment give back the control points (smoothed when asked), whatever the
// tangents; out is sized to n (k + 1) and keeps its earlier contents past the curve.
TEST(SplineHermite, TwoSamplesPerSegmentGiveTheControlPoints)
{
    std::mt19937 rng(6);
    std::uniform_int_distribution<int> size(2, 12);
    std::uniform_int_distribution<int> mode(-1, 2);
    for (int trial = 0; trial < 100; ++trial) {
        const std::size_t n = static_cast<std::size_t>(size(rng));
        const int c = std::uniform_int_distribution<int>(2, static_cast<int>(n))(rng);
        const int iterations = mode(rng);
        Points points = RandomPoints(rng, n);
        const Points original = points;
        Points out = RandomPoints(rng, static_cast<std::size_t>(size(rng)));
        const Points earlier = out;
        Spline s(Spline::Beta);
        ASSERT_EQ(s.GetHermiteSpline(points, c, out, nullptr, nullptr, iterations, 2, 1.7), c);
        ASSERT_EQ(out.size(), 3 * n);
        for (int i = 0; i < c; ++i)
            EXPECT_SAME_BITS(out[i], points[i]) << i;
        for (std::size_t i = static_cast<std::size_t>(c); i < out.size(); ++i)
            EXPECT_SAME_BITS(out[i], i < earlier.size() ? earlier[i] : Point3d()) << i;
        // Only interior points of the used range move, and only when smoothing.
        for (std::size_t i = 0; i < n; ++i)
            if (iterations <= 0 || i == 0 || i + 1 >= static_cast<std::size_t>(c)) {
                EXPECT_SAME_BITS(points[i], original[i]) << i;
            }
    }
}

TEST(SplineHermite, CallsOutsideTheContractChangeNothing)
{
    const struct {
        int count;
        int perSegment;
    } cases[] = {{1, 5}, {0, 5}, {-3, 5}, {INT_MIN, 5}, {5, 5}, {INT_MAX, 5}, {4, 1}, {4, 0}, {4, -7}, {3, INT_MAX}};
    for (const auto& c : cases) {
        Points points = bumpy;
        Points out = {Point3d(5, 5, 5)};
        Spline s(Spline::Cardinal);
        EXPECT_EQ(s.GetHermiteSpline(points, c.count, out, nullptr, nullptr, 1, c.perSegment, 1.0), 0)
            << "count " << c.count << " perSegment " << c.perSegment;
        EXPECT_SAME_BITS(points, bumpy);
        EXPECT_SAME_BITS(out, (Points{Point3d(5, 5, 5)}));
    }
}

TEST(SplineHermite, NotANumberPropagatesWithoutHarm)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (int iterations : {0, 2, -1}) {
        Points points = {Point3d(0, 0, 0), Point3d(1, 1, 0), Point3d(nan, 0, 0), Point3d(3, 1, 0)};
        Points out;
        Spline s(Spline::Hermite);
        EXPECT_EQ(s.GetHermiteSpline(points, 4, out, nullptr, nullptr, iterations, 4, 1.0), 10);
        // The curve point on the NaN control point is NaN; the tangents carry it into the
        // neighbouring segments.
        EXPECT_TRUE(std::isnan(out[6].x));
        EXPECT_SAME_BITS(points[3], Point3d(3, 1, 0));
    }
}

TEST(SplineHermite, NeighbourPointersIntoTheOutputAreReadFirst)
{
    Points points = {Point3d(0, 0, 0), Point3d(1, 0, 0), Point3d(1, 1, 0)};
    Points out = {Point3d(0, -1, 0), Point3d(2, 1, 0)};
    Spline s(Spline::Cardinal);
    const int t = s.GetHermiteSpline(points, 3, out, &out[0], &out[1], 0, 5, 2.0);
    Points expected;
    Point3d before(0, -1, 0);
    Point3d after(2, 1, 0);
    Points copy = points;
    s.GetHermiteSpline(copy, 3, expected, &before, &after, 0, 5, 2.0);
    out.resize(static_cast<std::size_t>(t));
    expected.resize(static_cast<std::size_t>(t));
    EXPECT_SAME_BITS(out, expected);
}

// The curve is its segments as Hermite1to4 samples them, on both sides of the 64 samples up to
// which the generator tabulates the weights, and past the 1000 steps where h10 changes its rule.
TEST(SplineHermite, LongSegmentsAreTheirSegmentSamplers)
{
    std::mt19937 rng(64);
    const double s = 1.25;
    for (const int k : {3, 64, 65, 200, 1500}) {
        Points points = RandomPoints(rng, 5);
        const Points original = points;
        Points out;
        Spline spline(Spline::Cardinal);
        const int t = spline.GetHermiteSpline(points, 5, out, nullptr, nullptr, -1, k, s);
        ASSERT_EQ(t, 4 * (k - 1) + 1) << k;
        const std::vector<Point3d> h = {Geometry::Normalize(original[1] - original[0]) * s,
                                        Geometry::Normalize(original[2] - original[0]) * s,
                                        Geometry::Normalize(original[3] - original[1]) * s,
                                        Geometry::Normalize(original[4] - original[2]) * s,
                                        Geometry::Normalize(original[4] - original[3]) * s};
        Points expected(static_cast<std::size_t>(t));
        for (int i = 0; i < 4; ++i)
            Access::Hermite1to4(spline, original[i], original[i + 1], h[i], h[i + 1], expected, i * (k - 1), k);
        Points curve(out);
        curve.resize(static_cast<std::size_t>(t));
        EXPECT_SAME_BITS(curve, expected);
    }
}

// Several smoothing passes over six points: every pass reads the positions before it, so each
// interior point moves with both neighbours' old positions.
TEST(SplineHermite, SeveralSmoothingPassesOverManyPoints)
{
    std::mt19937 rng(3);
    const double s = 0.75;
    for (const int passes : {2, 5}) {
        Points points = RandomPoints(rng, 6);
        Points moved = points;
        for (int pass = 0; pass < passes; ++pass) {
            const Points old = moved;
            for (std::size_t i = 1; i + 1 < old.size(); ++i)
                moved[i] = ((old[i + 1] + old[i - 1]) * 0.5 + old[i]) * 0.5;
        }
        std::vector<Point3d> h(6);
        h[0] = Geometry::Normalize(moved[1] - moved[0]) * s;
        for (std::size_t i = 1; i < 5; ++i)
            h[i] = Geometry::Normalize(moved[i + 1] - moved[i - 1]) * s;
        h[5] = Geometry::Normalize(moved[5] - moved[4]) * s;
        ExpectHermiteCurve(points, passes, nullptr, nullptr, 6, s, moved, h);
    }
}

// Tilted tangents along a bent chain of five points: the end chords take the 0.3 correction from
// the unnormalised neighbouring chord, the end normals are those of the neighbouring interior
// points, and every tangent is tilted towards its own negative normal.
TEST(SplineHermite, TiltedTangentsAlongAChainOfFivePoints)
{
    std::mt19937 rng(8);
    const double s = 1.5;
    for (int trial = 0; trial < 5; ++trial) {
        const Points p = RandomPoints(rng, 5);
        std::vector<Point3d> t(5), n(5), h(5);
        for (std::size_t i = 1; i < 4; ++i) {
            t[i] = p[i + 1] - p[i - 1];
            n[i] = (p[i] - p[i - 1]).Cross(p[i + 1] - p[i]);
        }
        t[0] = (p[1] - p[0]) - t[1] * 0.3;
        n[0] = n[1];
        t[4] = (p[4] - p[3]) - t[3] * 0.3;
        n[4] = n[3];
        for (std::size_t i = 0; i < 5; ++i)
            h[i] = (Geometry::Normalize(t[i]) * 0.9816 - Geometry::Normalize(n[i]) * 0.1908) * s;
        ExpectHermiteCurve(p, 0, nullptr, nullptr, 7, s, p, h);
    }
}

// With no samples nothing is read; out may be the control list itself, which the sizing empties.
TEST(SplineCubic, GranularityZeroIntoTheControlListReadsNothing)
{
    for (const Spline::SplineType type : {Spline::Cardinal, Spline::Bspline, Spline::Beta}) {
        Spline s(type);
        s.SetGranularity(0);
        std::mt19937 rng(1);
        Points points = RandomPoints(rng, 9);
        EXPECT_EQ(s.GetCubicSpline(points, points), 1);
        EXPECT_TRUE(points.empty());
    }
}

} // namespace
