// Tests of the neighbour search and the distance tables against brute-force searches over all
// pairs and all images, with and without cells, for cutoffs from tiny to beyond the cell.
#include <Common/Geometry/Cell.h>
#include <Common/Geometry/NeighborSearch.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"

namespace {

using Geometry::Cell;
using Geometry::Matrix3x3;
using Geometry::NeighborPair;
using Geometry::NeighborSearch;
using Geometry::Point3d;
using Points = std::vector<Point3d>;
using PairMap = std::map<std::pair<std::size_t, std::size_t>, double>;

const double nan = std::numeric_limits<double>::quiet_NaN();

// The shortest image of d over -reach..reach of the given basis after rounding in it, in long
// double: the reference for bases close to orthogonal.
double ImageLength(const Matrix3x3* basis, const Point3d& d, int reach)
{
    if (basis == nullptr)
        return std::sqrt(static_cast<double>(static_cast<long double>(d.x) * d.x + static_cast<long double>(d.y) * d.y +
                                             static_cast<long double>(d.z) * d.z));
    Matrix3x3 inverse(*basis);
    inverse.Invert();
    const Point3d f = inverse.Transform(d);
    const double r[3] = {std::round(f.x), std::round(f.y), std::round(f.z)};
    long double best = std::numeric_limits<long double>::infinity();
    for (int i = -reach; i <= reach; ++i)
        for (int j = -reach; j <= reach; ++j)
            for (int k = -reach; k <= reach; ++k) {
                long double s = 0.0L;
                for (int x = 0; x < 3; ++x) {
                    const long double v = static_cast<long double>(d[x]) + (i - r[0]) * basis->Get(0, x) +
                                          (j - r[1]) * basis->Get(1, x) + (k - r[2]) * basis->Get(2, x);
                    s += v * v;
                }
                best = std::fmin(best, s);
            }
    return static_cast<double>(std::sqrt(best));
}

// All pairs within cutoff, by brute force; other == nullptr for the pairs i < j of points.
PairMap BruteForce(const Points& points, const Points* other, double cutoff, const Matrix3x3* basis)
{
    PairMap pairs;
    const Points& second = other != nullptr ? *other : points;
    for (std::size_t i = 0; i < points.size(); ++i)
        for (std::size_t j = other != nullptr ? 0 : i + 1; j < second.size(); ++j) {
            const double d = ImageLength(basis, second[j] - points[i], 2);
            if (d <= cutoff)
                pairs[{i, j}] = d;
        }
    return pairs;
}

// The pairs found agree with the reference: sorted by (i, j), none missing, none extra (except
// within rounding of the cutoff), distances to rounding.
void ExpectSamePairs(const std::vector<NeighborPair>& found, const PairMap& expected, double cutoff,
                     const std::string& what)
{
    const double tolerance = 1e-10 * (1.0 + cutoff);
    for (std::size_t p = 1; p < found.size(); ++p)
        ASSERT_TRUE(found[p - 1].i < found[p].i || (found[p - 1].i == found[p].i && found[p - 1].j < found[p].j))
            << what << ": not sorted at " << p;
    PairMap got;
    for (const NeighborPair& p : found) {
        got[{p.i, p.j}] = p.distance;
        EXPECT_LE(p.distance, cutoff) << what;
    }
    for (const auto& e : expected) {
        const auto g = got.find(e.first);
        if (g == got.end()) {
            EXPECT_GT(e.second, cutoff - tolerance) << what << ": missing " << e.first.first << "-" << e.first.second;
            continue;
        }
        EXPECT_NEAR(g->second, e.second, tolerance) << what;
    }
    for (const auto& g : got) {
        if (expected.find(g.first) == expected.end()) {
            EXPECT_GT(g.second, cutoff - tolerance) << what << ": extra " << g.first.first << "-" << g.first.second;
        }
    }
}

Points RandomPoints(std::size_t n, double low, double high, unsigned seed)
{
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> u(low, high);
    Points points(n);
    for (Point3d& p : points)
        p = Point3d(u(random), u(random), u(random));
    return points;
}

struct CellCase {
    const char* name;
    Matrix3x3 nice;  // a basis close to orthogonal, for the reference
    Matrix3x3 given; // the same lattice as the cell receives it
};

std::vector<CellCase> Cells()
{
    const Matrix3x3 cube(9, 0, 0, 0, 9, 0, 0, 0, 9);
    const Matrix3x3 hexagonal = Matrix3x3(Matrix3x3::Null).FractionalToCartesian(10, 10, 13, 90, 90, 120);
    const Matrix3x3 triclinic = Matrix3x3(Matrix3x3::Null).FractionalToCartesian(9, 11, 12, 70, 80, 100);
    const Matrix3x3 octahedron =
        Matrix3x3(Matrix3x3::Null).FractionalToCartesian(10, 10, 10, 70.5288, 109.4712, 70.5288);
    // a, 7a + b, 3a - 5b + c: the same simple cubic lattice through a badly skewed basis.
    const Matrix3x3 skewed(9, 0, 0, 63, 9, 0, 27, -45, 9);
    return {{"cube", cube, cube},
            {"hexagonal", hexagonal, hexagonal},
            {"triclinic", triclinic, triclinic},
            {"truncated octahedron", octahedron, octahedron},
            {"unreduced cube", cube, skewed}};
}

TEST(NeighborSearch, PeriodicPairsMatchAllImagesBruteForce)
{
    for (const CellCase& t : Cells()) {
        const Cell cell(t.given);
        ASSERT_TRUE(cell.IsValid());
        // Points inside, outside and far from the cell.
        Points points = RandomPoints(70, -12.0, 25.0, 5);
        points[3] = points[2] + cell.ToCartesian(Point3d(300, -200, 100)); // a lattice translation
        points[4] = Point3d(1e4, -2e4, 3e3);
        const double width = std::fmin(cell.Widths().x, std::fmin(cell.Widths().y, cell.Widths().z));
        for (double cutoff : {0.05, 2.0, 0.45 * width, 0.6 * width, 1.3 * width, 2.2 * width}) {
            const NeighborSearch search(points.data(), points.size(), cutoff, &cell);
            ASSERT_TRUE(search.IsValid());
            std::vector<NeighborPair> found;
            search.SelfPairs(0, points.size(), found);
            const std::string what = std::string(t.name) + " cutoff " + std::to_string(cutoff);
            ExpectSamePairs(found, BruteForce(points, nullptr, cutoff, &t.nice), cutoff, what);
        }
        // A lattice translation is at distance 0 (to rounding), reported once.
        const NeighborSearch tiny(points.data(), points.size(), 1e-6, &cell);
        std::vector<NeighborPair> zero;
        tiny.SelfPairs(0, points.size(), zero);
        ASSERT_EQ(zero.size(), 1u) << t.name;
        EXPECT_EQ(zero[0].i, 2u);
        EXPECT_EQ(zero[0].j, 3u);
    }
}

TEST(NeighborSearch, DistancesAreTheMinimumImageBits)
{
    const Cell cell(Cells()[4].given);
    const Points points = RandomPoints(200, 0.0, 9.0, 8);
    for (const NeighborPair& p : Geometry::FindNeighborPairs(points.data(), points.size(), 4.0, &cell))
        EXPECT_SAME_BITS(p.distance, cell.Distance(points[p.i], points[p.j]));
}

TEST(NeighborSearch, TwoSetsWithAndWithoutCell)
{
    const Points a = RandomPoints(60, -5.0, 15.0, 1);
    const Points b = RandomPoints(90, 0.0, 10.0, 2);
    for (const CellCase& t : Cells()) {
        const Cell cell(t.given);
        for (double cutoff : {1.0, 4.0, 11.0}) {
            const auto found = Geometry::FindNeighborPairs(a.data(), a.size(), b.data(), b.size(), cutoff, &cell);
            ExpectSamePairs(found, BruteForce(a, &b, cutoff, &t.nice), cutoff, t.name);
        }
    }
    // Without a cell, queries far outside the indexed points' box, and a cutoff beyond it.
    Points far = a;
    far.push_back(Point3d(-1e3, 4.0, 4.0));
    far.push_back(Point3d(30.0, 30.0, 30.0));
    for (double cutoff : {0.0, 0.7, 3.0, 40.0, 2e3}) {
        const auto found = Geometry::FindNeighborPairs(far.data(), far.size(), b.data(), b.size(), cutoff);
        ExpectSamePairs(found, BruteForce(far, &b, cutoff, nullptr), cutoff, "open");
    }
}

TEST(NeighborSearch, OpenPairsAreTheDirectDifference)
{
    Points points = RandomPoints(400, -10.0, 10.0, 4);
    points.push_back(Point3d(1e5, 0.0, 0.0)); // a far-away point stretches the box
    points.push_back(points[0]);             // coincident
    for (double cutoff : {0.0, 0.5, 3.0, 50.0}) {
        const auto found = Geometry::FindNeighborPairs(points.data(), points.size(), cutoff);
        ExpectSamePairs(found, BruteForce(points, nullptr, cutoff, nullptr), cutoff, "open");
        for (const NeighborPair& p : found) {
            const Point3d d = points[p.j] - points[p.i];
            EXPECT_SAME_BITS(p.distance, std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z));
        }
    }
}

