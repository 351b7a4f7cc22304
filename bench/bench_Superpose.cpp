// bench_Superpose.cpp: the exact superposition against Eigen's umeyama and RMSBestFit, whole
// trajectories against umeyama per frame and against the memory bound, float frames against
// double ones, the pairwise matrix against MinimalRMSD called pair by pair, MinimalRMSD against
// RMSD without a fit; on synthetic molecules and on compact protein-like sets.
#include "BenchSupport.h"

#include <algorithm>
#include <cmath>
#include <random>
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

// A compact set shaped like a protein: atoms at random in a ball at the density of a protein's
// atoms (0.1 a cubic angstrom), and frames that are copies of it turned and shifted at random,
// jittered to RMSDs from 0.5 to 3 (cycling), as the frames of a simulation against a reference.
Trajectory MakeProteinLike(std::size_t atoms, std::size_t frames, unsigned seed)
{
    std::mt19937_64 engine(seed);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::normal_distribution<double> gauss(0.0, 1.0);
    const double radius = std::cbrt(3.0 * static_cast<double>(atoms) / (4.0 * 3.141592653589793 * 0.1));
    Trajectory t{seed, atoms, frames, {}, std::vector<Point3d>(atoms * frames), {}};
    while (t.reference.size() < atoms) {
        const Point3d p(unit(engine), unit(engine), unit(engine));
        if (p.Dot(p) <= 1.0)
            t.reference.push_back(p * radius + Point3d(25.0, -40.0, 12.0));
    }
    const std::vector<Point3d> axes = RandomPoints(frames, seed + 1, 1.0);
    std::vector<Point3d> jitter(atoms);
    for (std::size_t f = 0; f < frames; ++f) {
        const double rmsd = 0.5 + 0.25 * static_cast<double>(f % 11);
        for (Point3d& j : jitter)
            j = Point3d(gauss(engine), gauss(engine), gauss(engine)) * (rmsd / std::sqrt(3.0));
        MoveCopy(t.reference.data(), atoms, axes[f], f, jitter.data(), t.points.data() + f * atoms);
    }
    return t;
}

const Trajectory& ProteinLike(std::size_t atoms, std::size_t frames)
{
    return MadeOnce(std::make_pair(atoms, frames), [&] { return MakeProteinLike(atoms, frames, 97); });
}

// The frames of a trajectory as float32 xyz triples, made once.
const std::vector<float>& Floats(const Trajectory& t)
{
    return MadeOnce(&t, [&t] {
        std::vector<float> xyz;
        xyz.reserve(3 * t.points.size());
        for (const Point3d& p : t.points)
            for (const double c : {p.x, p.y, p.z})
                xyz.push_back(static_cast<float>(c));
        return xyz;
    });
}

// Every frame of t fitted onto its reference, from the frames as doubles or as floats.
void Frames(benchmark::State& state, const Trajectory& t, bool single)
{
    const std::vector<float>* const xyz = single ? &Floats(t) : nullptr;
    std::vector<double> rmsd(t.frames);
    std::vector<Geometry::Matrix4x4> transforms(t.frames);
    Timed(state, t.frames, [&] {
        if (single)
            Geometry::SuperposeFrames(xyz->data(), t.frames, t.atoms, 3 * t.atoms, t.reference.data(), nullptr,
                                      rmsd.data(), transforms.data());
        else
            Geometry::SuperposeFrames(t.points.data(), t.frames, t.atoms, t.reference.data(), nullptr, rmsd.data(),
                                      transforms.data());
        benchmark::ClobberMemory();
    }, 1);
    // The bound: a copy of each frame's bytes (read and written) at the measured bandwidth.
    state.counters["bytes"] = 2.0 * static_cast<double>(t.atoms * (single ? 3 * sizeof(float) : sizeof(Point3d)));
}

void Frames(benchmark::State& state, std::size_t atoms, std::size_t frames)
{
    Frames(state, Stored(atoms, frames, 91), false);
}

// The square pairwise matrix of `frames` frames, per matrix entry, from doubles or floats.
void Pairwise(benchmark::State& state, const Trajectory& t, bool single)
{
    const std::vector<float>* const xyz = single ? &Floats(t) : nullptr;
    const std::size_t frames = t.frames, atoms = t.atoms;
    std::vector<double> out(frames * frames);
    Timed(state, frames * frames, [&] {
        if (single)
            Geometry::PairwiseRMSD(xyz->data(), frames, atoms, 3 * atoms, nullptr, 0, frames, xyz->data(), frames,
                                   3 * atoms, out.data());
        else
            Geometry::PairwiseRMSD(t.points.data(), frames, atoms, nullptr, 0, frames, t.points.data(), frames,
                                   out.data());
        benchmark::ClobberMemory();
    }, 1);
    // Each entry of the upper triangle reads two frames: a copy of those bytes, half an entry each.
    state.counters["bytes"] = 2.0 * static_cast<double>(atoms * (single ? 3 * sizeof(float) : sizeof(Point3d)));
}

