// QuadraticMatrix.h: a square matrix of doubles of run-time order, with its symmetric eigen-decomposition.
#pragma once

#include <iosfwd>

#include "Export.h"

namespace Geometry {

class Matrix3x3;
class Matrix4x4;

// An N x N matrix of doubles in one row-major heap block, reached through a table of N row pointers
// so that m[i][j] (or m(i, j)) is row i, column j. N = 0 is the empty matrix and holds no storage.
// Element access is not range-checked. Row pointers obtained from a matrix stay valid until it is
// destroyed or assigned a matrix of another order. Allocation failure raises std::bad_alloc.
class GEOMETRY_API QuadraticMatrix {
public:
    // The empty matrix.
    QuadraticMatrix();
    // An n x n matrix of zeros; n <= 0 gives the empty matrix.
    QuadraticMatrix(int n);
    // A 3 x 3 matrix holding m's element (i, j) at (i, j).
    QuadraticMatrix(const Matrix3x3& m);
    // A 4 x 4 matrix holding m's element (i, j) at (i, j).
    QuadraticMatrix(const Matrix4x4& m);
    QuadraticMatrix(const QuadraticMatrix& other);
    ~QuadraticMatrix();
    // Same order: the elements are copied into the existing storage, so earlier row pointers stay
    // valid. Another order: the storage is replaced; if that throws, this matrix is unchanged.
    QuadraticMatrix& operator=(const QuadraticMatrix& other);

    GEOMETRY_KEEP const double& operator()(int row, int column) const { return m_rows[row][column]; }
    GEOMETRY_KEEP double& operator()(int row, int column) { return m_rows[row][column]; }
    // The row table: m[i][j] is element (i, j). Null for the empty matrix.
    GEOMETRY_KEEP operator double**() { return m_rows; }
    GEOMETRY_KEEP operator const double* const*() const { return m_rows; }
    // N, the order; 0 for the empty matrix.
    GEOMETRY_KEEP int Dimension() const { return m_dimension; }

    // Transposes in place without allocating.
    void Transpose();
    // True when every off-diagonal pair is exactly equal (a NaN pair is not); false when empty.
    bool IsSymmetric() const;
    // "Dimension = N", then per row "Row #i" (from 1) and its elements separated by single spaces,
    // each line ending in '\n'. Uses the stream's flags, precision and width as the caller set them.
    void Print(std::ostream& out) const;

    // Eigen-decomposition of this matrix, which must be exactly symmetric. On success the columns of
    // eigenvectors are unit eigenvectors, column k for eigenvalues[k], and the eigenvalues are in
    // descending order. eigenvalues must hold N doubles. Returns false, leaving both outputs
    // untouched, when the matrix is empty or not symmetric or eigenvalues is null; returns false with
    // undefined outputs when an entry is NaN or infinite, when the iteration does not converge, when
    // an eigenpair fails the residual test or when an eigenvalue exceeds the largest double. A matrix
    // whose largest entry lies outside [2^-1000, 2^1000] is decomposed scaled by a power of two, so
    // every finite magnitude works. eigenvectors may be this matrix.
    bool GetEigenvectorsAndEigenvalues(QuadraticMatrix& eigenvectors, double* eigenvalues) const;

private:
    enum EigenvalueSortOrder { SortAscending = 1, SortDescending = 2 };

    // Creates zeroed storage for order n on an object that holds none.
    void Allocate(int n);
    // GetEigenvectorsAndEigenvalues on the row tables for any order, past the checks of its input;
    // order 3 takes a path on local arrays with the same steps and the same bits.
    bool DecomposeOnRowTables(QuadraticMatrix& eigenvectors, double* eigenvalues) const;

    // Residual test of column (row) index of v as an eigenvector of this matrix for lambda: every
    // row r must satisfy |(A v)_r - lambda v_r| <= tol * N * |A|_F, a bound in the units of the
    // matrix at every scale (|A|_F is the Frobenius norm, the root of the sum of the squared
    // eigenvalues). A NaN residual passes. The same test decides GetEigenvectorsAndEigenvalues.
    bool IsColumnEigenvector(int index, const QuadraticMatrix& v, double lambda, double tol) const;
    bool IsRowEigenvector(int index, const QuadraticMatrix& v, double lambda, double tol) const;
    // Stable sort of values (ascending for SortAscending, descending otherwise), permuting the
    // columns (rows) of this matrix in step.
    void SortColumns(double* values, EigenvalueSortOrder order);
    void SortRows(double* values, EigenvalueSortOrder order);

    double* m_values;
    double** m_rows;
    int m_dimension;

    // Lets the unit tests reach the residual test, the sorts and the general path; nothing in the library defines it.
    friend struct QuadraticMatrixTestAccess;
};

// Writes m.Print(out) and returns out.
GEOMETRY_API std::ostream& operator<<(std::ostream& out, const QuadraticMatrix& m);

} // namespace Geometry
