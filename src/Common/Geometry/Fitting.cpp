// Fitting.cpp: superposition, shape and orientation of point sets.
#include "Fitting.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

#include "Matrix3x3.h"
#include "QuadraticMatrix.h"
#include "detail/JacobiRotation.h"
#include "detail/OptimalRotation.h"
#include "detail/PointScaling.h"

namespace Geometry {

// ---- Principal axes of inertia ----

namespace {

// The mean of the n >= 1 points, summed in index order.
template <class Points>
Point3d Mean(const Points& p, std::size_t n)
{
    Point3d sum(0.0, 0.0, 0.0);
    for (std::size_t i = 0; i < n; ++i)
        sum += p[i];
    return sum / static_cast<double>(n);
}

// The mean of the points into c; false (c = (0, 0, 0)) when there are none.
bool CalculateCentroid(const Common::LegacyArray<Point3d>& points, Point3d& c)
{
    c = Point3d(0.0, 0.0, 0.0);
    const std::size_t n = points.size();
    if (n == 0)
        return false;
    c = Mean(detail::PlainPoints{points.data()}, n);
    return true;
}

// The inertia tensor per unit mass about the centroid c, T = mean of (|d|^2 I - d d^T) with
// d = p - c, into the order-3 matrix m, made exactly symmetric by mirroring the upper triangle.
// n is at least 1.
template <class Points>
void InertiaTensor(const Points& p, std::size_t n, const Point3d& c, double** m)
{
    double xx = 0.0, yy = 0.0, zz = 0.0, xy = 0.0, xz = 0.0, yz = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double dx = p[i].x - c.x;
        const double dy = p[i].y - c.y;
        const double dz = p[i].z - c.z;
        xx += dy * dy + dz * dz;
        yy += dx * dx + dz * dz;
        zz += dx * dx + dy * dy;
        xy -= dx * dy;
        xz -= dx * dz;
        yz -= dy * dz;
    }
    const double count = static_cast<double>(n);
    m[0][0] = xx / count;
    m[1][1] = yy / count;
    m[2][2] = zz / count;
    m[0][1] = xy / count;
    m[0][2] = xz / count;
    m[1][2] = yz / count;
    m[1][0] = m[0][1];
    m[2][0] = m[0][2];
    m[2][1] = m[1][2];
}

// The tensor of the points into the order-3 matrix t and the centroid into c; false (c = (0, 0, 0),
// t = 0) when there are no points. exponent receives the power of two by which the points were
// scaled down for the tensor (0 when they were not); c is in the caller's units either way.
bool CalculateInertiaTensor(const Common::LegacyArray<Point3d>& points, Point3d& c, QuadraticMatrix& t,
                            int& exponent)
{
    double** const m = t;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m[i][j] = 0.0;
    exponent = 0;
    if (!CalculateCentroid(points, c))
        return false;
    const std::size_t n = points.size();
    const Point3d* const p = points.data();
    // Coordinates whose squares leave the range of doubles are scaled by a power of two (exact);
    // the trace of the tensor is twice that of the scatter matrix.
    InertiaTensor(detail::PlainPoints{p}, n, c, m);
    if (detail::SquaresOutOfRange(p, n, c, 0.5 * (m[0][0] + m[1][1] + m[2][2]))) {
        exponent = detail::LargestCoordinateExponent(p, n);
        if (exponent != 0) {
            const detail::ScaledPoints scaled{p, exponent};
            const Point3d scaledCenter = Mean(scaled, n);
            InertiaTensor(scaled, n, scaledCenter, m);
            c = detail::ScaleBy(scaledCenter, exponent);
        }
    }
    return true;
}

// Signs the axis reproducibly: negated when the first point with a non-zero offset along it lies on
// its positive side. Unchanged when every offset is 0 or the first non-zero one is NaN.
template <class Points>
void OrientAxis(const Points& p, std::size_t n, const Point3d& c, Point3d& a)
{
    for (std::size_t i = 0; i < n; ++i) {
        const double s = (p[i] - c).Dot(a);
        if (s != 0.0) {
            if (s > 0.0)
                a = Point3d(-a.x, -a.y, -a.z);
            return;
        }
    }
}

// Semi-axis of the equivalent solid ellipsoid from its radicand 2.5 * (sum of moments); rounding
// makes the radicand of a direction without spread slightly negative, and its true value is 0.
double SemiAxis(double radicand)
{
    return std::sqrt(radicand <= 0.0 ? 0.0 : radicand);
}

} // namespace

