// Cross-checks against Eigen, an independent implementation, over thousands of random inputs of
// varied size and conditioning (rank-deficient, nearly degenerate, large and tiny scales). Each
// check prints the largest deviation it saw. Built only when Eigen is found.
//
// The library's matrices act on row vectors (p' = p·M), Eigen's rotations on column vectors
// (p' = R·p), so a library rotation matrix is the transpose of Eigen's; q and -q are one rotation.
#include <Common/Geometry/Geometry.h>
#include <Common/Geometry/Quaternion.h>

#include <Eigen/Dense>
#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <utility>
#include <vector>

#include "TestSupport.h"

namespace {

using Common::LegacyArray;
using Geometry::Matrix3x3;
using Geometry::Matrix4x4;
using Geometry::Point3d;

std::mt19937_64 random(20240611);

double Uniform(double low, double high) { return std::uniform_real_distribution<double>(low, high)(random); }
double Normal() { return std::normal_distribution<double>(0.0, 1.0)(random); }
// 10^e for e uniform in [low, high]: magnitudes spread evenly over the decades.
double Decades(double low, double high) { return std::pow(10.0, Uniform(low, high)); }

Eigen::Matrix3d RandomRotation()
{
    Eigen::Quaterniond q(Normal(), Normal(), Normal(), Normal());
    q.normalize();
    return q.toRotationMatrix();
}

Eigen::MatrixXd RandomOrthogonal(int n)
{
    Eigen::MatrixXd a(n, n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            a(i, j) = Normal();
    return Eigen::HouseholderQR<Eigen::MatrixXd>(a).householderQ();
}

// Spectra of varied conditioning: spread over many decades, with exact zeros (rank deficiency),
// near ties and exact repeats, and an overall scale from tiny to large.
std::vector<double> RandomSpectrum(int n, bool allowNegative)
{
    std::vector<double> s(static_cast<std::size_t>(n));
    const int kind = std::uniform_int_distribution<int>(0, 4)(random);
    const double scale = Decades(-30.0, 30.0);
    for (double& v : s) {
        switch (kind) {
        case 0:
            v = Uniform(0.0, 1.0);
            break;
        case 1:
            v = Decades(-12.0, 0.0);
            break;
        case 2:
            v = Uniform(0.0, 1.0) < 0.4 ? 0.0 : Uniform(0.0, 1.0);
            break;
        case 3:
            v = 1.0 + Uniform(-1e-9, 1e-9);
            break;
        default:
            v = std::uniform_int_distribution<int>(0, 2)(random);
            break;
        }
        v *= scale;
        if (allowNegative && Uniform(0.0, 1.0) < 0.5)
            v = -v;
    }
    return s;
}

Matrix3x3 FromEigen(const Eigen::Matrix3d& e)
{
    return Matrix3x3(e(0, 0), e(0, 1), e(0, 2), e(1, 0), e(1, 1), e(1, 2), e(2, 0), e(2, 1), e(2, 2));
}

void Report(const char* what, double deviation) { std::printf("largest deviation, %s: %.3g\n", what, deviation); }

TEST(EigenCrossCheck, SingularValuesMatchJacobiSvd)
{
    // The method treats elements at or below 1/90000 of the sum of the absolute values of all nine
    // elements as zero. Zeroing moves each singular value by at most the norm of what was zeroed
    // (Weyl), and at most three elements (two superdiagonal, one diagonal) are zeroed.
    const double tolerance = 3.0 / 90000.0;
    double worst = 0.0;
    for (int trial = 0; trial < 4000; ++trial) {
        Eigen::Matrix3d m;
        if (trial % 4 == 0) {
            for (int i = 0; i < 9; ++i)
                m(i / 3, i % 3) = Normal() * Decades(-60.0, 60.0);
        } else {
            const std::vector<double> s = RandomSpectrum(3, false);
            m = RandomRotation() * Eigen::Vector3d(s[0], s[1], s[2]).asDiagonal() * RandomRotation();
        }
        Matrix3x3 a = FromEigen(m), u, v;
        Geometry::MatrixTestAccess::SVD(a, u, v);
        const Eigen::Vector3d expected = Eigen::JacobiSVD<Eigen::Matrix3d>(m).singularValues();
        const double size = m.cwiseAbs().sum();
        if (size == 0.0)
            continue;
        for (int k = 0; k < 3; ++k) {
            const double deviation = std::fabs(a.Get(k, k) - expected(k)) / size;
            worst = std::max(worst, deviation);
            ASSERT_LE(deviation, tolerance) << "trial " << trial << ", singular value " << k;
        }
    }
    Report("SVD singular values / sum |m_ij|", worst);
}

TEST(EigenCrossCheck, EigenpairsMatchSelfAdjointEigenSolver)
{
    // Eigenvalues to a few hundred roundings of the largest one; eigenvectors, compared up to sign,
    // only where the gap to the neighbouring eigenvalues makes them well defined: their error is
    // then about the rounding of the matrix divided by the relative gap.
    const double valueTolerance = 1e-13;
    const double vectorTolerance = 1e-12;
    double worstValue = 0.0, worstVector = 0.0;
    for (int trial = 0; trial < 4000; ++trial) {
        const int n = 1 + trial % 8;
        const std::vector<double> lambda = RandomSpectrum(n, true);
        const Eigen::MatrixXd q = RandomOrthogonal(n);
        Eigen::MatrixXd a = q * Eigen::Map<const Eigen::VectorXd>(lambda.data(), n).asDiagonal() * q.transpose();
        a = (0.5 * (a + a.transpose())).eval();
        Geometry::QuadraticMatrix m(n);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
                m(i, j) = a(i, j);
        Geometry::QuadraticMatrix vectors;
        std::vector<double> values(static_cast<std::size_t>(n));
        ASSERT_TRUE(m.GetEigenvectorsAndEigenvalues(vectors, values.data())) << "trial " << trial;

        const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(a);
        const double largest = solver.eigenvalues().cwiseAbs().maxCoeff();
        if (largest == 0.0)
            continue;
        for (int k = 0; k < n; ++k) {
            // The library sorts descending, Eigen ascending.
            const int e = n - 1 - k;
            const double deviation = std::fabs(values[static_cast<std::size_t>(k)] - solver.eigenvalues()(e)) / largest;
            worstValue = std::max(worstValue, deviation);
            ASSERT_LE(deviation, valueTolerance) << "trial " << trial << ", eigenvalue " << k;
            double gap = largest;
            for (int j = 0; j < n; ++j)
                if (j != e)
                    gap = std::min(gap, std::fabs(solver.eigenvalues()(j) - solver.eigenvalues()(e)));
            if (gap < 1e-3 * largest)
                continue;
            double dot = 0.0;
            for (int i = 0; i < n; ++i)
                dot += vectors(i, k) * solver.eigenvectors()(i, e);
            const double vectorDeviation = (1.0 - std::fabs(dot)) * gap / largest;
            worstVector = std::max(worstVector, vectorDeviation);
            ASSERT_LE(vectorDeviation, vectorTolerance) << "trial " << trial << ", eigenvector " << k;
        }
    }
    Report("eigenvalues / max |lambda|", worstValue);
    Report("eigenvectors, (1 - |cos|) * relative gap", worstVector);
}

// The largest elementwise difference from Eigen's inverse computed in extended precision (so the
// oracle's own rounding does not count), relative to the largest element of the inverse.
template <int N>
double InverseDeviation(const Eigen::Matrix<double, N, N>& e, const double* inverse)
{
    const Eigen::Matrix<long double, N, N> expected = e.template cast<long double>().inverse();
    long double difference = 0.0;
    for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; ++c)
            difference = std::max(difference, std::fabs(inverse[N * r + c] - expected(r, c)));
    return static_cast<double>(difference / expected.cwiseAbs().maxCoeff());
}

// The library's deviation, and that of Eigen's double-precision LU inverse (the same elimination
// with partial pivoting) on the same matrix.
template <int N, class M>
std::pair<double, double> InvertDeviations(const Eigen::Matrix<double, N, N>& e)
{
    M m;
    double* elements = m;
    for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; ++c)
            elements[N * r + c] = e(r, c);
    m.Invert();
    Eigen::Matrix<double, N, N, Eigen::RowMajor> eigenInverse = e.partialPivLu().inverse();
    return {InverseDeviation<N>(e, elements), InverseDeviation<N>(e, eigenInverse.data())};
}

