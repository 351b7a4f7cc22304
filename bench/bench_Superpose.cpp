// bench_Superpose.cpp: the exact superposition against Eigen's umeyama and RMSBestFit, whole
// trajectories against umeyama per frame and against the memory bound, the pairwise matrix
// against MinimalRMSD called pair by pair.
#include "BenchSupport.h"

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include <Common/Geometry/Fitting.h>
#include <Common/Geometry/Superposition.h>

#ifdef GEOMETRY_BENCH_EIGEN
#include <Eigen/Dense>
#include <Eigen/Geometry>
#endif

namespace GeometryBench {
namespace {

using Geometry::Point3d;
using Array = Common::LegacyArray<Point3d>;

// A trajectory: `frames` copies of a molecule of `atoms` points, each turned and shifted at
// random and jittered by up to 1 (an RMSD of about 1 after the fit, as between the frames of a
// simulation), then the reference, frame 0 jittered once more.
struct Trajectory {
    unsigned seed;
    std::size_t atoms;
    std::size_t frames;
    std::vector<Point3d> reference;
    std::vector<Point3d> points;
    std::vector<Point3d> work; // the points the motion is applied to
};

Trajectory MakeTrajectory(std::size_t atoms, std::size_t frames, unsigned seed, bool work = true)
{
    Trajectory t{seed, atoms, frames, std::vector<Point3d>(atoms), std::vector<Point3d>(atoms * frames), {}};
    const Array molecule = Molecule(atoms, seed);
    const std::vector<Point3d> axes = RandomPoints(frames + 1, seed + 1, 1.0);
    for (std::size_t f = 0; f <= frames; ++f) {
        const std::vector<Point3d> jitter = RandomPoints(atoms, seed + 2 + static_cast<unsigned>(f), 1.0);
        Point3d* const target = f == frames ? t.reference.data() : t.points.data() + f * atoms;
        MoveCopy(molecule.data(), atoms, axes[f], f, jitter.data(), target);
    }
    if (work)
        t.work = t.points;
    return t;
}

std::size_t PoolFrames(std::size_t n) { return n <= 100 ? 1024 : 64; }

Trajectory& Pool(std::size_t n)
{
    return MadeOnce(n, [n] { return MakeTrajectory(n, PoolFrames(n), 70 + static_cast<unsigned>(n % 1000)); });
}

// Each frame of the pool fitted onto the reference, the motion applied to its working copy.
void SuperposeApply(benchmark::State& state, std::size_t n)
{
    Trajectory& t = Pool(n);
    Timed(state, t.frames, [&] {
        for (std::size_t f = 0; f < t.frames; ++f) {
            const Geometry::Superposition s = Geometry::Superpose(&t.points[f * n], t.reference.data(), nullptr, n);
            Geometry::TransformPoints(s.transform, &t.work[f * n], n);
        }
        benchmark::ClobberMemory();
    });
}

// The same work through RMSBestFit (which applies the motion itself).
void RMSBestFitApply(benchmark::State& state, std::size_t n)
{
    Trajectory& t = Pool(n);
    std::vector<Array> moving, work;
    for (std::size_t f = 0; f < t.frames; ++f) {
        moving.emplace_back(n);
        std::copy(&t.points[f * n], &t.points[f * n] + n, moving.back().data());
        work.push_back(moving.back());
    }
    Array reference(n);
    std::copy(t.reference.begin(), t.reference.end(), reference.data());
    Timed(state, t.frames, [&] {
        for (std::size_t f = 0; f < t.frames; ++f)
            Geometry::RMSBestFit(moving[f], reference, work[f]);
        benchmark::ClobberMemory();
    });
}

// Trajectories made once per shape (and seed) for the whole run.
const Trajectory& Stored(std::size_t atoms, std::size_t frames, unsigned seed)
{
    return MadeOnce(std::make_tuple(atoms, frames, seed),
                    [&] { return MakeTrajectory(atoms, frames, seed, false); });
}

void Frames(benchmark::State& state, std::size_t atoms, std::size_t frames)
{
    const Trajectory* const t = &Stored(atoms, frames, 91);
    std::vector<double> rmsd(frames);
    std::vector<Geometry::Matrix4x4> transforms(frames);
    Timed(state, frames, [&] {
        Geometry::SuperposeFrames(t->points.data(), frames, atoms, t->reference.data(), nullptr, rmsd.data(),
                                  transforms.data());
        benchmark::ClobberMemory();
    }, 1);
    // The bound: a copy of each frame's bytes (read and written) at the measured bandwidth.
    state.counters["bytes"] = 2.0 * static_cast<double>(atoms * sizeof(Point3d));
}

// The square pairwise matrix of `frames` frames, per matrix entry.
void Pairwise(benchmark::State& state, std::size_t atoms, std::size_t frames)
{
    const Trajectory& t = Stored(atoms, frames, 93);
    std::vector<double> out(frames * frames);
    Timed(state, frames * frames, [&] {
        Geometry::PairwiseRMSD(t.points.data(), frames, atoms, nullptr, 0, frames, t.points.data(), frames,
                               out.data());
        benchmark::ClobberMemory();
    }, 1);
}

// MinimalRMSD called alone on the pairs of the first rows of the same matrix.
void PairByPair(benchmark::State& state, std::size_t atoms, std::size_t frames, std::size_t rows)
{
    const Trajectory& t = Stored(atoms, frames, 93);
    double sum = 0.0;
    Timed(state, rows * frames, [&] {
        for (std::size_t i = 0; i < rows; ++i)
            for (std::size_t j = 0; j < frames; ++j)
                sum += Geometry::MinimalRMSD(&t.points[i * atoms], &t.points[j * atoms], nullptr, atoms);
        benchmark::DoNotOptimize(sum);
    });
}

#ifdef GEOMETRY_BENCH_EIGEN

Eigen::Map<const Eigen::Matrix3Xd> View(const Point3d* p, std::size_t n)
{
    return Eigen::Map<const Eigen::Matrix3Xd>(&p->x, 3, static_cast<Eigen::Index>(n));
}

// umeyama without scaling, then its transform applied to every point.
void UmeyamaApply(benchmark::State& state, std::size_t n)
{
    Trajectory& t = Pool(n);
    Timed(state, t.frames, [&] {
        for (std::size_t f = 0; f < t.frames; ++f) {
            const Eigen::Matrix4d m = Eigen::umeyama(View(&t.points[f * n], n), View(t.reference.data(), n), false);
            const Eigen::Matrix3d r = m.topLeftCorner<3, 3>();
            const Eigen::Vector3d s = m.topRightCorner<3, 1>();
            Eigen::Map<Eigen::Matrix3Xd> p(&t.work[f * n].x, 3, static_cast<Eigen::Index>(n));
            for (Eigen::Index i = 0; i < p.cols(); ++i)
                p.col(i) = r * p.col(i) + s;
        }
        benchmark::ClobberMemory();
    });
}

// umeyama alone on every frame of a trajectory (it gives no RMSD; ours gives both).
void UmeyamaFrames(benchmark::State& state, std::size_t atoms, std::size_t frames)
{
    const Trajectory& t = Stored(atoms, frames, 91);
    Eigen::Matrix4d sum = Eigen::Matrix4d::Zero();
    Timed(state, frames, [&] {
        for (std::size_t f = 0; f < frames; ++f)
            sum += Eigen::umeyama(View(&t.points[f * atoms], atoms), View(t.reference.data(), atoms), false);
        benchmark::DoNotOptimize(sum.data());
    });
}

#endif

[[maybe_unused]] const bool registered = [] {
    for (const std::size_t n : {std::size_t(10), std::size_t(100), std::size_t(1000)}) {
        const std::string size = "n=" + std::to_string(n);
        const RowKey eigen{"Superpose + apply / umeyama + apply", size};
        Ours(eigen, Goal{GoalKind::Peer, 0.15, true}, [n](benchmark::State& s) { SuperposeApply(s, n); });
#ifdef GEOMETRY_BENCH_EIGEN
        Peer(eigen, [n](benchmark::State& s) { UmeyamaApply(s, n); });
#endif
        const RowKey plane{"Superpose + apply / RMSBestFit", size};
        Ours(plane, Goal{GoalKind::Peer, 0.5, true}, [n](benchmark::State& s) { SuperposeApply(s, n); });
        Peer(plane, [n](benchmark::State& s) { RMSBestFitApply(s, n); });
    }
    const RowKey frames{"SuperposeFrames per frame / umeyama", "2000 x 1000"};
    Ours(frames, Goal{GoalKind::Peer, 0.15, true}, [](benchmark::State& s) { Frames(s, 1000, 2000); });
#ifdef GEOMETRY_BENCH_EIGEN
    Peer(frames, [](benchmark::State& s) { UmeyamaFrames(s, 1000, 2000); });
#endif
    const std::size_t bulk = 1000000;
    const RowKey big{"SuperposeFrames per frame (bound: frame copy)", BulkSize(bulk)};
    Ours(big, Goal{GoalKind::Bound, 1.5, true}, [bulk](benchmark::State& s) { Frames(s, bulk, 8); }, BulkSize(bulk));
    const RowKey pairs{"PairwiseRMSD per pair / MinimalRMSD", "500^2 x 300"};
    Ours(pairs, Goal{GoalKind::Peer, 0.8, true}, [](benchmark::State& s) { Pairwise(s, 300, 500); });
    Peer(pairs, [](benchmark::State& s) { PairByPair(s, 300, 500, 40); });
    return true;
}();

} // namespace
} // namespace GeometryBench