bool GetPrincipalAxesOfGeometry(const Common::LegacyArray<Point3d>& points, Point3d& axis1, Point3d& axis2,
                                Point3d& axis3, Point3d& extents, Point3d& center)
{
    axis1 = Point3d(0.0, 0.0, 0.0);
    axis2 = Point3d(0.0, 0.0, 0.0);
    axis3 = Point3d(0.0, 0.0, 0.0);
    QuadraticMatrix tensor(3);
    int exponent;
    if (!CalculateInertiaTensor(points, center, tensor, exponent))
        return false;
    QuadraticMatrix vectors;
    double moments[3];
    if (!tensor.GetEigenvectorsAndEigenvalues(vectors, moments))
        return false;
    // Moments in descending order l0 >= l1 >= l2; the smallest moment belongs to the axis of
    // greatest spread. For a uniform solid ellipsoid the moment about axis i is (a_j^2 + a_k^2) / 5.
    const double l0 = moments[0];
    const double l1 = moments[1];
    const double l2 = moments[2];
    extents = Point3d(SemiAxis(2.5 * (l1 + l0 - l2)), SemiAxis(2.5 * (l2 + l0 - l1)), SemiAxis(2.5 * (l2 + l1 - l0)));
    if (exponent != 0)
        extents = detail::ScaleBy(extents, exponent);
    const double* const* const v = vectors;
    axis1 = Point3d(v[0][2], v[1][2], v[2][2]);
    axis2 = Point3d(v[0][1], v[1][1], v[2][1]);
    axis3 = Point3d(v[0][0], v[1][0], v[2][0]);
    const std::size_t n = points.size();
    const Point3d* const p = points.data();
    if (exponent == 0) {
        OrientAxis(detail::PlainPoints{p}, n, center, axis1);
        OrientAxis(detail::PlainPoints{p}, n, center, axis2);
        OrientAxis(detail::PlainPoints{p}, n, center, axis3);
    } else {
        // The offsets as the tensor saw them, so that none vanishes by underflow.
        const detail::ScaledPoints scaled{p, exponent};
        const Point3d c = detail::ScaleBy(center, -exponent);
        OrientAxis(scaled, n, c, axis1);
        OrientAxis(scaled, n, c, axis2);
        OrientAxis(scaled, n, c, axis3);
    }
    return true;
}

// ---- Planarity ----

