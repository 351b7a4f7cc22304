// Tests of the exact superposition: recovered motions, weights, the long-double optimum, degenerate
// and invalid input, trajectories and pairwise matrices.
#include <Common/Geometry/Superposition.h>
#include <Common/Geometry/detail/SuperpositionKernel.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

using Geometry::Matrix4x4;
using Geometry::Point3d;
using Geometry::Superposition;
using Points = std::vector<Point3d>;

constexpr double pi = 3.141592653589793;
const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// ---- Independent reference: Horn's key matrix in long double, Jacobi eigenvalues -------------

struct Reference {
    long double spread = 0.0L;  // Ga + Gb, the weighted sums of squares about the centroids
    long double weight = 0.0L;  // total weight
    long double deviation = 0.0L; // the least weighted sum of squared deviations
    // Needs a positive total weight; the tests call this helper, through ExpectOptimal, with input
    // that Superpose has already accepted as valid.
    double Rmsd() const { return static_cast<double>(std::sqrt(deviation / weight)); }
};

// The largest eigenvalue of a symmetric 4x4 matrix by cyclic Jacobi sweeps in long double.
long double LargestEigenvalue(long double a[4][4])
{
    // Overwrites the matrix in place. The loop ends early when the sum of squared entries above
    // the diagonal is exactly 0, and the limit of 100 sweeps bounds it when rounding leaves a
    // residue.
    for (int sweep = 0; sweep < 100; ++sweep) {
        long double off = 0.0L;
        for (int p = 0; p < 4; ++p)
            for (int q = p + 1; q < 4; ++q)
                off += a[p][q] * a[p][q];
        if (off == 0.0L)
            break;
        for (int p = 0; p < 3; ++p)
            for (int q = p + 1; q < 4; ++q) {
                // The next step divides by this entry, so a zero must be skipped; it is also
                // already what the rotation aims for.
                if (a[p][q] == 0.0L)
                    continue;
                const long double theta = (a[q][q] - a[p][p]) / (2.0L * a[p][q]);
                // Takes the smaller root of t*t + 2*theta*t - 1 = 0, so |t| <= 1 and the rotation
                // is at most 45 degrees, which is what makes the sweeps converge. For diagonal
                // entries 2 and 2 with 1 between them, theta = 0 and t = 1, and the diagonal
                // becomes 1 and 3, the eigenvalues of that block.
                const long double t = (theta < 0 ? -1.0L : 1.0L) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0L));
                const long double c = 1.0L / std::sqrt(t * t + 1.0L), s = t * c;
                for (int k = 0; k < 4; ++k) {
                    // Both old values are kept, because the second assignment still needs the
                    // entry that the first one overwrites.
                    const long double akp = a[k][p], akq = a[k][q];
                    a[k][p] = c * akp - s * akq;
                    a[k][q] = s * akp + c * akq;
                }
                // The column step alone would not keep the eigenvalues. Applying the same rotation
                // to the rows completes the similarity transform, which preserves them and keeps
                // the matrix symmetric up to rounding.
                for (int k = 0; k < 4; ++k) {
                    const long double apk = a[p][k], aqk = a[q][k];
                    a[p][k] = c * apk - s * aqk;
                    a[q][k] = s * apk + c * aqk;
                }
            }
    }
    // After the sweeps the off-diagonal part is negligible, so the diagonal holds the eigenvalues,
    // in no particular order.
    return std::max(std::max(a[0][0], a[1][1]), std::max(a[2][2], a[3][3]));
}

// Computes the least deviation without finding the rotation: for centred sets it equals the spread
// minus twice the largest eigenvalue of the key matrix. A null w means weight 1 for each point.
// The total weight must be positive, since the centroids are divided by it.
Reference Optimum(const Point3d* a, const Point3d* b, const double* w, std::size_t n)
{
    Reference r;
    long double ca[3] = {}, cb[3] = {};
    for (std::size_t k = 0; k < n; ++k) {
        const long double wk = w ? w[k] : 1.0;
        r.weight += wk;
        for (int c = 0; c < 3; ++c) {
            ca[c] += wk * a[k][c];
            cb[c] += wk * b[k][c];
        }
    }
    for (int c = 0; c < 3; ++c) {
        ca[c] /= r.weight;
        cb[c] /= r.weight;
    }
    // s[i][j] sums coordinate i of the centred a times coordinate j of the centred b. Swapping the
    // two would describe the inverse rotation.
    long double s[3][3] = {};
    for (std::size_t k = 0; k < n; ++k) {
        const long double wk = w ? w[k] : 1.0;
        long double d[3], e[3];
        for (int c = 0; c < 3; ++c) {
            d[c] = a[k][c] - ca[c];
            e[c] = b[k][c] - cb[c];
            r.spread += wk * (d[c] * d[c] + e[c] * e[c]);
        }
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                s[i][j] += wk * d[i] * e[j];
    }
    // For a unit quaternion q, the product q*key*q is the weighted sum of dot products between the
    // rotated a and b, so its maximum is the largest eigenvalue. If b equals a, s is symmetric,
    // the first row is (Ga, 0, 0, 0), the eigenvalue is Ga and the deviation is 2*Ga - 2*Ga = 0.
    long double key[4][4] = {
        {s[0][0] + s[1][1] + s[2][2], s[1][2] - s[2][1], s[2][0] - s[0][2], s[0][1] - s[1][0]},
        {s[1][2] - s[2][1], s[0][0] - s[1][1] - s[2][2], s[0][1] + s[1][0], s[2][0] + s[0][2]},
        {s[2][0] - s[0][2], s[0][1] + s[1][0], -s[0][0] + s[1][1] - s[2][2], s[1][2] + s[2][1]},
        {s[0][1] - s[1][0], s[2][0] + s[0][2], s[1][2] + s[2][1], -s[0][0] - s[1][1] + s[2][2]},
    };
    // For sets that fit perfectly, rounding can leave the difference slightly below 0, and Rmsd()
    // would then take the root of a negative number.
    r.deviation = std::max(0.0L, r.spread - 2.0L * LargestEigenvalue(key));
    return r;
}

// ---- Test data ------------------------------------------------------------------------------

using TestSupport::AxisAngle;
using TestSupport::Rotation;

class Random : public TestSupport::RandomDraws {
public:
    using RandomDraws::RandomDraws;
    // Angles up to pi are enough, because a larger turn equals a smaller one about the opposite
    // axis.
    Rotation Turn() { return AxisAngle(Vector(), Uniform(0.0, pi)); }
    // n points with the given spreads along x, y, z, off the origin.
    Points Cloud(std::size_t n, const Point3d& spread)
    {
        // A spread of 0 makes that coordinate the same for the whole set: {3, 3, 0} puts the
        // points in the plane z = 5, and {4, 0, 0} puts them on a line parallel to x. The offset
        // makes errors in handling the centroid visible.
        Points p(n);
        for (auto& q : p)
            q = Point3d(Normal() * spread.x, Normal() * spread.y, Normal() * spread.z) + Point3d(20.0, -10.0, 5.0);
        return p;
    }
};

// The largest distance from the origin, not from the centroid, because the rounding error of a
// coordinate grows with its own size. The tests multiply their absolute tolerances by it. An empty
// set gives 0.
double Scale(const Points& p)
{
    double s = 0.0;
    for (const Point3d& q : p)
        s = std::max(s, q.Length());
    return s;
}

