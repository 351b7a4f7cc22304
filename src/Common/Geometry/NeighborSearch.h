// NeighborSearch.h: every pair of points within a cutoff, with or without a periodic cell, and
// dense distance tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "Cell.h"
#include "Export.h"
#include "Matrix3x3.h"
#include "Point3d.h"

namespace Geometry {

// Two points within the cutoff: i indexes the queries (or the indexed points in a self search),
// j the indexed points; distance is |p_j - p_i|, or with a cell the length of the minimum image of
// p_j - p_i (Cell::MinimumImage; the same bits where the shortest image is unique).
struct GEOMETRY_API NeighborPair {
    std::size_t i;
    std::size_t j;
    double distance;
};

// Where pairs go when they are written into two arrays: (i, j) at pairs[2k], pairs[2k + 1] and
// the distance at distances[k] (the layout of a (k, 2) int64 and a (k,) float64 array).
struct GEOMETRY_API PairArrays {
    std::int64_t* pairs;
    double* distances;
};

// A cell list over a set of points for the pairs within a cutoff.
//
// The points are binned over their bounding box, or with a cell over the cell's reduced basis
// (after wrapping each point into it); bins are about half the cutoff wide, and for each query only
// the bins that can hold a point within the cutoff are read. Every pair at distance <= cutoff is
// reported once, at its shortest image, also when the cutoff exceeds half the cell's width (then a
// point may be met through several images and only the shortest counts). The distance tested and
// reported is computed from the direct difference of the two points as given (plus the lattice
// vector of the image), never from |a|^2 + |b|^2 - 2 a·b.
//
// Results are sorted by (i, j) and do not depend on how the queries are split into ranges, so
// ranges run on different threads concatenate to the same bits as one call. Memory: the index
// holds about 90 bytes per point (64 without a cell) and at most 2·count + 64 bins; results grow
// with their size, never as a count x count table. Without a cell the bins span the bounding box,
// so a few points far from all others make them coarse: the result stays exact, the search slows.
// Points with a NaN or infinite coordinate have no neighbours. Float coordinates are widened to
// double as they are read: the results are the bits of the search over the widened points.
// Searches are const and may run on several threads at once.
class GEOMETRY_API NeighborSearch {
public:
    // Calls work(b) once for every b in [0, blocks), on any threads and in any order, and returns
    // when all have finished.
    using BlockRunner = std::function<void(std::size_t blocks, const std::function<void(std::size_t)>& work)>;

    // Indexes points[0..count) for pairs within cutoff (units of the coordinates), under the
    // periodic boundaries of cell when not null (the cell is copied). An invalid cell, or a
    // cutoff that is negative or not finite, gives an invalid search, which finds nothing. The
    // points are located in their bins in fixed blocks through run when it is given (on the
    // calling thread otherwise); the index is the same either way.
    NeighborSearch(const Point3d* points, std::size_t count, double cutoff, const Cell* cell = nullptr,
                   const BlockRunner& run = BlockRunner());
    // The same for count xyz triples of floats (a C-contiguous float32 (count, 3) array).
    NeighborSearch(const float* xyz, std::size_t count, double cutoff, const Cell* cell = nullptr,
                   const BlockRunner& run = BlockRunner());

    // False for a negative or non-finite cutoff or an invalid cell.
    [[nodiscard]] GEOMETRY_KEEP bool IsValid() const { return m_valid; }
    // The number of points indexed.
    [[nodiscard]] GEOMETRY_KEEP std::size_t Size() const { return m_x.size(); }
    [[nodiscard]] GEOMETRY_KEEP double Cutoff() const { return m_cutoff; }
    // True when the bins within reach of a query wrap around the cell (the cutoff, rounded up to
    // whole bins, spans more than the cell), so a point may be met through several images; the
    // shortest is kept.
    [[nodiscard]] GEOMETRY_KEEP bool MultipleImages() const { return m_multipleImages; }

    // Every pair (i, j), i < j, of the indexed points, sorted by (i, j). The queries are taken in
    // bin order, for the locality of their neighbours, in fixed blocks that run may spread over
    // threads; the lists are put in order of i at the end, so the result never depends on run.
    [[nodiscard]] std::vector<NeighborPair> AllSelfPairs(const BlockRunner& run) const;
    // Every pair (i, j) of queries[0..count) and the indexed points, sorted by (i, j), likewise.
    [[nodiscard]] std::vector<NeighborPair> AllPairs(const Point3d* queries, std::size_t count,
                                                     const BlockRunner& run) const;
    [[nodiscard]] std::vector<NeighborPair> AllPairs(const float* queries, std::size_t count,
                                                     const BlockRunner& run) const;
    // The same pairs written into the arrays that allocate(total) returns for them, without an
    // intermediate list; returns the number of pairs.
    using PairAllocator = std::function<PairArrays(std::size_t total)>;
    std::size_t AllSelfPairs(const BlockRunner& run, const PairAllocator& allocate) const;
    std::size_t AllPairs(const Point3d* queries, std::size_t count, const BlockRunner& run,
                         const PairAllocator& allocate) const;
    std::size_t AllPairs(const float* queries, std::size_t count, const BlockRunner& run,
                         const PairAllocator& allocate) const;