namespace {

// The rotations stop once the off-diagonal mass is this small a part of the whole: the elements
// are then at the rounding level of the matrix, and so is the error of the eigenvectors.
constexpr double planarOffDiagonalLimit = 1e-34;
// Cyclic Jacobi on a 3x3 matrix converges quadratically; a handful of sweeps reach rounding level.
constexpr int maxPlanarSweeps = 32;

// The unit eigenvector of the smallest eigenvalue of the symmetric 3x3 matrix a (destroyed), by
// cyclic Jacobi rotations, accurate to rounding relative to the matrix: the normal of the
// best-fitting plane of a scatter matrix. (The decomposition of PCA drops superdiagonal elements
// of up to 1/90000 of the matrix, so its a3 is only that accurate.)
Point3d SmallestEigenvector(double (&a)[3][3])
{
    double v[3][3] = {{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}};
    static constexpr int planeP[3] = {0, 0, 1};
    static constexpr int planeQ[3] = {1, 2, 2};
    for (int sweep = 0; sweep < maxPlanarSweeps; ++sweep) {
        const double off = a[0][1] * a[0][1] + a[0][2] * a[0][2] + a[1][2] * a[1][2];
        const double diagonal = a[0][0] * a[0][0] + a[1][1] * a[1][1] + a[2][2] * a[2][2];
        if (!(off > planarOffDiagonalLimit * (off + diagonal)))
            break;
        for (int k = 0; k < 3; ++k) {
            const int p = planeP[k];
            const int q = planeQ[k];
            if (a[p][q] != 0.0)
                detail::JacobiRotation(a, v, p, q);
        }
    }
    int smallest = 0;
    for (int k = 1; k < 3; ++k)
        if (a[k][k] < a[smallest][smallest])
            smallest = k;
    return Point3d(v[0][smallest], v[1][smallest], v[2][smallest]);
}

// The largest distance of the points from the plane through c with the unit normal n.
template <class Points>
double LargestDistance(const Points& p, std::size_t size, const Point3d& c, const Point3d& n)
{
    double distance = 0.0;
    for (std::size_t i = 0; i < size; ++i) {
        const double d = std::fabs((p[i] - c).Dot(n));
        if (d > distance)
            distance = d;
    }
    return distance;
}

} // namespace

bool IsPlanar(const Common::LegacyArray<Point3d>& points, double tolerance)
{
    const std::size_t n = points.size();
    if (n <= 2)
        return true;
    const Point3d* const p = points.data();
    Point3d c;
    double s[6];
    detail::Scatter(detail::PlainPoints{p}, n, c, s);
    // Coordinates whose squares leave the range of doubles are scaled by a power of two (exact).
    const bool outOfRange = detail::SquaresOutOfRange(p, n, c, s[0] + s[3] + s[5]);
    const int exponent = outOfRange ? detail::LargestCoordinateExponent(p, n) : 0;
    if (exponent != 0)
        detail::Scatter(detail::ScaledPoints{p, exponent}, n, c, s);
    double m[3][3] = {{s[0], s[1], s[2]}, {s[1], s[3], s[4]}, {s[2], s[4], s[5]}};
    const Point3d normal = SmallestEigenvector(m);
    // Both sides of the plane count, so the sign of the normal does not matter. A NaN distance
    // (NaN or infinite coordinates) counts as planar.
    const double distance = exponent == 0
                                ? LargestDistance(detail::PlainPoints{p}, n, c, normal)
                                : std::ldexp(LargestDistance(detail::ScaledPoints{p, exponent}, n, c, normal), exponent);
    return !(distance > tolerance);
}

// ---- Least-squares superposition -------------------------------------------------------------

