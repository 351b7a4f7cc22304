// BenchSupport.h: registration of paired benchmarks (ours, peer, memory bound), inputs, the allocation count.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <Common/Geometry/Point3d.h>
#include <Common/LegacyArray.h>

namespace GeometryBench {

// Calls of operator new made by the calling thread since it started.
std::size_t Allocations();

// The CPUs this process may run on (its affinity mask), at least 1: the thread count of the
// scaling rows and the core count their goals are scaled by.
unsigned UsableCores();

// What a row of the table is judged by.
enum class GoalKind {
    Peer,    // ours / peer <= limit
    Bound,   // ours / (bytes / measured bandwidth) <= limit
    Speedup, // speedup over one thread >= limit * cores
    None
};

struct Goal {
    GoalKind kind;
    double limit;
    // The row must also make no heap allocation.
    bool noAllocations = false;
};

// One row of the table: operation and size, the goal, and for bulk rows the probe size whose
// bandwidth gives the bound.
struct RowKey {
    std::string operation;
    std::string size;
};

using Body = std::function<void(benchmark::State&)>;

// The library's side of a row. The body sets the counters "calls" (calls per iteration, for the
// time per call), and for bulk rows "bytes" (bytes one call must read and write). The allocations
// made inside the timed loop are counted and reported per call.
void Ours(const RowKey& row, Goal goal, Body body, const std::string& probe = std::string());
// The peer's side of the same row, measured in the same binary and run.
void Peer(const RowKey& row, Body body);
// A memory-bandwidth probe over buffers of the given size; the body sets "bytes" per iteration.
void Probe(const std::string& operation, const std::string& size, Body body);

// Runs body once per iteration over `calls` inputs (the time is reported per input), counting the
// allocations in the timed loop per call of the library, of which an iteration makes `libraryCalls`
// (one call per input unless given).
template <class F>
void Timed(benchmark::State& state, std::size_t calls, F&& body, std::size_t libraryCalls = 0)
{
    const std::size_t before = Allocations();
    for (auto _ : state)
        body();
    const std::size_t after = Allocations();
    state.counters["calls"] = static_cast<double>(calls);
    const std::size_t perIteration = libraryCalls == 0 ? calls : libraryCalls;
    state.counters["allocs"] = static_cast<double>(after - before)
                               / (static_cast<double>(state.iterations()) * static_cast<double>(perIteration));
}

// The size label of bulk rows and of the probe over buffers of that many points.
std::string BulkSize(std::size_t points);
// The same for points of three floats (12 bytes).
inline std::string FloatBulkSize(std::size_t points) { return BulkSize(points) + " float"; }

// Reproducible random points with coordinates in [-range, range].
std::vector<Geometry::Point3d> RandomPoints(std::size_t n, unsigned seed, double range = 10.0);
Common::LegacyArray<Geometry::Point3d> RandomArray(std::size_t n, unsigned seed, double range = 10.0);
// A flattened cloud, spread about 10, 4 and 1 along three random orthogonal directions, shifted
// off the origin: the shape of a molecule, with distinct principal moments.
Common::LegacyArray<Geometry::Point3d> Molecule(std::size_t n, unsigned seed);
// The k-th motion of the generated pairs and trajectories applied to points[0, n) into out: a
// turn about axis by 20 to 320 degrees (k modulo 97 picks the angle), a shift by (3, -1, 2), and
// jitter[i] added to point i.
void MoveCopy(const Geometry::Point3d* points, std::size_t n, const Geometry::Point3d& axis, std::size_t k,
              const Geometry::Point3d* jitter, Geometry::Point3d* out);

// The inputs make() gives for key, made on the first call with that key and kept for the whole
// run. The store belongs to the type of make, so each lambda passed here has its own.
template <class Key, class Make>
auto& MadeOnce(const Key& key, Make make)
{
    using Made = decltype(make());
    static std::vector<std::pair<Key, std::unique_ptr<Made>>> made;
    for (const auto& entry : made)
        if (entry.first == key)
            return *entry.second;
    made.emplace_back(key, std::make_unique<Made>(make()));
    return *made.back().second;
}

} // namespace GeometryBench
