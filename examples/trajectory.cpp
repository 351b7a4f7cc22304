// trajectory: the RMSD of every frame of a trajectory from a reference structure.
//
//   trajectory REFERENCE.xyz TRAJECTORY.xyz
//
// Reads the first frame of REFERENCE.xyz and every frame of TRAJECTORY.xyz (XYZ frames one after
// another: atom count, comment line, one "Element x y z" line per atom, in angstroms), fits each
// frame onto the reference with Geometry::SuperposeFrames and prints, per frame, the RMSD as the
// coordinates stand and after the best rigid motion, then the pairwise RMSD matrix of the frames
// (Geometry::PairwiseRMSD). Bad input gets a one-line error naming the file and line, and exit
// status 1.
#include <Common/Geometry/Geometry.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "XyzFile.h"

namespace {

using XyzFile::Fail;
using XyzFile::Frames;

int Run(const std::string& referenceFile, const std::string& trajectoryFile)
{
    const Frames reference = XyzFile::Read(referenceFile, true);
    const Frames trajectory = XyzFile::Read(trajectoryFile, false);
    const std::size_t atoms = reference.elements.size();
    if (trajectory.elements != reference.elements)
        Fail(trajectoryFile, 1,
             "its atoms are not those of " + referenceFile + " (" + std::to_string(trajectory.elements.size()) +
                 " atoms, " + std::to_string(atoms) + " there)");
    const std::size_t count = trajectory.comments.size();

    std::vector<double> rmsd(count);
    std::vector<Geometry::Matrix4x4> motions(count);
    Geometry::SuperposeFrames(trajectory.points.data(), count, atoms, reference.points.data(), nullptr, rmsd.data(),
                              motions.data());

    std::printf("%zu frames of %zu atoms against %s\n", count, atoms, referenceFile.c_str());
    std::printf("%5s %12s %12s  %s\n", "frame", "RMSD as is", "RMSD fitted", "comment");
    for (std::size_t f = 0; f < count; ++f) {
        const double before =
            Geometry::RMSD(&trajectory.points[f * atoms], reference.points.data(), nullptr, atoms);
        std::printf("%5zu %10.4f A %10.4f A  %s\n", f + 1, before, rmsd[f], trajectory.comments[f].c_str());
    }

    std::vector<double> pairs(count * count);
    Geometry::PairwiseRMSD(trajectory.points.data(), count, atoms, nullptr, 0, count, trajectory.points.data(), count,
                           pairs.data());
    std::printf("\nPairwise RMSD after the fit (A)\n%5s", "");
    for (std::size_t j = 0; j < count; ++j)
        std::printf(" %6zu", j + 1);
    std::printf("\n");
    for (std::size_t i = 0; i < count; ++i) {
        std::printf("%5zu", i + 1);
        for (std::size_t j = 0; j < count; ++j)
            std::printf(" %6.3f", pairs[i * count + j]);
        std::printf("\n");
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: trajectory REFERENCE.xyz TRAJECTORY.xyz\n";
        return 2;
    }
    try {
        return Run(argv[1], argv[2]);
    } catch (const XyzFile::InputError& e) {
        std::cerr << "trajectory: " << e.what() << '\n';
        return 1;
    }
}