namespace {

// A plane is turned only when its asymmetry exceeds this fraction of its trace.
constexpr double planeTolerance = 0.001;
// Steps 0, 1, 2, 0, ... up to this count: 33 full sweeps and two steps of a 34th.
constexpr int maxPlaneSteps = 101;
// The plane steps stop within their tolerance of a stationary point of trace(R·M). At the
// maximum, K = trace(S)·I - sym(S) is positive semi-definite, and stopping near it lowers K's
// eigenvalues by amounts of second order: at most planeTolerance^2/2·|M| below zero (|M| the
// Frobenius norm, a rotation invariant; the worst case is a set on a line). An eigenvalue below
// twice that marks a stall on a saddle, a half turn the plane steps cannot start.
constexpr double optimalityTolerance = planeTolerance * planeTolerance;
// A trace short of the optimum by more than this fraction of |M| is not optimal: the rounding of
// the two traces is a few ulps of |M| (nine products each, and the accumulated plane rotations);
// 2^-46 allows 64.
constexpr double roundingShortfall = 1.4210854715202004e-14;
// Two doubles in one register; each lane computes exactly what the scalar expression does.
typedef double DoublePair __attribute__((vector_size(16)));

// The plane rotation of rows j and k, (row_j, row_k) <- ((s·row_j + d·row_k)/D, (s·row_k - d·row_j)/D),
// of the working matrix and the rotation at once: row i of w holds row i of m, then row i of r.
// Two elements per instruction halve the divisions, which bound the iteration.
inline void RotateRows(double (&w)[3][6], int j, int k, double s, double d, double D)
{
    const DoublePair sv = {s, s};
    const DoublePair dv = {d, d};
    const DoublePair Dv = {D, D};
    for (int c = 0; c < 6; c += 2) {
        DoublePair rj;
        DoublePair rk;
        std::memcpy(&rj, &w[j][c], sizeof rj);
        std::memcpy(&rk, &w[k][c], sizeof rk);
        const DoublePair nj = (sv * rj + dv * rk) / Dv;
        const DoublePair nk = (sv * rk - dv * rj) / Dv;
        std::memcpy(&w[j][c], &nj, sizeof nj);
        std::memcpy(&w[k][c], &nk, sizeof nk);
    }
}

// Step 2, the cyclic plane iteration (a Jacobi-like maximisation of trace(R·M)): turns the planes
// (y, z), (z, x), (x, y) in turn, each to make its 2x2 block of the working matrix symmetric with
// maximal trace, applying the same turn to r. Stops after a sweep without a turn (never after the
// first) or after maxPlaneSteps steps.
void MaximiseTraceByPlaneRotations(double (&m)[3][3], double (&r)[3][3])
{
    static constexpr int planeJ[3] = {1, 2, 0};
    static constexpr int planeK[3] = {2, 0, 1};
    double w[3][6];
    for (int row = 0; row < 3; ++row)
        for (int c = 0; c < 3; ++c) {
            w[row][c] = m[row][c];
            w[row][3 + c] = r[row][c];
        }
    bool noRotation = false;
    for (int step = 0; step < maxPlaneSteps; ++step) {
        const int i = step % 3;
        if (i == 0 && step > 0)
            noRotation = true;
        const int j = planeJ[i];
        const int k = planeK[i];
        const double d = w[k][j] - w[j][k];
        const double s = w[j][j] + w[k][k];
        const double D = std::sqrt(s * s + d * d);
        if (D != 0.0 && std::fabs(d) > planeTolerance * std::fabs(s)) {
            RotateRows(w, j, k, s, d, D);
            noRotation = false;
        }
        if (i == 2 && noRotation)
            break;
    }
    for (int row = 0; row < 3; ++row)
        for (int c = 0; c < 3; ++c) {
            m[row][c] = w[row][c];
            r[row][c] = w[row][3 + c];
        }
}

inline double FrobeniusNorm(const double (&m)[3][3])
{
    double sum = 0.0;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            sum += m[r][c] * m[r][c];
    return std::sqrt(sum);
}

// R is the best rotation for M exactly when S = R·M leaves no rotation Q with trace(Q·S) >
// trace(S); for symmetric S, trace(Q·S) = trace(S) + (1 - cos θ)(u·S·u - trace(S)) for the turn
// by θ about u, so the condition is that K = trace(S)·I - sym(S) is positive semi-definite.
// Tested on K + eps·I by its seven principal minors. NaN passes, so NaN input keeps R.
bool FailsOptimality(const double (&m)[3][3], double eps)
{
    const double trace = m[0][0] + m[1][1] + m[2][2];
    const double k00 = trace - m[0][0] + eps;
    const double k11 = trace - m[1][1] + eps;
    const double k22 = trace - m[2][2] + eps;
    const double k01 = -0.5 * (m[0][1] + m[1][0]);
    const double k02 = -0.5 * (m[0][2] + m[2][0]);
    const double k12 = -0.5 * (m[1][2] + m[2][1]);
    const double minor01 = k00 * k11 - k01 * k01;
    const double minor02 = k00 * k22 - k02 * k02;
    const double minor12 = k11 * k22 - k12 * k12;
    const double det = k00 * minor12 - k01 * (k01 * k22 - k12 * k02) + k02 * (k01 * k12 - k11 * k02);
    return k00 < 0.0 || k11 < 0.0 || k22 < 0.0 || minor01 < 0.0 || minor02 < 0.0 || minor12 < 0.0 || det < 0.0;
}

// Step 1, the correlation (Kabsch's cross-covariance): the centroids of both sets, summed in
// index order, and M = sum of (A[i] - cA)(B[i] - cB)^T, rows belonging to the moving set. The x
// and y offsets travel as register pairs, and so do the sums (m00, m01), (m10, m11), (m20, m21)
// and (m02, m12); each lane adds the same products in the same order as one scalar sum.
void Correlate(const Point3d* a, const Point3d* b, std::size_t n, Point3d& cA, Point3d& cB, double (&m)[3][3])
{
    Point3d sumA;
    Point3d sumB;
    for (std::size_t i = 0; i < n; ++i) {
        sumA += a[i];
        sumB += b[i];
    }
    cA = sumA / static_cast<double>(n);
    cB = sumB / static_cast<double>(n);
    const DoublePair cAxy = {cA.x, cA.y};
    const DoublePair cBxy = {cB.x, cB.y};
    DoublePair m0001 = {0.0, 0.0};
    DoublePair m1011 = {0.0, 0.0};
    DoublePair m2021 = {0.0, 0.0};
    DoublePair m0212 = {0.0, 0.0};
    double m22 = 0.0;
    const double cAz = cA.z, cBz = cB.z;
    for (std::size_t i = 0; i < n; ++i) {
        DoublePair axy;
        DoublePair bxy;
        std::memcpy(&axy, &a[i].x, sizeof axy);
        std::memcpy(&bxy, &b[i].x, sizeof bxy);
        axy = axy - cAxy;
        bxy = bxy - cBxy;
        const double az = a[i].z - cAz;
        const double bz = b[i].z - cBz;
        const DoublePair axv = {axy[0], axy[0]};
        const DoublePair ayv = {axy[1], axy[1]};
        const DoublePair azv = {az, az};
        const DoublePair bzv = {bz, bz};
        m0001 += axv * bxy;
        m1011 += ayv * bxy;
        m2021 += azv * bxy;
        m0212 += axy * bzv;
        m22 += az * bz;
    }
    m[0][0] = m0001[0];
    m[0][1] = m0001[1];
    m[0][2] = m0212[0];
    m[1][0] = m1011[0];
    m[1][1] = m1011[1];
    m[1][2] = m0212[1];
    m[2][0] = m2021[0];
    m[2][1] = m2021[1];
    m[2][2] = m22;
}

// Step 3, the check of the result: where the plane rotations (step 2) ended short of the best
// rotation, the optimal proper rotation by Horn's quaternion method (the superposition core's
// route) takes over. Short means a
// stall on a saddle (K = trace(S)·I - sym(S) not positive semi-definite beyond the plane steps'
// tolerance), or a trace of S = R·M below the optimal one by more than rounding, whether the
// steps converged or met their limit. A result that is optimal to rounding keeps its bits.
void ReplaceShortRotation(const double (&correlation)[3][3], const double (&m)[3][3], double (&r)[3][3])
{
    const double norm = FrobeniusNorm(correlation);
    const bool stalled = FailsOptimality(m, optimalityTolerance * norm);
    double best[3][3];
    detail::FastOptimalRotation(correlation, best);
    double bestTrace = 0.0;
    for (int i = 0; i < 3; ++i)
        for (int c = 0; c < 3; ++c)
            bestTrace += best[i][c] * correlation[c][i];
    const double shortfall = bestTrace - (m[0][0] + m[1][1] + m[2][2]);
    // NaN compares false throughout, so NaN input keeps the plane steps' result.
    if (stalled || shortfall > roundingShortfall * norm)
        std::memcpy(r, best, sizeof r);
}

// Step 4, the motion: t = cB - R·cA, and every point p becomes R·p + t. Plain locals, so the loop
// keeps the motion in registers; x and y of each point in one register pair, z alone, every lane
// summing in the order of the scalar expression.
void ApplyMotion(const double (&r)[3][3], const Point3d& cA, const Point3d& cB, Point3d* p, std::size_t np)
{
    const double r00 = r[0][0], r01 = r[0][1], r02 = r[0][2];
    const double r10 = r[1][0], r11 = r[1][1], r12 = r[1][2];
    const double r20 = r[2][0], r21 = r[2][1], r22 = r[2][2];
    const double tx = cB.x - (r00 * cA.x + r01 * cA.y + r02 * cA.z);
    const double ty = cB.y - (r10 * cA.x + r11 * cA.y + r12 * cA.z);
    const double tz = cB.z - (r20 * cA.x + r21 * cA.y + r22 * cA.z);
    const DoublePair rx = {r00, r10};
    const DoublePair ry = {r01, r11};
    const DoublePair rz = {r02, r12};
    const DoublePair txy = {tx, ty};
    for (std::size_t i = 0; i < np; ++i) {
        const double x = p[i].x, y = p[i].y, z = p[i].z;
        const DoublePair xv = {x, x};
        const DoublePair yv = {y, y};
        const DoublePair zv = {z, z};
        const DoublePair xy = (rx * xv + ry * yv + rz * zv) + txy;
        std::memcpy(&p[i].x, &xy, sizeof xy);
        p[i].z = (r20 * x + r21 * y + r22 * z) + tz;
    }
}

} // namespace

