// Quaternion.h: a rotation held as a quaternion, converted to and from rotation matrices.
#pragma once

#include "Export.h"
#include "Matrix4x4.h"

namespace Geometry {

// Components in x, y, z, w order; for a unit quaternion w = cos(angle/2) and (x, y, z) is
// sin(angle/2) times the unit axis. Matrices follow the library's row-vector convention
// (p' = p * M), so a turn by t about +z has M(0,1) = sin t and converts to (0, 0, sin t/2, cos t/2).
class GEOMETRY_API Quaternion {
public:
    // (1, 0, 0, 0) in x, y, z, w order: the half turn about x, not the identity.
    GEOMETRY_KEEP Quaternion() : m_x(1.0), m_y(0.0), m_z(0.0), m_w(0.0), m_isValid(true) {}
    // Stored as given, not normalised.
    GEOMETRY_KEEP Quaternion(double x, double y, double z, double w) : m_x(x), m_y(y), m_z(z), m_w(w), m_isValid(true) {}
    // Copies the four components and the flag; both are symbols of the library.
    GEOMETRY_KEEP Quaternion(const Quaternion& q) : m_x(q.m_x), m_y(q.m_y), m_z(q.m_z), m_w(q.m_w), m_isValid(q.m_isValid)
    {
    }
    Quaternion& operator=(const Quaternion&) = default;
    // From the upper-left 3x3 block (translation and column 3 are ignored). Of q and -q the one
    // whose largest-diagonal component is positive is returned; the identity gives (0, 0, 0, 1).
    // IaValid() turns false only when the block has no usable case (never for a proper rotation).
    Quaternion(const Matrix4x4& m);

    // Scales to unit length, also when the squares of the components would overflow or underflow;
    // the zero quaternion becomes (1, 0, 0, 0) and valid.
    void Normalize();
    GEOMETRY_KEEP void GetParams(double& x, double& y, double& z, double& w)
    {
        x = m_x;
        y = m_y;
        z = m_z;
        w = m_w;
    }
    [[nodiscard]] GEOMETRY_KEEP bool IaValid() const { return m_isValid; }
    // Axis and angle in radians (0 to 2 pi) of the normalised quaternion, the angle accurate to
    // rounding also for the smallest turns (from atan2 there, not acos). Within about 0.023
    // degrees of no turn the axis is the unscaled, nearly null vector part; (0, 0, 0, 1) gives
    // axis (0, 0, 0) and angle 0.
    void GetRotation(double& x, double& y, double& z, double& radians) const;
    // The rotation about GetRotation's axis by its angle, as Matrix4x4(axis, degrees) builds it.
    [[nodiscard]] Matrix4x4 GetRotationMatrix();

private:
    double m_x;
    double m_y;
    double m_z;
    double m_w;
    bool m_isValid;
};

} // namespace Geometry
