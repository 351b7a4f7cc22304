// MatrixElements.h: what Matrix3x3 and Matrix4x4 do alike on their row-major elements (element-wise
// arithmetic, inversion, the text forms), one template over the order.
// Internal to the library, never installed.
#pragma once

#include <istream>
#include <ostream>

#include "GaussJordan.h"
#include "TextForm.h"

namespace Geometry {
namespace detail {

// Matrix is Matrix3x3 for N = 3 and Matrix4x4 for N = 4: its elements are reached through its
// conversion to double*, so the loops here are those the classes would write on their own array.
// The matrix product stays written out in each class: summed in a loop, its additions compile with
// their operands in another order, which changes the sign of a NaN that two NaN terms produce.
template <int N>
struct MatrixElements {
    static constexpr int count = N * N;

    // Element by element; other may be m itself.
    template <class Matrix>
    static Matrix& Add(Matrix& m, const Matrix& other)
    {
        double* const e = m;
        const double* const o = other;
        for (int i = 0; i < count; ++i)
            e[i] += o[i];
        return m;
    }
    template <class Matrix>
    static Matrix& Subtract(Matrix& m, const Matrix& other)
    {
        double* const e = m;
        const double* const o = other;
        for (int i = 0; i < count; ++i)
            e[i] -= o[i];
        return m;
    }
    template <class Matrix>
    static Matrix& Multiply(Matrix& m, double s)
    {
        double* const e = m;
        for (int i = 0; i < count; ++i)
            e[i] *= s;
        return m;
    }
    // Unchanged when d equals 0.
    template <class Matrix>
    static Matrix& Divide(Matrix& m, double d)
    {
        double* const e = m;
        if (d != 0.0)
            for (int i = 0; i < count; ++i)
                e[i] /= d;
        return m;
    }

    template <class Matrix>
    static Matrix& Invert(Matrix& m)
    {
        // Reduced on a copy, so a singular matrix keeps the caller's values.
        double a[count];
        double r[count];
        m.Get(a);
        if (GaussJordan<N>::Eliminate(a, r))
            m.Set(r);
        return m;
    }

    // Rows in fixed-point notation (the flag stays set), fields of width 10, each row ended by endl.
    static void Print(std::ostream& out, const double* e)
    {
        out.setf(std::ios_base::fixed);
        for (int r = 0; r < N; ++r) {
            for (int c = 0; c < N; ++c) {
                out.width(10);
                out << e[N * r + c];
            }
            out << std::endl;
        }
    }

    // Each element in a field of the stream's width when that is non-zero, else followed by a blank.
    static std::ostream& Write(std::ostream& out, const double* e)
    {
        const std::streamsize w = out.width();
        for (int i = 0; i < count; ++i) {
            if (w != 0) {
                out.width(w);
                out << e[i];
            } else {
                out << e[i] << ' ';
            }
        }
        return out;
    }

    // m is assigned only when all the elements were read.
    template <class Matrix>
    static std::istream& Read(std::istream& in, Matrix& m)
    {
        double v[count];
        if (ReadComponents(in, v))
            m.Set(v);
        return in;
    }
};

// The binary operators: the compound assignment on a copy of the left operand.
template <class Matrix>
Matrix Sum(const Matrix& a, const Matrix& b)
{
    Matrix r(a);
    r += b;
    return r;
}

template <class Matrix>
Matrix Difference(const Matrix& a, const Matrix& b)
{
    Matrix r(a);
    r -= b;
    return r;
}

template <class Matrix>
Matrix Scaled(const Matrix& m, double s)
{
    Matrix r(m);
    r *= s;
    return r;
}

template <class Matrix>
Matrix Quotient(const Matrix& m, double d)
{
    Matrix r(m);
    r /= d;
    return r;
}

} // namespace detail
} // namespace Geometry