// The transform is a proper rigid motion: orthonormal rotation block of determinant +1,
// column 3 = (0, 0, 0, 1).
void ExpectProperMotion(const Matrix4x4& m, const char* what)
{
    // Checks the dot products of the rows of the rotation block, each row with itself and with the
    // others. The translation lies in row 3 and is not checked here, while the entries of column 3
    // have to be exact.
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            double dot = 0.0;
            for (int k = 0; k < 3; ++k)
                dot += m.Get(i, k) * m.Get(j, k);
            EXPECT_NEAR(dot, i == j ? 1.0 : 0.0, 1e-14) << what; // a few ulps of 1
        }
        EXPECT_EQ(m.Get(i, 3), 0.0) << what;
    }
    EXPECT_EQ(m.Get(3, 3), 1.0) << what;
    // Orthonormal rows also allow a reflection, whose determinant is -1, so the sign has to be
    // checked separately.
    const double det = m.Get(0, 0) * (m.Get(1, 1) * m.Get(2, 2) - m.Get(1, 2) * m.Get(2, 1))
                       - m.Get(0, 1) * (m.Get(1, 0) * m.Get(2, 2) - m.Get(1, 2) * m.Get(2, 0))
                       + m.Get(0, 2) * (m.Get(1, 0) * m.Get(2, 1) - m.Get(1, 1) * m.Get(2, 0));
    EXPECT_NEAR(det, 1.0, 1e-14) << what;
}

// The RMSD is the least possible one: its square times the weight matches the long-double
// optimum to rounding of the sums of squares (a few hundred ulps of Ga + Gb), and relatively to
// 1e-9 of the deviation itself.
void ExpectOptimal(double rmsd, const Point3d* a, const Point3d* b, const double* w, std::size_t n, const char* what)
{
    const Reference ref = Optimum(a, b, w, n);
    // The comparison is made on squared sums because a square root magnifies rounding near 0: an
    // error of 1e-14 in the sum of squares would become 1e-7 in its root.
    const long double got = static_cast<long double>(rmsd) * rmsd * ref.weight;
    // The first term carries the check when the fit is nearly perfect, the second when the
    // deviation is large. With spread 1e4 and deviation 0 the allowance is 1e-9. A NaN rmsd fails
    // too, since a comparison with NaN is false.
    const long double tolerance = 1e-13L * ref.spread + 1e-9L * ref.deviation;
    EXPECT_LE(std::fabs(got - ref.deviation), tolerance)
        << what << ": rmsd " << rmsd << " optimum " << ref.Rmsd() << " n " << n;
}

// MinimalRMSD of the pair in the order of their addresses, as PairwiseRMSD takes every pair.
double PairMinimal(const Point3d* a, const Point3d* b, const double* w, std::size_t n)
{
    // Swapping the sets can change the last bits of the result, so a comparison to the bit needs
    // the same order. std::less orders pointers into different arrays consistently, which the
    // built-in operator does not promise.
    return std::less<const Point3d*>()(b, a) ? Geometry::MinimalRMSD(b, a, w, n) : Geometry::MinimalRMSD(a, b, w, n);
}

// ---- Recovered motions, weights, the optimum --------------------------------------------------

// Rotated and shifted copies of random sets of many shapes: the motion lands every point on its
// copy, and the RMSD is 0, both to rounding of the coordinates.
TEST(Superpose, RandomMotionsAreRecoveredToRounding)
{
    // The last set is collinear, so its rotation is not unique. The test therefore compares where
    // the points land and not the matrix with the turn that was drawn.
    const Point3d spreads[] = {{1, 1, 1}, {10, 4, 1}, {5, 0.1, 0.1}, {3, 3, 0}, {4, 0, 0}};
    Random random(7);
    for (const Point3d& spread : spreads)
        for (int trial = 0; trial < 200; ++trial) {
            const Points a = random.Cloud(static_cast<std::size_t>(random.Integer(3, 300)), spread);
            // Noise 0 makes b a rigid copy of a, so what remains after the fit is rounding alone.
            const Points b = random.Moved(a, random.Turn(), random.Vector() * 30.0, 0.0);
            const Superposition s = Geometry::Superpose(a.data(), b.data(), nullptr, a.size());
            ASSERT_TRUE(s.valid);
            const double scale = Scale(a) + Scale(b);
            EXPECT_LE(s.rmsd, 1e-14 * scale); // ulps of the coordinates
            ExpectProperMotion(s.transform, "copy");
            // ASSERT ends the test at the first point that misses, instead of reporting up to
            // hundreds of points for one bad motion.
            for (std::size_t i = 0; i < a.size(); ++i)
                ASSERT_LE(s.transform.Transform(a[i]).Distance(b[i]), 1e-13 * scale) << trial << " " << i;
        }
}

// Noisy copies, mirror images, planar and elongated sets, some with weights: the RMSD is the
// long-double optimum, the motion is proper, and applying it gives that RMSD.
TEST(Superpose, RmsdIsTheLongDoubleOptimum)
{
    const Point3d spreads[] = {{1, 1, 1}, {10, 4, 1}, {5, 0.1, 0.1}, {3, 3, 0}, {1, 1, 0.001}};
    const double noises[] = {1.0, 0.1, 1e-3, 1e-6, 1e-9};
    Random random(2024);
    for (const Point3d& spread : spreads)
        for (const double noise : noises)
            for (int trial = 0; trial < 40; ++trial) {
                const std::size_t n = static_cast<std::size_t>(random.Integer(2, 120));
                const Points a = random.Cloud(n, spread);
                Rotation rot = random.Turn();
                // Mirrored trials are 1, 5, 9 and so on, all odd, so they take the weighted branch
                // below. Of 40 trials, 20 are unweighted copies, 10 are weighted copies and 10 are
                // weighted mirror images.
                const bool mirror = trial % 4 == 1;
                // Negating one column turns the determinant from +1 to -1, so b becomes a mirror
                // image that no proper rotation reaches. A fit that returned a reflection would
                // have too small an RMSD and would fail both checks below.
                if (mirror)
                    for (auto& row : rot.r)
                        row[0] = -row[0];
                const Points b = random.Moved(a, rot, random.Vector() * 5.0, noise);
                std::vector<double> w(n);
                for (double& x : w)
                    x = random.Uniform(0.0, 2.0);
                const double* weights = trial % 2 == 0 ? nullptr : w.data();
                const Superposition s = Geometry::Superpose(a.data(), b.data(), weights, n);
                ASSERT_TRUE(s.valid);
                ExpectOptimal(s.rmsd, a.data(), b.data(), weights, n, mirror ? "mirror" : "copy");
                ExpectProperMotion(s.transform, "noisy");
                // TransformPoints writes over its input, and a is still needed for the scale and
                // for MinimalRMSD.
                Points fitted(a);
                Geometry::TransformPoints(s.transform, fitted.data(), n);
                const double direct = Geometry::RMSD(fitted.data(), b.data(), weights, n);
                // At noise 1e-9 the RMSD is close to the rounding of the coordinates, so a
                // relative bound alone would be too strict; the absolute term covers that case.
                EXPECT_NEAR(direct, s.rmsd, 1e-12 * (Scale(a) + Scale(b)) + 1e-9 * s.rmsd);
                // The RMSD without a transform has to agree with the full fit to the last bit, not
                // just within a tolerance.
                EXPECT_SAME_BITS(Geometry::MinimalRMSD(a.data(), b.data(), weights, n), s.rmsd);
            }
}

// Compact sets the size of a protein at the RMSDs of a simulation: the RMSD is good to 1e-10 of
// itself against the long-double optimum, whichever route gives it.
TEST(Superpose, ProteinSizedSetsAreAccurateTo1e10OfTheRmsd)
{
    Random random(2027);
    for (const std::size_t n : {std::size_t(700), std::size_t(3000)})
        for (const double rmsd : {0.05, 0.5, 1.0, 3.0}) {
            // A ball of the density of a protein's atoms (0.1 a cubic unit), far off the origin.
            const double radius = std::cbrt(3.0 * static_cast<double>(n) / (4.0 * pi * 0.1));
            Points a;
            while (a.size() < n) {
                const Point3d p(random.Uniform(-1, 1), random.Uniform(-1, 1), random.Uniform(-1, 1));
                if (p.Length() <= 1.0)
                    a.push_back(p * radius + Point3d(40, -25, 12));
            }
            const Points b = random.Moved(a, random.Turn(), random.Vector() * 5.0, rmsd / std::sqrt(3.0));
            const double got = Geometry::MinimalRMSD(a.data(), b.data(), nullptr, n);
            const double optimum = Optimum(a.data(), b.data(), nullptr, n).Rmsd();
            EXPECT_LE(std::fabs(got - optimum), 1e-10 * optimum) << n << " " << rmsd;
        }
}