TEST(EigenCrossCheck, InvertMatchesEigenInverse)
{
    // Gauss-Jordan elimination with partial pivoting is as accurate as Eigen's LU inverse with
    // partial pivoting: over all matrices its largest error, in units of the condition number times
    // the double rounding, is within a factor of 10 of LU's. Single matrices scatter widely (both
    // reach 1e5 units on unlucky ones), so each is held only to the bound both meet, 1e6 units.
    const double factor = 10.0;
    const double bound = 1e6;
    double worst = 0.0, worstEigen = 0.0;
    for (int trial = 0; trial < 4000; ++trial) {
        const double condition = Decades(0.0, 10.0);
        // Eigen inverts 3 x 3 and 4 x 4 matrices by cofactors, whose determinant (the cube or fourth
        // power of the scale) must stay clear of underflow and overflow to be a fair oracle.
        const double scale = Decades(-60.0, 60.0);
        std::pair<double, double> deviations;
        double cond = 0.0;
        if (trial % 2 == 0) {
            const Eigen::Vector3d s(1.0, Decades(-std::log10(condition), 0.0), 1.0 / condition);
            const Eigen::Matrix3d e = scale * RandomRotation() * s.asDiagonal() * RandomRotation();
            const Eigen::JacobiSVD<Eigen::Matrix3d> svd(e);
            cond = svd.singularValues()(0) / svd.singularValues()(2);
            deviations = InvertDeviations<3, Matrix3x3>(e);
        } else {
            Eigen::Vector4d s(1.0, Decades(-std::log10(condition), 0.0), Decades(-std::log10(condition), 0.0),
                              1.0 / condition);
            const Eigen::Matrix4d e = scale * RandomOrthogonal(4) * s.asDiagonal() * RandomOrthogonal(4);
            const Eigen::JacobiSVD<Eigen::Matrix4d> svd(e);
            cond = svd.singularValues()(0) / svd.singularValues()(3);
            deviations = InvertDeviations<4, Matrix4x4>(e);
        }
        const double unit = cond * 2.220446049250313e-16;
        worst = std::max(worst, deviations.first / unit);
        worstEigen = std::max(worstEigen, deviations.second / unit);
        ASSERT_LE(deviations.first / unit, bound) << "trial " << trial << ", condition " << cond;
    }
    EXPECT_LE(worst, factor * worstEigen);
    Report("Invert / (condition * epsilon)", worst);
    Report("Eigen's LU inverse / (condition * epsilon), for comparison", worstEigen);
}

