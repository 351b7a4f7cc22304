// Main.cpp: the counting operator new, the registry of paired benchmarks and the table of ratios.
#include "BenchSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <Common/Geometry/Matrix3x3.h>

#include <sched.h>
#include <unistd.h>

namespace {

// Each thread counts its own calls, so the counter needs no atomics, and the difference Timed
// takes covers just the thread that runs the loop; allocations of worker threads are left out.
// Frees never lower it, so a block freed within the loop still counts.
thread_local std::size_t allocationCount = 0;

// The request is counted before malloc runs, so a failed one counts too. A size of 0 becomes 1
// because malloc(0) may return null, which would be taken here for exhaustion.
void* CountedAllocation(std::size_t size)
{
    ++allocationCount;
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

// The size is rounded up to the next multiple of the alignment: 10 bytes at alignment 32 give (10
// + 31) / 32 * 32 = 32, and 33 bytes give 64. A size of 0 is first raised to 1, so it also takes
// one full unit.
void* CountedAlignedAllocation(std::size_t size, std::align_val_t alignment)
{
    ++allocationCount;
    const std::size_t a = static_cast<std::size_t>(alignment);
    // aligned_alloc wants a multiple of the alignment.
    if (void* p = std::aligned_alloc(a, (std::max<std::size_t>(size, 1) + a - 1) / a * a))
        return p;
    throw std::bad_alloc();
}

} // namespace

// Every heap allocation of the process passes through these, the library's included: the shared
// library binds to the executable's definitions.
void* operator new(std::size_t size) { return CountedAllocation(size); }
void* operator new[](std::size_t size) { return CountedAllocation(size); }
void* operator new(std::size_t size, std::align_val_t a) { return CountedAlignedAllocation(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return CountedAlignedAllocation(size, a); }
// The nothrow forms repeat the malloc call instead of using CountedAllocation, since they must
// report failure by returning null and may not throw.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    ++allocationCount;
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    ++allocationCount;
    return std::malloc(size == 0 ? 1 : size);
}
// Blocks from malloc and from aligned_alloc are both released by free, so every form of delete can
// do the same and ignore size and alignment. A change of allocator above has to change all of
// these with it.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace GeometryBench {

// This is a running total that is never reset; callers take one reading before and one after the
// work and subtract.
std::size_t Allocations() { return allocationCount; }

// A process pinned to 4 of 16 CPUs gets 4 here, where hardware_concurrency may say 16. That
// function is the fallback if the mask cannot be read, and as it may return 0 when the count is
// unknown, the result is raised to 1.
unsigned UsableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

namespace {

enum class Side { Ours, Peer, Probe };

// What the table remembers of a row between registration and printing. Ours and Probe add one,
// Peer does not; measured times are kept apart in TableReporter and joined to the row by name.
struct RowInfo {
    RowKey key;
    Goal goal{GoalKind::None, 0.0};
    std::string probe;
};

// Rows in the order of registration; benchmark names are "operation|size|side".
std::vector<RowInfo>& Rows()
{
    // The list is a local static because the benchmark files register from their own static
    // initialisers, and the order of those between source files is not fixed. It is built by
    // whichever registration comes first.
    static std::vector<RowInfo> rows;
    return rows;
}

// Registration and table lookup both build names here, so they have to agree to the letter: the
// row Dihedral of size 131072 quads gives "Dihedral|131072 quads|ours".
std::string Name(const std::string& operation, const std::string& size, const char* side)
{
    return operation + "|" + size + "|" + side;
}

// Wall time is used, since CPU time of the main thread would miss work done by other threads. The
// lambda holds its own copy of body, because the benchmark runs long after the registering
// function has returned.
void Register(const std::string& name, Body body)
{
    benchmark::RegisterBenchmark(name.c_str(), [body](benchmark::State& state) { body(state); })
        ->UseRealTime()
        ->Unit(benchmark::kNanosecond);
}

} // namespace

void Ours(const RowKey& row, Goal goal, Body body, const std::string& probe)
{
    // The row is recorded even if a filter later keeps its benchmark from running; PrintTable
    // skips rows without a result.
    Rows().push_back(RowInfo{row, goal, probe});
    Register(Name(row.operation, row.size, "ours"), std::move(body));
}

// No row is added here: a peer shows up in the table only through an Ours call with the same
// operation and size.
void Peer(const RowKey& row, Body body) { Register(Name(row.operation, row.size, "peer"), std::move(body)); }

void Probe(const std::string& operation, const std::string& size, Body body)
{
    Rows().push_back(RowInfo{RowKey{operation, size}, Goal{GoalKind::None, 0.0}, std::string()});
    Register(Name(operation, size, "probe"), std::move(body));
}

std::string BulkSize(std::size_t points) { return "n=" + std::to_string(points); }

// One engine feeds the coordinates in the order x, y, z, in separate statements, so the same n,
// seed and range give the same points whenever it is called in a build.
std::vector<Geometry::Point3d> RandomPoints(std::size_t n, unsigned seed, double range)
{
    std::mt19937_64 engine(seed);
    std::uniform_real_distribution<double> coordinate(-range, range);
    std::vector<Geometry::Point3d> points(n);
    for (Geometry::Point3d& p : points) {
        p.x = coordinate(engine);
        p.y = coordinate(engine);
        p.z = coordinate(engine);
    }
    return points;
}

// Holds the same points as RandomPoints for equal arguments, in the container the library takes.
Common::LegacyArray<Geometry::Point3d> RandomArray(std::size_t n, unsigned seed, double range)
{
    const std::vector<Geometry::Point3d> points = RandomPoints(n, seed, range);
    Common::LegacyArray<Geometry::Point3d> array(n);
    std::copy(points.begin(), points.end(), array.data());
    return array;
}

Common::LegacyArray<Geometry::Point3d> Molecule(std::size_t n, unsigned seed)
{
    std::mt19937_64 engine(seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    // Three orthonormal directions from a random rotation (Gram-Schmidt on random vectors).
    Geometry::Point3d u(gauss(engine), gauss(engine), gauss(engine));
    u.Normalize();
    Geometry::Point3d v(gauss(engine), gauss(engine), gauss(engine));
    // Taking away the part of v along u leaves a right angle between them, which holds only
    // because u already has length 1. With u = (1, 0, 0) and v = (3, 4, 0), the product is 3 and v
    // becomes (0, 4, 0), then (0, 1, 0).
    v -= u * u.Dot(v);
    v.Normalize();
    // The cross product of two perpendicular unit vectors has length 1, so w needs no normalising.
    const Geometry::Point3d w = u.Cross(v);
    const Geometry::Point3d shift(gauss(engine) * 20.0, gauss(engine) * 20.0, gauss(engine) * 20.0);
    Common::LegacyArray<Geometry::Point3d> array(n);
    // The factors are standard deviations, so the variances along u, v and w are near 100, 16 and
    // 1: far enough apart that the principal directions are well defined.
    for (std::size_t i = 0; i < n; ++i)
        array[i] = shift + u * (10.0 * gauss(engine)) + v * (4.0 * gauss(engine)) + w * gauss(engine);
    return array;
}

void MoveCopy(const Geometry::Point3d* points, std::size_t n, const Geometry::Point3d& axis, std::size_t k,
              const Geometry::Point3d* jitter, Geometry::Point3d* out)
{
    // k = 0 turns by 20 degrees, k = 96 by 20 + 300 * 96 / 97 = 316.9, and k = 97 starts again at
    // 20. The matrix is built once for all n points; jitter must hold n entries as well.
    const Geometry::Matrix3x3 turn(axis, 20.0 + 300.0 * static_cast<double>(k % 97) / 97.0);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = turn.Transform(points[i]) + Geometry::Point3d(3.0, -1.0, 2.0) + jitter[i];
}

namespace {

// NAN stands for "not measured". It carries through the divisions in PrintTable, where it ends as
// "-" in a column and as "n/a" in a verdict.
struct Measured {
    double nanoseconds = NAN; // median time per call
    double allocations = NAN; // per call
    double bytes = NAN;       // per call (bulk rows and probes)
};

// Collects the medians, lets the console reporter print its usual lines, and prints the table.
class TableReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal, so that a redirected run gives plain text.
    TableReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

    // The library calls this as benchmarks finish, with the single repetitions and their
    // aggregates. The base class prints first; then the medians are stored for the table.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // Only the median aggregate is taken, and the library makes one only when a benchmark
            // is repeated, so a run without repetitions leaves the table without rows.
            if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median" || run.error_occurred)
                continue;
            // The function name is the registered name alone. The full run name also carries a
            // suffix for the use of real time, and the lookups by Name would not match it.
            std::string name = run.run_name.function_name;
            const double perIteration = run.GetAdjustedRealTime() * benchmark::GetTimeUnitMultiplier(run.time_unit)
                                        / benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond);
            Measured m;
            // Without a "calls" counter an iteration counts as one call. With 131072 calls, an
            // iteration of 2621440 ns gives 20 ns per call. "bytes" is not divided, as the bodies
            // already give it per call.
            const double calls = Counter(run, "calls", 1.0);
            m.nanoseconds = perIteration / calls;
            m.allocations = Counter(run, "allocs", NAN);
            m.bytes = Counter(run, "bytes", NAN);
            m_results[name] = m;
        }
    }

    // The library calls this after the last benchmark, so every median is in m_results by the time
    // the table is printed.
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        PrintTable();
    }