// Integer weights fit exactly as the unweighted sets with each point repeated that often (a
// weight of 0 drops the point).
TEST(Superpose, WeightedFitEqualsFitOfRepeatedPoints)
{
    Random random(99);
    for (int trial = 0; trial < 200; ++trial) {
        const std::size_t n = static_cast<std::size_t>(random.Integer(3, 40));
        const Points a = random.Cloud(n, Point3d(3, 2, 1));
        // The noise keeps the RMSD well away from 0, which is why the purely relative tolerance on
        // it below is usable.
        const Points b = random.Moved(a, random.Turn(), random.Vector(), 0.3);
        std::vector<double> w(n);
        Points ra, rb;
        for (std::size_t i = 0; i < n; ++i) {
            // The first three points get a weight of at least 1, so the total weight is never 0
            // and the repeated set is never empty. Later points may get 0 and then appear in
            // neither ra nor rb.
            const int times = i < 3 ? 1 + random.Integer(0, 2) : random.Integer(0, 3);
            w[i] = times;
            for (int t = 0; t < times; ++t) {
                ra.push_back(a[i]);
                rb.push_back(b[i]);
            }
        }
        const Superposition weighted = Geometry::Superpose(a.data(), b.data(), w.data(), n);
        const Superposition repeated = Geometry::Superpose(ra.data(), rb.data(), nullptr, ra.size());
        ASSERT_TRUE(weighted.valid && repeated.valid);
        EXPECT_NEAR(weighted.rmsd, repeated.rmsd, 1e-12 * repeated.rmsd); // sums in another order
        // The matrix converts to a pointer to its 16 values. The tolerance grows with the size of
        // the coordinates because the translation does, while the rotation entries stay within 1.
        for (int i = 0; i < 16; ++i)
            EXPECT_NEAR(static_cast<const double*>(weighted.transform)[i], static_cast<const double*>(repeated.transform)[i],
                        1e-11 * (1.0 + Scale(a)));
        EXPECT_NEAR(Geometry::RMSD(a.data(), b.data(), w.data(), n), Geometry::RMSD(ra.data(), rb.data(), nullptr, ra.size()),
                    1e-12 * Scale(b));
    }
}

// Unit weights given explicitly are the same arithmetic as no weights.
TEST(Superpose, UnitWeightsEqualNoWeightsBitForBit)
{
    Random random(5);
    const Points a = random.Cloud(37, Point3d(4, 2, 1));
    const Points b = random.Moved(a, random.Turn(), random.Vector(), 0.5);
    const std::vector<double> ones(a.size(), 1.0);
    const Superposition s = Geometry::Superpose(a.data(), b.data(), nullptr, a.size());
    const Superposition t = Geometry::Superpose(a.data(), b.data(), ones.data(), a.size());
    EXPECT_SAME_BITS(s.rmsd, t.rmsd);
    // Bit equality holds because multiplying by 1.0 is exact, provided that both paths add the
    // terms in the same order.
    EXPECT_SAME_BITS(s.transform, t.transform);
}

// ---- Degenerate and invalid input ---------------------------------------------------------

// Sets whose best rotation is not unique, or where the fast route loses accuracy: the rotation is
// still proper, the centroid goes onto the centroid, and the RMSD is the optimum.
TEST(Superpose, DegenerateSetsGiveProperMotions)
{
    const Rotation turn = AxisAngle(Point3d(1, 2, 3), 1.0);
    // A half turn is a hard case for quaternion methods, because the scalar part of its quaternion
    // is 0.
    const Rotation halfTurn = AxisAngle(Point3d(0, 0, 1), pi);
    const Points square{Point3d(1, 0, 0), Point3d(0, 1, 0), Point3d(-1, 0, 0), Point3d(0, -1, 0)};
    struct Case {
        const char* name;
        Points a;
        Points b;
    };
    // Not const, because the square's reference is filled in below. In "coincident" a has no
    // spread, so the optimum is the spread of b alone: its centroid is (1, 2, 1), the squared
    // distances are 6, 9 and 21, and the RMSD is sqrt(36 / 3). In "two points" the lengths sqrt(3)
    // and 2 cannot match, which leaves (2 - sqrt(3)) / 2.
    std::vector<Case> cases = {
        {"one point", {Point3d(1, 2, 3)}, {Point3d(-4, 5, 6)}},
        {"coincident", {Point3d(1, 1, 1), Point3d(1, 1, 1), Point3d(1, 1, 1)},
         {Point3d(0, 0, 0), Point3d(3, 0, 0), Point3d(0, 6, 3)}},
        {"two points", {Point3d(0, 0, 0), Point3d(1, 1, 1)}, {Point3d(5, 0, 0), Point3d(5, 2, 0)}},
        {"collinear", {Point3d(0, 0, 0), Point3d(1, 0, 0), Point3d(3, 0, 0)},
         {Point3d(0, 0, 0), Point3d(0, 1, 0), Point3d(0, 3, 0)}},
        {"mirror", {Point3d(0, 0, 0), Point3d(1, 0, 0), Point3d(0, 1, 0), Point3d(0, 0, 1)},
         {Point3d(0, 0, 0), Point3d(-1, 0, 0), Point3d(0, 1, 0), Point3d(0, 0, 1)}},
        {"planar half turn", {Point3d(0, 0, 0), Point3d(1, 0, 0), Point3d(0, 1, 0)},
         {Point3d(0, 0, 0), Point3d(-1, 0, 0), Point3d(0, -1, 0)}},
        {"symmetric square", square, {}},
        {"reference coincident", {Point3d(0, 0, 0), Point3d(1, 0, 0), Point3d(0, 2, 0)},
         {Point3d(2, 2, 2), Point3d(2, 2, 2), Point3d(2, 2, 2)}},
    };
    // Index 6 is the position of "symmetric square" in the list above, so a case inserted before
    // it must move this index too. The points are turned by 1 radian and then by a half turn.
    for (const Point3d& p : square)
        cases[6].b.push_back(halfTurn.Apply(turn.Apply(p)));
    for (const Case& c : cases) {
        const std::size_t n = c.a.size();
        const Superposition s = Geometry::Superpose(c.a.data(), c.b.data(), nullptr, n);
        ASSERT_TRUE(s.valid) << c.name;
        ExpectProperMotion(s.transform, c.name);
        ExpectOptimal(s.rmsd, c.a.data(), c.b.data(), nullptr, n, c.name);
        // The centroids are checked directly, because this property holds even where many
        // rotations are equally good and the matrix itself cannot be predicted.
        Point3d ca, cb;
        for (std::size_t i = 0; i < n; ++i) {
            ca += c.a[i];
            cb += c.b[i];
        }
        ca /= static_cast<double>(n);
        cb /= static_cast<double>(n);
        // The cast makes the call use a const point, as the other tests do by passing elements of
        // const sets.
        EXPECT_LE(s.transform.Transform(static_cast<const Point3d&>(ca)).Distance(cb), 1e-14 * (1.0 + cb.Length())) << c.name;
    }
}