void RMSBestFit(const Common::LegacyArray<Point3d>& moving, const Common::LegacyArray<Point3d>& reference,
                Common::LegacyArray<Point3d>& points)
{
    const std::size_t n = moving.size();
    if (n < 1 || reference.size() < n)
        return;
    const Point3d* a = moving.data();
    const Point3d* b = reference.data();
    Point3d* p = points.data();
    const std::size_t np = points.size();

    if (n == 1) {
        // A single correspondence fixes only a translation; read it before points (maybe a or b) change.
        const Point3d t = b[0] - a[0];
        for (std::size_t i = 0; i < np; ++i)
            p[i] += t;
        return;
    }

    Point3d cA;
    Point3d cB;
    double correlation[3][3];
    Correlate(a, b, n, cA, cB, correlation);
    // The working matrix stays R times the correlation matrix.
    double m[3][3];
    std::memcpy(m, correlation, sizeof m);
    double r[3][3] = {{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}};
    MaximiseTraceByPlaneRotations(m, r);
    ReplaceShortRotation(correlation, m, r);
    ApplyMotion(r, cA, cB, p, np);
}

// ---- Euler angles between coordinate systems -------------------------------------------------

namespace {

// Below this tilt in degrees the cross product of the z axes is too short to give the line of
// nodes a direction; the second system's y axis stands in for it.
constexpr double parallelTilt = 0.01;

} // namespace

bool CalculateEulerAngles(CoordinateSystem a, CoordinateSystem b, double& tilt, double& node)
{
    const Point3d o(0.0, 0.0, 0.0);
    tilt = Angle(a.zAxis, o, b.zAxis);
    Point3d n = tilt < parallelTilt ? b.yAxis : b.zAxis.Cross(a.zAxis);
    n = Normalize(n);
    node = Angle(n, o, a.yAxis);
    if (a.xAxis.Dot(n) > 0.0)
        node = -node;
    return true;
}

bool CalculateEulerAngles(CoordinateSystem, CoordinateSystem, double&, double&, double&) { return false; }

} // namespace Geometry
