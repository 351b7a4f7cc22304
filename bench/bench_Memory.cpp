// bench_Memory.cpp: the memory-bandwidth probe, memcpy and a STREAM triad over buffers of the bulk sizes.
#include "BenchSupport.h"

#include <cstring>
#include <string>
#include <vector>

namespace GeometryBench {
namespace {

// Bytes of one buffer: the coordinates of the bulk point counts.
void Memcpy(benchmark::State& state, std::size_t bytes)
{
    std::vector<char> from(bytes, 1);
    std::vector<char> to(bytes, 2);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.counters["bytes"] = 2.0 * static_cast<double>(bytes);
}

// a = b + s c, the STREAM triad: two streams read, one written.
void Triad(benchmark::State& state, std::size_t bytes)
{
    const std::size_t n = bytes / sizeof(double);
    std::vector<double> a(n, 0.0), b(n, 1.0), c(n, 2.0);
    const double s = 3.0;
    for (auto _ : state) {
        double* const pa = a.data();
        const double* const pb = b.data();
        const double* const pc = c.data();
        for (std::size_t i = 0; i < n; ++i)
            pa[i] = pb[i] + s * pc[i];
        benchmark::DoNotOptimize(a.data());
        benchmark::ClobberMemory();
    }
    state.counters["bytes"] = 3.0 * static_cast<double>(n * sizeof(double));
}

void Probes(const std::string& size, std::size_t bytes)
{
    Probe("memcpy", size, [bytes](benchmark::State& s) { Memcpy(s, bytes); });
    Probe("triad", size, [bytes](benchmark::State& s) { Triad(s, bytes); });
}

// The bulk point counts, and the whole trajectories of the superposition rows (2000 x 1000 and
// 600 x 5000 atoms) as doubles and as floats.
[[maybe_unused]] const bool registered = [] {
    for (std::size_t points : {std::size_t(100000), std::size_t(1000000), std::size_t(2000000), std::size_t(3000000)})
        Probes(BulkSize(points), points * sizeof(Geometry::Point3d));
    for (std::size_t points : {std::size_t(1000000), std::size_t(2000000), std::size_t(3000000)})
        Probes(FloatBulkSize(points), points * 3 * sizeof(float));
    return true;
}();

} // namespace
} // namespace GeometryBench