TEST(Superpose, InvalidInputGivesInvalidResult)
{
    const Points a{Point3d(0, 0, 0), Point3d(1, 0, 0), Point3d(0, 1, 0)};
    const Points b{Point3d(1, 0, 0), Point3d(1, 1, 0), Point3d(0, 0, 0)};
    struct Case {
        const char* name;
        Points a;
        Points b;
        std::vector<double> w;
    };
    const std::vector<Case> cases = {
        {"no points", {}, {}, {}},
        {"NaN moving", {Point3d(0, 0, 0), Point3d(nan, 0, 0), Point3d(0, 1, 0)}, b, {}},
        {"inf reference", a, {Point3d(1, 0, 0), Point3d(1, inf, 0), Point3d(0, 0, 0)}, {}},
        {"NaN at weight 0", {Point3d(0, 0, 0), Point3d(nan, 0, 0), Point3d(0, 1, 0)}, b, {1, 0, 1}},
        {"negative weight", a, b, {1, -1, 1}},
        {"NaN weight", a, b, {1, nan, 1}},
        {"inf weight", a, b, {1, inf, 1}},
        {"total weight 0", a, b, {0, 0, 0}},
        {"overflowing translation", {Point3d(1.7e308, 0, 0), Point3d(1.7e308, 1, 0), Point3d(1.7e308, 0, 1)},
         {Point3d(-1.7e308, 0, 0), Point3d(-1.7e308, 1, 0), Point3d(-1.7e308, 0, 1)}, {}},
    };
    for (const Case& c : cases) {
        const double* w = c.w.empty() ? nullptr : c.w.data();
        const std::size_t n = c.a.size();
        const Superposition s = Geometry::Superpose(c.a.data(), c.b.data(), w, n);
        EXPECT_FALSE(s.valid) << c.name;
        EXPECT_TRUE(std::isnan(s.rmsd)) << c.name;
        for (int i = 0; i < 16; ++i)
            EXPECT_TRUE(std::isnan(static_cast<const double*>(s.transform)[i])) << c.name;
        EXPECT_TRUE(std::isnan(Geometry::MinimalRMSD(c.a.data(), c.b.data(), w, n))) << c.name;
        if (std::string(c.name) != "overflowing translation") {
            EXPECT_TRUE(std::isnan(Geometry::RMSD(c.a.data(), c.b.data(), w, n))) << c.name;
        }
    }
    Common::LegacyArray<Point3d> three(3), two(2);
    EXPECT_FALSE(Geometry::Superpose(three, two).valid);
    EXPECT_FALSE(Geometry::Superpose(Common::LegacyArray<Point3d>(), Common::LegacyArray<Point3d>()).valid);
    EXPECT_TRUE(Geometry::Superpose(three, three).valid);
}

// Sets far outside unit scale, where the squares of the coordinates overflow or leave the normal
// range: the fit is the long-double optimum, as at unit scale, and for a power of 2 it is the fit
// at unit scale to the bit, scaled.
TEST(Superpose, AnyScaleGivesTheOptimum)
{
    Random random(31);
    const double scales[] = {8.7e99, 4e180, 1.3e-200, 1e-165, 1e-160, 1e300, 1e-300, 0x1p-1000, 0x1p1000};
    for (const double scale : scales)
        for (int trial = 0; trial < 6; ++trial) {
            const std::size_t n = static_cast<std::size_t>(random.Integer(3, 40));
            const Points unit = random.Cloud(n, Point3d(3, 2, 1));
            const Points unitB = random.Moved(unit, random.Turn(), random.Vector(), trial == 0 ? 0.0 : 0.3);
            std::vector<double> w(n);
            for (double& x : w)
                x = random.Uniform(0.0, 2.0);
            const double* weights = trial % 2 == 0 ? nullptr : w.data();
            // Far from the origin at the large scales: the centroids are large too.
            const double unitScale = scale > 1e250 ? 0x1p-30 : 1.0;
            Points a(n), b(n);
            for (std::size_t i = 0; i < n; ++i) {
                a[i] = unit[i] * (scale * unitScale);
                b[i] = unitB[i] * (scale * unitScale);
            }
            const std::string what = "scale " + std::to_string(std::log10(scale)) + " trial " + std::to_string(trial);
            const Superposition s = Geometry::Superpose(a.data(), b.data(), weights, n);
            ASSERT_TRUE(s.valid) << what;
            // The long-double optimum is taken at unit scale (a power of two, so exactly the same
            // problem): valgrind computes long double in double precision, whose squares of such
            // coordinates would underflow or overflow.
            const double unitFactor = std::ldexp(1.0, -std::ilogb(scale * unitScale));
            Points aUnit(n), bUnit(n);
            for (std::size_t i = 0; i < n; ++i) {
                aUnit[i] = a[i] * unitFactor;
                bUnit[i] = b[i] * unitFactor;
            }
            ExpectOptimal(s.rmsd * unitFactor, aUnit.data(), bUnit.data(), weights, n, what.c_str());
            ExpectProperMotion(s.transform, what.c_str());
            EXPECT_SAME_BITS(Geometry::MinimalRMSD(a.data(), b.data(), weights, n), s.rmsd) << what;
            for (std::size_t i = 0; i < n; ++i) {
                Point3d fitted = a[i];
                s.transform.Transform(fitted);
                // No point lies further off than the whole deviation allows.
                EXPECT_LE(((fitted - b[i]) / scale).Length(), (s.rmsd / scale) * std::sqrt(n) * (1.0 + 1e-9) + 1e-12 * Scale(unitB))
                    << what;
            }
            int exponent;
            if (std::frexp(scale, &exponent) != 0.5)
                continue;
            // A power of 2: exactly the unit-scale fit, scaled.
            const double factor = scale * unitScale;
            const Superposition u = Geometry::Superpose(unit.data(), unitB.data(), weights, n);
            EXPECT_SAME_BITS(s.rmsd, u.rmsd * factor) << what;
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c)
                    EXPECT_SAME_BITS(s.transform.Get(r, c), r == 3 && c < 3 ? u.transform.Get(r, c) * factor
                                                                            : u.transform.Get(r, c))
                        << what << " " << r << c;
            EXPECT_SAME_BITS(Geometry::RMSD(a.data(), b.data(), weights, n),
                             Geometry::RMSD(unit.data(), unitB.data(), weights, n) * factor);
        }
}

// The trajectory and pairwise calls take the same scaled route as Superpose, frame by frame.
TEST(Superpose, FramesAndPairsAtExtremeScalesEqualSuperpose)
{
    Random random(32);
    for (const double scale : {1e-170, 1e170}) {
        const std::size_t atoms = 9, frames = 5;
        const Points reference = random.Cloud(atoms, Point3d(3, 2, 1));
        Points all;
        for (std::size_t f = 0; f < frames; ++f) {
            const Points m = random.Moved(reference, random.Turn(), random.Vector(), 0.2 * f);
            all.insert(all.end(), m.begin(), m.end());
        }
        Points scaledReference(reference);
        for (Point3d& p : scaledReference)
            p = p * scale;
        for (Point3d& p : all)
            p = p * scale;
        std::vector<double> rmsd(frames);
        std::vector<Matrix4x4> transforms(frames);
        Geometry::SuperposeFrames(all.data(), frames, atoms, scaledReference.data(), nullptr, rmsd.data(),
                                  transforms.data());
        std::vector<double> pairs(frames * frames);
        Geometry::PairwiseRMSD(all.data(), frames, atoms, nullptr, 0, frames, all.data(), frames, pairs.data());
        for (std::size_t f = 0; f < frames; ++f) {
            const Superposition s = Geometry::Superpose(&all[f * atoms], scaledReference.data(), nullptr, atoms);
            ASSERT_TRUE(s.valid);
            ExpectOptimal(s.rmsd, &all[f * atoms], scaledReference.data(), nullptr, atoms, "frame");
            EXPECT_SAME_BITS(rmsd[f], s.rmsd);
            EXPECT_SAME_BITS(transforms[f], s.transform);
            for (std::size_t j = 0; j < frames; ++j)
                EXPECT_SAME_BITS(pairs[f * frames + j],
                                 PairMinimal(&all[f * atoms], &all[j * atoms], nullptr, atoms));
        }
        EXPECT_GT(pairs[1], 0.0);
    }
}

TEST(RMSD, IsTheWeightedDeviationWithoutFit)
{
    const Points a{Point3d(0, 0, 0), Point3d(1, 0, 0), Point3d(0, 2, 0)};
    const Points b{Point3d(0, 0, 3), Point3d(1, 0, 0), Point3d(0, 2, 4)};
    // The points are 3, 0 and 4 apart, so the squares add up to 9 + 0 + 16 = 25 over 3 points.
    // With the weights below, the sum is 1*9 + 5*0 + 0*16 = 9 over a total weight of 6.
    EXPECT_DOUBLE_EQ(Geometry::RMSD(a.data(), b.data(), nullptr, 3), std::sqrt(25.0 / 3.0));
    const double w[] = {1.0, 5.0, 0.0};
    EXPECT_DOUBLE_EQ(Geometry::RMSD(a.data(), b.data(), w, 3), std::sqrt(9.0 / 6.0));
}

