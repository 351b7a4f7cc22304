// bench_Matrices.cpp: inversion, the 3x3 SVD, the point-set fits, quaternions and bulk transforms,
// each against Eigen or a plain loop.
#include "BenchSupport.h"

#include <cmath>
#include <cstring>
#include <vector>

#include <Common/Geometry/Fitting.h>
#include <Common/Geometry/Matrix3x3.h>
#include <Common/Geometry/Matrix4x4.h>
#include <Common/Geometry/Quaternion.h>

#ifdef GEOMETRY_BENCH_EIGEN
#include <Eigen/Dense>
#include <Eigen/Geometry>
#include <Eigen/SVD>
#endif

namespace Geometry {

// The decomposition is private; the class names this struct as its access route and leaves it to
// be defined by whoever needs it (the unit tests, and this benchmark).
struct MatrixTestAccess {
    // A is both input and output: Svd below passes a copy and reads the result from it.
    static void SVD(Matrix3x3& A, Matrix3x3& U, Matrix3x3& V) { Matrix3x3::SVD(A, U, V); }
};

} // namespace Geometry

namespace GeometryBench {
namespace {

using Geometry::Matrix3x3;
using Geometry::Matrix4x4;
using Geometry::Point3d;

// The number of matrices, quaternions or small clouds in one iteration; the times are divided by
// it.
const std::size_t inputs = 1024;

// Random proper rotations with random translations, as transforms of structures are.
std::vector<Matrix4x4> RandomMotions(std::size_t count, unsigned seed)
{
    // Axes and shifts come from neighbouring seeds, with ranges of 1 and 20. The axes are not of
    // unit length when passed to the constructor.
    const std::vector<Point3d> axes = RandomPoints(count, seed, 1.0);
    const std::vector<Point3d> shifts = RandomPoints(count, seed + 1, 20.0);
    std::vector<Matrix4x4> motions;
    for (std::size_t k = 0; k < count; ++k) {
        // The angles are spread evenly from 10 degrees to just under 350: of 1024 motions, k = 0
        // turns by 10, k = 512 by 180 and k = 1023 by 349.7. This takes in small, half and nearly
        // full turns.
        Matrix4x4 m(axes[k], 10.0 + 340.0 * static_cast<double>(k) / static_cast<double>(count));
        // The translation goes into the last row, because points are multiplied as row vectors
        // from the left; PlainTransform4 reads it back as elements 12 to 14.
        m(3, 0) = shifts[k].x;
        m(3, 1) = shifts[k].y;
        m(3, 2) = shifts[k].z;
        motions.push_back(m);
    }
    return motions;
}

std::vector<Matrix3x3> RandomMatrices(std::size_t count, unsigned seed)
{
    // Three random points make the three rows of a matrix, so all entries lie between -1 and 1 and
    // the matrices have no special structure.
    const std::vector<Point3d> rows = RandomPoints(3 * count, seed, 1.0);
    std::vector<Matrix3x3> all;
    for (std::size_t k = 0; k < count; ++k) {
        const Point3d* r = &rows[3 * k];
        all.push_back(Matrix3x3(r[0].x, r[0].y, r[0].z, r[1].x, r[1].y, r[1].z, r[2].x, r[2].y, r[2].z));
    }
    return all;
}

// Scatter matrices of molecule-shaped clouds: symmetric, with well separated singular values.
std::vector<Matrix3x3> CovarianceMatrices(std::size_t count, unsigned seed)
{
    std::vector<Matrix3x3> all;
    for (std::size_t k = 0; k < count; ++k) {
        // Each matrix gets a cloud of its own, with consecutive seeds, so the directions differ
        // from one to the next.
        const Common::LegacyArray<Point3d> cloud = Molecule(20, seed + static_cast<unsigned>(k));
        Point3d c;
        for (const Point3d& p : cloud)
            c += p;
        c = c / static_cast<double>(cloud.size());
        Matrix3x3 m;
        for (const Point3d& p : cloud) {
            // The centroid is taken off first; otherwise the shift of the cloud, often larger than
            // its spread, would dominate the products.
            const Point3d d = p - c;
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    m(i, j) += d[i] * d[j];
        }
        all.push_back(m);
    }
    return all;
}

void Svd(benchmark::State& state, const std::vector<Matrix3x3>& matrices)
{
    Matrix3x3 a, u, v;
    double sink = 0.0;
    Timed(state, matrices.size(), [&] {
        for (const Matrix3x3& m : matrices) {
            // SVD overwrites its first argument, so each matrix is copied first and the inputs
            // stay the same in every iteration. The copy is part of the measured time.
            a = m;
            Geometry::MatrixTestAccess::SVD(a, u, v);
            // One element of each of the three results is used, so that none of them can be
            // optimised away.
            sink += a.Get(0, 0) + u.Get(0, 0) + v.Get(0, 0);
        }
        benchmark::DoNotOptimize(sink);
    });
}

// Invert on a copy of each matrix (Matrix3x3 or Matrix4x4).
template <class M>
void Inverse(benchmark::State& state, const std::vector<M>& matrices)
{
    double sink = 0.0;
    Timed(state, matrices.size(), [&] {
        for (const M& m : matrices) {
            // Invert works in place, so a fresh copy is needed for each call and its cost is timed
            // with it. Without it every second iteration would invert an inverse.
            M i(m);
            i.Invert();
            sink += i.Get(0, 0);
        }
        benchmark::DoNotOptimize(sink);
    });
}

void ToQuaternion(benchmark::State& state)
{
    // EigenQuaternion uses the same seed, so both sides convert the same motions. They are made
    // before the timed loop.
    const std::vector<Matrix4x4> matrices = RandomMotions(inputs, 33);
    double sink = 0.0;
    Timed(state, inputs, [&] {
        for (const Matrix4x4& m : matrices) {
            Geometry::Quaternion q(m);
            double x, y, z, w;
            // Reading the parameters back is timed too; it brings the result into sink.
            q.GetParams(x, y, z, w);
            sink += x + w;
        }
        benchmark::DoNotOptimize(sink);
    });
}

// The quaternions come from rotations, so they have unit length and w lies within the range of
// acos, which TranscendentalFloor needs. The fixed seed gives that function, RotationMatrix and
// EigenRotationMatrix the same set.
std::vector<Geometry::Quaternion> UnitQuaternions()
{
    std::vector<Geometry::Quaternion> all;
    for (const Matrix4x4& m : RandomMotions(inputs, 34))
        all.push_back(Geometry::Quaternion(m));
    return all;
}

void RotationMatrix(benchmark::State& state)
{
    std::vector<Geometry::Quaternion> quaternions = UnitQuaternions();
    double sink = 0.0;
    Timed(state, inputs, [&] {
        for (Geometry::Quaternion& q : quaternions)
            sink += q.GetRotationMatrix()(0, 1);
        benchmark::DoNotOptimize(sink);
    });
}

// The number of points in the bulk rows. It is also in their size label, which names the probe for
// the memory bound.
const std::size_t bulk = 1000000;

// One array, made on first use, is the starting point of all four bulk transforms.
const Common::LegacyArray<Point3d>& BulkPoints()
{
    static const Common::LegacyArray<Point3d> points = RandomArray(bulk, 41);
    return points;
}

// The motion and its inverse in turn, so that the points stay where they started.
template <class Matrix, class Apply>
void TransformAll(benchmark::State& state, const Matrix& forward, const Matrix& back, Apply apply)
{
    Common::LegacyArray<Point3d> points = BulkPoints();
    bool even = true;
    // One iteration counts as one call, so the table gives the time for the whole array and not
    // per point.
    Timed(state, 1, [&] {
        // The switch is made once per pass, outside the inner loop, so it adds nothing measurable
        // to a million transforms.
        const Matrix& m = even ? forward : back;
        even = !even;
        Point3d* const p = points.data();
        const std::size_t n = points.size();
        for (std::size_t i = 0; i < n; ++i)
            apply(m, p[i]);
        // The array is only written, never read afterwards, so the compiler has to be told that
        // its contents matter.
        benchmark::DoNotOptimize(points.data());
        benchmark::ClobberMemory();
    });
    // Each point is read and written once, hence the factor 2. With a Point3d of 24 bytes this is
    // 48000000 bytes per pass, which BoundRatio divides by the measured bandwidth.
    state.counters["bytes"] = 2.0 * sizeof(Point3d) * bulk;
}

// One fixed motion for the library and the written-out version: a turn of 37 degrees about (1, 2,
// 3) and a shift in the last row.
Matrix4x4 Motion()
{
    Matrix4x4 m(Point3d(1.0, 2.0, 3.0), 37.0);
    m(3, 0) = 1.5;
    m(3, 1) = -2.5;
    m(3, 2) = 0.5;
    return m;
}

// The inverse is made from a copy before timing starts, as both directions are needed side by
// side. The call sits in a lambda of its own type, so the compiler can inline it into the loop.
void Transform4(benchmark::State& state)
{
    const Matrix4x4 m = Motion();
    Matrix4x4 inverse(m);
    inverse.Invert();
    TransformAll(state, m, inverse, [](const Matrix4x4& t, Point3d& p) { t.Transform(p); });
}

// The same projective product written out.
void PlainTransform4(benchmark::State& state)
{
    const Matrix4x4 m = Motion();
    Matrix4x4 inverse(m);
    inverse.Invert();
    TransformAll(state, m, inverse, [](const Matrix4x4& t, Point3d& p) {
        // The matrix converts to a pointer to its 16 elements, stored row by row. The point is a
        // row vector, so each result takes a column: x uses elements 0, 4, 8 and 12.
        const double* e = t;
        const double w = p.x * e[3] + p.y * e[7] + p.z * e[11] + e[15];
        // A point whose w vanishes cannot be divided and is set to a marker value instead. With
        // the motion used here the last column is 0, 0, 0, 1, so w stays near 1 and the branch
        // costs only its test.
        if (std::fabs(w) <= 2.220446049250313e-16) {
            p = Point3d::maximum;
            return;
        }
        // All three results are computed before any is stored, because each needs the old x, y and
        // z.
        const double x = (p.x * e[0] + p.y * e[4] + p.z * e[8] + e[12]) / w;
        const double y = (p.x * e[1] + p.y * e[5] + p.z * e[9] + e[13]) / w;
        const double z = (p.x * e[2] + p.y * e[6] + p.z * e[10] + e[14]) / w;
        p.x = x;
        p.y = y;
        p.z = z;
    });
}

// The 3x3 case turns the points about the origin without a shift, by the same axis and angle as
// Motion.
void Transform3(benchmark::State& state)
{
    const Matrix3x3 m(Point3d(1.0, 2.0, 3.0), 37.0);
    Matrix3x3 inverse(m);
    inverse.Invert();
    TransformAll(state, m, inverse, [](const Matrix3x3& t, Point3d& p) { t.Transform(p); });
}

void PlainTransform3(benchmark::State& state)
{
    const Matrix3x3 m(Point3d(1.0, 2.0, 3.0), 37.0);
    Matrix3x3 inverse(m);
    inverse.Invert();
    TransformAll(state, m, inverse, [](const Matrix3x3& t, Point3d& p) {
        const double* e = t;
        // Again the point is a row vector, and each coordinate takes a column of the nine
        // elements. With rows (0, 1, 0), (-1, 0, 0), (0, 0, 1) the point (1, 0, 0) becomes (0, 1,
        // 0).
        const double x = p.x * e[0] + p.y * e[3] + p.z * e[6];
        const double y = p.x * e[1] + p.y * e[4] + p.z * e[7];
        const double z = p.x * e[2] + p.y * e[5] + p.z * e[8];
        p.x = x;
        p.y = y;
        p.z = z;
    });
}

// Clouds for the point-set fits; as many as make 1024 calls for the small size.
const std::vector<Common::LegacyArray<Point3d>>& FitClouds(std::size_t n)
{
    // The store is chosen by the limit of 100000, not by n itself: all smaller sizes share one
    // list, filled by the first such call. This works because the rows here ask for 100 and 100000
    // only; another small size would need a store of its own.
    static std::vector<Common::LegacyArray<Point3d>> small, large;
    std::vector<Common::LegacyArray<Point3d>>& clouds = n >= 100000 ? large : small;
    // The clouds are generated only on the first call for a store, and all fits and their peers
    // then use the same ones.
    if (clouds.empty())
        for (std::size_t k = 0, count = n >= 100000 ? 1 : inputs; k < count; ++k)
            clouds.push_back(Molecule(n, static_cast<unsigned>(7000 + k)));
    return clouds;
}

void Pca(benchmark::State& state, std::size_t n)
{
    const std::vector<Common::LegacyArray<Point3d>>& clouds = FitClouds(n);
    Point3d c, a1, a2, a3;
    // PCA returns six scalars besides the centre and the three axes; one of them and one axis
    // component keep the result in use.
    double e[6];
    double sink = 0.0;
    Timed(state, clouds.size(), [&] {
        for (const Common::LegacyArray<Point3d>& cloud : clouds) {
            Matrix3x3::PCA(cloud, c, a1, a2, a3, e[0], e[1], e[2], e[3], e[4], e[5]);
            sink += a1.x + e[0];
        }
        benchmark::DoNotOptimize(sink);
    });
}

void Planar(benchmark::State& state, std::size_t n)
{
    const std::vector<Common::LegacyArray<Point3d>>& clouds = FitClouds(n);
    // The answers are counted as an integer, so the boolean result of each call is used.
    int sink = 0;
    Timed(state, clouds.size(), [&] {
        for (const Common::LegacyArray<Point3d>& cloud : clouds)
            sink += Geometry::IsPlanar(cloud, 0.5) ? 1 : 0;
        benchmark::DoNotOptimize(sink);
    });
}

void Line(benchmark::State& state, std::size_t n)
{
    const std::vector<Common::LegacyArray<Point3d>>& clouds = FitClouds(n);
    // The fit returns two points through these references; they are reused for all clouds, so
    // nothing is constructed per call.
    Point3d first, second;
    double sink = 0.0;
    Timed(state, clouds.size(), [&] {
        for (const Common::LegacyArray<Point3d>& cloud : clouds) {
            Matrix3x3::BestFittingLine(cloud, first, second);
            sink += first.x;
        }
        benchmark::DoNotOptimize(sink);
    });
}

void Plane(benchmark::State& state, std::size_t n)
{
    const std::vector<Common::LegacyArray<Point3d>>& clouds = FitClouds(n);
    // The fit writes four points into this array, which lives outside the timed loop.
    Point3d corners[4];
    double sink = 0.0;
    Timed(state, clouds.size(), [&] {
        for (const Common::LegacyArray<Point3d>& cloud : clouds) {
            Matrix3x3::BestFittingPlane(cloud, corners);
            sink += corners[0].x;
        }
        benchmark::DoNotOptimize(sink);
    });
}

// The transcendental calls GetRotationMatrix cannot avoid, alone on the same quaternions: the
// floor under its ratio to a conversion that needs none of them.
void TranscendentalFloor(benchmark::State& state)
{
    // The w components are taken out beforehand, so the timed loop contains nothing but the three
    // calls and an addition or two.
    std::vector<double> w;
    for (Geometry::Quaternion& q : UnitQuaternions()) {
        double x, y, z, qw;
        q.GetParams(x, y, z, qw);
        w.push_back(qw);
    }
    double sink = 0.0;
    Timed(state, w.size(), [&] {
        for (const double c : w) {
            // w is the cosine of half the turning angle: w = 0.5 gives acos = 60 degrees and an
            // angle of 120, whose sine and cosine a rotation matrix about an axis is built from.
            const double angle = 2.0 * std::acos(c);
            sink += std::sin(angle) + std::cos(angle);
        }
        benchmark::DoNotOptimize(sink);
    });
}

#ifdef GEOMETRY_BENCH_EIGEN

// Copying by row and column index keeps the meaning of each element although Eigen stores matrices
// by columns unless told otherwise.
Eigen::Matrix3d ToEigen(const Matrix3x3& m)
{
    Eigen::Matrix3d e;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            e(i, j) = m.Get(i, j);
    return e;
}

Eigen::Matrix4d ToEigen(const Matrix4x4& m)
{
    Eigen::Matrix4d e;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            e(i, j) = m(i, j);
    return e;
}

void EigenSvd(benchmark::State& state, const std::vector<Matrix3x3>& matrices)
{
    // The conversion is done before timing, so Eigen starts from its own type just as the library
    // does from its own.
    std::vector<Eigen::Matrix3d> all;
    for (const Matrix3x3& m : matrices)
        all.push_back(ToEigen(m));
    Eigen::JacobiSVD<Eigen::Matrix3d> svd;
    double sink = 0.0;
    Timed(state, all.size(), [&] {
        for (const Eigen::Matrix3d& m : all) {
            // Full U and V are requested because the library's routine returns both; without the
            // flags Eigen would compute the singular values only.
            svd.compute(m, Eigen::ComputeFullU | Eigen::ComputeFullV);
            sink += svd.singularValues()(0) + svd.matrixU()(0, 0) + svd.matrixV()(0, 0);
        }
        benchmark::DoNotOptimize(sink);
    });
}

// M is the library's matrix type and E the Eigen type of the same size; overload resolution picks
// the ToEigen that fits.
template <class M, class E>
void EigenInverse(benchmark::State& state, const std::vector<M>& matrices)
{
    std::vector<E> all;
    for (const M& m : matrices)
        all.push_back(ToEigen(m));
    double sink = 0.0;
    Timed(state, all.size(), [&] {
        for (const E& m : all) {
            // inverse() returns an expression, and assigning it to a matrix makes Eigen compute
            // all elements. With auto the read of i(0, 0) would decide what is evaluated.
            const E i = m.inverse();
            sink += i(0, 0);
        }
        benchmark::DoNotOptimize(sink);
    });
}

void EigenQuaternion(benchmark::State& state)
{
    std::vector<Eigen::Matrix3d> all;
    // Only the upper left 3x3 block holds the rotation; the last row with the shift is cut off
    // during preparation.
    for (const Matrix4x4& m : RandomMotions(inputs, 33))
        all.push_back(ToEigen(m).topLeftCorner<3, 3>());
    double sink = 0.0;
    Timed(state, all.size(), [&] {
        for (const Eigen::Matrix3d& m : all) {
            const Eigen::Quaterniond q(m);
            sink += q.x() + q.w();
        }
        benchmark::DoNotOptimize(sink);
    });
}

void EigenRotationMatrix(benchmark::State& state)
{
    std::vector<Eigen::Quaterniond> all;
    for (Geometry::Quaternion& q : UnitQuaternions()) {
        double x, y, z, w;
        q.GetParams(x, y, z, w);
        // Eigen's constructor takes w first, whereas GetParams returns it last.
        all.push_back(Eigen::Quaterniond(w, x, y, z));
    }
    double sink = 0.0;
    Timed(state, all.size(), [&] {
        for (const Eigen::Quaterniond& q : all)
            sink += q.toRotationMatrix()(0, 1);
        benchmark::DoNotOptimize(sink);
    });
}

// Two plain passes (centroid, covariance) and the symmetric eigen-solver.
void EigenPca(benchmark::State& state, std::size_t n)
{
    const std::vector<Common::LegacyArray<Point3d>>& clouds = FitClouds(n);
    Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver;
    double sink = 0.0;
    Timed(state, clouds.size(), [&] {
        for (const Common::LegacyArray<Point3d>& cloud : clouds) {
            const Point3d* p = cloud.data();
            const std::size_t count = cloud.size();
            Point3d c;
            for (std::size_t i = 0; i < count; ++i)
                c += p[i];
            c = c / static_cast<double>(count);
            // The six distinct sums are left undivided by the number of points. That scales the
            // eigenvalues but not the eigenvectors, and the work is the same.
            double xx = 0.0, xy = 0.0, xz = 0.0, yy = 0.0, yz = 0.0, zz = 0.0;
            for (std::size_t i = 0; i < count; ++i) {
                const double dx = p[i].x - c.x, dy = p[i].y - c.y, dz = p[i].z - c.z;
                xx += dx * dx;
                xy += dx * dy;
                xz += dx * dz;
                yy += dy * dy;
                yz += dy * dz;
                zz += dz * dz;
            }
            Eigen::Matrix3d m;
            m << xx, xy, xz, xy, yy, yz, xz, yz, zz;
            solver.compute(m);
            // Eigenvalues come in increasing order, so index 2 is the largest and column 2 the
            // direction of greatest spread.
            sink += solver.eigenvectors()(0, 2) + solver.eigenvalues()(2);
        }
        benchmark::DoNotOptimize(sink);
    });
}

#endif

[[maybe_unused]] const bool registered = [] {
    // These two sets are static because the bodies below use them without a capture and run after
    // this initialiser has returned. They are therefore made at program start, even if a filter
    // leaves the SVD rows out.
    static const std::vector<Matrix3x3> random = RandomMatrices(inputs, 35);
    static const std::vector<Matrix3x3> covariance = CovarianceMatrices(inputs, 36);
    const RowKey svdRandom{"3x3 SVD (full U, V)", "random"};
    const RowKey svdCovariance{"3x3 SVD (full U, V)", "covariance"};
    // The limit of 0.3 asks for at most 30% of Eigen's time, and the third value adds the demand
    // for no allocation.
    Ours(svdRandom, Goal{GoalKind::Peer, 0.3, true}, [](benchmark::State& s) { Svd(s, random); });
    Ours(svdCovariance, Goal{GoalKind::Peer, 0.3, true}, [](benchmark::State& s) { Svd(s, covariance); });
    const RowKey invert3{"Matrix3x3::Invert", "3x3"};
    const RowKey invert4{"Matrix4x4::Invert", "4x4"};
    // The matrices are made inside the body but before Timed, so they cost no measured time. The
    // peer rows further down repeat the seeds 31 and 32 and so invert the same matrices.
    Ours(invert3, Goal{GoalKind::Peer, 2.0}, [](benchmark::State& s) { Inverse(s, RandomMatrices(inputs, 31)); });
    Ours(invert4, Goal{GoalKind::Peer, 2.0}, [](benchmark::State& s) { Inverse(s, RandomMotions(inputs, 32)); });
    const RowKey quaternion{"Quaternion(Matrix4x4)", "-"};
    const RowKey rotation{"Quaternion::GetRotationMatrix", "-"};
    Ours(quaternion, Goal{GoalKind::Peer, 1.0}, ToQuaternion);
    Ours(rotation, Goal{GoalKind::Peer, 4.0}, RotationMatrix);
    // This row has no goal and no peer; it gives a time to read the rotation row above against.
    Ours(RowKey{"acos + sin + cos alone (floor of the above)", "-"}, Goal{GoalKind::None, 0.0}, TranscendentalFloor);
    const RowKey transform4{"Matrix4x4::Transform over a LegacyArray", BulkSize(bulk)};
    const RowKey transform3{"Matrix3x3::Transform over a LegacyArray", BulkSize(bulk)};
    // The last argument names the probe size whose bandwidth gives the bound column. It must equal
    // the label the probes were registered with, or the column shows "-". The goal itself is still
    // the ratio to the plain loop.
    Ours(transform4, Goal{GoalKind::Peer, 1.1}, Transform4, BulkSize(bulk));
    // The peers of the transforms are plain loops, so these two rows have a ratio even in a build
    // without Eigen.
    Peer(transform4, PlainTransform4);
    Ours(transform3, Goal{GoalKind::Peer, 1.1}, Transform3, BulkSize(bulk));
    Peer(transform3, PlainTransform3);
    for (std::size_t n : {std::size_t(100), std::size_t(100000)}) {
        const std::string size = "n=" + std::to_string(n);
        const RowKey pca{"Matrix3x3::PCA", size};
        Ours(pca, Goal{GoalKind::Peer, 1.0, true}, [n](benchmark::State& s) { Pca(s, n); });
#ifdef GEOMETRY_BENCH_EIGEN
        Peer(pca, [n](benchmark::State& s) { EigenPca(s, n); });
#endif
    }
    // With no first goal the verdict of this row and the next two rests on the allocation count
    // alone.
    Ours(RowKey{"IsPlanar", "n=100"}, Goal{GoalKind::None, 0.0, true}, [](benchmark::State& s) { Planar(s, 100); });
    Ours(RowKey{"Matrix3x3::BestFittingLine", "n=100"}, Goal{GoalKind::None, 0.0, true},
         [](benchmark::State& s) { Line(s, 100); });
    Ours(RowKey{"Matrix3x3::BestFittingPlane", "n=100"}, Goal{GoalKind::None, 0.0, true},
         [](benchmark::State& s) { Plane(s, 100); });
#ifdef GEOMETRY_BENCH_EIGEN
    // Peers may be registered after the library's side and in any order, since the table joins the
    // two by name.
    Peer(svdRandom, [](benchmark::State& s) { EigenSvd(s, random); });
    Peer(svdCovariance, [](benchmark::State& s) { EigenSvd(s, covariance); });
    Peer(invert3, [](benchmark::State& s) { EigenInverse<Matrix3x3, Eigen::Matrix3d>(s, RandomMatrices(inputs, 31)); });
    Peer(invert4, [](benchmark::State& s) { EigenInverse<Matrix4x4, Eigen::Matrix4d>(s, RandomMotions(inputs, 32)); });
    Peer(quaternion, EigenQuaternion);
    Peer(rotation, EigenRotationMatrix);
#endif
    return true;
}();

} // namespace
} // namespace GeometryBench
