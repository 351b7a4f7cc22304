// XyzFile.h: the XYZ reader the examples share. A file holds frames one after another: the atom
// count, a comment line, then one "Element x y z" line per atom, in angstroms. Bad input throws
// an InputError that names the file and line.
#pragma once

#include <Common/Geometry/Point3d.h>

#include <cmath>
#include <cstddef>
#include <fstream>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace XyzFile {

// An input error, already phrased as "file:line: what is wrong".
struct InputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Throws "file:line: what" (line 0: "file: what", for what concerns the whole file).
[[noreturn]] inline void Fail(const std::string& file, int line, const std::string& what)
{
    throw InputError(file + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " + what);
}

// The whole token as a finite number, read in the classic locale whatever the user's is.
inline bool ParseNumber(const std::string& token, double& value)
{
    std::istringstream in(token);
    in.imbue(std::locale::classic());
    in >> value;
    return in && in.peek() == std::char_traits<char>::eof() && std::isfinite(value);
}

struct Frames {
    std::vector<std::string> elements; // of the first frame; every frame must match it
    std::vector<int> lines;            // the line of each atom of the first frame in its file
    std::vector<std::string> comments; // one a frame
    std::vector<Geometry::Point3d> points; // frame after frame
};

// Reads frames until the end of the file (only the first one when `first` is set).
inline Frames Read(const std::string& file, bool first)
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
            Geometry::Point3d p;
            if (!(fields >> element >> x >> y >> z) || fields >> rest)
                Fail(file, line, "expected an element symbol and three coordinates, found \"" + text + "\"");
            if (!ParseNumber(x, p.x) || !ParseNumber(y, p.y) || !ParseNumber(z, p.z))
                Fail(file, line, "a coordinate is not a finite number: \"" + text + "\"");
            if (frame == 0) {
                frames.elements.push_back(element);
                frames.lines.push_back(line);
            } else if (element != frames.elements[static_cast<std::size_t>(atom)]) {
                Fail(file, line, "atom " + std::to_string(atom + 1) + " is " + element + ", but " +
                                     frames.elements[static_cast<std::size_t>(atom)] + " in frame 1");
            }
            frames.points.push_back(p);
        }
        if (first)
            break;
    }
    if (frames.comments.empty())
        Fail(file, 1, "empty file; expected the number of atoms");
    return frames;
}

} // namespace XyzFile
