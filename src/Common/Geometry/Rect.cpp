// Rect.cpp: unpacking of packed points and sizes, the scaling of Rect, and the exported inline members.
#include "Rect.h"

#include <tuple>

namespace Geometry {

namespace {

// Bits 0-15 and 16-31 of a packed pair, each read as a signed 16-bit number. Bits above 31 are
// ignored, so the same pair comes out whether the value arrived as 32 or 64 bits.
// The sign extension flips the sign bit and subtracts its weight, which needs no narrowing cast.
int SignExtend16(unsigned long bits) { return static_cast<int>((bits & 0xFFFFu) ^ 0x8000u) - 0x8000; }
int LowHalf(unsigned long v) { return SignExtend16(v); }
int HighHalf(unsigned long v) { return SignExtend16(v >> 16); }

// (f * num) / den with the product wrapped to 32 bits and the quotient truncated towards zero.
// INT_MIN / -1 is the one quotient beyond the int range (it traps on x86); it wraps to INT_MIN.
int ScaleEdge(int f, int num, int den)
{
    const int product = WrapAround::Multiply(f, num);
    if (den == -1)
        return WrapAround::Negate(product);
    return product / den;
}

} // namespace

Size::Size(unsigned long v) : SIZE{LowHalf(v), HighHalf(v)} {}

Point::Point(unsigned long v) : POINT{LowHalf(v), HighHalf(v)} {}

Rect Rect::MulDiv(int num, int den) const
{
    if (den == 0)
        return Rect(0, 0, 0, 0);
    return Rect(ScaleEdge(left, num, den), ScaleEdge(top, num, den), ScaleEdge(right, num, den),
                ScaleEdge(bottom, num, den));
}

namespace {

// Defaulted members carry no mark of their own (see Export.h): taking their addresses makes the
// library export them with the rest of the classes.
[[gnu::used]] const auto defaultedMembers =
    std::make_tuple(&Size::operator=, &Point::operator=,
                    static_cast<Rect& (Rect::*)(const Rect&)>(&Rect::operator=));

} // namespace

} // namespace Geometry