    // Appends the pairs (i, j), i < j, of indexed points with i in [begin, end), sorted by (i, j).
    void SelfPairs(std::size_t begin, std::size_t end, std::vector<NeighborPair>& out) const;
    // Appends the pairs (i, j) of queries[i], i in [begin, end), and indexed point j, sorted by
    // (i, j).
    void Pairs(const Point3d* queries, std::size_t begin, std::size_t end, std::vector<NeighborPair>& out) const;
    // The same with queries as xyz float triples.
    void Pairs(const float* queries, std::size_t begin, std::size_t end, std::vector<NeighborPair>& out) const;

private:
    // The bins of a row (o0, o1) of bin offsets that can hold neighbours: o2 in [low, high].
    struct OffsetRow {
        long long o0;
        long long o1;
        long long low;
        long long high;
    };
    // A point as given, wrapped into the cell (wrapped = position - shift·basis, shift the reduced
    // coefficients; wrapped = position without a cell) and its bin.
    struct Place {
        Point3d position;
        Point3d wrapped;
        Point3d shift;
        long long bin[3];
    };

    // A neighbour of one query, and a point met while scanning the bins (position k in bin
    // order, reached through the image numbered `image`).
    struct Found {
        std::size_t j;
        double distance;
    };
    struct Candidate {
        std::size_t k;
        std::size_t image;
    };
    // What a search reuses from query to query.
    struct Scratch {
        std::vector<Candidate> candidates;
        std::vector<Point3d> images;
        std::vector<Found> list; // the current query's neighbours, sorted before they are kept
    };

    // The cutoff and cell checked and stored, nothing indexed: what the constructors share.
    NeighborSearch(double cutoff, const Cell* cell);
    template <class Reader>
    void Build(const Reader& read, std::size_t count, const BlockRunner& run);
    // Appends the neighbours of the query (index i) to found, sorted by j; with self only j > i.
    template <bool self>
    void Query(const Place& query, std::size_t i, Scratch& scratch, std::vector<Found>& found) const;
    template <bool self, class Reader>
    void Search(const Reader& read, std::size_t begin, std::size_t end, std::vector<NeighborPair>& out) const;
    // The pairs of all queries, given to sink.Allocate(total) and then sink.Write(k, i, j, d).
    template <class Reader, class Sink>
    std::size_t Collect(const Reader& read, std::size_t count, const BlockRunner& run, Sink& sink) const;
    // The wrapped position, reduced shift and bin of p.
    Place Locate(const Point3d& p) const;

    std::vector<double> m_x, m_y, m_z;    // wrapped coordinates in bin order
    std::vector<double> m_px, m_py, m_pz; // the coordinates as given (widened), in bin order
    std::vector<Point3d> m_shift;         // with a cell: the reduced coefficients n of each wrap,
                                          // wrapped = given - n·basis, in bin order
    std::vector<std::size_t> m_index;     // original index in bin order
    std::vector<std::size_t> m_order;   // original index -> position in bin order
    std::vector<std::size_t> m_binStart;
    std::vector<OffsetRow> m_rows;
    Matrix3x3 m_axes;          // rows: the grid's edge vectors (the reduced basis with a cell)
    Matrix3x3 m_axesInverse;   // rows: their reciprocal vectors
    Point3d m_origin;
    long long m_bins[3];
    double m_cutoff;
    double m_cutoffSquared;    // the largest double whose square root is at most the cutoff
    double m_acceptSquared;    // candidates at or below this squared distance are checked exactly
    double m_expectedNeighbors; // per query at uniform density, capped: the first size of a block
    bool m_periodic;
    bool m_multipleImages;
    bool m_valid;
    Cell m_cell;
};

// Every pair (i, j), i < j, of points[0..count) within cutoff (with cell: at the minimum image),
// sorted by (i, j), computed on up to `threads` threads (0 counts as 1) with the same result for
// every count. Empty for an invalid cutoff or cell.
[[nodiscard]] GEOMETRY_API std::vector<NeighborPair> FindNeighborPairs(const Point3d* points, std::size_t count,
                                                                       double cutoff, const Cell* cell = nullptr,
                                                                       unsigned threads = 1);
// Every pair (i, j) of points[i] and others[j] within cutoff, sorted by (i, j).
[[nodiscard]] GEOMETRY_API std::vector<NeighborPair> FindNeighborPairs(const Point3d* points, std::size_t count,
                                                                       const Point3d* others, std::size_t otherCount,
                                                                       double cutoff, const Cell* cell = nullptr,
                                                                       unsigned threads = 1);

// Rows [rowBegin, rowEnd) of the distance table of a against b[0..count), row-major into out
// ((rowEnd - rowBegin) · count values): out[(i - rowBegin)·count + j] = |b_j - a_i|, or with a
// cell (not null, valid) the length of the minimum image of b_j - a_i. The table of a set against
// itself is symmetric to the bit with a zero diagonal. An invalid cell gives NaN everywhere.
GEOMETRY_API void Distances(const Point3d* a, std::size_t rowBegin, std::size_t rowEnd, const Point3d* b,
                            std::size_t count, const Cell* cell, double* out);
// The same for xyz float triples, widened to double.
GEOMETRY_API void Distances(const float* a, std::size_t rowBegin, std::size_t rowEnd, const float* b,
                            std::size_t count, const Cell* cell, double* out);

} // namespace Geometry
