// Cell.cpp: validation and LLL reduction of the cell vectors, wrapping and minimum images.
#include "Cell.h"

#include <cmath>
#include <cstdint>
#include <utility>

#include "detail/Constants.h"
#include "detail/LatticeImage.h"

namespace Geometry {

const double Cell::minimumVolumeFraction = 1e-6;

namespace {

using detail::Dot;
using detail::Row;
using detail::SquaredLength;

// The Lovasz condition's constant: close to 1 gives a nearly Minkowski-reduced basis in 3D.
const double lovaszDelta = 0.99;
// A finite cell is reduced in a handful of swaps; this many means the input was on the edge of
// the volume threshold, and the basis reached so far is kept (the minimum image stays exact, its
// search only longer).
const int maximumReductionSteps = 1000;
// Rounded coefficients beyond this lose the exactness of integer arithmetic in doubles.
const double largestCoefficient = 4503599627370496.0; // 2^52

Point3d Combination(const double u[3], const Point3d v[3])
{
    return Point3d(u[0] * v[0].x + u[1] * v[1].x + u[2] * v[2].x, u[0] * v[0].y + u[1] * v[1].y + u[2] * v[2].y,
                   u[0] * v[0].z + u[1] * v[1].z + u[2] * v[2].z);
}

Point3d Subtract(const Point3d& a, double q, const Point3d& b)
{
    return Point3d(a.x - q * b.x, a.y - q * b.y, a.z - q * b.z);
}

// The Gram-Schmidt vectors of b and the coefficients mu[k][j] = b_k·b*_j / |b*_j|^2.
void GramSchmidt(const Point3d b[3], Point3d star[3], double mu[3][3], double norm2[3])
{
    for (int k = 0; k < 3; ++k) {
        star[k] = b[k];
        for (int j = 0; j < k; ++j) {
            mu[k][j] = norm2[j] > 0.0 ? Dot(b[k], star[j]) / norm2[j] : 0.0;
            star[k] = Subtract(star[k], mu[k][j], star[j]);
        }
        norm2[k] = SquaredLength(star[k]);
    }
}

// LLL reduction of the rows of vectors. The integer transform is tracked exactly and the reduced
// vectors formed from the given ones at the end, so each carries one rounding of its combination.
Matrix3x3 Reduce(const Matrix3x3& vectors)
{
    const Point3d original[3] = {Row(vectors, 0), Row(vectors, 1), Row(vectors, 2)};
    double u[3][3] = {{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}};
    Point3d b[3] = {original[0], original[1], original[2]};
    Point3d star[3];
    double mu[3][3] = {};
    double norm2[3];
    int k = 1;
    for (int step = 0; step < maximumReductionSteps && k < 3; ++step) {
        GramSchmidt(b, star, mu, norm2);
        for (int j = k - 1; j >= 0; --j) {
            const double q = std::nearbyint(mu[k][j]);
            if (q == 0.0 || !(std::fabs(q) < largestCoefficient))
                continue;
            for (int c = 0; c < 3; ++c)
                u[k][c] -= q * u[j][c];
            b[k] = Combination(u[k], original);
            GramSchmidt(b, star, mu, norm2);
        }
        if (norm2[k] >= (lovaszDelta - mu[k][k - 1] * mu[k][k - 1]) * norm2[k - 1]) {
            ++k;
        } else {
            std::swap(b[k], b[k - 1]);
            for (int c = 0; c < 3; ++c)
                std::swap(u[k][c], u[k - 1][c]);
            k = k > 1 ? k - 1 : 1;
        }
    }
    return Matrix3x3(b[0].x, b[0].y, b[0].z, b[1].x, b[1].y, b[1].z, b[2].x, b[2].y, b[2].z);
}

// The reciprocal vectors as rows: (b x c, c x a, a x b) / det.
Matrix3x3 ReciprocalOf(const Matrix3x3& m, double determinant)
{
    const Point3d a = Row(m, 0), b = Row(m, 1), c = Row(m, 2);
    const Point3d r0 = b.Cross(c) / determinant, r1 = c.Cross(a) / determinant, r2 = a.Cross(b) / determinant;
    return Matrix3x3(r0.x, r0.y, r0.z, r1.x, r1.y, r1.z, r2.x, r2.y, r2.z);
}

bool AllFinite(const Matrix3x3& m)
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            if (!std::isfinite(m.Get(r, c)))
                return false;
    return true;
}

double AngleBetween(const Point3d& a, const Point3d& b)
{
    const double cosine = Dot(a, b) / std::sqrt(SquaredLength(a) * SquaredLength(b));
    return std::acos(std::fmax(-1.0, std::fmin(1.0, cosine))) * detail::radiansToDegrees;
}

} // namespace

Cell::Cell(double a, double b, double c, double alpha, double beta, double gamma)
    : m_vectors(Matrix3x3::Null), m_reciprocal(Matrix3x3::Null), m_reduced(Matrix3x3::Null),
      m_reducedReciprocal(Matrix3x3::Null), m_volume(std::nan("")), m_problem(NoProblem)
{
    if (!(std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(alpha) && std::isfinite(beta) &&
          std::isfinite(gamma))) {
        m_problem = NonFinite;
    } else if (!(a > 0.0 && b > 0.0 && c > 0.0)) {
        m_problem = BadLength;
    } else if (!(alpha > 0.0 && beta > 0.0 && gamma > 0.0 && alpha < 180.0 && beta < 180.0 && gamma < 180.0 &&
                 alpha < beta + gamma && beta < alpha + gamma && gamma < alpha + beta &&
                 alpha + beta + gamma < 360.0)) {
        m_problem = BadAngles;
    }
    if (m_problem != NoProblem)
        return;
    m_vectors.FractionalToCartesian(a, b, c, alpha, beta, gamma);
    Initialise(a, b, c);
}

