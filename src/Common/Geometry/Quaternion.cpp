// Quaternion.cpp: matrix to quaternion conversion, normalisation, axis and angle.
#include "Quaternion.h"

#include <cmath>
#include <limits>

#include "detail/Constants.h"

namespace Geometry {

using detail::radiansToDegrees;

namespace {

// Below this sin(angle/2) (about 0.023 degrees of turn) the axis is not divided out.
const double smallHalfAngleSine = 0.0002;

// Where the vector part of a unit quaternion is shorter than 1/4 (w^2 above 15/16: half-turns
// within about 14.5 degrees of none or of a full turn) acos(w) spreads the rounding of w over the
// angle by more than four units of rounding; the angle there comes from atan2 of the vector's
// length and w, accurate to rounding at any angle.
const double acosLimitSquaredCosine = 0.9375;

// The largest magnitude of the four, and whether the sum of their squares, as it stands, would
// overflow or lose precision below the normal range while the components are finite and not all 0.
bool SquaresOutOfRange(double x, double y, double z, double w, double sum, double& largest)
{
    largest = std::fmax(std::fmax(std::fabs(x), std::fabs(y)), std::fmax(std::fabs(z), std::fabs(w)));
    return std::isfinite(largest) && largest > 0.0 &&
           !(sum >= std::numeric_limits<double>::min() && sum <= std::numeric_limits<double>::max());
}

void NormalizeComponents(double& x, double& y, double& z, double& w, bool& valid)
{
    const double sum = x * x + y * y + z * z + w * w;
    double largest;
    if (SquaresOutOfRange(x, y, z, w, sum, largest)) {
        // Scaled by a power of two near the largest magnitude (exact), the squares are of order 1;
        // the quotients are those of the unscaled components.
        int exponent;
        std::frexp(largest, &exponent);
        x = std::ldexp(x, -exponent);
        y = std::ldexp(y, -exponent);
        z = std::ldexp(z, -exponent);
        w = std::ldexp(w, -exponent);
        const double scaled = std::sqrt(x * x + y * y + z * z + w * w);
        x /= scaled;
        y /= scaled;
        z /= scaled;
        w /= scaled;
        return;
    }
    const double l = std::sqrt(sum);
    if (l == 0.0) {
        x = 1.0;
        y = 0.0;
        z = 0.0;
        w = 0.0;
        valid = true;
        return;
    }
    x /= l;
    y /= l;
    z /= l;
    w /= l;
}

} // namespace

Quaternion::Quaternion(const Matrix4x4& m) : m_x(1.0), m_y(0.0), m_z(0.0), m_w(0.0), m_isValid(true)
{
    const double m00 = m.Get(0, 0), m01 = m.Get(0, 1), m02 = m.Get(0, 2);
    const double m10 = m.Get(1, 0), m11 = m.Get(1, 1), m12 = m.Get(1, 2);
    const double m20 = m.Get(2, 0), m21 = m.Get(2, 1), m22 = m.Get(2, 2);

    // The case is chosen by the largest diagonal entry; ties go to the later case.
    enum { CaseX, CaseY, CaseZ } chosen;
    if (m00 > m11 && m00 > m22)
        chosen = CaseX;
    else if (m11 > m22)
        chosen = CaseY;
    else
        chosen = CaseZ;

    const double trace = m00 + m11 + m22;
    if (trace > m00 && trace > m11 && trace > m22) {
        // Turns below 90 degrees: the square root of a difference of diagonal entries cancels
        // near the identity (1e-6 rad would lose four digits), so w comes from the trace, which
        // is then at least 1/2, and x, y, z from the off-diagonal differences.
        const double w = std::sqrt(1.0 + trace) / 2.0;
        const double w4 = 4.0 * w;
        double q[4] = {(m12 - m21) / w4, (m20 - m02) / w4, (m01 - m10) / w4, w};
        // The same sign choice as the diagonal cases: their component is never negative.
        if (q[chosen] < 0.0)
            for (double& c : q)
                c = -c;
        m_x = q[0];
        m_y = q[1];
        m_z = q[2];
        m_w = q[3];
        return;
    }

    double s, x, y, z, w;
    switch (chosen) {
    case CaseX:
        s = 2.0 * std::sqrt(1.0 + m00 - m11 - m22);
        x = s / 4.0;
        y = (m10 + m01) / s;
        z = (m02 + m20) / s;
        w = (m12 - m21) / s;
        break;
    case CaseY:
        s = 2.0 * std::sqrt(1.0 + m11 - m00 - m22);
        x = (m10 + m01) / s;
        y = s / 4.0;
        z = (m21 + m12) / s;
        w = (m20 - m02) / s;
        break;
    default:
        s = 2.0 * std::sqrt(1.0 + m22 - m00 - m11);
        x = (m02 + m20) / s;
        y = (m21 + m12) / s;
        z = s / 4.0;
        w = (m01 - m10) / s;
        break;
    }
    if (s != 0.0) {
        m_x = x;
        m_y = y;
        m_z = z;
        m_w = w;
    } else {
        // Values from the trace, kept when the diagonal case has nothing to divide by; formed only
        // here, the one path that keeps them.
        const double s0 = 2.0 * std::sqrt(1.0 + m00 + m11 + m22);
        if (s0 != 0.0) {
            m_x = (m12 - m21) / s0;
            m_y = (m20 - m02) / s0;
            m_z = (m01 - m10) / s0;
            m_w = s0 / 4.0;
        }
        m_isValid = false;
    }
}

void Quaternion::Normalize()
{
    NormalizeComponents(m_x, m_y, m_z, m_w, m_isValid);
}

void Quaternion::GetRotation(double& x, double& y, double& z, double& radians) const
{
    double qx = m_x, qy = m_y, qz = m_z, qw = m_w;
    bool unusedFlag = m_isValid;
    NormalizeComponents(qx, qy, qz, qw, unusedFlag);
    radians = qw * qw > acosLimitSquaredCosine ? 2.0 * std::atan2(std::sqrt(qx * qx + qy * qy + qz * qz), qw)
                                               : 2.0 * std::acos(qw);
    double s = std::sqrt(1.0 - qw * qw);
    if (std::fabs(s) < smallHalfAngleSine)
        s = 1.0;
    x = qx / s;
    y = qy / s;
    z = qz / s;
}

Matrix4x4 Quaternion::GetRotationMatrix()
{
    double x, y, z, radians;
    GetRotation(x, y, z, radians);
    return Matrix4x4(Point3d(x, y, z), radians * radiansToDegrees);
}

namespace {

// Defaulted members carry no mark of their own (see Export.h): taking their addresses makes the
// library export them with the rest of the class.
[[gnu::used]] const auto defaultedMembers =
    static_cast<Quaternion& (Quaternion::*)(const Quaternion&)>(&Quaternion::operator=);

} // namespace

} // namespace Geometry
