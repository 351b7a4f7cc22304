// TextForm.h: the text form of the points, and the reading of a fixed number of doubles that the
// matrices share. Internal to the library, never installed.
#pragma once

#include <cstddef>
#include <istream>
#include <ostream>

namespace Geometry {
namespace detail {

// The components separated by one blank; with a field width w > 0 set, each in a field of width
// w and no separator. The stream's precision and flags apply; nothing follows the last one.
template <std::size_t N>
std::ostream& WriteComponents(std::ostream& out, const double (&c)[N])
{
    const std::streamsize w = out.width();
    out << c[0];
    for (std::size_t i = 1; i < N; ++i) {
        // Each output resets the width to 0, so the blank is never padded.
        if (w <= 0)
            out << ' ';
        else
            out.width(w);
        out << c[i];
    }
    return out;
}

// Reads N doubles into c; false, with c partly written and the stream failed, when one is missing.
template <std::size_t N>
bool ReadComponents(std::istream& in, double (&c)[N])
{
    for (double& v : c)
        if (!(in >> v))
            return false;
    return true;
}

} // namespace detail
} // namespace Geometry