TEST(EigenCrossCheck, RMSBestFitReachesTheUmeyamaMinimum)
{
    // The fit's guarantee: its sum of squared distances exceeds the least possible by at most
    // 0.0041 |M|, with M the correlation matrix of the centred sets.
    const double tolerance = 0.0041;
    double worst = 0.0;
    for (int trial = 0; trial < 3000; ++trial) {
        const int n = 2 + static_cast<int>(Decades(0.0, std::log10(200.0)));
        const double scale = Decades(-6.0, 6.0);
        Eigen::Matrix3d rotation = RandomRotation();
        if (trial % 5 == 0) {
            // A half turn, which no plane's asymmetry starts.
            Eigen::Vector3d axis(Normal(), Normal(), Normal());
            rotation = Eigen::AngleAxisd(M_PI, axis.normalized()).toRotationMatrix();
        }
        const Eigen::Vector3d shift(Normal(), Normal(), Normal());
        const double noise = trial % 3 == 0 ? 0.0 : Decades(-8.0, 0.0);
        const bool flat = trial % 7 == 0;
        Eigen::Matrix3Xd a(3, n), b(3, n);
        LegacyArray<Point3d> moving, reference;
        for (int i = 0; i < n; ++i) {
            a.col(i) = scale * Eigen::Vector3d(Normal() * 3.0, Normal(), flat ? 0.0 : Normal() * 0.5);
            b.col(i) = rotation * a.col(i) + scale * (shift + noise * Eigen::Vector3d(Normal(), Normal(), Normal()));
            moving.push_back(Point3d(a(0, i), a(1, i), a(2, i)));
            reference.push_back(Point3d(b(0, i), b(1, i), b(2, i)));
        }
        LegacyArray<Point3d> fitted = moving;
        Geometry::RMSBestFit(moving, reference, fitted);

        const Eigen::Matrix4d t = Eigen::umeyama(a, b, false);
        double best = 0.0, reached = 0.0;
        for (int i = 0; i < n; ++i) {
            const Eigen::Vector3d p = t.topLeftCorner<3, 3>() * a.col(i) + t.topRightCorner<3, 1>();
            best += (p - b.col(i)).squaredNorm();
            const Point3d& f = fitted[static_cast<std::size_t>(i)];
            reached += (Eigen::Vector3d(f.x, f.y, f.z) - b.col(i)).squaredNorm();
        }
        const Eigen::Vector3d ca = a.rowwise().mean(), cb = b.rowwise().mean();
        const double normM = ((a.colwise() - ca) * (b.colwise() - cb).transpose()).norm();
        if (normM == 0.0)
            continue;
        const double excess = (reached - best) / normM;
        worst = std::max(worst, excess);
        ASSERT_LE(excess, tolerance) << "trial " << trial << ", " << n << " points";
        ASSERT_GE(excess, -1e-9) << "trial " << trial << ": below the least-squares minimum";
    }
    Report("RMSBestFit excess sum of squares / |M|", worst);
}

