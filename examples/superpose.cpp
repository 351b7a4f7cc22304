// superpose: fits one conformation of a molecule onto another and reports how they differ.
//
//   superpose REFERENCE.xyz MOVING.xyz
//
// Reads two XYZ files of the same molecule (atom count, comment line, then one "Element x y z"
// line per atom, in angstroms; only the first frame is read), superposes the moving conformation
// onto the reference with Geometry::RMSBestFit, and prints the RMSD before and after, the
// torsion angles about the bonds of the reference, and the fitted coordinates as XYZ. Bad input
// gets a one-line error naming the file and line, and exit status 1.
#include <Common/Geometry/Geometry.h>

#include <cmath>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "XyzFile.h"

namespace {

using Geometry::Point3d;
using Points = Common::LegacyArray<Point3d>;
using XyzFile::Fail;
using XyzFile::InputError;

struct Molecule {
    std::string file;
    std::string comment;
    std::vector<std::string> elements;
    std::vector<int> lines; // the line of each atom in its file
    Points coordinates;
};

// The first frame of the file.
Molecule ReadMolecule(const std::string& file)
{
    XyzFile::Frames frame = XyzFile::Read(file, true);
    Molecule molecule;
    molecule.file = file;
    molecule.comment = frame.comments[0];
    molecule.elements = std::move(frame.elements);
    molecule.lines = std::move(frame.lines);
    for (const Point3d& p : frame.points)
        molecule.coordinates.push_back(p);
    return molecule;
}

// The two files must describe the same atoms in the same order.
void CheckCorrespondence(const Molecule& reference, const Molecule& moving)
{
    const std::size_t n = reference.elements.size();
    if (moving.elements.size() != n)
        Fail(moving.file, 1,
             std::to_string(moving.elements.size()) + " atoms, but " + reference.file + " has " + std::to_string(n));
    for (std::size_t i = 0; i < n; ++i)
        if (moving.elements[i] != reference.elements[i])
            Fail(moving.file, moving.lines[i],
                 "atom " + std::to_string(i + 1) + " is " + moving.elements[i] + ", but " + reference.elements[i] +
                     " in " + reference.file);
}

double Rmsd(const Points& a, const Points& b)
{
    double sum = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i)
        sum += a[i].Distance2(b[i]);
    return std::sqrt(sum / static_cast<double>(a.size()));
}

// Covalent radii in angstroms (B. Cordero et al., Dalton Trans. 2008, 2832); two atoms are bonded
// when they are closer than 1.2 times the sum of their radii.
double CovalentRadius(const std::string& element)
{
    if (element == "H")
        return 0.31;
    if (element == "C")
        return 0.76;
    if (element == "N")
        return 0.71;
    if (element == "O")
        return 0.66;
    if (element == "S")
        return 1.05;
    return 0.75;
}

struct Torsion {
    std::size_t a, b, c, d;
};

// One torsion about each bond b-c whose atoms both have further neighbours; the outer atoms are
// the first heavy neighbours (or the first neighbours where there is no heavy one).
std::vector<Torsion> TorsionsAboutBonds(const Molecule& m)
{
    const std::size_t n = m.elements.size();
    std::vector<std::vector<std::size_t>> neighbours(n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j) {
            const double limit = 1.2 * (CovalentRadius(m.elements[i]) + CovalentRadius(m.elements[j]));
            if (m.coordinates[i].Distance2(m.coordinates[j]) < limit * limit) {
                neighbours[i].push_back(j);
                neighbours[j].push_back(i);
            }
        }
    auto outer = [&](std::size_t atom, std::size_t except, std::size_t& found) {
        bool any = false;
        for (const std::size_t k : neighbours[atom]) {
            if (k == except)
                continue;
            if (m.elements[k] != "H") {
                found = k;
                return true;
            }
            if (!any)
                found = k;
            any = true;
        }
        return any;
    };
    std::vector<Torsion> torsions;
    for (std::size_t b = 0; b < n; ++b)
        for (const std::size_t c : neighbours[b]) {
            Torsion t{0, b, c, 0};
            if (c > b && outer(b, c, t.a) && outer(c, b, t.d))
                torsions.push_back(t);
        }
    return torsions;
}

std::string Label(const Molecule& m, std::size_t i) { return m.elements[i] + std::to_string(i + 1); }

double TorsionAngle(const Points& p, const Torsion& t)
{
    return Geometry::Dihedral(p[t.a], p[t.b], p[t.c], p[t.d]);
}

void Report(const Molecule& reference, const Molecule& moving, const Points& fitted)
{
    std::cout << "Reference: " << reference.file << "\n  " << reference.comment << "\n";
    std::cout << "Moving:    " << moving.file << "\n  " << moving.comment << "\n\n";

    std::cout << std::fixed << std::setprecision(2);
    std::cout << "Torsion angles (degrees)   reference     moving\n";
    for (const Torsion& t : TorsionsAboutBonds(reference)) {
        const std::string name = Label(reference, t.a) + '-' + Label(reference, t.b) + '-' + Label(reference, t.c) +
                                 '-' + Label(reference, t.d);
        std::cout << "  " << std::left << std::setw(22) << name << std::right << std::setw(11)
                  << TorsionAngle(reference.coordinates, t) << std::setw(11) << TorsionAngle(moving.coordinates, t)
                  << "\n";
    }

    std::cout << std::setprecision(4);
    std::cout << "\nRMSD before superposition: " << Rmsd(moving.coordinates, reference.coordinates) << " A\n";
    std::cout << "RMSD after superposition:  " << Rmsd(fitted, reference.coordinates) << " A\n";

    std::cout << "\nFitted coordinates of the moving conformation (XYZ):\n";
    std::cout << fitted.size() << "\n" << moving.comment << "; superposed onto " << reference.file << "\n";
    std::cout << std::setprecision(6);
    for (std::size_t i = 0; i < fitted.size(); ++i)
        std::cout << std::left << std::setw(3) << moving.elements[i] << std::right << std::setw(12) << fitted[i]
                  << "\n";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: superpose REFERENCE.xyz MOVING.xyz\n";
        return 2;
    }
    try {
        const Molecule reference = ReadMolecule(argv[1]);
        const Molecule moving = ReadMolecule(argv[2]);
        CheckCorrespondence(reference, moving);
        // All atoms correspond; the moving coordinates are fitted in place of a copy.
        Points fitted(moving.coordinates);
        Geometry::RMSBestFit(moving.coordinates, reference.coordinates, fitted);
        Report(reference, moving, fitted);
    } catch (const InputError& e) {
        std::cerr << "superpose: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