void Pairwise(benchmark::State& state, std::size_t atoms, std::size_t frames)
{
    Pairwise(state, Stored(atoms, frames, 93), false);
}

// MinimalRMSD of every frame of t against its reference, or RMSD without a fit.
void Minimal(benchmark::State& state, const Trajectory& t, bool fit)
{
    double sum = 0.0;
    Timed(state, t.frames, [&] {
        for (std::size_t f = 0; f < t.frames; ++f) {
            const Point3d* const frame = &t.points[f * t.atoms];
            sum += fit ? Geometry::MinimalRMSD(frame, t.reference.data(), nullptr, t.atoms)
                       : Geometry::RMSD(frame, t.reference.data(), nullptr, t.atoms);
        }
        benchmark::DoNotOptimize(sum);
    });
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

    // Float frames beside double frames: per frame at most 0.55 of the double call, and the bulk
    // frame within 1.3 x a copy of its 12-byte atoms.
    const RowKey single{"SuperposeFrames float / double", "2000 x 1000"};
    Ours(single, Goal{GoalKind::Peer, 0.55, true}, [](benchmark::State& s) { Frames(s, Stored(1000, 2000, 91), true); },
         FloatBulkSize(2000000));
    Peer(single, [](benchmark::State& s) { Frames(s, Stored(1000, 2000, 91), false); });
    const RowKey doubleBound{"SuperposeFrames double (bound: frame copy)", "2000 x 1000"};
    Ours(doubleBound, Goal{GoalKind::None, 0.0, true}, [](benchmark::State& s) { Frames(s, Stored(1000, 2000, 91), false); },
         BulkSize(2000000));
    const RowKey bigSingle{"SuperposeFrames float (bound: frame copy)", FloatBulkSize(bulk)};
    Ours(bigSingle, Goal{GoalKind::Bound, 1.3, true}, [bulk](benchmark::State& s) { Frames(s, Stored(bulk, 8, 91), true); },
         FloatBulkSize(bulk));
    const RowKey pairSingle{"PairwiseRMSD float / double per pair", "500^2 x 300"};
    Ours(pairSingle, Goal{GoalKind::Peer, 1.0, true}, [](benchmark::State& s) { Pairwise(s, Stored(300, 500, 93), true); },
         FloatBulkSize(1000000));
    Peer(pairSingle, [](benchmark::State& s) { Pairwise(s, Stored(300, 500, 93), false); });

    // Protein-like frames: compact balls of 5,000 and 20,000 atoms at RMSDs of 0.5 to 3, the same
    // goals as the synthetic rows.
    for (const std::size_t atoms : {std::size_t(5000), std::size_t(20000)}) {
        const std::size_t frames = atoms == 5000 ? 600 : 150;
        const std::string size = std::to_string(frames) + " x " + std::to_string(atoms) + " ball";
        const RowKey minimal{"MinimalRMSD / RMSD without fit", size};
        Ours(minimal, Goal{GoalKind::Peer, 1.0, true},
             [atoms, frames](benchmark::State& s) { Minimal(s, ProteinLike(atoms, frames), true); });
        Peer(minimal, [atoms, frames](benchmark::State& s) { Minimal(s, ProteinLike(atoms, frames), false); });
        const RowKey ball{"SuperposeFrames float / double", size};
        Ours(ball, Goal{GoalKind::Peer, 0.55, true},
             [atoms, frames](benchmark::State& s) { Frames(s, ProteinLike(atoms, frames), true); },
             FloatBulkSize(3000000));
        Peer(ball, [atoms, frames](benchmark::State& s) { Frames(s, ProteinLike(atoms, frames), false); });
    }
    // The synthetic molecule at the sizes where a pass over the points leaves the caches.
    for (const std::size_t atoms : {std::size_t(1000), std::size_t(10000), std::size_t(1000000)}) {
        const std::size_t frames = atoms == 1000 ? 64 : (atoms == 10000 ? 16 : 2);
        const RowKey minimal{"MinimalRMSD / RMSD without fit", BulkSize(atoms)};
        Ours(minimal, Goal{GoalKind::Peer, 1.0, true},
             [atoms, frames](benchmark::State& s) { Minimal(s, Stored(atoms, frames, 95), true); });
        Peer(minimal, [atoms, frames](benchmark::State& s) { Minimal(s, Stored(atoms, frames, 95), false); });
    }
    return true;
}();

} // namespace
} // namespace GeometryBench
