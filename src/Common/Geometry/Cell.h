// Cell.h: a periodic unit cell (three lattice vectors), its reduced basis, wrapping into the cell
// and the exact minimum image of a displacement.
#pragma once

#include "Export.h"
#include "Matrix3x3.h"
#include "Point3d.h"

namespace Geometry {

// A lattice given by three cell vectors a, b, c, the rows of Vectors(). Lengths are in the units of
// the coordinates (usually angstrom), angles in degrees: alpha between b and c, beta between a and
// c, gamma between a and b (the order of a PDB CRYST1 record).
//
// Minimum images are exact for every cell, however skewed: the basis is first reduced (LLL with
// delta = 0.99, H. W. Lenstra, A. K. Lenstra, L. Lovasz, Math. Ann. 261, 515 (1982)) into an
// equivalent basis of the same lattice; a displacement is rounded to its nearest lattice point in
// that basis, and then every lattice vector that could still shorten it is tried: coefficient k
// ranges over the integers with |f_k + n_k| <= |d0|·|r_k|, where f is the rounded remainder in
// reduced fractional coordinates, d0 its Cartesian length and r_k the reduced reciprocal vectors.
// Every shorter image satisfies that bound, so none is missed; the reduction keeps the range to a
// few candidates. Where two images are equally short either may be returned.
//
// A cell is valid when its lengths are finite and positive, its angles finite with each below the
// sum of the other two and all three below 360 degrees (so (60, 60, 120) and (120, 120, 120),
// which are flat, are refused although rounding leaves them a tiny volume), its vectors finite, and
// its volume at least minimumVolumeFraction times a·b·c. A left-handed set of vectors is a valid
// cell; its volume is |det|. An invalid cell answers NaN to every geometric question.
class GEOMETRY_API Cell {
public:
    // Why a cell is not valid.
    enum Problem {
        NoProblem = 0,
        NonFinite,        // a length, angle or vector component is NaN or infinite, or the
                          // volume overflows
        BadLength,        // a length (or a vector) is 0 or negative
        BadAngles,        // the angles cannot close: not each below the sum of the other two and
                          // the three below 360 degrees, or one outside (0, 180)
        TooFlat           // volume below minimumVolumeFraction · a·b·c (dependent vectors)
    };

    // The least volume of a valid cell as a fraction of a·b·c (1 for a rectangular box): 1e-6
    // keeps every real crystal (the flattest real cells are above 1e-2) and refuses sets whose
    // volume is rounding, about 1e-8 for flat angle triples.
    static const double minimumVolumeFraction;

    // From lengths and angles (degrees): the vectors are the rows of FractionalToCartesian, a along
    // x, b in the x-y plane.
    Cell(double a, double b, double c, double alpha, double beta, double gamma);
    // From the three cell vectors as the rows of a matrix, in any orientation and handedness.
    explicit Cell(const Matrix3x3& vectors);

    // True when the cell is a cell (see above); GetProblem says why not.
    [[nodiscard]] GEOMETRY_KEEP bool IsValid() const { return m_problem == NoProblem; }
    [[nodiscard]] GEOMETRY_KEEP Problem GetProblem() const { return m_problem; }

    // The cell vectors as rows a, b, c, as given (or built from lengths and angles).
    [[nodiscard]] GEOMETRY_KEEP const Matrix3x3& Vectors() const { return m_vectors; }
    // The reciprocal vectors a*, b*, c* as rows, with a·a* = 1 and a·b* = 0 (no factor 2 pi): the
    // fractional coordinates of p are (p·a*, p·b*, p·c*).
    [[nodiscard]] GEOMETRY_KEEP const Matrix3x3& Reciprocal() const { return m_reciprocal; }
    // An LLL-reduced basis of the same lattice as rows, each an integer combination of the cell
    // vectors; it may be left-handed.
    [[nodiscard]] GEOMETRY_KEEP const Matrix3x3& ReducedVectors() const { return m_reduced; }
    // The reciprocal vectors of the reduced basis as rows.
    [[nodiscard]] GEOMETRY_KEEP const Matrix3x3& ReducedReciprocal() const { return m_reducedReciprocal; }
    // |det| of the vectors, in cubed length units; NaN for an invalid cell.
    [[nodiscard]] GEOMETRY_KEEP double Volume() const { return m_volume; }
    // (|a|, |b|, |c|).
    [[nodiscard]] Point3d Lengths() const;
    // (alpha, beta, gamma) in degrees, each in [0, 180].
    [[nodiscard]] Point3d Angles() const;
    // The width of the cell across each pair of faces: 1/|a*|, 1/|b*|, 1/|c*|.
    [[nodiscard]] Point3d Widths() const;

    // Fractional coordinates of a Cartesian point, (p·a*, p·b*, p·c*).
    [[nodiscard]] Point3d ToFractional(const Point3d& p) const;
    // The Cartesian point u·a + v·b + w·c of fractional (u, v, w).
    [[nodiscard]] Point3d ToCartesian(const Point3d& f) const;
    // p moved by a lattice vector (n0·a + n1·b + n2·c, integers n) into the cell: its fractional
    // coordinates lie in [0, 1) up to the rounding of the move. NaN for a non-finite point.
    [[nodiscard]] Point3d Wrap(const Point3d& p) const;
    // The shortest of d + i·a + j·b + k·c over all integers, computed as d + L with L the lattice
    // vector found (so the difference to d is one rounding per component). NaN for non-finite d.
    [[nodiscard]] Point3d MinimumImage(const Point3d& d) const;
    // |MinimumImage(b - a)|, the distance of a and b under the periodic boundaries.
    [[nodiscard]] double Distance(const Point3d& a, const Point3d& b) const;

    // The same vectors (bit for bit).
    bool operator==(const Cell& other) const;
    GEOMETRY_KEEP bool operator!=(const Cell& other) const { return !(*this == other); }

private:
    // Checks the vectors, then reduces them and forms the reciprocal bases.
    void Initialise(double a, double b, double c);

    Matrix3x3 m_vectors;
    Matrix3x3 m_reciprocal;
    Matrix3x3 m_reduced;
    Matrix3x3 m_reducedReciprocal;
    double m_volume;
    Problem m_problem;
};

} // namespace Geometry