// Point k adds its term to partial sum k mod 4, as the vector pass does; a coordinate that is not
// finite anywhere, at weight 0 too, makes the RMSD NaN.
TEST(RMSD, SumsInLanesAndRefusesCoordinatesThatAreNotFinite)
{
    Random random(16);
    const Points a = random.Cloud(11, Point3d(4, 3, 2)), b = random.Cloud(11, Point3d(4, 3, 2));
    std::vector<double> w(a.size());
    for (double& x : w)
        x = random.Uniform(0.0, 2.0);
    double lanes[4] = {}, total[4] = {};
    for (std::size_t k = 0; k < a.size(); ++k) {
        const double dx = a[k].x - b[k].x, dy = a[k].y - b[k].y, dz = a[k].z - b[k].z;
        lanes[k % 4] += ((w[k] * dx) * dx + (w[k] * dy) * dy) + (w[k] * dz) * dz;
        total[k % 4] += w[k];
    }
    const double sum = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
    EXPECT_SAME_BITS(Geometry::RMSD(a.data(), b.data(), w.data(), a.size()),
                     std::sqrt(sum / ((total[0] + total[1]) + (total[2] + total[3]))));
    for (const std::size_t k : {std::size_t(1), std::size_t(6), std::size_t(10)})
        for (const double bad : {nan, inf, -inf}) {
            Points c = a;
            c[k].y = bad;
            std::vector<double> zero = w;
            zero[k] = 0.0;
            EXPECT_TRUE(std::isnan(Geometry::RMSD(c.data(), b.data(), nullptr, c.size()))) << k << " " << bad;
            EXPECT_TRUE(std::isnan(Geometry::RMSD(b.data(), c.data(), zero.data(), c.size()))) << k << " " << bad;
            EXPECT_TRUE(std::isnan(Geometry::RMSD(c.data(), c.data(), nullptr, c.size()))) << k << " " << bad;
        }
}

TEST(TransformPoints, EqualsTransformOfEachPoint)
{
    const Matrix4x4 affine(0.0, 1.0, 0.0, 0.0, -1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 3.0, -2.0, 0.5, 1.0);
    // In the affine matrix the last value of each group of four is 0, 0, 0, 1; here it is 0.5,
    // 2.5, -1, 3. The fourth coordinate therefore differs from point to point, and a shortcut
    // meant for affine matrices would give other results.
    const Matrix4x4 projective(2, -1, 3, 0.5, 4, -2, 1.5, 2.5, -3, 1, 2, -1, 0.5, 1.5, -2.5, 3);
    Random random(3);
    for (const Matrix4x4* m : {&affine, &projective}) {
        Points p = random.Cloud(11, Point3d(2, 2, 2));
        p.push_back(Point3d(1, 2, 3));
        // The comparison is by bits, so the sign of a zero result has to match as well; an
        // ordinary == would treat -0.0 and 0.0 as equal.
        p.push_back(Point3d(-0.0, 0.0, -0.0));
        p.push_back(Point3d(inf, 0, 0));
        p.push_back(Point3d(1, nan, 2));
        // The copy is taken before the call, because the points are transformed in place.
        const Points original(p);
        Geometry::TransformPoints(*m, p.data(), p.size());
        for (std::size_t i = 0; i < p.size(); ++i) {
            const Point3d expected = m->Transform(original[i]);
            for (int c = 0; c < 3; ++c)
                if (std::isnan(expected[c]))
                    EXPECT_TRUE(std::isnan(p[i][c])) << i; // NaN, whatever its sign bit
                else
                    EXPECT_SAME_BITS(p[i][c], expected[c]) << i << " " << c;
        }
    }
}

// ---- Trajectories and pairwise matrices ---------------------------------------------------------

struct Trajectory {
    // points holds atoms * frames entries, and frame f starts at index f * atoms.
    std::size_t atoms;
    std::size_t frames;
    Points reference;
    Points points; // frame after frame
};

Trajectory MakeTrajectory(Random& random, std::size_t atoms, std::size_t frames)
{
    Trajectory t{atoms, frames, random.Cloud(atoms, Point3d(6, 3, 2)), {}};
    for (std::size_t f = 0; f < frames; ++f) {
        // The noise cycles with the frame number: frames 0, 5, 10 and so on are exact rigid copies
        // of the reference, and frame 4 has the largest noise, 0.05 * 4 = 0.2.
        const Points moved = random.Moved(t.reference, random.Turn(), random.Vector() * 10.0, 0.05 * (f % 5));
        t.points.insert(t.points.end(), moved.begin(), moved.end());
    }
    return t;
}

// Small frames, and frames long enough to be fitted in several chunks, in several groups.
TEST(SuperposeFrames, EqualsSuperposeOfEachFrame)
{
    Random random(11);
    for (const std::size_t atoms : {std::size_t(23), std::size_t(1031)}) {
        Trajectory t = MakeTrajectory(random, atoms, atoms < 100 ? 12 : 19);
        // Atom 7 of frame 5; with 23 atoms that is index 5 * 23 + 7 = 122. One bad coordinate must
        // spoil its own frame and leave the neighbours bit for bit unchanged.
        t.points[5 * t.atoms + 7].y = nan; // frame 5 is invalid, the others are not affected
        std::vector<double> w(t.atoms);
        for (double& x : w)
            x = random.Uniform(0.5, 1.5);
        for (const double* weights : {static_cast<const double*>(nullptr), static_cast<const double*>(w.data())}) {
            std::vector<double> rmsd(t.frames);
            std::vector<Matrix4x4> transforms(t.frames);
            Geometry::SuperposeFrames(t.points.data(), t.frames, t.atoms, t.reference.data(), weights, rmsd.data(),
                                      transforms.data());
            // Second run with a null transforms pointer: leaving out the matrices must not change
            // a bit of the RMSDs.
            std::vector<double> rmsdOnly(t.frames);
            Geometry::SuperposeFrames(t.points.data(), t.frames, t.atoms, t.reference.data(), weights, rmsdOnly.data(),
                                      nullptr);
            for (std::size_t f = 0; f < t.frames; ++f) {
                // The frame is the moving set and the reference stays fixed, so the matrices of
                // the two calls are comparable only with the arguments in this order.
                const Superposition s = Geometry::Superpose(&t.points[f * t.atoms], t.reference.data(), weights, t.atoms);
                EXPECT_EQ(s.valid, f != 5);
                EXPECT_SAME_BITS(rmsd[f], s.rmsd) << f;
                EXPECT_SAME_BITS(rmsdOnly[f], s.rmsd) << f;
                EXPECT_SAME_BITS(transforms[f], s.transform) << f;
            }
        }
    }
}

TEST(SuperposeFrames, InvalidReferenceOrWeightsMakeEveryFrameNaN)
{
    Random random(12);
    Trajectory t = MakeTrajectory(random, 10, 4);
    std::vector<double> w(t.atoms, 1.0);
    // One negative weight out of ten is enough to invalidate the whole call, since all the frames
    // share the weights.
    w[3] = -1.0;
    Points badReference = t.reference;
    badReference[0].z = inf;
    struct Case {
        const char* name;
        const Point3d* reference;
        const double* weights;
    };
    for (const Case& c : {Case{"weights", t.reference.data(), w.data()}, Case{"reference", badReference.data(), nullptr}}) {
        // The outputs start as 0 and identity, so an early return that left them unwritten would
        // fail the NaN checks below.
        std::vector<double> rmsd(t.frames, 0.0);
        std::vector<Matrix4x4> transforms(t.frames, Matrix4x4(Matrix4x4::Identity));
        Geometry::SuperposeFrames(t.points.data(), t.frames, t.atoms, c.reference, c.weights, rmsd.data(),
                                  transforms.data());
        for (std::size_t f = 0; f < t.frames; ++f) {
            EXPECT_TRUE(std::isnan(rmsd[f])) << c.name;
            EXPECT_TRUE(std::isnan(transforms[f].Get(0, 0)) && std::isnan(transforms[f].Get(3, 3))) << c.name;
        }
    }
}

