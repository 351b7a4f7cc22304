// Tests of the periodic cell: what is and is not a cell, the reduced basis, wrapping, and the
// minimum image against a brute-force search over many images of a known good basis.
#include <Common/Geometry/Cell.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "TestSupport.h"

namespace {

using Geometry::Cell;
using Geometry::Matrix3x3;
using Geometry::Point3d;

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

Point3d RowOf(const Matrix3x3& m, int r) { return Point3d(m.Get(r, 0), m.Get(r, 1), m.Get(r, 2)); }

// The rows of u (integers) times the rows of basis.
Matrix3x3 Combine(const int u[3][3], const Matrix3x3& basis)
{
    // The null matrix is only a starting value: the loops set all nine entries.
    Matrix3x3 m(Matrix3x3::Null);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m.Set(r, c, u[r][0] * basis.Get(0, c) + u[r][1] * basis.Get(1, c) + u[r][2] * basis.Get(2, c));
    return m;
}

// The shortest image of d over coefficients -reach..reach of a basis close to orthogonal, after
// rounding in it: an independent reference for the minimum image of any basis of that lattice.
double BruteForceLength(const Matrix3x3& niceBasis, const Point3d& d, int reach)
{
    // The inverse of the basis turns d into its coefficients along the basis vectors. Inverting a
    // copy leaves niceBasis intact for the sums below.
    Matrix3x3 inverse(niceBasis);
    inverse.Invert();
    const Point3d f = inverse.Transform(d);
    const double r[3] = {std::round(f.x), std::round(f.y), std::round(f.z)};
    // Accumulated in long double so that, where that type is wider than double, the reference adds
    // little rounding of its own.
    long double best = std::numeric_limits<long double>::infinity();
    for (int i = -reach; i <= reach; ++i)
        for (int j = -reach; j <= reach; ++j)
            for (int k = -reach; k <= reach; ++k) {
                // Subtracting the rounded coefficients centres the search on the image nearest the
                // origin in fractional terms. With f.x = 2.3 and a reach of 3, r[0] is 2 and the
                // multiples tried run from -5 to 1. A reach of 3 tries 7 * 7 * 7 = 343 images.
                const long double c[3] = {i - r[0], j - r[1], k - r[2]};
                long double s = 0.0L;
                for (int x = 0; x < 3; ++x) {
                    const long double v = static_cast<long double>(d[x]) + c[0] * niceBasis.Get(0, x) +
                                          c[1] * niceBasis.Get(1, x) + c[2] * niceBasis.Get(2, x);
                    s += v * v;
                }
                best = std::fmin(best, s);
            }
    return static_cast<double>(std::sqrt(best));
}

// True when v is an integer combination of the rows of basis, to within tolerance per coefficient.
bool IsLatticeVector(const Matrix3x3& basis, const Point3d& v, double tolerance)
{
    // Coefficients of v in the basis come from the inverse, and each must lie near a whole number:
    // 2.0000000001 passes at a tolerance of 1e-9, 2.5 does not.
    Matrix3x3 inverse(basis);
    inverse.Invert();
    const Point3d f = inverse.Transform(v);
    return std::fabs(f.x - std::round(f.x)) < tolerance && std::fabs(f.y - std::round(f.y)) < tolerance &&
           std::fabs(f.z - std::round(f.z)) < tolerance;
}

struct DimensionsCase {
    double a, b, c, alpha, beta, gamma;
    Cell::Problem problem;
};

TEST(Cell, RefusesWhatIsNotACell)
{
    // Three angles close into a cell only if each is less than the sum of the other two and all
    // three sum to less than 360. So 30, 40, 80 fails because 30 + 40 = 70, and 150, 150, 61 fails
    // because the sum is 361, while 59 brings it to 359 and passes.
    const DimensionsCase cases[] = {
        {10, 10, 10, 90, 90, 90, Cell::NoProblem},
        {10, 11, 12, 60, 70, 80, Cell::NoProblem},
        {10, 10, 15, 90, 90, 120, Cell::NoProblem},
        {0, 10, 10, 90, 90, 90, Cell::BadLength},
        {10, -1, 10, 90, 90, 90, Cell::BadLength},
        {nan, 10, 10, 90, 90, 90, Cell::NonFinite},
        {10, 10, inf, 90, 90, 90, Cell::NonFinite},
        {10, 10, 10, 90, nan, 90, Cell::NonFinite},
        {10, 10, 10, 60, 60, 120, Cell::BadAngles},   // flat: gamma equals alpha + beta
        {10, 10, 10, 120, 120, 120, Cell::BadAngles}, // flat: the three sum to 360
        {10, 10, 10, 30, 40, 80, Cell::BadAngles},
        {10, 10, 10, 0, 90, 90, Cell::BadAngles},
        {10, 10, 10, 90, 180, 90, Cell::BadAngles},
        {10, 10, 10, 150, 150, 61, Cell::BadAngles},
        {10, 10, 10, 150, 150, 59, Cell::NoProblem},
        // Closes, but thinner than the stated fraction of a·b·c.
        {10, 10, 10, 60, 60, 119.999999999999, Cell::TooFlat},
    };
    for (const DimensionsCase& t : cases) {
        const Cell cell(t.a, t.b, t.c, t.alpha, t.beta, t.gamma);
        EXPECT_EQ(cell.GetProblem(), t.problem) << t.a << " " << t.b << " " << t.c << " " << t.alpha << " " << t.beta
                                                << " " << t.gamma;
        EXPECT_EQ(cell.IsValid(), t.problem == Cell::NoProblem);
        // A cell that was refused must answer with NaN, so that a caller who skips IsValid does
        // not get a plausible number.
        if (!cell.IsValid()) {
            EXPECT_TRUE(std::isnan(cell.Volume()));
            EXPECT_TRUE(std::isnan(cell.MinimumImage(Point3d(1, 2, 3)).x));
            EXPECT_TRUE(std::isnan(cell.Wrap(Point3d(1, 2, 3)).x));
        }
    }
}

TEST(Cell, VectorsMustBeIndependentAndFinite)
{
    // The third vector is the sum of the first two, and in the next case the second is twice the
    // first. Both sets have no volume although no vector is null; a null vector is reported as
    // BadLength instead.
    EXPECT_EQ(Cell(Matrix3x3(1, 0, 0, 0, 1, 0, 1, 1, 0)).GetProblem(), Cell::TooFlat);
    EXPECT_EQ(Cell(Matrix3x3(1, 0, 0, 2, 0, 0, 0, 0, 1)).GetProblem(), Cell::TooFlat);
    EXPECT_EQ(Cell(Matrix3x3(1, 0, 0, 0, 0, 0, 0, 0, 1)).GetProblem(), Cell::BadLength);
    EXPECT_EQ(Cell(Matrix3x3(1, 0, 0, 0, nan, 0, 0, 0, 1)).GetProblem(), Cell::NonFinite);
    // The entries are finite, but a product of two of them is 1e600, beyond the range of double,
    // so the cell counts as non-finite.
    EXPECT_EQ(Cell(Matrix3x3(1e300, 0, 0, 0, 1e300, 0, 0, 0, 1e300)).GetProblem(), Cell::NonFinite);
    // A left-handed set is a cell, with volume |det|.
    const Cell left(Matrix3x3(2, 0, 0, 0, 0, 3, 0, 4, 0));
    // The determinant is 2 * (0 * 0 - 3 * 4) = -24, so an unsigned volume of 24 shows that the
    // sign was dropped.
    ASSERT_TRUE(left.IsValid());
    EXPECT_DOUBLE_EQ(left.Volume(), 24.0);
    EXPECT_EQ(Cell(Matrix3x3(2, 0, 0, 0, 3, 0, 0, 0, 4)).Volume(), 24.0);
}

TEST(Cell, DimensionsRoundTripAndReciprocal)
{
    const Cell cell(12.5, 17.25, 9.0, 101.0, 76.5, 112.0);
    ASSERT_TRUE(cell.IsValid());
    const Point3d lengths = cell.Lengths(), angles = cell.Angles();
    EXPECT_NEAR(lengths.x, 12.5, 1e-13);
    EXPECT_NEAR(lengths.y, 17.25, 1e-13);
    EXPECT_NEAR(lengths.z, 9.0, 1e-13);
    EXPECT_NEAR(angles.x, 101.0, 1e-11);
    EXPECT_NEAR(angles.y, 76.5, 1e-11);
    EXPECT_NEAR(angles.z, 112.0, 1e-11);
    // The rows of the library's fractional-to-Cartesian matrix are the vectors.
    EXPECT_SAME_BITS(cell.Vectors(),
                     Matrix3x3(Matrix3x3::Null).FractionalToCartesian(12.5, 17.25, 9.0, 101.0, 76.5, 112.0));
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            // Each cell vector has dot product 1 with its own reciprocal vector and 0 with the
            // other two, so the reciprocal vectors carry no factor of 2 pi.
            const double dot = RowOf(cell.Vectors(), r).Dot(RowOf(cell.Reciprocal(), c));
            EXPECT_NEAR(dot, r == c ? 1.0 : 0.0, 1e-14);
        }
    const Point3d p(3.0, -4.0, 25.0);
    const Point3d back = cell.ToCartesian(cell.ToFractional(p));
    EXPECT_NEAR(back.x, p.x, 1e-13);
    EXPECT_NEAR(back.y, p.y, 1e-13);
    EXPECT_NEAR(back.z, p.z, 1e-13);
    // The width along the third direction is the distance between the two faces spanned by the
    // first two vectors: the volume divided by the area of that face.
    EXPECT_NEAR(cell.Widths().z, cell.Volume() / RowOf(cell.Vectors(), 0).Cross(RowOf(cell.Vectors(), 1)).Length(),
                1e-12);
    EXPECT_TRUE(cell == Cell(cell.Vectors()));
    EXPECT_TRUE(cell != Cell(12.5, 17.25, 9.0, 101.0, 76.5, 112.5));
}

