// bench_Eigen.cpp: the symmetric eigen-decomposition on inertia tensors and the principal axes of
// molecule-shaped clouds, against Eigen's SelfAdjointEigenSolver.
#include "BenchSupport.h"

#include <cmath>
#include <vector>

#include <Common/Geometry/Fitting.h>
#include <Common/Geometry/QuadraticMatrix.h>

#ifdef GEOMETRY_BENCH_EIGEN
#include <Eigen/Dense>
#endif

namespace GeometryBench {
namespace {

using Geometry::Point3d;
using Geometry::QuadraticMatrix;

// The number of tensors, and of small clouds, that one iteration goes through.
const std::size_t inputs = 1024;

// The inertia tensor per unit mass of the cloud about its centroid, upper triangle mirrored.
void InertiaTensor(const Common::LegacyArray<Point3d>& cloud, double t[3][3])
{
    Point3d c(0.0, 0.0, 0.0);
    for (const Point3d& p : cloud)
        c += p;
    // The cloud must not be empty, as both this mean and the tensor divide by its size.
    c = c / static_cast<double>(cloud.size());
    double xx = 0.0, yy = 0.0, zz = 0.0, xy = 0.0, xz = 0.0, yz = 0.0;
    for (const Point3d& p : cloud) {
        const Point3d d = p - c;
        // Each diagonal entry sums the squared distances from one axis, and the off-diagonal
        // entries are negated products. Two points at (1, 0, 0) and (-1, 0, 0) give xx = 0 and yy
        // = zz = 2, so after division by n the diagonal is 0, 1, 1.
        xx += d.y * d.y + d.z * d.z;
        yy += d.x * d.x + d.z * d.z;
        zz += d.x * d.x + d.y * d.y;
        xy -= d.x * d.y;
        xz -= d.x * d.z;
        yz -= d.y * d.z;
    }
    const double n = static_cast<double>(cloud.size());
    t[0][0] = xx / n;
    t[1][1] = yy / n;
    t[2][2] = zz / n;
    t[0][1] = t[1][0] = xy / n;
    t[0][2] = t[2][0] = xz / n;
    t[1][2] = t[2][1] = yz / n;
}

// The tensors are built once, from clouds of 20 points with seeds 1000 to 2023, and serve both the
// library and the Eigen side, so that the ratio compares equal inputs.
const std::vector<QuadraticMatrix>& Tensors()
{
    static const std::vector<QuadraticMatrix> tensors = [] {
        std::vector<QuadraticMatrix> all;
        all.reserve(inputs);
        for (std::size_t k = 0; k < inputs; ++k) {
            double t[3][3];
            InertiaTensor(Molecule(20, static_cast<unsigned>(1000 + k)), t);
            QuadraticMatrix m(3);
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    m[i][j] = t[i][j];
            all.push_back(m);
        }
        return all;
    }();
    return tensors;
}

// The result objects are made once outside the loop and overwritten by each call, so their
// construction is not timed.
void Eigen3x3(benchmark::State& state)
{
    const std::vector<QuadraticMatrix>& tensors = Tensors();
    QuadraticMatrix vectors(3);
    double values[3];
    double sink = 0.0;
    Timed(state, inputs, [&] {
        for (const QuadraticMatrix& t : tensors) {
            t.GetEigenvectorsAndEigenvalues(vectors, values);
            // One eigenvalue and one vector component go into sink, so that neither half of the
            // result is unused and open to removal.
            sink += values[0] + vectors(0, 0);
        }
        benchmark::DoNotOptimize(sink);
    });
}

// Clouds of n points; enough of them that the sets of one iteration do not all stay in cache
// when n is small.
const std::vector<Common::LegacyArray<Point3d>>& Clouds(std::size_t n)
{
    // Library and peer both come through this function, so they share one store and get the same
    // clouds for a given n. The reference stays valid when another size is added, because MadeOnce
    // keeps each entry behind its own pointer.
    return MadeOnce(n, [n] {
        // This keeps the points per iteration about equal: 1024 clouds of 100 are 102400 points,
        // against one cloud of 100000.
        const std::size_t count = n >= 100000 ? 1 : inputs;
        std::vector<Common::LegacyArray<Point3d>> clouds;
        for (std::size_t k = 0; k < count; ++k)
            clouds.push_back(Molecule(n, static_cast<unsigned>(5000 + k)));
        return clouds;
    });
}

// The number of clouds is passed as the number of calls, so the time is per decomposed cloud: the
// iteration is divided by 1024 for n = 100 and by 1 for n = 100000.
void PrincipalAxes(benchmark::State& state, std::size_t n)
{
    const std::vector<Common::LegacyArray<Point3d>>& clouds = Clouds(n);
    Point3d a1, a2, a3, extents, center;
    double sink = 0.0;
    Timed(state, clouds.size(), [&] {
        for (const Common::LegacyArray<Point3d>& cloud : clouds) {
            Geometry::GetPrincipalAxesOfGeometry(cloud, a1, a2, a3, extents, center);
            sink += a1.x + extents.z;
        }
        benchmark::DoNotOptimize(sink);
    });
}

#ifdef GEOMETRY_BENCH_EIGEN

// The tensors are converted to Eigen's type before the timed loop, so only the solver is measured.
// compute is the iterative solver; Eigen's closed form for this size would be computeDirect.
void EigenSolver3x3(benchmark::State& state)
{
    std::vector<Eigen::Matrix3d> tensors;
    for (const QuadraticMatrix& t : Tensors()) {
        Eigen::Matrix3d m;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                m(i, j) = t(i, j);
        tensors.push_back(m);
    }
    Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver;
    double sink = 0.0;
    Timed(state, inputs, [&] {
        for (const Eigen::Matrix3d& t : tensors) {
            solver.compute(t);
            sink += solver.eigenvalues()(0) + solver.eigenvectors()(0, 0);
        }
        benchmark::DoNotOptimize(sink);
    });
}

// Signed like the library's axes: negated when the first point off the plane lies in front.
void Orient(const Common::LegacyArray<Point3d>& cloud, const Point3d& c, Point3d& a)
{
    // The first point with a nonzero projection decides and ends the search. If it is 2, the axis
    // is negated and the projection becomes -2; if it is already negative, the axis stays. With
    // every point exactly in the plane the axis is left as it is.
    for (const Point3d& p : cloud) {
        const double s = (p - c).Dot(a);
        if (s != 0.0) {
            if (s > 0.0)
                a = -a;
            return;
        }
    }
}

// The same work with plain loops: centroid, tensor, SelfAdjointEigenSolver, extents, signs.
void EigenPrincipalAxes(benchmark::State& state, std::size_t n)
{
    const std::vector<Common::LegacyArray<Point3d>>& clouds = Clouds(n);
    Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver;
    double sink = 0.0;
    Timed(state, clouds.size(), [&] {
        for (const Common::LegacyArray<Point3d>& cloud : clouds) {
            // All steps from here to the signs are inside the timed loop, as the library call also
            // returns centre, extents and axes in one go.
            const Point3d* p = cloud.data();
            const std::size_t count = cloud.size();
            Point3d c(0.0, 0.0, 0.0);
            for (std::size_t i = 0; i < count; ++i)
                c += p[i];
            c = c / static_cast<double>(count);
            double xx = 0.0, yy = 0.0, zz = 0.0, xy = 0.0, xz = 0.0, yz = 0.0;
            for (std::size_t i = 0; i < count; ++i) {
                const double dx = p[i].x - c.x, dy = p[i].y - c.y, dz = p[i].z - c.z;
                xx += dy * dy + dz * dz;
                yy += dx * dx + dz * dz;
                zz += dx * dx + dy * dy;
                xy -= dx * dy;
                xz -= dx * dz;
                yz -= dy * dz;
            }
            const double m = static_cast<double>(count);
            Eigen::Matrix3d t;
            // The comma initialiser fills the matrix row by row, so each off-diagonal value is
            // written twice to keep it symmetric.
            t << xx / m, xy / m, xz / m, xy / m, yy / m, yz / m, xz / m, yz / m, zz / m;
            solver.compute(t);
            // Eigen sorts the eigenvalues in increasing order, with the matching eigenvectors as
            // columns. v refers to storage inside the solver and is valid only until the next
            // compute.
            const Eigen::Vector3d l = solver.eigenvalues();
            const Eigen::Matrix3d& v = solver.eigenvectors();
            // The sum of two moments less the third is twice the mean squared distance along the
            // third one's axis, so each extent is the root of 5 times that mean. Moments 0.4, 1
            // and 1 give sqrt(2.5 * 1.6) = 2 for the first. For a flat cloud rounding can make the
            // term slightly negative, hence the fmax.
            const Point3d extents(std::sqrt(std::fmax(0.0, 2.5 * (l(1) + l(2) - l(0)))),
                                  std::sqrt(std::fmax(0.0, 2.5 * (l(0) + l(2) - l(1)))),
                                  std::sqrt(std::fmax(0.0, 2.5 * (l(0) + l(1) - l(2)))));
            Point3d a1(v(0, 0), v(1, 0), v(2, 0)), a2(v(0, 1), v(1, 1), v(2, 1)), a3(v(0, 2), v(1, 2), v(2, 2));
            // The solver fixes each axis only up to its sign, so the signs are settled in a
            // separate pass. That pass usually ends at the first point.
            Orient(cloud, c, a1);
            Orient(cloud, c, a2);
            Orient(cloud, c, a3);
            sink += a1.x + a2.x + a3.x + extents.z;
        }
        benchmark::DoNotOptimize(sink);
    });
}

#endif

// Without GEOMETRY_BENCH_EIGEN only the library's side is registered; its times are still printed,
// but the ratio is "-" and the goal "n/a".
[[maybe_unused]] const bool registered = [] {
    const RowKey eigen{"GetEigenvectorsAndEigenvalues 3x3", "inertia"};
    Ours(eigen, Goal{GoalKind::Peer, 1.0}, Eigen3x3);
#ifdef GEOMETRY_BENCH_EIGEN
    Peer(eigen, EigenSolver3x3);
#endif
    for (std::size_t n : {std::size_t(100), std::size_t(100000)}) {
        const RowKey axes{"GetPrincipalAxesOfGeometry", "n=" + std::to_string(n)};
        // n is captured by value because the body runs from main, long after this loop has ended.
        Ours(axes, Goal{GoalKind::Peer, 1.0}, [n](benchmark::State& s) { PrincipalAxes(s, n); });
#ifdef GEOMETRY_BENCH_EIGEN
        Peer(axes, [n](benchmark::State& s) { EigenPrincipalAxes(s, n); });
#endif
    }
    return true;
}();

} // namespace
} // namespace GeometryBench