// The square matrix in one call and split into rows at random: the same bits everywhere, equal to
// MinimalRMSD of each pair (taken in the order of their addresses), symmetric to the bit.
TEST(PairwiseRMSD, RowSplitsGiveTheSameBitsAndTheMatrixIsSymmetric)
{
    Random random(13);
    const Trajectory t = MakeTrajectory(random, 31, 17);
    std::vector<double> w(t.atoms);
    for (double& x : w)
        x = random.Uniform(0.0, 3.0);
    const std::size_t f = t.frames;
    for (const double* weights : {static_cast<const double*>(nullptr), static_cast<const double*>(w.data())}) {
        // Row i of the result holds frame i against all f columns, so the value for the pair (i,
        // j) is at i * f + j.
        std::vector<double> whole(f * f);
        Geometry::PairwiseRMSD(t.points.data(), f, t.atoms, weights, 0, f, t.points.data(), f, whole.data());
        for (int split = 0; split < 5; ++split) {
            // An RMSD is never negative, so an entry that no piece wrote would still be -1 and
            // differ from the whole matrix.
            std::vector<double> pieces(f * f, -1.0);
            for (std::size_t begin = 0; begin < f;) {
                const std::size_t end = std::min(f, begin + static_cast<std::size_t>(random.Integer(1, 6)));
                // The output pointer refers to the first row of the piece, not to the start of the
                // matrix, so it has to advance by begin * f.
                Geometry::PairwiseRMSD(t.points.data(), f, t.atoms, weights, begin, end, t.points.data(), f,
                                       &pieces[begin * f]);
                begin = end;
            }
            EXPECT_SAME_BITS(pieces, whole);
        }
        for (std::size_t i = 0; i < f; ++i)
            for (std::size_t j = 0; j < f; ++j) {
                const double v = whole[i * f + j];
                EXPECT_SAME_BITS(v, whole[j * f + i]) << i << " " << j;
                // All the frames lie in one vector, so the lower index is the lower address.
                // Calling MinimalRMSD in that order gives the same bits for (i, j) and (j, i).
                const std::size_t lo = std::min(i, j), hi = std::max(i, j);
                EXPECT_SAME_BITS(v, Geometry::MinimalRMSD(&t.points[lo * t.atoms], &t.points[hi * t.atoms], weights,
                                                              t.atoms))
                    << i << " " << j;
            }
        // The diagonal may carry rounding error, so it is compared with a bound relative to the
        // coordinates and not with exactly 0.
        for (std::size_t i = 0; i < f; ++i)
            EXPECT_LE(whole[i * f + i], 1e-14 * Scale(t.points)); // a frame against itself
    }
}

TEST(PairwiseRMSD, AgainstOtherFramesAndInvalidRows)
{
    Random random(14);
    Trajectory t = MakeTrajectory(random, 9, 6);
    // A separate allocation, so it is not known which set has the lower address; the expected
    // values below therefore go through PairMinimal.
    const Trajectory others = MakeTrajectory(random, 9, 4);
    // Frame 2 is outside the rows of the first call, which must stay unaffected, and is the only
    // row of the second.
    t.points[2 * t.atoms].x = nan;
    // Rows 4 and 5 exist; row 6 lies past the frames and gets NaN, as does every value of frame 2.
    std::vector<double> out(3 * others.frames);
    Geometry::PairwiseRMSD(t.points.data(), t.frames, t.atoms, nullptr, 4, 7, others.points.data(), others.frames,
                           out.data());
    for (std::size_t r = 0; r < 3; ++r)
        for (std::size_t j = 0; j < others.frames; ++j) {
            const double v = out[r * others.frames + j];
            if (r == 2)
                EXPECT_TRUE(std::isnan(v));
            else
                EXPECT_SAME_BITS(v, PairMinimal(&t.points[(4 + r) * t.atoms], &others.points[j * t.atoms],
                                                    nullptr, t.atoms));
        }
    // Writes one row, the first 4 values of out. They held the finite RMSDs of row 4 until now, so
    // finding NaN there shows that they were written anew.
    Geometry::PairwiseRMSD(t.points.data(), t.frames, t.atoms, nullptr, 2, 3, others.points.data(), others.frames,
                           out.data());
    for (std::size_t j = 0; j < others.frames; ++j)
        EXPECT_TRUE(std::isnan(out[j]));
}

// Rows against the same frames shifted by one, so that some pairs take the row and some the column
// as the reference, over more frames than a tile and more atoms than a chunk of a pass.
TEST(PairwiseRMSD, EveryPairInTheOrderOfItsAddressesAcrossTiles)
{
    Random random(15);
    const Trajectory t = MakeTrajectory(random, 263, 40);
    std::vector<double> w(t.atoms);
    for (double& x : w)
        x = random.Uniform(0.0, 3.0);
    const std::size_t rowBegin = 3, rowEnd = 38, otherCount = t.frames - 1;
    const Point3d* const others = &t.points[t.atoms];
    std::vector<double> out((rowEnd - rowBegin) * otherCount);
    Geometry::PairwiseRMSD(t.points.data(), t.frames, t.atoms, w.data(), rowBegin, rowEnd, others, otherCount,
                           out.data());
    for (std::size_t i = rowBegin; i < rowEnd; ++i)
        for (std::size_t j = 0; j < otherCount; ++j)
            EXPECT_SAME_BITS(out[(i - rowBegin) * otherCount + j],
                             PairMinimal(&t.points[i * t.atoms], &others[j * t.atoms], w.data(), t.atoms))
                << i << " " << j;
}

// ---- Single precision: the bits of the double calls on the widened coordinates ------------------

// The coordinates of a set as xyz triples, doubles or rounded to floats; and float triples
// widened back to Point3d.
template <class T>
std::vector<T> Flat(const Points& p)
{
    std::vector<T> xyz;
    for (const Point3d& q : p)
        for (int c = 0; c < 3; ++c)
            xyz.push_back(static_cast<T>(q[c]));
    return xyz;
}

Points Widened(const std::vector<float>& xyz)
{
    Points p;
    for (std::size_t i = 0; i + 2 < xyz.size(); i += 3)
        p.push_back(Point3d(xyz[i], xyz[i + 1], xyz[i + 2]));
    return p;
}