// A lattice through a basis close to orthogonal, and the unreduced basis given to the cell.
struct LatticeCase {
    const char* name;
    Matrix3x3 nice;
    // Integer coefficients with determinant 1 or -1 in the cases below. This is what keeps the
    // lattice and its volume the same; a determinant of 2 would give a sublattice of twice the
    // volume.
    int u[3][3];
};

// The wrapping test picks its case by position, index 6, the left-handed triclinic one, so
// inserting or reordering entries before it changes what that test covers.
std::vector<LatticeCase> Lattices()
{
    const Matrix3x3 cube(7, 0, 0, 0, 7, 0, 0, 0, 7);
    const Matrix3x3 hexagonal = Matrix3x3(Matrix3x3::Null).FractionalToCartesian(20, 20, 31, 90, 90, 120);
    const Matrix3x3 monoclinic = Matrix3x3(Matrix3x3::Null).FractionalToCartesian(9, 13, 11, 90, 104, 90);
    const Matrix3x3 triclinic = Matrix3x3(Matrix3x3::Null).FractionalToCartesian(10, 12, 15, 71, 83, 65);
    const Matrix3x3 flat(30, 0, 0, 0, 30, 0, 0, 0, 0.5); // a nearly flat slab
    return {
        {"cube", cube, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
        {"cube a, 7a+b, 3a-5b+c", cube, {{1, 0, 0}, {7, 1, 0}, {3, -5, 1}}},
        {"hexagonal", hexagonal, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
        {"hexagonal, b with a large component along a", hexagonal, {{1, 0, 0}, {9, 1, 0}, {0, 0, 1}}},
        {"monoclinic, sheared twice", monoclinic, {{1, 2, 0}, {0, 1, 0}, {4, 3, 1}}},
        {"triclinic", triclinic, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
        {"triclinic, left-handed and unreduced", triclinic, {{0, 1, 0}, {1, 0, 0}, {-11, 6, 1}}},
        {"flat slab, sheared", flat, {{1, 0, 0}, {0, 1, 0}, {25, -13, 1}}},
    };
}

TEST(Cell, ReducedBasisSpansTheSameLattice)
{
    for (const LatticeCase& t : Lattices()) {
        const Matrix3x3 given = Combine(t.u, t.nice);
        const Cell cell(given);
        ASSERT_TRUE(cell.IsValid()) << t.name;
        EXPECT_NEAR(cell.Volume(), std::fabs(t.nice.Determinant()), 1e-9 * cell.Volume()) << t.name;
        for (int r = 0; r < 3; ++r) {
            // Both directions are needed. If a reduced vector were 2a instead of a, it would still
            // be a lattice vector of the given basis, but a would have the coefficient 0.5 in the
            // reduced one and fail the second check.
            EXPECT_TRUE(IsLatticeVector(given, RowOf(cell.ReducedVectors(), r), 1e-9)) << t.name;
            EXPECT_TRUE(IsLatticeVector(cell.ReducedVectors(), RowOf(given, r), 1e-9)) << t.name;
        }
        // Reduced: no vector is longer than the longest of the basis close to orthogonal.
        const double longest =
            std::fmax(RowOf(t.nice, 0).Length(), std::fmax(RowOf(t.nice, 1).Length(), RowOf(t.nice, 2).Length()));
        for (int r = 0; r < 3; ++r)
            EXPECT_LE(RowOf(cell.ReducedVectors(), r).Length(), longest * (1 + 1e-12)) << t.name;
    }
}

TEST(Cell, MinimumImageIsTheShortestOfAllImages)
{
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> spread(-60.0, 60.0);
    for (const LatticeCase& t : Lattices()) {
        const Matrix3x3 given = Combine(t.u, t.nice);
        const Cell cell(given);
        for (int trial = 0; trial < 300; ++trial) {
            const Point3d d(spread(random), spread(random), spread(random));
            const Point3d image = cell.MinimumImage(d);
            // The reference searches from the nearly orthogonal basis, not the sheared one given
            // to the cell, because there a few multiples on each side are enough to find the
            // shortest image.
            const double expected = BruteForceLength(t.nice, d, 3);
            EXPECT_NEAR(image.Length(), expected, 1e-12 * (1.0 + d.Length())) << t.name;
            // The right length alone would not prove that the result is an image of d, so the
            // difference must also be a lattice vector.
            EXPECT_TRUE(IsLatticeVector(given, image - d, 1e-9)) << t.name;
            // The mirror image has the same length to the bit.
            EXPECT_SAME_BITS(cell.MinimumImage(-d).Length(), image.Length());
        }
    }
}

TEST(Cell, RandomCellsAgainstManyImages)
{
    std::mt19937_64 random(11);
    std::uniform_real_distribution<double> length(3.0, 30.0), angle(50.0, 130.0), spread(-100.0, 100.0);
    int tested = 0;
    // Counts accepted cells, not attempts, since random angles often fail to close or give a thin
    // cell.
    while (tested < 40) {
        const Cell cell(length(random), length(random), length(random), angle(random), angle(random), angle(random));
        // The reference search below uses the cell's own vectors, so strongly skewed cells are
        // left out: in those the shortest image could need multiples beyond the reach of 4. The
        // ratio is 1 for a rectangular box and falls towards 0 as the cell flattens.
        if (!cell.IsValid() || cell.Volume() < 0.2 * cell.Lengths().x * cell.Lengths().y * cell.Lengths().z)
            continue;
        ++tested;
        for (int trial = 0; trial < 50; ++trial) {
            const Point3d d(spread(random), spread(random), spread(random));
            EXPECT_NEAR(cell.MinimumImage(d).Length(), BruteForceLength(cell.Vectors(), d, 4), 1e-11);
        }
    }
}

TEST(Cell, WrapMovesByALatticeVectorIntoTheCell)
{
    // An unreduced, left-handed basis: the wrapped point must lie in the cell as given, since the
    // fractions are taken along the given vectors and not the reduced ones.
    const Cell cell(Combine(Lattices()[6].u, Lattices()[6].nice));
    std::mt19937_64 random(3);
    std::uniform_real_distribution<double> spread(-1e4, 1e4);
    for (int trial = 0; trial < 500; ++trial) {
        const Point3d p(spread(random), spread(random), spread(random));
        const Point3d w = cell.Wrap(p);
        const Point3d f = cell.ToFractional(w);
        for (int k = 0; k < 3; ++k) {
            // Fractions belong in the range from 0 up to 1; the slack at both ends allows for
            // rounding in the conversion to Cartesian coordinates and back.
            EXPECT_GE(f[k], -1e-12);
            EXPECT_LT(f[k], 1.0 + 1e-12);
        }
        // The tolerance is looser than in the other tests because the points lie up to 1e4 from
        // the origin along each axis, which makes the coefficients large and their rounding error
        // with them.
        EXPECT_TRUE(IsLatticeVector(cell.Vectors(), p - w, 1e-6));
    }
    // A coordinate that is not finite has no image, so NaN must come out rather than an arbitrary
    // point of the cell.
    EXPECT_TRUE(std::isnan(cell.Wrap(Point3d(nan, 0, 0)).x));
    EXPECT_TRUE(std::isnan(cell.MinimumImage(Point3d(0, inf, 0)).y));
}

TEST(Cell, DistanceOfLatticeTranslationsIsZero)
{
    const Cell cell(10, 11, 12, 80, 95, 105);
    const Point3d p(1.5, 2.5, -3.5);
    // Moves p by 1000 a - 2000 b + 3000 c, a whole number of cells, so the minimum image of the
    // separation is null. The tolerance covers the rounding of coordinates in the tens of
    // thousands.
    const Point3d far = p + cell.ToCartesian(Point3d(1000, -2000, 3000));
    EXPECT_NEAR(cell.Distance(p, far), 0.0, 1e-9);
    EXPECT_EQ(cell.Distance(p, p), 0.0);
}

} // namespace