private:
    static double Counter(const Run& run, const char* name, double fallback)
    {
        const auto it = run.counters.find(name);
        return it == run.counters.end() ? fallback : it->second.value;
    }

    // Returns null for a benchmark that was filtered out, failed or had no median. The pointer
    // leads into m_results, which does not change while the table is printed.
    const Measured* Find(const std::string& name) const
    {
        const auto it = m_results.find(name);
        return it == m_results.end() ? nullptr : &it->second;
    }

    // The unit follows the size of the value: 999.0 prints as "999.0 ns", 1500 as "1.50 us" and
    // 2500000 as "2.50 ms".
    static std::string Time(double ns)
    {
        char text[32];
        if (!std::isfinite(ns))
            return "-";
        if (ns < 1e3)
            std::snprintf(text, sizeof text, "%.1f ns", ns);
        else if (ns < 1e6)
            std::snprintf(text, sizeof text, "%.2f us", ns / 1e3);
        else
            std::snprintf(text, sizeof text, "%.2f ms", ns / 1e6);
        return text;
    }

    // The format must take exactly one double, and the text is cut to fit the buffer.
    static std::string Number(double v, const char* format)
    {
        if (!std::isfinite(v))
            return "-";
        char text[32];
        std::snprintf(text, sizeof text, format, v);
        return text;
    }

    void PrintTable() const
    {
        const unsigned cores = UsableCores();
        std::printf("\nMedians of the repetitions; times per call; ratio = ours / peer; bound = ours / "
                    "(bytes / measured bandwidth).\n");
        std::printf("%-44s %-14s %10s %10s %7s %7s %7s  %-22s %s\n", "operation", "size", "ours", "peer", "ratio",
                    "bound", "allocs", "goal", "met");
        for (const RowInfo& row : Rows()) {
            const std::string& op = row.key.operation;
            const std::string& size = row.key.size;
            if (const Measured* probe = Find(Name(op, size, "probe"))) {
                // Bytes per nanosecond equal 10^9 bytes per second, so the quotient is in GB/s
                // without a factor: 48000000 bytes in 4000000 ns are 12.0 GB/s.
                const double gbps = probe->bytes / probe->nanoseconds;
                std::printf("%-44s %-14s %10s %10s %7s %7s %7s  %-22s\n", op.c_str(), size.c_str(),
                            Time(probe->nanoseconds).c_str(), "", "", "", "",
                            (Number(gbps, "%.1f") + " GB/s").c_str());
                continue;
            }
            const Measured* ours = Find(Name(op, size, "ours"));
            if (!ours)
                continue;
            const Measured* peer = Find(Name(op, size, "peer"));
            // Without a peer the time is NAN, which makes the ratio NAN too, so the goal is
            // reported as not measured instead of missed.
            const double peerNs = peer ? peer->nanoseconds : NAN;
            const double ratio = ours->nanoseconds / peerNs;
            const double bound = BoundRatio(row, *ours);
            std::string goal;
            // 1 met, 0 not met, -1 not measured.
            int met = -1;
            std::string detail;
            // Why a row misses its goal, in a few words.
            std::string why;
            switch (row.goal.kind) {
            case GoalKind::Peer:
                goal = "ratio <= " + Number(row.goal.limit, "%.2g");
                met = Verdict(ratio, ratio <= row.goal.limit);
                why = "slower than " + Number(row.goal.limit, "%.2g") + " of the peer";
                break;
            case GoalKind::Bound:
                goal = "bound <= " + Number(row.goal.limit, "%.2g");
                met = Verdict(bound, bound <= row.goal.limit);
                why = "more than " + Number(row.goal.limit, "%.2g") + "x the memory time";
                break;
            // The goal grows with the usable cores: a limit of 0.7 on 8 cores asks for 5.6. With
            // 80 ms for the peer and 10 ms for ours the speedup is 8.0 and the goal is met.
            case GoalKind::Speedup: {
                // The peer row is the same work on one thread.
                const double speedup = peerNs / ours->nanoseconds;
                goal = "speedup >= " + Number(row.goal.limit * cores, "%.1f");
                met = Verdict(speedup, speedup >= row.goal.limit * cores);
                detail = " (x" + Number(speedup, "%.1f") + ")";
                why = "scales below the goal";
                break;
            }
            case GoalKind::None:
                break;
            }
            // The allocation goal is joined to the first one: a miss of either is a miss, and
            // otherwise an unmeasured part leaves the whole unmeasured. The count must be exactly
            // 0, so even one allocation in a thousand calls fails.
            if (row.goal.noAllocations) {
                goal += goal.empty() ? "0 allocs" : ", 0 allocs";
                const int none = Verdict(ours->allocations, ours->allocations == 0.0);
                // The switch fills in why whether or not the goal was missed, so its text is kept
                // only when met is 0 and replaced otherwise.
                if (none == 0)
                    why = met == 0 ? why + ", allocates" : "allocates";
                // A row without a first goal still has met at -1 from above, so the allocation
                // verdict has to replace it instead of being combined with it.
                if (row.goal.kind == GoalKind::None)
                    met = none;
                else if (met == 0 || none == 0)
                    met = 0;
                else if (met == -1 || none == -1)
                    met = -1;
            }
            const std::string verdict =
                (met == 1 ? "yes" : (met == 0 ? "NO: " + why : (goal.empty() ? "" : "n/a"))) + detail;
            std::printf("%-44s %-14s %10s %10s %7s %7s %7s  %-22s %s\n", op.c_str(), size.c_str(),
                        Time(ours->nanoseconds).c_str(), Time(peerNs).c_str(), Number(ratio, "%.3f").c_str(),
                        Number(bound, "%.2f").c_str(), Number(ours->allocations, "%.3g").c_str(),
                        (goal.empty() ? "-" : goal).c_str(), verdict.c_str());
        }
        std::fflush(stdout);
    }

    // Finiteness is checked first because a comparison with NAN is false, and a missing
    // measurement would otherwise read as a missed goal.
    static int Verdict(double value, bool ok)
    {
        if (!std::isfinite(value))
            return -1;
        return ok ? 1 : 0;
    }

    // The time the memory system needs for the bytes of one call, at the better of the memcpy and
    // triad bandwidths measured over buffers of the row's probe size.
    double BoundRatio(const RowInfo& row, const Measured& ours) const
    {
        // Rows without a probe size or a byte count have no bound, shown as "-".
        if (row.probe.empty() || !std::isfinite(ours.bytes))
            return NAN;
        double best = NAN;
        for (const char* probe : {"memcpy", "triad"}) {
            if (const Measured* m = Find(Name(probe, row.probe, "probe"))) {
                const double gbps = m->bytes / m->nanoseconds;
                // Written as a negation so that the first bandwidth replaces the NAN in best;
                // after that only a larger one does. If neither probe ran, best stays NAN and so
                // does the result.
                if (!(best >= gbps))
                    best = gbps;
            }
        }
        // With 48000000 bytes at 12 bytes per ns the memory needs 4000000 ns, so a call of 6000000
        // ns gives 1.5.
        return ours.nanoseconds / (ours.bytes / best);
    }

    std::map<std::string, Measured> m_results;
};

} // namespace

} // namespace GeometryBench

// The static initialisers of the benchmark files have filled the registry before this starts.
// Initialize removes the flags it knows from argv, so whatever is left is an error and ends the
// run with 1. A missed goal appears only in the table and does not change the exit status.
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    GeometryBench::TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
