// NeighborSearch.cpp: the cell list, its pruned table of bin offsets, the search per query and
// the dense distance tables.
#include "NeighborSearch.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "detail/LatticeImage.h"

namespace Geometry {

namespace {

using detail::Dot;
using detail::LatticeVector;
using detail::Row;
using detail::Shifted;
using detail::SquaredLength;

const double epsilon = std::numeric_limits<double>::epsilon();
// Bins per cutoff along each axis: half-cutoff bins read about 12 cutoff^3 of space per query,
// against 27 for bins as wide as the cutoff.
const double subdivision = 2.0;
// Queries per block of the searches in bin order: fixed, so that results never depend on the
// threads.
const std::size_t visitBlock = 1024;
// Points per block of the parallel parts of building the index.
const std::size_t buildBlock = 16384;
// Bins per axis at most, so that bin coordinates stay far inside the range of long long.
const double maximumBinsPerAxis = 1048576.0;

struct DoubleReader {
    const Point3d* points;
    Point3d operator()(std::size_t i) const { return points[i]; }
};

struct FloatReader {
    const float* xyz;
    Point3d operator()(std::size_t i) const
    {
        return Point3d(static_cast<double>(xyz[3 * i]), static_cast<double>(xyz[3 * i + 1]),
                       static_cast<double>(xyz[3 * i + 2]));
    }
};

template <class Reader>
Point3d ReadPoint(const Reader& read, std::size_t i)
{
    return read(i);
}
// A self search reads its queries from the index instead.
inline Point3d ReadPoint(std::nullptr_t, std::size_t) { return Point3d(0.0, 0.0, 0.0); }

bool Finite(const Point3d& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

double MaximumNorm(const Point3d& p) { return std::fmax(std::fabs(p.x), std::fmax(std::fabs(p.y), std::fabs(p.z))); }

Point3d Difference(const Point3d& a, const Point3d& b) { return Point3d(a.x - b.x, a.y - b.y, a.z - b.z); }

// floor(v) clamped into [low, high], NaN giving low: a bin coordinate without undefined conversion.
long long ClampedFloor(double v, long long low, long long high)
{
    const double f = std::floor(v);
    if (!(f >= static_cast<double>(low)))
        return low;
    if (f >= static_cast<double>(high))
        return high;
    return static_cast<long long>(f);
}

long long FloorDivide(long long a, long long n)
{
    const long long q = a / n;
    return (a % n != 0 && a < 0) ? q - 1 : q;
}

// found[first..) by j, and by distance for the images of one point (several only when
// multipleImages). Most queries have a few dozen neighbours, where insertion sort beats the
// general one.
template <class Found>
void SortFound(Found* f, std::size_t n, bool multipleImages)
{
    if (multipleImages) {
        std::sort(f, f + n, [](const Found& a, const Found& b) {
            return a.j < b.j || (a.j == b.j && a.distance < b.distance);
        });
        return;
    }
    if (n > 96) {
        std::sort(f, f + n, [](const Found& a, const Found& b) { return a.j < b.j; });
        return;
    }
    for (std::size_t a = 1; a < n; ++a) {
        const Found item = f[a];
        std::size_t b = a;
        for (; b > 0 && item.j < f[b - 1].j; --b)
            f[b] = f[b - 1];
        f[b] = item;
    }
}

// A lower bound of the distance between two points in bins `offset` apart, each bin the
// parallelepiped of the edges h[k]: the larger of the distances across the slabs of each axis
// and of the extent along the line between the bin centres.
double OffsetLowerBound(const long long offset[3], const Point3d h[3], const Point3d hInverse[3])
{
    double bound = 0.0;
    for (int k = 0; k < 3; ++k) {
        const double steps = std::fabs(static_cast<double>(offset[k])) - 1.0;
        if (steps > 0.0)
            bound = std::fmax(bound, steps / std::sqrt(SquaredLength(hInverse[k])));
    }
    const double o[3] = {static_cast<double>(offset[0]), static_cast<double>(offset[1]),
                         static_cast<double>(offset[2])};
    const Point3d centre(o[0] * h[0].x + o[1] * h[1].x + o[2] * h[2].x, o[0] * h[0].y + o[1] * h[1].y + o[2] * h[2].y,
                         o[0] * h[0].z + o[1] * h[1].z + o[2] * h[2].z);
    const double length = std::sqrt(SquaredLength(centre));
    if (length > 0.0) {
        const Point3d u = centre / length;
        const double reach = std::fabs(Dot(u, h[0])) + std::fabs(Dot(u, h[1])) + std::fabs(Dot(u, h[2]));
        bound = std::fmax(bound, length - reach);
    }
    return bound;
}

} // namespace

NeighborSearch::NeighborSearch(double cutoff, const Cell* cell)
    : m_axes(Matrix3x3::Identity), m_axesInverse(Matrix3x3::Identity), m_bins{1, 1, 1}, m_cutoff(cutoff),
      m_cutoffSquared(0.0), m_acceptSquared(0.0), m_expectedNeighbors(1.0), m_periodic(cell != nullptr),
      m_multipleImages(false),
      m_valid(std::isfinite(cutoff) && cutoff >= 0.0 && (cell == nullptr || cell->IsValid())),
      m_cell(cell != nullptr ? *cell : Cell(1.0, 1.0, 1.0, 90.0, 90.0, 90.0))
{
}

NeighborSearch::NeighborSearch(const Point3d* points, std::size_t count, double cutoff, const Cell* cell,
                               const BlockRunner& run)
    : NeighborSearch(cutoff, cell)
{
    Build(DoubleReader{points}, m_valid ? count : 0, run);
}

NeighborSearch::NeighborSearch(const float* xyz, std::size_t count, double cutoff, const Cell* cell,
                               const BlockRunner& run)
    : NeighborSearch(cutoff, cell)
{
    Build(FloatReader{xyz}, m_valid ? count : 0, run);
}

NeighborSearch::Place NeighborSearch::Locate(const Point3d& p) const
{
    Place place;
    place.position = p;
    place.shift = Point3d(0.0, 0.0, 0.0);
    place.wrapped = p;
    if (m_periodic) {
        const Point3d basis[3] = {Row(m_axes, 0), Row(m_axes, 1), Row(m_axes, 2)};
        const double n0 = std::floor(Dot(p, Row(m_axesInverse, 0)));
        const double n1 = std::floor(Dot(p, Row(m_axesInverse, 1)));
        const double n2 = std::floor(Dot(p, Row(m_axesInverse, 2)));
        if (std::isfinite(n0) && std::isfinite(n1) && std::isfinite(n2)) {
            place.shift = Point3d(n0, n1, n2);
            const Point3d l(n0 * basis[0].x + n1 * basis[1].x + n2 * basis[2].x,
                            n0 * basis[0].y + n1 * basis[1].y + n2 * basis[2].y,
                            n0 * basis[0].z + n1 * basis[1].z + n2 * basis[2].z);
            place.wrapped = Difference(p, l);
        }
    }
    const Point3d relative = Difference(place.wrapped, m_origin);
    for (int k = 0; k < 3; ++k) {
        const double u = Dot(relative, Row(m_axesInverse, k)) * static_cast<double>(m_bins[k]);
        // Without a cell a query may lie outside the grid. Clamping its bin is clamping it onto the
        // box of the grid, which brings it no farther from any point inside: the bins that are
        // out of reach from the clamped bin are out of reach from the query too.
        place.bin[k] = ClampedFloor(u, 0, m_bins[k] - 1);
    }
    return place;
}

template <class Reader>
void NeighborSearch::Build(const Reader& read, std::size_t count, const BlockRunner& run)
{
    if (!m_valid)
        return;
    m_origin = Point3d(0.0, 0.0, 0.0);
    double largest = 0.0;
    Point3d low(0.0, 0.0, 0.0), high(0.0, 0.0, 0.0);
    bool any = false;
    for (std::size_t i = 0; i < count; ++i) {
        const Point3d p = read(i);
        if (!Finite(p))
            continue;
        largest = std::fmax(largest, MaximumNorm(p));
        if (!any) {
            low = high = p;
            any = true;
        }
        low = Point3d(std::fmin(low.x, p.x), std::fmin(low.y, p.y), std::fmin(low.z, p.z));
        high = Point3d(std::fmax(high.x, p.x), std::fmax(high.y, p.y), std::fmax(high.z, p.z));
    }

    double scale = 0.0;
    double radius = m_cutoff;
    if (m_periodic) {
        m_axes = m_cell.ReducedVectors();
        m_axesInverse = m_cell.ReducedReciprocal();
        const detail::Lattice lattice = detail::MakeLattice(m_cell);
        scale = std::sqrt(SquaredLength(lattice.basis[0])) + std::sqrt(SquaredLength(lattice.basis[1])) +
                std::sqrt(SquaredLength(lattice.basis[2]));
        // Every minimum image is at most the longest rounded remainder, so images farther than
        // that are never needed however long the cutoff.
        radius = std::fmin(m_cutoff, lattice.longestRemainder * (1.0 + 1e-9));
    } else {
        m_origin = low;
        const Point3d extent = Difference(high, low);
        const double e[3] = {extent.x, extent.y, extent.z};
        double axes[3];
        for (int k = 0; k < 3; ++k) {
            axes[k] = e[k] > 0.0 ? (std::isfinite(e[k]) ? e[k] : std::numeric_limits<double>::max()) : 1.0;
            scale += axes[k];
        }
        m_axes = Matrix3x3(axes[0], 0.0, 0.0, 0.0, axes[1], 0.0, 0.0, 0.0, axes[2]);
        m_axesInverse = Matrix3x3(1.0 / axes[0], 0.0, 0.0, 0.0, 1.0 / axes[1], 0.0, 0.0, 0.0, 1.0 / axes[2]);
        if (!std::isfinite(scale))
            scale = std::numeric_limits<double>::max();
    }
    // Slack for the rounding of the wrapped coordinates and of the bin coordinates: the exact
    // distance of every candidate is checked afterwards, so a generous slack costs only work.
    const double slack = 1e-9 * (scale + radius) + 64.0 * epsilon * largest;
    const double reachRadius = radius + slack;
    // The largest square whose root is at most the cutoff: sqrt is correctly rounded and so
    // monotonic, and sqrt(d2) <= cutoff exactly when d2 <= this bound.
    m_cutoffSquared = m_cutoff * m_cutoff;
    for (int step = 0; step < 8 && std::sqrt(m_cutoffSquared) > m_cutoff; ++step)
        m_cutoffSquared = std::nextafter(m_cutoffSquared, 0.0);
    for (int step = 0; step < 8; ++step) {
        const double next = std::nextafter(m_cutoffSquared, std::numeric_limits<double>::infinity());
        if (!(std::sqrt(next) <= m_cutoff))
            break;
        m_cutoffSquared = next;
    }
    m_acceptSquared = reachRadius * reachRadius * (1.0 + 4.0 * epsilon) + std::numeric_limits<double>::min();
    // Neighbours per query at uniform density, for the first size of the result blocks.
    const double volume = m_periodic ? m_cell.Volume() : m_axes.Get(0, 0) * m_axes.Get(1, 1) * m_axes.Get(2, 2);
    const double sphere = 4.18879020478639 * radius * radius * radius; // 4/3 pi r^3
    m_expectedNeighbors = std::fmin(64.0, std::fmax(1.0, static_cast<double>(count) * sphere / volume * 1.1));

    // Bins about radius / subdivision wide, at most 2·count + 64 of them.
    double reach[3];
    double bins[3];
    for (int k = 0; k < 3; ++k) {
        reach[k] = reachRadius * std::sqrt(SquaredLength(Row(m_axesInverse, k)));
        const double wanted = reach[k] > 0.0 ? std::floor(subdivision / reach[k]) : maximumBinsPerAxis;
        bins[k] = std::fmax(1.0, std::fmin(wanted, maximumBinsPerAxis));
    }
    const double maximumBins = 2.0 * static_cast<double>(count) + 64.0;
    for (int round = 0; round < 64 && bins[0] * bins[1] * bins[2] > maximumBins; ++round) {
        const double factor = std::cbrt(bins[0] * bins[1] * bins[2] / maximumBins) * (1.0 + 1e-9);
        for (double& b : bins)
            b = std::fmax(1.0, std::floor(b / factor));
    }
    if (bins[0] * bins[1] * bins[2] > maximumBins)
        bins[0] = bins[1] = bins[2] = 1.0;
    long long offsetReach[3];
    for (int k = 0; k < 3; ++k) {
        m_bins[k] = static_cast<long long>(bins[k]);
        // Bins are never reached more than once around, except through the images of a cell.
        double r = std::ceil(reach[k] * bins[k]);
        if (!m_periodic)
            r = std::fmin(r, bins[k] - 1.0);
        offsetReach[k] = static_cast<long long>(std::fmin(r, maximumBinsPerAxis));
        if (m_periodic && 2 * offsetReach[k] + 1 > m_bins[k])
            m_multipleImages = true;
    }

    // The offsets of the bins that can hold a neighbour, by rows along the last axis.
    const Point3d h[3] = {Row(m_axes, 0) / bins[0], Row(m_axes, 1) / bins[1], Row(m_axes, 2) / bins[2]};
    const Point3d hInverse[3] = {Row(m_axesInverse, 0) * bins[0], Row(m_axesInverse, 1) * bins[1],
                                 Row(m_axesInverse, 2) * bins[2]};
    m_rows.clear();
    for (long long o0 = -offsetReach[0]; o0 <= offsetReach[0]; ++o0)
        for (long long o1 = -offsetReach[1]; o1 <= offsetReach[1]; ++o1) {
            OffsetRow row{o0, o1, offsetReach[2] + 1, -offsetReach[2] - 1};
            for (long long o2 = -offsetReach[2]; o2 <= offsetReach[2]; ++o2) {
                const long long offset[3] = {o0, o1, o2};
                if (OffsetLowerBound(offset, h, hInverse) <= reachRadius * (1.0 + 1e-9)) {
                    row.low = std::min(row.low, o2);
                    row.high = std::max(row.high, o2);
                }
            }
            if (row.low <= row.high)
                m_rows.push_back(row);
        }

    // Counting sort of the points into their bins: the bins found in parallel blocks, the
    // permutation in one pass, and the arrays filled in parallel blocks again by gathering.
    const std::size_t binCount = static_cast<std::size_t>(m_bins[0] * m_bins[1] * m_bins[2]);
    const std::size_t blocks = (count + buildBlock - 1) / buildBlock;
    const BlockRunner serial = [](std::size_t n, const std::function<void(std::size_t)>& work) {
        for (std::size_t b = 0; b < n; ++b)
            work(b);
    };
    const BlockRunner& runBlocks = run ? run : serial;
    std::vector<std::size_t> binOf(count);
    runBlocks(blocks, [&](std::size_t b) {
        const std::size_t end = std::min(count, (b + 1) * buildBlock);
        for (std::size_t i = b * buildBlock; i < end; ++i) {
            const Place place = Locate(read(i));
            const long long* bin = place.bin;
            binOf[i] = static_cast<std::size_t>((bin[0] * m_bins[1] + bin[1]) * m_bins[2] + bin[2]);
        }
    });
    m_binStart.assign(binCount + 1, 0);
    for (std::size_t i = 0; i < count; ++i)
        ++m_binStart[binOf[i] + 1];
    for (std::size_t b = 0; b < binCount; ++b)
        m_binStart[b + 1] += m_binStart[b];
    m_index.resize(count);
    m_order.resize(count);
    {
        std::vector<std::size_t> next(m_binStart.begin(), m_binStart.end() - 1);
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t k = next[binOf[i]]++;
            m_index[k] = i;
            m_order[i] = k;
        }
    }
    m_x.resize(count);
    m_y.resize(count);
    m_z.resize(count);
    m_px.resize(count);
    m_py.resize(count);
    m_pz.resize(count);
    m_shift.resize(m_periodic ? count : 0);
    runBlocks(blocks, [&](std::size_t b) {
        const std::size_t end = std::min(count, (b + 1) * buildBlock);
        for (std::size_t k = b * buildBlock; k < end; ++k) {
            const Place place = Locate(read(m_index[k]));
            // A point with a non-finite coordinate stays in its bin but is never within reach.
            const bool finite = Finite(place.position);
            const double far = std::numeric_limits<double>::infinity();
            m_x[k] = finite ? place.wrapped.x : far;
            m_y[k] = finite ? place.wrapped.y : far;
            m_z[k] = finite ? place.wrapped.z : far;
            m_px[k] = place.position.x;
            m_py[k] = place.position.y;
            m_pz[k] = place.position.z;
            if (m_periodic)
                m_shift[k] = place.shift;
        }
    });
}

template <bool self>
void NeighborSearch::Query(const Place& query, std::size_t i, Scratch& scratch, std::vector<Found>& found) const
{
    if (!Finite(query.position))
        return;
    const Point3d basis[3] = {Row(m_axes, 0), Row(m_axes, 1), Row(m_axes, 2)};
    const double* x = m_x.data();
    const double* y = m_y.data();
    const double* z = m_z.data();
    const std::size_t* index = m_index.data();
    const std::size_t* binStart = m_binStart.data();
    const double accept = m_acceptSquared;
    std::vector<Candidate>& candidates = scratch.candidates;
    std::vector<Point3d>& images = scratch.images;
    std::size_t count = 0;
    images.clear();
    for (const OffsetRow& row : m_rows) {
        long long t[2] = {query.bin[0] + row.o0, query.bin[1] + row.o1};
        double s[2] = {0.0, 0.0};
        bool inside = true;
        for (int k = 0; k < 2; ++k) {
            if (m_periodic) {
                // Offsets reach at most a few cells around, so stepping beats dividing.
                const long long n = m_bins[k];
                for (; t[k] < 0; t[k] += n)
                    s[k] -= 1.0;
                for (; t[k] >= n; t[k] -= n)
                    s[k] += 1.0;
            } else if (t[k] < 0 || t[k] >= m_bins[k]) {
                inside = false;
            }
        }
        if (!inside)
            continue;
        long long low = query.bin[2] + row.low, high = query.bin[2] + row.high;
        if (!m_periodic) {
            low = std::max(low, 0LL);
            high = std::min(high, m_bins[2] - 1);
            if (low > high)
                continue;
        }
        const long long n2 = m_bins[2];
        const std::size_t rowBase = static_cast<std::size_t>((t[0] * m_bins[1] + t[1]) * n2);
        const long long firstImage = m_periodic ? FloorDivide(low, n2) : 0;
        const long long lastImage = m_periodic ? FloorDivide(high, n2) : 0;
        for (long long s2 = firstImage; s2 <= lastImage; ++s2) {
            const long long from = std::max(low, s2 * n2) - s2 * n2;
            const long long to = std::min(high, s2 * n2 + n2 - 1) - s2 * n2;
            const std::size_t first = binStart[rowBase + static_cast<std::size_t>(from)];
            const std::size_t last = binStart[rowBase + static_cast<std::size_t>(to) + 1];
            if (first == last)
                continue;
            Point3d origin = query.wrapped;
            if (m_periodic) {
                const double s2d = static_cast<double>(s2);
                images.push_back(Point3d(s[0], s[1], s2d));
                origin = Difference(query.wrapped, LatticeVector(basis, s[0], s[1], s2d));
            } else if (images.empty()) {
                images.push_back(Point3d(0.0, 0.0, 0.0));
            }
            const std::size_t image = images.size() - 1;
            if (candidates.size() < count + (last - first))
                candidates.resize(2 * (count + (last - first)));
            Candidate* out = candidates.data();
            const double qx = origin.x, qy = origin.y, qz = origin.z;
            // Every point is written and the count advanced only for those within reach: no
            // branch to mispredict.
            for (std::size_t k = first; k < last; ++k) {
                const double dx = x[k] - qx, dy = y[k] - qy, dz = z[k] - qz;
                const double d2 = dx * dx + dy * dy + dz * dz;
                out[count] = Candidate{k, image};
                count += static_cast<std::size_t>((d2 <= accept) & (!self || index[k] > i));
            }
        }
    }

    // The exact distance of each candidate, from the points as given and the image's lattice
    // vector; with several images of a point the shortest is kept.
    // Written field by field into a buffer that stays in cache, sorted there, and appended.
    std::vector<Found>& list = scratch.list;
    if (list.size() < count)
        list.resize(2 * count);
    Found* kept = list.data();
    std::size_t n = 0;
    const double* px = m_px.data();
    const double* py = m_py.data();
    const double* pz = m_pz.data();
    for (std::size_t c = 0; c < count; ++c) {
        const std::size_t k = candidates[c].k;
        Point3d d(px[k] - query.position.x, py[k] - query.position.y, pz[k] - query.position.z);
        if (m_periodic) {
            // wrapped_j + L(s) - wrapped_i = p_j - p_i + L(s - n_j + n_i)
            const Point3d& s = images[candidates[c].image];
            const Point3d& shift = m_shift[k];
            const double m0 = s.x - shift.x + query.shift.x;
            const double m1 = s.y - shift.y + query.shift.y;
            const double m2 = s.z - shift.z + query.shift.z;
            d = Shifted(d, LatticeVector(basis, m0, m1, m2));
        }
        const double d2 = SquaredLength(d);
        kept[n].j = index[k];
        kept[n].distance = std::sqrt(d2);
        // The same test as sqrt(d2) <= cutoff, without waiting for the square root.
        n += static_cast<std::size_t>(d2 <= m_cutoffSquared);
    }
    SortFound(kept, n, m_multipleImages);
    if (m_multipleImages) {
        std::size_t unique = 0;
        for (std::size_t f = 0; f < n; ++f)
            if (f == 0 || kept[f].j != kept[unique - 1].j)
                kept[unique++] = kept[f];
        n = unique;
    }
    found.insert(found.end(), kept, kept + n);
}

template <bool self, class Reader>
void NeighborSearch::Search(const Reader& read, std::size_t begin, std::size_t end,
                            std::vector<NeighborPair>& out) const
{
    if (!m_valid || m_x.empty())
        return;
    Scratch scratch;
    std::vector<Found> found;
    for (std::size_t i = begin; i < end; ++i) {
        const Place query =
            self ? Locate(Point3d(m_px[m_order[i]], m_py[m_order[i]], m_pz[m_order[i]])) : Locate(read(i));
        found.clear();
        Query<self>(query, i, scratch, found);
        for (const Found& f : found)
            out.push_back(NeighborPair{i, f.j, f.distance});
    }
}

template <class Reader, class Sink>
std::size_t NeighborSearch::Collect(const Reader& read, std::size_t count, const BlockRunner& run, Sink& sink) const
{
    constexpr bool self = std::is_same<Reader, std::nullptr_t>::value;
    if (!m_valid || m_x.empty() || count == 0) {
        sink.Allocate(0);
        return 0;
    }
    // The order in which queries are visited: the bin order of the indexed points for a self
    // search, the queries sorted into the bins by a counting sort otherwise.
    std::vector<std::size_t> visit; // visit position -> query index
    std::vector<Place> places;      // by visit position; empty for a self search
    if (self) {
        visit = m_index;
    } else {
        std::vector<Place> located(count);
        std::vector<std::size_t> binOf(count);
        std::vector<std::size_t> start(m_binStart.size(), 0);
        for (std::size_t q = 0; q < count; ++q) {
            located[q] = Locate(ReadPoint(read, q));
            const long long* b = located[q].bin;
            binOf[q] = static_cast<std::size_t>((b[0] * m_bins[1] + b[1]) * m_bins[2] + b[2]);
            ++start[binOf[q] + 1];
        }
        for (std::size_t b = 0; b + 1 < start.size(); ++b)
            start[b + 1] += start[b];
        visit.resize(count);
        places.resize(count);
        for (std::size_t q = 0; q < count; ++q) {
            const std::size_t v = start[binOf[q]]++;
            visit[v] = q;
            places[v] = located[q];
        }
    }

    // Fixed blocks of visit positions, each with its own store of sorted lists.
    const std::size_t blocks = (count + visitBlock - 1) / visitBlock;
    std::vector<std::vector<Found>> stores(blocks);
    std::vector<std::size_t> listStart(count), listCount(count);
    run(blocks, [&](std::size_t b) {
        Scratch scratch;
        std::vector<Found>& store = stores[b];
        store.reserve(static_cast<std::size_t>(m_expectedNeighbors * static_cast<double>(visitBlock)));
        const std::size_t end = std::min(count, (b + 1) * visitBlock);
        for (std::size_t v = b * visitBlock; v < end; ++v) {
            const std::size_t first = store.size();
            const Place place = self ? Locate(Point3d(m_px[v], m_py[v], m_pz[v])) : places[v];
            Query<self>(place, visit[v], scratch, store);
            listStart[v] = first;
            listCount[v] = store.size() - first;
        }
    });

    // The lists in order of the query index.
    std::vector<std::size_t> visitOf(count);
    for (std::size_t v = 0; v < count; ++v)
        visitOf[visit[v]] = v;
    std::vector<std::size_t> offset(count + 1, 0);
    for (std::size_t q = 0; q < count; ++q)
        offset[q + 1] = offset[q] + listCount[visitOf[q]];
    sink.Allocate(offset[count]);
    const std::size_t outputBlocks = (count + visitBlock - 1) / visitBlock;
    run(outputBlocks, [&](std::size_t b) {
        const std::size_t end = std::min(count, (b + 1) * visitBlock);
        for (std::size_t q = b * visitBlock; q < end; ++q) {
            const std::size_t v = visitOf[q];
            const Found* list = stores[v / visitBlock].data() + listStart[v];
            for (std::size_t f = 0; f < listCount[v]; ++f)
                sink.Write(offset[q] + f, q, list[f].j, list[f].distance);
        }
    });
    return offset[count];
}

namespace {

struct ListSink {
    std::vector<NeighborPair> pairs;
    void Allocate(std::size_t total) { pairs.resize(total); }
    void Write(std::size_t k, std::size_t i, std::size_t j, double d) { pairs[k] = NeighborPair{i, j, d}; }
};

struct ArraySink {
    const NeighborSearch::PairAllocator& allocate;
    PairArrays arrays;
    void Allocate(std::size_t total) { arrays = allocate(total); }
    void Write(std::size_t k, std::size_t i, std::size_t j, double d)
    {
        arrays.pairs[2 * k] = static_cast<std::int64_t>(i);
        arrays.pairs[2 * k + 1] = static_cast<std::int64_t>(j);
        arrays.distances[k] = d;
    }
};

} // namespace

std::vector<NeighborPair> NeighborSearch::AllSelfPairs(const BlockRunner& run) const
{
    ListSink sink;
    Collect(nullptr, Size(), run, sink);
    return std::move(sink.pairs);
}

std::vector<NeighborPair> NeighborSearch::AllPairs(const Point3d* queries, std::size_t count,
                                                   const BlockRunner& run) const
{
    ListSink sink;
    Collect(DoubleReader{queries}, count, run, sink);
    return std::move(sink.pairs);
}

std::vector<NeighborPair> NeighborSearch::AllPairs(const float* queries, std::size_t count,
                                                   const BlockRunner& run) const
{
    ListSink sink;
    Collect(FloatReader{queries}, count, run, sink);
    return std::move(sink.pairs);
}

std::size_t NeighborSearch::AllSelfPairs(const BlockRunner& run, const PairAllocator& allocate) const
{
    ArraySink sink{allocate, PairArrays{nullptr, nullptr}};
    return Collect(nullptr, Size(), run, sink);
}

std::size_t NeighborSearch::AllPairs(const Point3d* queries, std::size_t count, const BlockRunner& run,
                                     const PairAllocator& allocate) const
{
    ArraySink sink{allocate, PairArrays{nullptr, nullptr}};
    return Collect(DoubleReader{queries}, count, run, sink);
}

std::size_t NeighborSearch::AllPairs(const float* queries, std::size_t count, const BlockRunner& run,
                                     const PairAllocator& allocate) const
{
    ArraySink sink{allocate, PairArrays{nullptr, nullptr}};
    return Collect(FloatReader{queries}, count, run, sink);
}

void NeighborSearch::SelfPairs(std::size_t begin, std::size_t end, std::vector<NeighborPair>& out) const
{
    Search<true>(DoubleReader{nullptr}, begin, std::min(end, Size()), out);
}

void NeighborSearch::Pairs(const Point3d* queries, std::size_t begin, std::size_t end,
                           std::vector<NeighborPair>& out) const
{
    Search<false>(DoubleReader{queries}, begin, end, out);
}

void NeighborSearch::Pairs(const float* queries, std::size_t begin, std::size_t end,
                           std::vector<NeighborPair>& out) const
{
    Search<false>(FloatReader{queries}, begin, end, out);
}

namespace {

// Runs work(b) for every block on up to `threads` threads, the calling one included.
NeighborSearch::BlockRunner ThreadRunner(unsigned threads)
{
    return [threads](std::size_t blocks, const std::function<void(std::size_t)>& work) {
        std::atomic<std::size_t> next(0);
        const auto loop = [&] {
            for (std::size_t b = next++; b < blocks; b = next++)
                work(b);
        };
        const std::size_t helpers =
            std::min<std::size_t>(threads > 1 ? threads - 1 : 0, blocks > 0 ? blocks - 1 : 0);
        std::vector<std::thread> pool;
        pool.reserve(helpers);
        for (std::size_t t = 0; t < helpers; ++t) {
            try {
                pool.emplace_back(loop);
            } catch (const std::system_error&) {
                break; // fewer threads give the same result, later
            }
        }
        loop();
        for (std::thread& thread : pool)
            thread.join();
    };
}

} // namespace

std::vector<NeighborPair> FindNeighborPairs(const Point3d* points, std::size_t count, double cutoff, const Cell* cell,
                                            unsigned threads)
{
    const NeighborSearch::BlockRunner run = ThreadRunner(threads);
    return NeighborSearch(points, count, cutoff, cell, run).AllSelfPairs(run);
}

std::vector<NeighborPair> FindNeighborPairs(const Point3d* points, std::size_t count, const Point3d* others,
                                            std::size_t otherCount, double cutoff, const Cell* cell, unsigned threads)
{
    const NeighborSearch::BlockRunner run = ThreadRunner(threads);
    return NeighborSearch(others, otherCount, cutoff, cell, run).AllPairs(points, count, run);
}

namespace {

template <class Reader>
void DistanceRows(const Reader& a, std::size_t rowBegin, std::size_t rowEnd, const Reader& b, std::size_t count,
                  const Cell* cell, double* out)
{
    if (rowEnd <= rowBegin || count == 0)
        return;
    if (cell != nullptr && !cell->IsValid()) {
        std::fill(out, out + (rowEnd - rowBegin) * count, std::nan(""));
        return;
    }
    std::vector<double> bx(count), by(count), bz(count);
    for (std::size_t j = 0; j < count; ++j) {
        const Point3d p = b(j);
        bx[j] = p.x;
        by[j] = p.y;
        bz[j] = p.z;
    }
    if (cell != nullptr) {
        const detail::Lattice lattice = detail::MakeLattice(*cell);
        for (std::size_t i = rowBegin; i < rowEnd; ++i) {
            const Point3d p = a(i);
            double* row = out + (i - rowBegin) * count;
            for (std::size_t j = 0; j < count; ++j) {
                double m[3];
                const Point3d d = detail::ShortestImage(lattice, Point3d(bx[j] - p.x, by[j] - p.y, bz[j] - p.z), m);
                row[j] = std::sqrt(SquaredLength(d));
            }
        }
        return;
    }
    for (std::size_t i = rowBegin; i < rowEnd; ++i) {
        const Point3d p = a(i);
        double* row = out + (i - rowBegin) * count;
        std::size_t j = 0;
#if defined(__SSE2__)
        // Two distances at a time: the same operations in the same order, and sqrtpd is correctly
        // rounded like sqrt, so the bits equal those of the scalar loop.
        const __m128d px = _mm_set1_pd(p.x), py = _mm_set1_pd(p.y), pz = _mm_set1_pd(p.z);
        for (; j + 2 <= count; j += 2) {
            const __m128d dx = _mm_sub_pd(_mm_loadu_pd(bx.data() + j), px);
            const __m128d dy = _mm_sub_pd(_mm_loadu_pd(by.data() + j), py);
            const __m128d dz = _mm_sub_pd(_mm_loadu_pd(bz.data() + j), pz);
            const __m128d d2 = _mm_add_pd(_mm_add_pd(_mm_mul_pd(dx, dx), _mm_mul_pd(dy, dy)), _mm_mul_pd(dz, dz));
            _mm_storeu_pd(row + j, _mm_sqrt_pd(d2));
        }
#endif
        for (; j < count; ++j) {
            const double dx = bx[j] - p.x, dy = by[j] - p.y, dz = bz[j] - p.z;
            row[j] = std::sqrt(dx * dx + dy * dy + dz * dz);
        }
    }
}

} // namespace

void Distances(const Point3d* a, std::size_t rowBegin, std::size_t rowEnd, const Point3d* b, std::size_t count,
               const Cell* cell, double* out)
{
    DistanceRows(DoubleReader{a}, rowBegin, rowEnd, DoubleReader{b}, count, cell, out);
}

void Distances(const float* a, std::size_t rowBegin, std::size_t rowEnd, const float* b, std::size_t count,
               const Cell* cell, double* out)
{
    DistanceRows(FloatReader{a}, rowBegin, rowEnd, FloatReader{b}, count, cell, out);
}

} // namespace Geometry
