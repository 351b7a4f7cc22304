// QuadraticMatrix.cpp: storage, text form and the symmetric eigen-decomposition of QuadraticMatrix.
#include "QuadraticMatrix.h"

#include "Matrix3x3.h"
#include "Matrix4x4.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <ostream>
#include <type_traits>
#include <utility>
#include <vector>

namespace Geometry {

namespace {

// Relative residual tolerance of the final eigenpair test: a few dozen units of double rounding.
const double residualTolerance = 1e-14;
// The QL iteration gives up on an eigenvalue that has not split off after this many sweeps.
const int maxQLIterations = 30;
// Every step of the reduction, the QL iteration and the residual test is homogeneous in the
// matrix, so scaling by a power of two changes no bit of the result as long as nothing overflows
// or falls below the normal range. That happens only near the ends of the double range (sums of
// entries near 1e308, rounding residues of entries near 1e-302 in the subnormal range); a matrix
// whose largest magnitude lies outside [2^-1000, 2^1000] is scaled to [1/2, 1) first, and results
// inside that range are exactly those of the unscaled method.
const double unscaledLargest = 0x1p1000;
const double unscaledSmallest = 0x1p-1000;

// Householder reduction of the symmetric matrix a (order n) to tridiagonal form (the tred2 scheme:
// rows are annihilated from the last upwards, then the reflections are accumulated). Leaves the
// orthogonal reduction matrix in a, the diagonal in d and the sub-diagonal in e, with e[i] linking
// rows i-1 and i and e[0] = 0. Rows is a row table (double**) or, for order 3, a local array
// (double (*)[3]) that the compiler can keep in registers; both run the same operations.
template <class Rows, class Order>
void ReduceToTridiagonal(Rows a, Order n, double* d, double* e)
{
    for (int i = n - 1; i >= 1; --i) {
        const int l = i - 1;
        double* const ai = a[i];
        double h = 0.0;
        if (l == 0) {
            e[i] = ai[l];
        } else {
            double scale = 0.0;
            for (int k = 0; k <= l; ++k)
                scale += std::fabs(ai[k]);
            if (scale == 0.0) {
                e[i] = ai[l];
            } else {
                // Scaling by the row's 1-norm keeps the squares clear of overflow and underflow.
                for (int k = 0; k <= l; ++k) {
                    ai[k] /= scale;
                    h += ai[k] * ai[k];
                }
                double f = ai[l];
                double g = f > 0.0 ? -std::sqrt(h) : std::sqrt(h);
                e[i] = scale * g;
                h -= f * g;
                ai[l] = f - g;
                // p = A u / H into e, and K = u.p / 2H.
                f = 0.0;
                for (int j = 0; j <= l; ++j) {
                    a[j][i] = ai[j] / h;
                    double lower = 0.0;
                    for (int k = 0; k <= j; ++k)
                        lower += a[j][k] * ai[k];
                    double upper = 0.0;
                    for (int k = j + 1; k <= l; ++k)
                        upper += a[k][j] * ai[k];
                    g = lower + upper;
                    e[j] = g / h;
                    f += e[j] * ai[j];
                }
                const double hh = f / (h + h);
                // q = p - K u into e, and the reduced matrix A - q u^T - u q^T on the lower triangle.
                for (int j = 0; j <= l; ++j) {
                    f = ai[j];
                    g = e[j] - hh * f;
                    e[j] = g;
                    double* const aj = a[j];
                    for (int k = 0; k <= j; ++k)
                        aj[k] -= (f * e[k] + g * ai[k]);
                }
            }
        }
        d[i] = h;
    }
    d[0] = 0.0;
    e[0] = 0.0;
    // Accumulate the reflections into a; d[i] != 0 marks a row that had one.
    for (int i = 0; i < n; ++i) {
        const int l = i - 1;
        double* const ai = a[i];
        if (d[i] != 0.0) {
            for (int j = 0; j <= l; ++j) {
                double g = 0.0;
                for (int k = 0; k <= l; ++k)
                    g += ai[k] * a[k][j];
                for (int k = 0; k <= l; ++k)
                    a[k][j] -= g * a[k][i];
            }
        }
        d[i] = ai[i];
        ai[i] = 1.0;
        for (int j = 0; j <= l; ++j) {
            a[j][i] = 0.0;
            ai[j] = 0.0;
        }
    }
}

// QL iteration with implicit Wilkinson-type shifts on the tridiagonal matrix (d, e) (the tqli
// scheme); every plane rotation is applied to the columns of z as well. Leaves the eigenvalues in d
// in no particular order and the eigenvectors as the columns of z. Returns 0, or -1 when an
// eigenvalue needs more than maxQLIterations sweeps (NaN entries end there too).
template <class Rows, class Order>
int TridiagonalQL(double* d, double* e, Order n, Rows z)
{
    for (int i = 1; i < n; ++i)
        e[i - 1] = e[i];
    e[n - 1] = 0.0;
    for (int l = 0; l < n; ++l) {
        // Each pass either splits off d[l] or makes one sweep; the sweep count ends the loop.
        for (int iteration = 0;; ++iteration) {
            // An off-diagonal element is negligible when adding it does not change the sum of its
            // diagonal neighbours' magnitudes.
            int m = l;
            for (; m < n - 1; ++m) {
                const double dd = std::fabs(d[m]) + std::fabs(d[m + 1]);
                if (std::fabs(e[m]) + dd == dd)
                    break;
            }
            if (m == l)
                break;
            if (iteration == maxQLIterations)
                return -1;
            double g = (d[l + 1] - d[l]) / (e[l] + e[l]);
            double r = std::sqrt(g * g + 1.0);
            const double signedR = g < 0.0 ? -std::fabs(r) : std::fabs(r);
            g = d[m] - d[l] + e[l] / (g + signedR);
            double s = 1.0;
            double c = 1.0;
            double p = 0.0;
            for (int i = m - 1; i >= l; --i) {
                double f = s * e[i];
                const double b = c * e[i];
                if (std::fabs(f) >= std::fabs(g)) {
                    c = g / f;
                    r = std::sqrt(c * c + 1.0);
                    e[i + 1] = f * r;
                    s = 1.0 / r;
                    c = c * s;
                } else {
                    s = f / g;
                    r = std::sqrt(s * s + 1.0);
                    e[i + 1] = g * r;
                    c = 1.0 / r;
                    s = s * c;
                }
                g = d[i + 1] - p;
                r = (d[i] - g) * s + 2.0 * c * b;
                p = s * r;
                d[i + 1] = g + p;
                g = c * r - b;
                for (int k = 0; k < n; ++k) {
                    double* const zk = z[k];
                    f = zk[i + 1];
                    zk[i + 1] = s * zk[i] + c * f;
                    zk[i] = c * zk[i] - s * f;
                }
            }
            d[l] = d[l] - p;
            e[l] = g;
            e[m] = 0.0;
        }
    }
    return 0;
}

// The order as a compile-time constant: loops over it unroll and the matrix stays in registers.
using OrderThree = std::integral_constant<int, 3>;

// n zero-initialised elements of scratch: inside the object up to the orders of the fixed-size
// matrices, on the heap (released on every path, exceptions included) beyond, so that the 3 x 3 and
// 4 x 4 decompositions allocate nothing of their own.
template <class T>
class Scratch {
public:
    explicit Scratch(int n) : m_local(), m_heap(n > localSize ? static_cast<std::size_t>(n) : 0)
    {
        m_data = n > localSize ? m_heap.data() : m_local;
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    T* data() { return m_data; }
    T& operator[](int i) { return m_data[i]; }

private:
    static const int localSize = 4;
    T m_local[localSize];
    std::vector<T> m_heap;
    T* m_data;
};

// Eigenvalues into d and eigenvectors as the columns of a, which enters holding the symmetric
// matrix.
template <class Rows, class Order>
bool SolveSymmetricEigenproblem(Rows a, Order n, double* d)
{
    Scratch<double> e(n);
    ReduceToTridiagonal(a, n, d, e.data());
    return TridiagonalQL(d, e.data(), n, a) == 0;
}

// Frobenius norm of the n x n matrix a (a row table or a local array), scaled by its largest
// magnitude so the squares cannot overflow or underflow. For a symmetric matrix it is the root of
// the sum of the squared eigenvalues.
template <class Rows, class Order>
double FrobeniusNorm(Rows a, Order n)
{
    double largest = 0.0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            largest = std::max(largest, std::fabs(a[i][j]));
    if (!(largest > 0.0) || !std::isfinite(largest))
        return largest;
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const double scaled = a[i][j] / largest;
            sum += scaled * scaled;
        }
    return largest * std::sqrt(sum);
}

// The residual test shared by the public call and the column and row forms; candidate(j) is
// element j of the vector. A backward-stable decomposition leaves residuals of a few units of
// rounding of the matrix, so the bound is relative to its norm: tol * N * |A|_F, in the units of A
// at every scale (a bound relative to |lambda| times the row's largest entry, in the square of the
// units, accepted any vector of a matrix of order 1e14). A residual of NaN passes.
template <class Rows, class Order, class Candidate>
bool ResidualsWithinBound(Rows a, Order n, Candidate candidate, double lambda, double bound)
{
    for (int r = 0; r < n; ++r) {
        const auto ar = a[r];
        double f = 0.0;
        for (int j = 0; j < n; ++j)
            f += ar[j] * candidate(j);
        const double residual = std::fabs(f - lambda * candidate(r));
        if (residual > bound)
            return false;
    }
    return true;
}

// The bound tol * N * |A|_F of the residual test; it depends only on the matrix.
template <class Rows, class Order>
double ResidualBound(Rows a, Order n, double tol)
{
    return tol * n * FrobeniusNorm(a, n);
}

// The rows of a matrix scaled by 2^-exponent as they are read, for the test of a decomposition
// that ran on the scaled copy.
class ScaledRows {
public:
    class Row {
    public:
        Row(const double* row, int exponent) : m_row(row), m_exponent(exponent) {}
        double operator[](int j) const { return std::ldexp(m_row[j], -m_exponent); }

