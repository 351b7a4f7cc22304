// fuzz_eigen: the symmetric eigen-decomposition of QuadraticMatrix on arbitrary doubles, orders 1 to 8,
// symmetric by construction or not, and the storage members around it.
#include "FuzzInput.h"

#include <Common/Geometry/QuadraticMatrix.h>

#include <sstream>
#include <vector>

// Builds a matrix of order 1 to 8 from the input, decomposes it and checks what success implies: a
// symmetric, finite source that stays unchanged, and finite eigenvalues in descending order. It
// then decomposes a copy with the output written over the input. Transpose, assignment and
// printing follow whether or not the decomposition succeeded. A broken rule ends in
// FuzzInput::Fail, which aborts.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    const int n = in.ConsumeIntegralInRange<int>(1, 8);
    const bool symmetric = in.ConsumeBool();
    Geometry::QuadraticMatrix m(n);
    // With the flag set only the upper triangle is drawn and then mirrored: order 3 takes 6
    // doubles instead of 9.
    for (int i = 0; i < n; ++i)
        for (int j = symmetric ? i : 0; j < n; ++j) {
            m(i, j) = FuzzInput::Double(in);
            if (symmetric)
                m(j, i) = m(i, j);
        }

    // Start from a matrix of another order so that the assignment also replaces storage.
    Geometry::QuadraticMatrix vectors(in.ConsumeIntegralInRange<int>(0, 9));
    std::vector<double> values(static_cast<std::size_t>(n), -7.0);
    const Geometry::QuadraticMatrix before(m);
    // Asked of the matrix, not taken from the flag, because freely drawn entries can happen to
    // mirror each other.
    const bool isSymmetric = m.IsSymmetric();
    const bool ok = m.GetEigenvectorsAndEigenvalues(vectors, values.data());
    if (ok && !isSymmetric)
        FuzzInput::Fail("decomposed a matrix that is not symmetric");
    // Bytes are compared because == would call an unchanged NaN different and would miss 0.0
    // turning into -0.0.
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            if (std::memcmp(&m(i, j), &before(i, j), sizeof(double)) != 0)
                FuzzInput::Fail("the decomposed matrix changed");
    if (ok) {
        bool finite = true;
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
                finite = finite && std::isfinite(m(i, j));
        if (!finite)
            FuzzInput::Fail("decomposed a matrix with a NaN or infinite entry");
        if (vectors.Dimension() != n)
            FuzzInput::Fail("eigenvector matrix of the wrong order");
        for (int k = 0; k < n; ++k)
            if (!std::isfinite(values[static_cast<std::size_t>(k)]))
                FuzzInput::Fail("a non-finite eigenvalue reported as success");
        for (int k = 0; k + 1 < n; ++k)
            if (values[static_cast<std::size_t>(k)] < values[static_cast<std::size_t>(k + 1)])
                FuzzInput::Fail("eigenvalues not in descending order");
        // The decomposition into the matrix itself gives the same values.
        Geometry::QuadraticMatrix self(m);
        std::vector<double> selfValues(static_cast<std::size_t>(n));
        // One object is both source and output here, and the eigenvalues must still match the
        // first run to the last bit.
        if (!self.GetEigenvectorsAndEigenvalues(self, selfValues.data()) ||
            std::memcmp(selfValues.data(), values.data(), selfValues.size() * sizeof(double)) != 0)
            FuzzInput::Fail("decomposition into the matrix itself differs");
    }

    Geometry::QuadraticMatrix t(m);
    t.Transpose();
    t = vectors;
    std::ostringstream out;
    out << m << t;
    return 0;
}
