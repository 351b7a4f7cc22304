// Superposition.cpp: exact weighted superposition, RMSD and whole trajectories.
#include "Superposition.h"

#include <cmath>
#include <cstddef>
#include <functional>
#include <utility>
#include <limits>

#include "detail/OptimalRotation.h"

namespace Geometry {

// ---- The accurate optimal rotation (Horn's quaternion method, Jacobi eigenvectors) -----------

namespace {

// Cyclic Jacobi on a 4x4 matrix converges quadratically; a handful of sweeps reach rounding level.
constexpr int maxJacobiSweeps = 32;
// Off-diagonal mass, relative to the whole matrix, at which the Jacobi sweeps stop: about the
// square of the double precision, below which rotations only shuffle rounding errors.
constexpr double jacobiOffDiagonalLimit = 1e-30;

// The unit eigenvector of the largest eigenvalue of the symmetric 4x4 matrix a (destroyed), by
// cyclic Jacobi rotations (each zeroes one off-diagonal pair; the accumulated rotations are the
// eigenvectors).
void LargestEigenvector(double (&a)[4][4], double (&q)[4])
{
    double v[4][4] = {{1.0, 0.0, 0.0, 0.0}, {0.0, 1.0, 0.0, 0.0}, {0.0, 0.0, 1.0, 0.0}, {0.0, 0.0, 0.0, 1.0}};
    for (int sweep = 0; sweep < maxJacobiSweeps; ++sweep) {
        double off = 0.0;
        double total = 0.0;
        for (int p = 0; p < 4; ++p)
            for (int c = 0; c < 4; ++c) {
                total += a[p][c] * a[p][c];
                if (p != c)
                    off += a[p][c] * a[p][c];
            }
        if (!(off > jacobiOffDiagonalLimit * total))
            break;
        for (int p = 0; p < 3; ++p)
            for (int c = p + 1; c < 4; ++c) {
                const double apc = a[p][c];
                if (apc == 0.0)
                    continue;
                // The rotation angle from tan 2φ = 2·a_pc/(a_cc - a_pp), with the smaller root t = tan φ.
                const double theta = (a[c][c] - a[p][p]) / (2.0 * apc);
                double t;
                if (std::fabs(theta) > 1e150)
                    t = 0.5 / theta;
                else
                    t = (theta < 0.0 ? -1.0 : 1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
                const double cs = 1.0 / std::sqrt(t * t + 1.0);
                const double sn = t * cs;
                a[p][p] -= t * apc;
                a[c][c] += t * apc;
                a[p][c] = 0.0;
                a[c][p] = 0.0;
                for (int r = 0; r < 4; ++r) {
                    if (r != p && r != c) {
                        const double arp = a[r][p];
                        const double arc = a[r][c];
                        a[r][p] = cs * arp - sn * arc;
                        a[p][r] = a[r][p];
                        a[r][c] = sn * arp + cs * arc;
                        a[c][r] = a[r][c];
                    }
                    const double vrp = v[r][p];
                    const double vrc = v[r][c];
                    v[r][p] = cs * vrp - sn * vrc;
                    v[r][c] = sn * vrp + cs * vrc;
                }
            }
    }
    int best = 0;
    for (int c = 1; c < 4; ++c)
        if (a[c][c] > a[best][best])
            best = c;
    for (int r = 0; r < 4; ++r)
        q[r] = v[r][best];
}

} // namespace

namespace detail {

void OptimalRotation(const double (&m)[3][3], double (&r)[3][3])
{
    const double sxx = m[0][0], sxy = m[0][1], sxz = m[0][2];
    const double syx = m[1][0], syy = m[1][1], syz = m[1][2];
    const double szx = m[2][0], szy = m[2][1], szz = m[2][2];
    double key[4][4] = {
        {sxx + syy + szz, syz - szy, szx - sxz, sxy - syx},
        {syz - szy, sxx - syy - szz, sxy + syx, szx + sxz},
        {szx - sxz, sxy + syx, -sxx + syy - szz, syz + szy},
        {sxy - syx, szx + sxz, syz + szy, -sxx - syy + szz},
    };
    // Scaled to unit largest entry so the sums of squares in the sweeps cannot overflow; the
    // eigenvectors do not change.
    double largest = 0.0;
    for (const auto& row : key)
        for (const double e : row)
            largest = std::fmax(largest, std::fabs(e));
    if (largest > 0.0 && largest <= std::numeric_limits<double>::max())
        for (auto& row : key)
            for (double& e : row)
                e /= largest;
    double q[4];
    LargestEigenvector(key, q);
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    // Jacobi eigenvectors are unit to rounding; dividing by |q|^2 keeps R orthogonal to rounding.
    const double f = 2.0 / (w * w + x * x + y * y + z * z);
    r[0][0] = 1.0 - f * (y * y + z * z);
    r[0][1] = f * (x * y - w * z);
    r[0][2] = f * (x * z + w * y);
    r[1][0] = f * (x * y + w * z);
    r[1][1] = 1.0 - f * (x * x + z * z);
    r[1][2] = f * (y * z - w * x);
    r[2][0] = f * (x * z - w * y);
    r[2][1] = f * (y * z + w * x);
    r[2][2] = 1.0 - f * (x * x + y * y);
}

} // namespace detail

// ---- Sums over the points ---------------------------------------------------------------------

namespace {

// Every sum over points runs in four interleaved partial sums: point k goes to lane k mod 4, each
// lane adds in increasing k, and the lanes combine as (l0 + l1) + (l2 + l3). The order is fixed
// in the source, so vector code of any width computes the same bits.
constexpr std::size_t lanes = 4;

inline double Combine(const double (&s)[lanes]) { return (s[0] + s[1]) + (s[2] + s[3]); }

const double quietNaN = std::numeric_limits<double>::quiet_NaN();

// The weighted centroid of a point set and its total weight; false for a total weight that is
// not positive and finite, a negative or NaN weight, or a centroid that is not finite (which
// non-finite coordinates always give: a zero weight times inf is NaN).
bool Centroid(const Point3d* p, const double* w, std::size_t n, Point3d& c, double& total)
{
    double sx[lanes] = {}, sy[lanes] = {}, sz[lanes] = {}, sw[lanes] = {};
    bool weightsValid = true;
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t l = k % lanes;
        const double wk = w ? w[k] : 1.0;
        weightsValid &= wk >= 0.0;
        if (w) {
            sx[l] += wk * p[k].x;
            sy[l] += wk * p[k].y;
            sz[l] += wk * p[k].z;
        } else {
            sx[l] += p[k].x;
            sy[l] += p[k].y;
            sz[l] += p[k].z;
        }
        sw[l] += wk;
    }
    total = Combine(sw);
    c = Point3d(Combine(sx) / total, Combine(sy) / total, Combine(sz) / total);
    return weightsValid && total > 0.0 && total <= std::numeric_limits<double>::max() && std::isfinite(c.x)
           && std::isfinite(c.y) && std::isfinite(c.z);
}

// The weighted correlation matrix m[r][c] = sum of w·(a - ca)_r·(b - cb)_c and the spread of a.
void Correlate(const Point3d* a, const Point3d& ca, const Point3d* b, const Point3d& cb, const double* w,
               std::size_t n, double (&m)[3][3], double& spreadA)
{
    double s[3][3][lanes] = {};
    double g[lanes] = {};
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t l = k % lanes;
        const double d[3] = {a[k].x - ca.x, a[k].y - ca.y, a[k].z - ca.z};
        const double e[3] = {b[k].x - cb.x, b[k].y - cb.y, b[k].z - cb.z};
        const double wk = w ? w[k] : 1.0;
        const double u[3] = {wk * d[0], wk * d[1], wk * d[2]};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                s[r][c][l] += u[r] * e[c];
        g[l] += (u[0] * d[0] + u[1] * d[1]) + u[2] * d[2];
    }
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m[r][c] = Combine(s[r][c]);
    spreadA = Combine(g);
}

// The weighted sum of squared deviations of R·(a - ca) from b - cb.
double Residual(const Point3d* a, const Point3d& ca, const Point3d* b, const Point3d& cb, const double* w,
                std::size_t n, const double (&r)[3][3])
{
    double s[lanes] = {};
    for (std::size_t k = 0; k < n; ++k) {
        const double dx = a[k].x - ca.x, dy = a[k].y - ca.y, dz = a[k].z - ca.z;
        const double fx = (r[0][0] * dx + r[0][1] * dy + r[0][2] * dz) - (b[k].x - cb.x);
        const double fy = (r[1][0] * dx + r[1][1] * dy + r[1][2] * dz) - (b[k].y - cb.y);
        const double fz = (r[2][0] * dx + r[2][1] * dy + r[2][2] * dz) - (b[k].z - cb.z);
        const double wk = w ? w[k] : 1.0;
        s[k % lanes] += (wk * fx * fx + wk * fy * fy) + wk * fz * fz;
    }
    return Combine(s);
}

// What a fit needs of the reference alone; worked out once per call.
struct ReferenceSet {
    const Point3d* points;
    Point3d centroid;
    double weight;
    bool valid;
};

ReferenceSet PrepareReference(const Point3d* b, const double* w, std::size_t n)
{
    ReferenceSet ref{b, Point3d(), 0.0, false};
    if (n == 0 || b == nullptr)
        return ref;
    ref.valid = Centroid(b, w, n, ref.centroid, ref.weight);
    return ref;
}

Matrix4x4 InvalidTransform()
{
    Matrix4x4 m(Matrix4x4::Uninitialized);
    for (int i = 0; i < 16; ++i)
        static_cast<double*>(m)[i] = quietNaN;
    return m;
}

// The motion x -> R·x + t as a row-vector matrix: element (c, r) = R[r][c], row 3 = t.
Matrix4x4 MotionMatrix(const double (&r)[3][3], const Point3d& t)
{
    return Matrix4x4(r[0][0], r[1][0], r[2][0], 0.0, r[0][1], r[1][1], r[2][1], 0.0, r[0][2], r[1][2], r[2][2], 0.0,
                     t.x, t.y, t.z, 1.0);
}

// Fits one moving set onto the prepared reference. rotation may be nullptr when only the RMSD
// is wanted. Returns NaN for invalid input (and leaves the rotation unset).
double Fit(const Point3d* a, const ReferenceSet& ref, const double* w, std::size_t n, double (*rotation)[3][3],
           Point3d* centroid)
{
    if (!ref.valid || a == nullptr)
        return quietNaN;
    Point3d ca;
    double weight;
    if (!Centroid(a, w, n, ca, weight))
        return quietNaN;
    double m[3][3];
    double spreadA;
    Correlate(a, ca, ref.points, ref.centroid, w, n, m, spreadA);
    for (const auto& row : m)
        for (const double e : row)
            if (!std::isfinite(e))
                return quietNaN;
    if (!std::isfinite(spreadA))
        return quietNaN;
    double r[3][3];
    detail::OptimalRotation(m, r);
    const double e = Residual(a, ca, ref.points, ref.centroid, w, n, r);
    if (rotation)
        for (int i = 0; i < 3; ++i)
            for (int c = 0; c < 3; ++c)
                (*rotation)[i][c] = r[i][c];
    if (centroid)
        *centroid = ca;
    return std::sqrt(e / weight);
}

Superposition Solve(const Point3d* a, const ReferenceSet& ref, const double* w, std::size_t n)
{
    double r[3][3];
    Point3d ca;
    const double rmsd = Fit(a, ref, w, n, &r, &ca);
    if (std::isnan(rmsd))
        return Superposition{InvalidTransform(), quietNaN, false};
    const Point3d& cb = ref.centroid;
    const Point3d t(cb.x - (r[0][0] * ca.x + r[0][1] * ca.y + r[0][2] * ca.z),
                    cb.y - (r[1][0] * ca.x + r[1][1] * ca.y + r[1][2] * ca.z),
                    cb.z - (r[2][0] * ca.x + r[2][1] * ca.y + r[2][2] * ca.z));
    return Superposition{MotionMatrix(r, t), rmsd, true};
}

} // namespace