// Random, noise-free (the summed deviation), symmetric and degenerate (the Jacobi route),
// coincident, single-point, invalid and tiny sets, with and without weights.
TEST(SinglePrecision, PairCallsGiveTheBitsOfTheWidenedDoubleCalls)
{
    Random random(41);
    const Rotation turn = AxisAngle(Point3d(1, 2, 3), 1.0);
    struct Case {
        const char* name;
        Points a;
        Points b;
    };
    std::vector<Case> cases;
    for (const double noise : {1.0, 1e-3, 0.0}) {
        const Points a = random.Cloud(static_cast<std::size_t>(random.Integer(5, 90)), Point3d(6, 3, 2));
        cases.push_back({"random", a, random.Moved(a, random.Turn(), random.Vector() * 10.0, noise)});
    }
    const Points square{Point3d(1, 0, 0), Point3d(0, 1, 0), Point3d(-1, 0, 0), Point3d(0, -1, 0)};
    Points turned;
    for (const Point3d& p : square)
        turned.push_back(turn.Apply(p));
    cases.push_back({"symmetric square", square, turned});
    cases.push_back({"collinear", {Point3d(0, 0, 0), Point3d(1, 0, 0), Point3d(3, 0, 0)},
                     {Point3d(0, 0, 0), Point3d(0, 1, 0), Point3d(0, 3, 0)}});
    cases.push_back({"coincident", Points(5, Point3d(1, 2, 3)), random.Cloud(5, Point3d(1, 1, 1))});
    cases.push_back({"one point", {Point3d(1, 2, 3)}, {Point3d(-4, 5, 6)}});
    cases.push_back({"NaN", {Point3d(0, 0, 0), Point3d(nan, 0, 0), Point3d(0, 1, 0)}, square});
    cases.push_back({"tiny", random.Cloud(7, Point3d(1e-30, 1e-30, 1e-30)), random.Cloud(7, Point3d(1e-30, 2e-30, 0))});
    for (const Case& c : cases) {
        const std::size_t n = std::min(c.a.size(), c.b.size());
        const std::vector<float> fa = Flat<float>(c.a), fb = Flat<float>(c.b);
        const Points wa = Widened(fa), wb = Widened(fb);
        std::vector<double> w(n);
        for (double& x : w)
            x = random.Uniform(0.0, 2.0);
        for (const double* weights : {static_cast<const double*>(nullptr), static_cast<const double*>(w.data())}) {
            const Superposition f = Geometry::Superpose(fa.data(), fb.data(), weights, n);
            const Superposition d = Geometry::Superpose(wa.data(), wb.data(), weights, n);
            EXPECT_EQ(f.valid, d.valid) << c.name;
            EXPECT_SAME_BITS(f.rmsd, d.rmsd) << c.name;
            EXPECT_SAME_BITS(f.transform, d.transform) << c.name;
            EXPECT_SAME_BITS(Geometry::MinimalRMSD(fa.data(), fb.data(), weights, n),
                             Geometry::MinimalRMSD(wa.data(), wb.data(), weights, n))
                << c.name;
            EXPECT_SAME_BITS(Geometry::RMSD(fa.data(), fb.data(), weights, n),
                             Geometry::RMSD(wa.data(), wb.data(), weights, n))
                << c.name;
        }
        // The motion applied: each point widened, moved as a Point3d, rounded to float.
        const Superposition d = Geometry::Superpose(wa.data(), wb.data(), nullptr, n);
        std::vector<float> moved(fa);
        Geometry::TransformPoints(d.transform, moved.data(), n);
        for (std::size_t i = 0; i < n; ++i) {
            Point3d p = wa[i];
            d.transform.Transform(p);
            for (int k = 0; k < 3; ++k) {
                const float expected = static_cast<float>(p[k]);
                EXPECT_EQ(std::memcmp(&moved[3 * i + k], &expected, sizeof expected), 0) << c.name << " " << i;
            }
        }
    }
    EXPECT_TRUE(std::isnan(Geometry::MinimalRMSD(static_cast<const float*>(nullptr), nullptr, nullptr, 3)));
}

// Float frames one after another and as a slice of every second frame of a padded array (a stride
// of more than 3 * atomCount): the bits of the double calls on packed widened copies, which keep
// the frames in the same order.
TEST(SinglePrecision, FramesAndPairsGiveTheBitsOfTheWidenedDoubleCalls)
{
    Random random(42);
    for (const std::size_t atoms : {std::size_t(13), std::size_t(1030)}) {
        const std::size_t frames = atoms < 100 ? 11 : 3;
        const Trajectory t = MakeTrajectory(random, atoms, 2 * frames);
        const std::size_t stride = 2 * (3 * atoms + 5); // every second frame of frames padded by 5 floats
        std::vector<float> padded(frames * stride, -7.0f);
        Points widened;
        for (std::size_t f = 0; f < frames; ++f) {
            const std::vector<float> frame =
                Flat<float>(Points(t.points.begin() + static_cast<long>(2 * f * atoms),
                              t.points.begin() + static_cast<long>((2 * f + 1) * atoms)));
            std::copy(frame.begin(), frame.end(), padded.begin() + static_cast<long>(f * stride));
            const Points w = Widened(frame);
            widened.insert(widened.end(), w.begin(), w.end());
        }
        padded[4 * stride / 2 + 2] = std::numeric_limits<float>::quiet_NaN(); // frame 2 is invalid
        widened[2 * atoms].z = nan;
        std::vector<double> w(atoms);
        for (double& x : w)
            x = random.Uniform(0.5, 1.5);
        for (const double* weights : {static_cast<const double*>(nullptr), static_cast<const double*>(w.data())}) {
            std::vector<double> rmsd(frames), expected(frames);
            std::vector<Matrix4x4> transforms(frames), expectedTransforms(frames);
            Geometry::SuperposeFrames(padded.data(), frames, atoms, stride, t.reference.data(), weights, rmsd.data(),
                                      transforms.data());
            Geometry::SuperposeFrames(widened.data(), frames, atoms, t.reference.data(), weights, expected.data(),
                                      expectedTransforms.data());
            EXPECT_SAME_BITS(rmsd, expected);
            for (std::size_t f = 0; f < frames; ++f)
                EXPECT_SAME_BITS(transforms[f], expectedTransforms[f]) << f;
            EXPECT_TRUE(std::isnan(rmsd[2]));
            std::vector<double> pairs(frames * frames), expectedPairs(frames * frames);
            Geometry::PairwiseRMSD(padded.data(), frames, atoms, stride, weights, 0, frames, padded.data(), frames,
                                   stride, pairs.data());
            Geometry::PairwiseRMSD(widened.data(), frames, atoms, weights, 0, frames, widened.data(), frames,
                                   expectedPairs.data());
            EXPECT_SAME_BITS(pairs, expectedPairs);
            // Rows 1 and 2 against the frames from 1 on, as others with the same stride.
            std::vector<double> block(2 * (frames - 1)), expectedBlock(2 * (frames - 1));
            Geometry::PairwiseRMSD(padded.data(), frames, atoms, stride, weights, 1, 3, padded.data() + stride,
                                   frames - 1, stride, block.data());
            Geometry::PairwiseRMSD(widened.data(), frames, atoms, weights, 1, 3, widened.data() + atoms, frames - 1,
                                   expectedBlock.data());
            EXPECT_SAME_BITS(block, expectedBlock);
        }
    }
}

} // namespace

// ---- The passes: vector code of every width gives the bits of the one-point-at-a-time sums -------

namespace kernel {

using Geometry::detail::PassOrigins;
using Geometry::detail::PassSums;
using Geometry::detail::passWidth;
template <class T>
using Set = Geometry::detail::Coordinates<T>;

GEOMETRY_SUPERPOSITION_PASSES(Baseline, );
#if defined(__x86_64__)
GEOMETRY_SUPERPOSITION_PASSES(Avx2, __attribute__((target("avx2"))));
#endif

// The definition: every point added to its lane on its own.
template <bool weighted, class T>
PassSums PointByPoint(const std::vector<T>& a, const std::vector<T>& b, const double* w, const PassOrigins& o)
{
    PassSums sums{};
    for (std::size_t k = 0; k < a.size() / 3; ++k)
        Geometry::detail::AddPoint<weighted>(Set<T>{a.data(), 1.0, 0}, Set<T>{b.data(), 1.0, 0}, w, k, o, sums);
    return sums;
}

// Each pass of a target over [0, n) in chunks of random multiples of 4: the moving set's pass
// alone and with its spread about the shift, with the reference's forms prepared per chunk and
// formed as the pass goes; the spread of the reference about its centre; the residual.
struct Results {
    PassSums pass{}, spreadPass{}, direct{}, spreadDirect{};
    double moved[passWidth] = {}, squares[passWidth] = {};
    double movedDirect[passWidth] = {}, squaresDirect[passWidth] = {};
    double residue[passWidth] = {}, square[passWidth] = {};
    double residual[Geometry::detail::passLanes] = {};
};

// A turn, shift, offset and centre for the residual pass.
const Geometry::detail::ResidualTerms residualTerms{
    {0.5, -1.0, 2.0}, {0.25, 0.125, -0.5}, {0.3, -1.5, 2.25}, {{0.36, 0.48, -0.8}, {-0.8, 0.6, 0.0}, {0.48, 0.64, 0.6}}};

template <class Passes, class T>
Results Chunked(const Passes& passes, const std::vector<T>& a, const std::vector<T>& b, const double* w,
                const PassOrigins& o, Random& random)
{
    Results r;
    const Set<T> sa{a.data(), 1.0, 0}, sb{b.data(), 1.0, 0};
    const std::size_t n = a.size() / 3;
    double unused[passWidth] = {};
    for (std::size_t k0 = 0; k0 < n;) {
        const std::size_t k1 = std::min(n, k0 + 4 * static_cast<std::size_t>(random.Integer(1, 5)));
        std::vector<double> forms((k1 - k0) / 4 * 4 * Geometry::detail::formsPerBlock + 1);
        passes.Forms(sb, o, k0, k1, forms.data());
        passes.template Moving<false, true>(sa, sb, w, o, k0, k1, forms.data(), r.pass, unused, unused);
        passes.template Moving<true, true>(sa, sb, w, o, k0, k1, forms.data(), r.spreadPass, r.moved, r.squares);
        passes.template Moving<false, false>(sa, sb, w, o, k0, k1, nullptr, r.direct, unused, unused);
        passes.template Moving<true, false>(sa, sb, w, o, k0, k1, nullptr, r.spreadDirect, r.movedDirect,
                                            r.squaresDirect);
        passes.template Spread<true>(sa, w, k0, k1, Point3d(o.cx, o.cy, o.cz), r.residue, r.square);
        passes.Residual(sa, sb, w, k0, k1, residualTerms, r.residual);
        k0 = k1;
    }
    return r;
}

} // namespace kernel

