// GaussJordan.h: the in-place inversion of Matrix3x3 and Matrix4x4, one template over the order.
// Internal to the library, never installed.
#pragma once

#include <cmath>
#include <utility>

namespace Geometry {
namespace detail {

// Gauss-Jordan elimination with partial pivoting on row-major N x N arrays: a is reduced, r starts
// as the identity and ends as the inverse. The only singularity test is an exactly zero pivot
// column; there is no scaling and no tolerance.
template <int N>
struct GaussJordan {
    // Partial pivoting for column i: brings the row with the largest |a(r,i)|, r >= i, to row i
    // (ties keep the earlier row). False when that largest value is exactly 0.
    static bool PivotColumn(double* a, double* r, int i)
    {
        int p = i;
        double largest = std::fabs(a[N * i + i]);
        for (int row = i + 1; row < N; ++row) {
            const double v = std::fabs(a[N * row + i]);
            if (v > largest) {
                largest = v;
                p = row;
            }
        }
        if (largest == 0.0)
            return false;
        if (p != i) {
            // Columns left of i are no longer read, so only the rest of a's rows is exchanged.
            for (int k = i; k < N; ++k)
                std::swap(a[N * i + k], a[N * p + k]);
            for (int k = 0; k < N; ++k)
                std::swap(r[N * i + k], r[N * p + k]);
        }
        return true;
    }

    // False at the first zero pivot column; a then holds the partly reduced matrix.
    static bool Eliminate(double* a, double* r)
    {
        for (int k = 0; k < N * N; ++k)
            r[k] = 0.0;
        for (int k = 0; k < N; ++k)
            r[N * k + k] = 1.0;
        for (int i = 0; i < N; ++i) {
            if (!PivotColumn(a, r, i))
                return false;
            const double pivot = a[N * i + i];
            if (pivot != 1.0) {
                a[N * i + i] = 1.0;
                for (int k = i + 1; k < N; ++k)
                    a[N * i + k] /= pivot;
                for (int k = 0; k < N; ++k)
                    r[N * i + k] /= pivot;
            }
            // Every other row, above and below; a(j,i) itself is left as it is, it is not read again.
            for (int j = 0; j < N; ++j) {
                if (j == i)
                    continue;
                const double b = a[N * j + i];
                if (b == 0.0)
                    continue;
                for (int k = i + 1; k < N; ++k)
                    a[N * j + k] -= b * a[N * i + k];
                for (int k = 0; k < N; ++k)
                    r[N * j + k] -= b * r[N * i + k];
            }
        }
        return true;
    }
};

} // namespace detail
} // namespace Geometry