// ---- The interface ----------------------------------------------------------------------------

Superposition Superpose(const Common::LegacyArray<Point3d>& moving, const Common::LegacyArray<Point3d>& reference)
{
    if (moving.size() != reference.size())
        return Superposition{InvalidTransform(), quietNaN, false};
    return Superpose(moving.data(), reference.data(), nullptr, moving.size());
}

Superposition Superpose(const Point3d* moving, const Point3d* reference, const double* weights, std::size_t n)
{
    return Solve(moving, PrepareReference(reference, weights, n), weights, n);
}

double RMSD(const Point3d* a, const Point3d* b, const double* weights, std::size_t n)
{
    if (n == 0 || a == nullptr || b == nullptr)
        return quietNaN;
    Point3d unused;
    double weight;
    // The centroids only validate the input (weights, finiteness).
    if (!Centroid(a, weights, n, unused, weight) || !Centroid(b, weights, n, unused, weight))
        return quietNaN;
    double s[lanes] = {};
    for (std::size_t k = 0; k < n; ++k) {
        const double dx = a[k].x - b[k].x, dy = a[k].y - b[k].y, dz = a[k].z - b[k].z;
        const double wk = weights ? weights[k] : 1.0;
        const double ux = wk * dx, uy = wk * dy, uz = wk * dz;
        s[k % lanes] += (ux * dx + uy * dy) + uz * dz;
    }
    return std::sqrt(Combine(s) / weight);
}