TEST(EigenCrossCheck, QuaternionMatchesEigenQuaterniond)
{
    double worstFromMatrix = 0.0, worstToMatrix = 0.0;
    for (int trial = 0; trial < 4000; ++trial) {
        Eigen::Quaterniond expected(Normal(), Normal(), Normal(), Normal());
        if (trial % 10 == 0)
            expected = Eigen::Quaterniond(Eigen::AngleAxisd(Decades(-8.0, 0.0), Eigen::Vector3d(Normal(), Normal(), Normal()).normalized()));
        if (trial % 10 == 1)
            expected = Eigen::Quaterniond(Eigen::AngleAxisd(M_PI - Decades(-8.0, 0.0), Eigen::Vector3d(Normal(), Normal(), Normal()).normalized()));
        expected.normalize();
        const Eigen::Matrix3d r = expected.toRotationMatrix();
        Matrix4x4 m(Matrix4x4::Identity);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                m(i, j) = r(j, i);

        Geometry::Quaternion q(m);
        ASSERT_TRUE(q.IaValid());
        double x, y, z, w;
        q.GetParams(x, y, z, w);
        const Eigen::Vector4d got(x, y, z, w), want = expected.coeffs();
        const double deviation = std::min((got - want).norm(), (got + want).norm());
        worstFromMatrix = std::max(worstFromMatrix, deviation);
        ASSERT_LE(deviation, 1e-14) << "trial " << trial;

        Geometry::Quaternion fromCoefficients(want(0), want(1), want(2), want(3));
        const Matrix4x4 back = fromCoefficients.GetRotationMatrix();
        double matrixDeviation = 0.0;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                matrixDeviation = std::max(matrixDeviation, std::fabs(back.Get(i, j) - r(j, i)));
        worstToMatrix = std::max(worstToMatrix, matrixDeviation);
        // The matrix is rebuilt from the axis and the angle 2 acos(w), and acos near 1 turns a
        // rounding of w into an angle error of about sqrt(2 epsilon) = 2e-8.
        ASSERT_LE(matrixDeviation, 1e-7) << "trial " << trial;
    }
    Report("Quaternion(matrix), min(|q - qe|, |q + qe|)", worstFromMatrix);
    Report("GetRotationMatrix, max element difference", worstToMatrix);
}

} // namespace