    private:
        const double* m_row;
        int m_exponent;
    };
    ScaledRows(const double* const* rows, int exponent) : m_rows(rows), m_exponent(exponent) {}
    Row operator[](int i) const { return Row(m_rows[i], m_exponent); }

private:
    const double* const* m_rows;
    int m_exponent;
};

// Whether all n x n entries are finite, and the exponent e (largest magnitude in [2^(e-1), 2^e))
// by which a matrix whose largest magnitude lies outside [unscaledSmallest, unscaledLargest] is
// scaled down before the decomposition; 0 inside that range.
template <class Rows, class Order>
bool ScalingExponent(Rows a, Order n, int& exponent)
{
    double largest = 0.0;
    bool finite = true;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            finite = finite && std::isfinite(a[i][j]);
            largest = std::max(largest, std::fabs(a[i][j]));
        }
    exponent = 0;
    if (finite && largest > 0.0 && (largest > unscaledLargest || largest < unscaledSmallest))
        std::frexp(largest, &exponent);
    return finite;
}

// Eigenvalues of the scaled matrix back to the caller's units; false when one no longer fits in
// a double (the eigenvalues of a matrix near the overflow threshold can exceed it).
template <class Order>
bool UnscaleEigenvalues(double* values, Order n, int exponent)
{
    if (exponent == 0)
        return true;
    bool finite = true;
    for (int k = 0; k < n; ++k) {
        values[k] = std::ldexp(values[k], exponent);
        finite = finite && std::isfinite(values[k]);
    }
    return finite;
}

// The permutation that orders values stably (a strict comparison, so equal eigenvalues keep the
// order the iteration produced), applied to values; source[p] receives the old index of new
// position p. Without NaN the comparison is a strict weak order, so every stable sort gives this one
// result and a plain insertion sort, which needs no buffer, is used; with NaN the standard stable
// sort decides as it always has.
template <class Order>
void SortEigenvalues(double* values, Order n, bool ascending, int* source)
{
    bool comparable = true;
    for (int i = 0; i < n; ++i)
        comparable = comparable && !std::isnan(values[i]);
    if (comparable) {
        for (int i = 0; i < n; ++i)
            source[i] = i;
        for (int i = 1; i < n; ++i) {
            const double v = values[i];
            const int s = source[i];
            int j = i;
            for (; j > 0 && (ascending ? v < values[j - 1] : v > values[j - 1]); --j) {
                values[j] = values[j - 1];
                source[j] = source[j - 1];
            }
            values[j] = v;
            source[j] = s;
        }
        return;
    }
    std::vector<std::pair<double, int>> pairs(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        pairs[i] = std::make_pair(values[i], i);
    if (ascending)
        std::stable_sort(pairs.begin(), pairs.end(),
                         [](const std::pair<double, int>& a, const std::pair<double, int>& b) { return a.first < b.first; });
    else
        std::stable_sort(pairs.begin(), pairs.end(),
                         [](const std::pair<double, int>& a, const std::pair<double, int>& b) { return a.first > b.first; });
    for (int p = 0; p < n; ++p) {
        values[p] = pairs[p].first;
        source[p] = pairs[p].second;
    }
}

// Applies "new line p = old line source[p]" in place by exchanges; swapLines(p, b) exchanges two
// lines. source[p] tracks where the line that belongs at p now is, target[q] where the line now at
// q belongs; each exchange puts one line in its final place, so at most n - 1 are made.
template <class Order, class SwapLines>
void PermuteInPlace(int* source, Order n, SwapLines swapLines)
{
    Scratch<int> target(n);
    for (int p = 0; p < n; ++p)
        target[source[p]] = p;
    for (int p = 0; p < n; ++p) {
        if (target[p] != p) {
            const int b = source[p];
            const int t = target[p];
            swapLines(p, b);
            target[b] = t;
            source[t] = b;
            target[p] = p;
            source[p] = p;
        }
    }
}

// Sorts values and permutes the columns of the n x n matrix rows in step.
template <class Rows, class Order>
void SortColumnsOf(Rows rows, Order n, double* values, bool ascending)
{
    Scratch<int> source(n);
    SortEigenvalues(values, n, ascending, source.data());
    PermuteInPlace(source.data(), n, [rows, n](int p, int b) {
        for (int r = 0; r < n; ++r)
            std::swap(rows[r][p], rows[r][b]);
    });
}

// GetEigenvectorsAndEigenvalues of the symmetric 3 x 3 matrix m: the steps of
// QuadraticMatrix::DecomposeOnRowTables on local copies with the order fixed at compile time, which
// the compiler keeps out of memory, giving the same bits. The results are written back on every
// path; the copy of the matrix is taken first, as eigenvectors may be m.
bool DecomposeOrderThree(const QuadraticMatrix& m, QuadraticMatrix& eigenvectors, double* eigenvalues)
{
    const OrderThree three;
    const double* const* const rows = m;
    double a[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            a[i][j] = rows[i][j];
    eigenvectors = m;
    int exponent;
    if (!ScalingExponent(a, three, exponent))
        return false;
    if (exponent != 0)
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                a[i][j] = std::ldexp(a[i][j], -exponent);
    double v[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            v[i][j] = a[i][j];
    const bool solved = SolveSymmetricEigenproblem(v, three, eigenvalues);
    if (solved)
        SortColumnsOf(v, three, eigenvalues, false);
    double* const* const out = eigenvectors;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out[i][j] = v[i][j];
    if (!solved)
        return false;
    const double bound = ResidualBound(a, three, residualTolerance);
    for (int k = 0; k < 3; ++k)
        if (!ResidualsWithinBound(a, three, [&v, k](int j) { return v[j][k]; }, eigenvalues[k], bound))
            return false;
    return UnscaleEigenvalues(eigenvalues, three, exponent);
}

} // namespace

QuadraticMatrix::QuadraticMatrix() : m_values(nullptr), m_rows(nullptr), m_dimension(0) {}

QuadraticMatrix::QuadraticMatrix(int n) : m_values(nullptr), m_rows(nullptr), m_dimension(0)
{
    if (n > 0)
        Allocate(n);
}

QuadraticMatrix::QuadraticMatrix(const Matrix3x3& m) : m_values(nullptr), m_rows(nullptr), m_dimension(0)
{
    Allocate(3);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m_rows[i][j] = m.Get(i, j);
}

QuadraticMatrix::QuadraticMatrix(const Matrix4x4& m) : m_values(nullptr), m_rows(nullptr), m_dimension(0)
{
    Allocate(4);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            m_rows[i][j] = m.Get(i, j);
}

QuadraticMatrix::QuadraticMatrix(const QuadraticMatrix& other) : m_values(nullptr), m_rows(nullptr), m_dimension(0)
{
    const int n = other.m_dimension;
    if (n > 0) {
        Allocate(n);
        std::copy(other.m_values, other.m_values + static_cast<std::size_t>(n) * n, m_values);
    }
}

QuadraticMatrix::~QuadraticMatrix()
{
    delete[] m_rows;
    delete[] m_values;
}

QuadraticMatrix& QuadraticMatrix::operator=(const QuadraticMatrix& other)
{
    const int n = other.m_dimension;
    if (n == m_dimension) {
        if (m_values != other.m_values)
            std::copy(other.m_values, other.m_values + static_cast<std::size_t>(n) * n, m_values);
        return *this;
    }
    // Build the copy before touching anything, so a failed allocation leaves this matrix as it was.
    QuadraticMatrix copy(other);
    std::swap(m_values, copy.m_values);
    std::swap(m_rows, copy.m_rows);
    std::swap(m_dimension, copy.m_dimension);
    return *this;
}

void QuadraticMatrix::Allocate(int n)
{
    // The element count is formed in size_t: n * n overflows int from n = 46341, and an impossible
    // count makes new[] throw std::bad_array_new_length.
    const std::size_t order = static_cast<std::size_t>(n);
    std::unique_ptr<double[]> values(new double[order * order]());
    double** const rows = new double*[order];
    for (std::size_t i = 0; i < order; ++i)
        rows[i] = values.get() + i * order;
    m_values = values.release();
    m_rows = rows;
    m_dimension = n;
}

void QuadraticMatrix::Transpose()
{
    const int n = m_dimension;
    for (int i = 1; i < n; ++i)
        for (int j = 0; j < i; ++j)
            std::swap(m_rows[i][j], m_rows[j][i]);
}

bool QuadraticMatrix::IsSymmetric() const
{
    const int n = m_dimension;
    if (n < 1)
        return false;
    for (int i = 1; i < n; ++i)
        for (int j = 0; j < i; ++j)
            if (!(m_rows[j][i] == m_rows[i][j]))
                return false;
    return true;
}

void QuadraticMatrix::Print(std::ostream& out) const
{
    const int n = m_dimension;
    out << "Dimension = " << n << '\n';
    for (int i = 0; i < n; ++i) {
        const double* const row = m_rows[i];
        out << "Row #" << i + 1 << '\n';
        out << row[0];
        for (int j = 1; j < n; ++j)
            out << ' ' << row[j];
        out << '\n';
    }
}

std::ostream& operator<<(std::ostream& out, const QuadraticMatrix& m)
{
    m.Print(out);
    return out;
}

bool QuadraticMatrix::GetEigenvectorsAndEigenvalues(QuadraticMatrix& eigenvectors, double* eigenvalues) const
{
    if (!IsSymmetric() || eigenvalues == nullptr || m_dimension < 1)
        return false;
    if (m_dimension == 3)
        return DecomposeOrderThree(*this, eigenvectors, eigenvalues);
    return DecomposeOnRowTables(eigenvectors, eigenvalues);
}

bool QuadraticMatrix::DecomposeOnRowTables(QuadraticMatrix& eigenvectors, double* eigenvalues) const
{
    const int n = m_dimension;
    // Decomposing into this matrix itself: the matrix is kept for the final test.
    const QuadraticMatrix original(&eigenvectors == this ? *this : QuadraticMatrix());
    const double* const* const a = &eigenvectors == this ? original.m_rows : m_rows;
    eigenvectors = *this;
    int exponent;
    if (!ScalingExponent(a, n, exponent))
        return false;
    double* const* const vr = eigenvectors.m_rows;
    if (exponent != 0)
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
                vr[i][j] = std::ldexp(vr[i][j], -exponent);
    if (!SolveSymmetricEigenproblem(eigenvectors.m_rows, n, eigenvalues))
        return false;
    eigenvectors.SortColumns(eigenvalues, SortDescending);
    if (exponent == 0) {
        const double bound = ResidualBound(a, n, residualTolerance);
        for (int k = 0; k < n; ++k)
            if (!ResidualsWithinBound(a, n, [vr, k](int j) { return vr[j][k]; }, eigenvalues[k], bound))
                return false;
        return true;
    }
    const ScaledRows scaled(a, exponent);
    const double bound = ResidualBound(scaled, n, residualTolerance);
    for (int k = 0; k < n; ++k)
        if (!ResidualsWithinBound(scaled, n, [vr, k](int j) { return vr[j][k]; }, eigenvalues[k], bound))
            return false;
    return UnscaleEigenvalues(eigenvalues, n, exponent);
}

bool QuadraticMatrix::IsColumnEigenvector(int index, const QuadraticMatrix& v, double lambda, double tol) const
{
    const int n = m_dimension;
    if (v.m_dimension != n || index < 0 || index >= n)
        return false;
    const double* const* const vr = v.m_rows;
    return ResidualsWithinBound(m_rows, n, [vr, index](int j) { return vr[j][index]; }, lambda,
                                ResidualBound(m_rows, n, tol));
}

bool QuadraticMatrix::IsRowEigenvector(int index, const QuadraticMatrix& v, double lambda, double tol) const
{
    const int n = m_dimension;
    if (v.m_dimension != n || index < 0 || index >= n)
        return false;
    const double* const row = v.m_rows[index];
    return ResidualsWithinBound(m_rows, n, [row](int j) { return row[j]; }, lambda, ResidualBound(m_rows, n, tol));
}

void QuadraticMatrix::SortColumns(double* values, EigenvalueSortOrder order)
{
    if (m_dimension < 1)
        return;
    SortColumnsOf(m_rows, m_dimension, values, order == SortAscending);
}

void QuadraticMatrix::SortRows(double* values, EigenvalueSortOrder order)
{
    const int n = m_dimension;
    if (n < 1)
        return;
    Scratch<int> source(n);
    SortEigenvalues(values, n, order == SortAscending, source.data());
    double* const* const rows = m_rows;
    PermuteInPlace(source.data(), n, [rows, n](int p, int b) { std::swap_ranges(rows[p], rows[p] + n, rows[b]); });
}

} // namespace Geometry