TEST(NeighborSearch, SmallAndDegenerateSets)
{
    const Cell cell(5, 5, 5, 90, 90, 90);
    const Point3d one[1] = {Point3d(1, 2, 3)};
    EXPECT_TRUE(Geometry::FindNeighborPairs(one, 1, 10.0, &cell).empty());
    EXPECT_TRUE(Geometry::FindNeighborPairs(one, 0, 10.0).empty());
    const Point3d two[2] = {Point3d(0.5, 0.5, 0.5), Point3d(4.5, 0.5, 0.5)};
    const auto periodic = Geometry::FindNeighborPairs(two, 2, 1.0, &cell);
    ASSERT_EQ(periodic.size(), 1u);
    EXPECT_NEAR(periodic[0].distance, 1.0, 1e-15);
    EXPECT_TRUE(Geometry::FindNeighborPairs(two, 2, 1.0).empty());
    // Coincident atoms are neighbours at cutoff 0.
    const Point3d same[3] = {Point3d(1, 1, 1), Point3d(1, 1, 1), Point3d(1, 1, 1)};
    EXPECT_EQ(Geometry::FindNeighborPairs(same, 3, 0.0).size(), 3u);
    EXPECT_EQ(Geometry::FindNeighborPairs(same, 3, 0.0, &cell).size(), 3u);
    // A point with NaN has no neighbours; the others are unaffected.
    const Point3d withNan[3] = {Point3d(0, 0, 0), Point3d(nan, 0, 0), Point3d(0.5, 0, 0)};
    for (const Cell* c : {static_cast<const Cell*>(nullptr), &cell}) {
        const auto found = Geometry::FindNeighborPairs(withNan, 3, 2.0, c);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].i, 0u);
        EXPECT_EQ(found[0].j, 2u);
    }
}