double MinimalRMSD(const Point3d* moving, const Point3d* reference, const double* weights, std::size_t n)
{
    return Fit(moving, PrepareReference(reference, weights, n), weights, n, nullptr, nullptr);
}

void TransformPoints(const Matrix4x4& m, Point3d* points, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        m.Transform(points[i]);
}

void SuperposeFrames(const Point3d* frames, std::size_t frameCount, std::size_t atomCount, const Point3d* reference,
                     const double* weights, double* rmsd, Matrix4x4* transforms)
{
    const ReferenceSet ref = PrepareReference(reference, weights, atomCount);
    for (std::size_t f = 0; f < frameCount; ++f) {
        const Superposition s = Solve(frames ? frames + f * atomCount : nullptr, ref, weights, atomCount);
        if (rmsd)
            rmsd[f] = s.rmsd;
        if (transforms)
            transforms[f] = s.transform;
    }
}

void PairwiseRMSD(const Point3d* frames, std::size_t frameCount, std::size_t atomCount, const double* weights,
                  std::size_t rowBegin, std::size_t rowEnd, const Point3d* others, std::size_t otherCount, double* out)
{
    if (rowEnd <= rowBegin || out == nullptr)
        return;
    const std::less<const Point3d*> before;
    for (std::size_t i = rowBegin; i < rowEnd; ++i)
        for (std::size_t j = 0; j < otherCount; ++j) {
            double value = quietNaN;
            if (i < frameCount && frames && others && atomCount > 0) {
                const Point3d* a = frames + i * atomCount;
                const Point3d* b = others + j * atomCount;
                // The pair in address order, so that the square matrix is symmetric to the bit.
                if (before(b, a))
                    std::swap(a, b);
                value = MinimalRMSD(a, b, weights, atomCount);
            }
            out[(i - rowBegin) * otherCount + j] = value;
        }
}

} // namespace Geometry
