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

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Geometry::Point3d;

struct Frames {
    std::vector<std::string> elements; // of the first frame; every frame must match it
    std::vector<std::string> comments;
    std::vector<Point3d> points; // frame after frame
};

struct InputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void Fail(const std::string& file, int line, const std::string& what)
{
    throw InputError(file + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " + what);
}

bool ParseNumber(const std::string& token, double& value)
{
    std::istringstream in(token);
    in.imbue(std::locale::classic());
    in >> value;
    return in && in.peek() == std::char_traits<char>::eof() && std::isfinite(value);
}

// Reads frames until the end of the file (only the first one when `first` is set).
Frames ReadXyz(const std::string& file, bool first)
{
    std::ifstream in(file);
    if (!in)
        Fail(file, 0, "cannot open the file");
    Frames frames;
    std::string text;
    int line = 0;
    while (std::getline(in, text)) {
        ++line;
        if (text.find_first_not_of(" \t\r") == std::string::npos && in.peek() == std::char_traits<char>::eof())
            break; // a blank last line
        std::istringstream countLine(text);
        long count = 0;
        std::string rest;
        if (!(countLine >> count) || countLine >> rest || count < 1 || count > 10000000)
            Fail(file, line, "expected the number of atoms (a positive integer), found \"" + text + "\"");
        const std::size_t frame = frames.comments.size();
        if (frame > 0 && static_cast<std::size_t>(count) != frames.elements.size())
            Fail(file, line, "frame " + std::to_string(frame + 1) + " has " + std::to_string(count) + " atoms, frame 1 has " +
                                 std::to_string(frames.elements.size()));
        std::string comment;
        ++line;
        if (!std::getline(in, comment))
            Fail(file, line, "the file ends before the comment line");
        frames.comments.push_back(comment);
        for (long atom = 0; atom < count; ++atom) {
            ++line;
            if (!std::getline(in, text))
                Fail(file, line, "the file ends after " + std::to_string(atom) + " of " + std::to_string(count) + " atoms");
            std::istringstream fields(text);
            std::string element, x, y, z;
            Point3d p;
            if (!(fields >> element >> x >> y >> z) || fields >> rest)
                Fail(file, line, "expected an element symbol and three coordinates, found \"" + text + "\"");
            if (!ParseNumber(x, p.x) || !ParseNumber(y, p.y) || !ParseNumber(z, p.z))
                Fail(file, line, "a coordinate is not a finite number: \"" + text + "\"");
            if (frame == 0)
                frames.elements.push_back(element);
            else if (element != frames.elements[static_cast<std::size_t>(atom)])
                Fail(file, line, "atom " + std::to_string(atom + 1) + " is " + element + ", but " +
                                     frames.elements[static_cast<std::size_t>(atom)] + " in frame 1");
            frames.points.push_back(p);
        }
        if (first)
            break;
    }
    if (frames.comments.empty())
        Fail(file, 1, "empty file; expected the number of atoms");
    return frames;
}

int Run(const std::string& referenceFile, const std::string& trajectoryFile)
{
    const Frames reference = ReadXyz(referenceFile, true);
    const Frames trajectory = ReadXyz(trajectoryFile, false);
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
    } catch (const InputError& e) {
        std::cerr << "trajectory: " << e.what() << '\n';
        return 1;
    }
}