TEST(NeighborSearch, InvalidCutoffOrCellFindsNothing)
{
    const Points points = RandomPoints(10, 0.0, 3.0, 9);
    const Cell flat(10, 10, 10, 60, 60, 120);
    for (double cutoff : {-1.0, nan, std::numeric_limits<double>::infinity()}) {
        EXPECT_FALSE(NeighborSearch(points.data(), points.size(), cutoff).IsValid());
        EXPECT_TRUE(Geometry::FindNeighborPairs(points.data(), points.size(), cutoff).empty());
    }
    EXPECT_FALSE(NeighborSearch(points.data(), points.size(), 1.0, &flat).IsValid());
    std::vector<double> out(4);
    Geometry::Distances(points.data(), 0, 2, points.data(), 2, &flat, out.data());
    EXPECT_TRUE(std::isnan(out[3]));
}

TEST(NeighborSearch, ThreadCountsAndFloatInputGiveTheSameBits)
{
    const Cell cell(40, 40, 40, 60, 60, 90);
    const Points points = RandomPoints(6400, 0.0, 40.0, 12);
    std::vector<float> xyz;
    Points widened;
    for (const Point3d& p : points) {
        xyz.insert(xyz.end(), {static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)});
        widened.push_back(Point3d(xyz[xyz.size() - 3], xyz[xyz.size() - 2], xyz[xyz.size() - 1]));
    }
    const auto one = Geometry::FindNeighborPairs(points.data(), points.size(), 3.0, &cell, 1);
    ASSERT_GT(one.size(), 1000u);
    for (unsigned threads : {2u, 5u, 16u}) {
        const auto many = Geometry::FindNeighborPairs(points.data(), points.size(), 3.0, &cell, threads);
        ASSERT_EQ(many.size(), one.size());
        for (std::size_t p = 0; p < one.size(); ++p) {
            ASSERT_EQ(many[p].i, one[p].i);
            ASSERT_EQ(many[p].j, one[p].j);
            ASSERT_PRED_FORMAT2(::TestSupport::SameBits(__FILE__, __LINE__), many[p].distance, one[p].distance);
        }
    }
    // Float queries read in place equal their widening.
    const NeighborSearch fromFloats(xyz.data(), points.size(), 3.0, &cell);
    const NeighborSearch fromDoubles(widened.data(), widened.size(), 3.0, &cell);
    std::vector<NeighborPair> f, d;
    fromFloats.Pairs(xyz.data(), 0, 300, f);
    fromDoubles.Pairs(widened.data(), 0, 300, d);
    ASSERT_EQ(f.size(), d.size());
    for (std::size_t p = 0; p < f.size(); ++p) {
        EXPECT_EQ(f[p].j, d[p].j);
        EXPECT_SAME_BITS(f[p].distance, d[p].distance);
    }
}

TEST(Distances, SymmetricToTheBitWithZeroDiagonal)
{
    const Points points = RandomPoints(37, -20.0, 20.0, 13);
    const std::size_t n = points.size();
    const Cell cell(Cells()[4].given);
    for (const Cell* c : {static_cast<const Cell*>(nullptr), &cell}) {
        std::vector<double> table(n * n);
        // Split in two row ranges: the rows do not depend on the split.
        Geometry::Distances(points.data(), 0, 11, points.data(), n, c, table.data());
        Geometry::Distances(points.data(), 11, n, points.data(), n, c, table.data() + 11 * n);
        for (std::size_t i = 0; i < n; ++i) {
            EXPECT_EQ(table[i * n + i], 0.0);
            for (std::size_t j = 0; j < n; ++j) {
                ASSERT_PRED_FORMAT2(::TestSupport::SameBits(__FILE__, __LINE__), table[i * n + j], table[j * n + i]);
                const double expected = c != nullptr ? cell.Distance(points[i], points[j])
                                                     : std::sqrt((points[j] - points[i]).Length2());
                ASSERT_PRED_FORMAT2(::TestSupport::SameBits(__FILE__, __LINE__), table[i * n + j], expected);
            }
        }
    }
}

} // namespace