Cell::Cell(const Matrix3x3& vectors)
    : m_vectors(vectors), m_reciprocal(Matrix3x3::Null), m_reduced(Matrix3x3::Null),
      m_reducedReciprocal(Matrix3x3::Null), m_volume(std::nan("")), m_problem(NoProblem)
{
    if (!AllFinite(vectors)) {
        m_problem = NonFinite;
        return;
    }
    // hypot, so that lengths near the top of the double range do not overflow here.
    const double a = std::hypot(vectors.Get(0, 0), std::hypot(vectors.Get(0, 1), vectors.Get(0, 2)));
    const double b = std::hypot(vectors.Get(1, 0), std::hypot(vectors.Get(1, 1), vectors.Get(1, 2)));
    const double c = std::hypot(vectors.Get(2, 0), std::hypot(vectors.Get(2, 1), vectors.Get(2, 2)));
    if (!(a > 0.0 && b > 0.0 && c > 0.0)) {
        m_problem = BadLength;
        return;
    }
    Initialise(a, b, c);
}

void Cell::Initialise(double a, double b, double c)
{
    if (!AllFinite(m_vectors)) {
        m_problem = NonFinite;
        return;
    }
    // The fraction of a·b·c is the determinant of the unit vectors along the rows, which neither
    // overflows nor underflows for lengths anywhere in the double range.
    const Point3d ua = Row(m_vectors, 0) / a, ub = Row(m_vectors, 1) / b, uc = Row(m_vectors, 2) / c;
    const double fraction = std::fabs(Dot(ua, ub.Cross(uc)));
    if (!(fraction >= minimumVolumeFraction)) {
        m_problem = TooFlat;
        return;
    }
    const double determinant = m_vectors.Determinant();
    if (!(std::isfinite(determinant) && determinant != 0.0)) {
        m_problem = NonFinite;
        return;
    }
    m_volume = std::fabs(determinant);
    m_reciprocal = ReciprocalOf(m_vectors, determinant);
    m_reduced = Reduce(m_vectors);
    m_reducedReciprocal = ReciprocalOf(m_reduced, m_reduced.Determinant());
}

Point3d Cell::Lengths() const
{
    if (!IsValid())
        return Point3d(std::nan(""), std::nan(""), std::nan(""));
    return Point3d(std::sqrt(SquaredLength(Row(m_vectors, 0))), std::sqrt(SquaredLength(Row(m_vectors, 1))),
                   std::sqrt(SquaredLength(Row(m_vectors, 2))));
}

Point3d Cell::Angles() const
{
    if (!IsValid())
        return Point3d(std::nan(""), std::nan(""), std::nan(""));
    const Point3d a = Row(m_vectors, 0), b = Row(m_vectors, 1), c = Row(m_vectors, 2);
    return Point3d(AngleBetween(b, c), AngleBetween(a, c), AngleBetween(a, b));
}

Point3d Cell::Widths() const
{
    if (!IsValid())
        return Point3d(std::nan(""), std::nan(""), std::nan(""));
    return Point3d(1.0 / std::sqrt(SquaredLength(Row(m_reciprocal, 0))),
                   1.0 / std::sqrt(SquaredLength(Row(m_reciprocal, 1))),
                   1.0 / std::sqrt(SquaredLength(Row(m_reciprocal, 2))));
}

Point3d Cell::ToFractional(const Point3d& p) const
{
    if (!IsValid())
        return Point3d(std::nan(""), std::nan(""), std::nan(""));
    return Point3d(Dot(p, Row(m_reciprocal, 0)), Dot(p, Row(m_reciprocal, 1)), Dot(p, Row(m_reciprocal, 2)));
}

Point3d Cell::ToCartesian(const Point3d& f) const
{
    if (!IsValid())
        return Point3d(std::nan(""), std::nan(""), std::nan(""));
    const double u[3] = {f.x, f.y, f.z};
    const Point3d v[3] = {Row(m_vectors, 0), Row(m_vectors, 1), Row(m_vectors, 2)};
    return Combination(u, v);
}

Point3d Cell::Wrap(const Point3d& p) const
{
    const Point3d f = ToFractional(p);
    if (!(std::isfinite(f.x) && std::isfinite(f.y) && std::isfinite(f.z)))
        return Point3d(std::nan(""), std::nan(""), std::nan(""));
    const double n[3] = {std::floor(f.x), std::floor(f.y), std::floor(f.z)};
    const Point3d v[3] = {Row(m_vectors, 0), Row(m_vectors, 1), Row(m_vectors, 2)};
    const Point3d shift = Combination(n, v);
    return Point3d(p.x - shift.x, p.y - shift.y, p.z - shift.z);
}

Point3d Cell::MinimumImage(const Point3d& d) const
{
    if (!IsValid())
        return Point3d(std::nan(""), std::nan(""), std::nan(""));
    double m[3];
    return detail::ShortestImage(detail::MakeLattice(*this), d, m);
}

double Cell::Distance(const Point3d& a, const Point3d& b) const
{
    const Point3d d = MinimumImage(Point3d(b.x - a.x, b.y - a.y, b.z - a.z));
    return std::sqrt(SquaredLength(d));
}

bool Cell::operator==(const Cell& other) const
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            if (!(m_vectors.Get(r, c) == other.m_vectors.Get(r, c)))
                return false;
    return m_problem == other.m_problem;
}

namespace {

// The implicit copy assignment carries no mark of its own (see Export.h): taking its address
// makes the library export it with the rest of the class.
[[gnu::used]] const auto defaultedMembers = static_cast<Cell& (Cell::*)(const Cell&)>(&Cell::operator=);

} // namespace

} // namespace Geometry
