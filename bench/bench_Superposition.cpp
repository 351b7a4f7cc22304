// bench_Superposition.cpp: RMSBestFit with the motion applied to all points, against Eigen's umeyama
// plus its transform, against the memory bound in bulk, and over all cores.
#include "BenchSupport.h"

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include <Common/Geometry/Fitting.h>

#ifdef GEOMETRY_BENCH_EIGEN
#include <Eigen/Dense>
#include <Eigen/Geometry>
#endif

namespace GeometryBench {
namespace {

using Geometry::Point3d;

using Array = Common::LegacyArray<Point3d>;

// A moving set, the reference (the set turned, shifted and jittered by 0.1) and the points the
// motion is applied to (a copy of the moving set).
struct Pair {
    Array moving;
    Array reference;
    Array points;
};

std::vector<Pair> MakePairs(std::size_t n, std::size_t count, unsigned seed)
{
    std::vector<Pair> pairs;
    const std::vector<Point3d> axes = RandomPoints(count, seed, 1.0);
    for (std::size_t k = 0; k < count; ++k) {
        Pair pair;
        pair.moving = Molecule(n, seed + 1 + static_cast<unsigned>(k));
        const std::vector<Point3d> jitter = RandomPoints(n, seed + 100000 + static_cast<unsigned>(k), 0.1);
        pair.reference = Array(n);
        MoveCopy(pair.moving.data(), n, axes[k], k, jitter.data(), pair.reference.data());
        pair.points = pair.moving;
        pairs.push_back(std::move(pair));
    }
    return pairs;
}

std::size_t PoolSize(std::size_t n) { return n <= 100 ? 1024 : (n <= 1000 ? 64 : 1); }

std::vector<Pair>& Pairs(std::size_t n)
{
    return MadeOnce(n, [n] { return MakePairs(n, PoolSize(n), 50 + static_cast<unsigned>(n % 1000)); });
}

// Fits moving onto reference and reference onto moving in turn, so that the points go back and
// forth instead of drifting, and every call does the full work of a fresh fit.
void Superpose(benchmark::State& state, std::size_t n)
{
    std::vector<Pair>& pairs = Pairs(n);
    bool forward = true;
    Timed(state, pairs.size(), [&] {
        for (Pair& pair : pairs) {
            if (forward)
                Geometry::RMSBestFit(pair.moving, pair.reference, pair.points);
            else
                Geometry::RMSBestFit(pair.reference, pair.moving, pair.points);
        }
        forward = !forward;
        benchmark::ClobberMemory();
    });
    if (n >= 1000000)
        state.counters["bytes"] = 144.0 * static_cast<double>(n);
}

// Independent superpositions of 100-point pairs split over `threads` threads; the time per call.
// Each thread fits its own block of 64 pairs (about 460 kB with its copies of the points, within
// a core's cache), so the figure is the scaling of the fits, not of the shared memory bus.
void Scaling(benchmark::State& state, unsigned threads)
{
    const std::size_t calls = 20000;
    const std::size_t block = 64;
    const std::vector<Pair>& pool = Pairs(100);
    const std::size_t blocks = pool.size() / block;
    std::vector<std::vector<Array>> own(threads);
    for (unsigned t = 0; t < threads; ++t)
        for (std::size_t i = 0; i < block; ++i)
            own[t].push_back(pool[(t % blocks) * block + i].points);
    Timed(state, calls, [&] {
        std::vector<std::thread> workers;
        for (unsigned t = 0; t < threads; ++t)
            workers.emplace_back([&, t] {
                const Pair* const pairs = &pool[(t % blocks) * block];
                std::vector<Array>& points = own[t];
                const std::size_t share = calls / threads + (t < calls % threads ? 1 : 0);
                for (std::size_t k = 0; k < share; ++k) {
                    const std::size_t i = k % block;
                    if ((k / block) % 2 == 0)
                        Geometry::RMSBestFit(pairs[i].moving, pairs[i].reference, points[i]);
                    else
                        Geometry::RMSBestFit(pairs[i].reference, pairs[i].moving, points[i]);
                }
            });
        for (std::thread& w : workers)
            w.join();
    });
}

#ifdef GEOMETRY_BENCH_EIGEN

Eigen::Map<const Eigen::Matrix3Xd> View(const Array& a)
{
    return Eigen::Map<const Eigen::Matrix3Xd>(static_cast<const double*>(a.data()[0]), 3,
                                              static_cast<Eigen::Index>(a.size()));
}

// umeyama without scaling, then its transform applied to every point column by column.
void Umeyama(benchmark::State& state, std::size_t n)
{
    std::vector<Pair>& pairs = Pairs(n);
    bool forward = true;
    Timed(state, pairs.size(), [&] {
        for (Pair& pair : pairs) {
            const Eigen::Matrix4d t = forward ? Eigen::umeyama(View(pair.moving), View(pair.reference), false)
                                              : Eigen::umeyama(View(pair.reference), View(pair.moving), false);
            const Eigen::Matrix3d r = t.topLeftCorner<3, 3>();
            const Eigen::Vector3d s = t.topRightCorner<3, 1>();
            Eigen::Map<Eigen::Matrix3Xd> p(static_cast<double*>(pair.points.data()[0]), 3,
                                           static_cast<Eigen::Index>(pair.points.size()));
            for (Eigen::Index i = 0; i < p.cols(); ++i)
                p.col(i) = r * p.col(i) + s;
        }
        forward = !forward;
        benchmark::ClobberMemory();
    });
}

#endif

[[maybe_unused]] const bool registered = [] {
    const double goals[] = {0.2, 0.25, 0.3};
    const std::size_t sizes[] = {10, 100, 1000};
    for (int k = 0; k < 3; ++k) {
        const std::size_t n = sizes[k];
        const RowKey row{"RMSBestFit + apply", "n=" + std::to_string(n)};
        Ours(row, Goal{GoalKind::Peer, goals[k], true}, [n](benchmark::State& s) { Superpose(s, n); });
#ifdef GEOMETRY_BENCH_EIGEN
        Peer(row, [n](benchmark::State& s) { Umeyama(s, n); });
#endif
    }
    const std::size_t bulk = 1000000;
    const RowKey row{"RMSBestFit + apply (144 bytes a point)", BulkSize(bulk)};
    Ours(row, Goal{GoalKind::Bound, 1.3, true}, [](benchmark::State& s) { Superpose(s, 1000000); }, BulkSize(bulk));
#ifdef GEOMETRY_BENCH_EIGEN
    Peer(row, [](benchmark::State& s) { Umeyama(s, 1000000); });
#endif
    const unsigned cores = UsableCores();
    const RowKey scaling{"RMSBestFit n=100 on all cores / on one", std::to_string(cores) + " threads"};
    Ours(scaling, Goal{GoalKind::Speedup, 0.8}, [cores](benchmark::State& s) { Scaling(s, cores); });
    Peer(scaling, [](benchmark::State& s) { Scaling(s, 1); });
    return true;
}();

} // namespace
} // namespace GeometryBench