// Baseline and AVX2, unweighted and weighted, double and float coordinates (which must give the
// bits of the same coordinates as doubles): the passes, spreads and residual sums all equal to
// the point-by-point sums.
TEST(SuperpositionPasses, EveryVectorWidthAndChunkingGivesTheBitsOfThePointByPointSums)
{
    Random random(77);
#if defined(__x86_64__)
    const bool avx2 = __builtin_cpu_supports("avx2");
#endif
    for (int trial = 0; trial < 50; ++trial) {
        const std::size_t n = static_cast<std::size_t>(random.Integer(1, 61));
        const Points a = random.Cloud(n, Point3d(3, 2, 1));
        const Points b = random.Moved(a, random.Turn(), random.Vector(), 0.5);
        std::vector<double> w(n);
        for (double& x : w)
            x = random.Uniform(0.0, 2.0);
        const kernel::PassOrigins o{a[0].x, a[0].y, a[0].z, 0.3, -1.5, 2.25};
        const std::vector<float> fa = Flat<float>(a), fb = Flat<float>(b);
        // The float sets widened: the reference results for the float passes.
        const std::vector<double> wa(fa.begin(), fa.end()), wb(fb.begin(), fb.end());
        const std::vector<double> da = Flat<double>(a), db = Flat<double>(b);
        for (const double* weights : {static_cast<const double*>(nullptr), static_cast<const double*>(w.data())}) {
            const auto check = [&](const auto& passes, const char* target) {
                for (int precision = 0; precision < 2; ++precision) {
                    const std::vector<double>& xa = precision == 0 ? da : wa;
                    const std::vector<double>& xb = precision == 0 ? db : wb;
                    const kernel::PassSums expected = weights ? kernel::PointByPoint<true>(xa, xb, weights, o)
                                                              : kernel::PointByPoint<false>(xa, xb, weights, o);
                    const kernel::Results got = precision == 0 ? kernel::Chunked(passes, da, db, weights, o, random)
                                                               : kernel::Chunked(passes, fa, fb, weights, o, random);
                    // The spreads one point at a time: ranges shorter than a block take the scalar steps.
                    double residue[kernel::passWidth] = {}, square[kernel::passWidth] = {};
                    double moved[kernel::passWidth] = {}, squares[kernel::passWidth] = {};
                    double residual[Geometry::detail::passLanes] = {};
                    for (std::size_t k = 0; k < n; ++k) {
                        const kernel::Set<double> set{xa.data(), 1.0, 0};
                        passes.Residual(set, kernel::Set<double>{xb.data(), 1.0, 0}, weights, k, k + 1,
                                        kernel::residualTerms, residual);
                        passes.template Spread<true>(set, weights, k, k + 1, Point3d(o.cx, o.cy, o.cz), residue, square);
                        passes.template Spread<true>(set, weights, k, k + 1, Point3d(o.sx, o.sy, o.sz), moved, squares);
                    }
                    EXPECT_EQ(std::memcmp(&got.pass, &expected, sizeof expected), 0) << target << " n " << n;
                    EXPECT_EQ(std::memcmp(&got.spreadPass, &expected, sizeof expected), 0) << target << " n " << n;
                    EXPECT_EQ(std::memcmp(&got.direct, &expected, sizeof expected), 0) << target << " n " << n;
                    EXPECT_EQ(std::memcmp(&got.spreadDirect, &expected, sizeof expected), 0) << target << " n " << n;
                    EXPECT_EQ(std::memcmp(got.moved, moved, sizeof moved), 0) << target << " n " << n;
                    EXPECT_EQ(std::memcmp(got.squares, squares, sizeof squares), 0) << target << " n " << n;
                    EXPECT_EQ(std::memcmp(got.movedDirect, moved, sizeof moved), 0) << target << " n " << n;
                    EXPECT_EQ(std::memcmp(got.squaresDirect, squares, sizeof squares), 0) << target << " n " << n;
                    EXPECT_EQ(std::memcmp(got.residue, residue, sizeof residue), 0) << target << " n " << n;
                    EXPECT_EQ(std::memcmp(got.square, square, sizeof square), 0) << target << " n " << n;
                    EXPECT_EQ(std::memcmp(got.residual, residual, sizeof residual), 0) << target << " n " << n;
                }
            };
            if (weights) {
                check(kernel::Baseline<true>(), "baseline");
#if defined(__x86_64__)
                if (avx2)
                    check(kernel::Avx2<true>(), "avx2");
#endif
            } else {
                check(kernel::Baseline<false>(), "baseline");
#if defined(__x86_64__)
                if (avx2)
                    check(kernel::Avx2<false>(), "avx2");
#endif
            }
        }
    }
}

// The affine transform of each target, over blocks of finite points and blocks with a NaN or an
// infinity, double and float: the bits of Matrix4x4::Transform of each point (rounded to float).
TEST(SuperpositionPasses, EveryTargetTransformsAsMatrix4x4)
{
    Random random(78);
    const Matrix4x4 m(0.36, 0.48, -0.8, 0.0, -0.8, 0.6, 0.0, 0.0, 0.48, 0.64, 0.6, 0.0, 3.0, -2.0, 0.5, 1.0);
    Points p = random.Cloud(21, Point3d(5, 5, 5));
    p[5].y = inf;
    p[10].x = std::numeric_limits<double>::quiet_NaN();
    p[19].z = -inf;
    const auto check = [&](const auto& passes, const char* target) {
        std::vector<double> d = Flat<double>(p);
        std::vector<float> f = Flat<float>(p);
        passes.Transform(static_cast<const double*>(m), d.data(), p.size());
        passes.Transform(static_cast<const double*>(m), f.data(), p.size());
        for (std::size_t i = 0; i < p.size(); ++i) {
            Point3d expected = p[i], widened(static_cast<float>(p[i].x), static_cast<float>(p[i].y),
                                             static_cast<float>(p[i].z));
            m.Transform(expected);
            m.Transform(widened);
            for (int c = 0; c < 3; ++c) {
                if (std::isnan(expected[c])) {
                    EXPECT_TRUE(std::isnan(d[3 * i + c]) && std::isnan(f[3 * i + c])) << target << " " << i;
                    continue;
                }
                EXPECT_SAME_BITS(d[3 * i + c], expected[c]) << target << " " << i;
                EXPECT_EQ(f[3 * i + c], static_cast<float>(widened[c])) << target << " " << i;
            }
        }
    };
    check(kernel::Baseline<false>(), "baseline");
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2"))
        check(kernel::Avx2<false>(), "avx2");
#endif
}
