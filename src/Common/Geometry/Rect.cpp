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

// The classes are exported whole: referencing every member and free function the header defines
// inline makes the library carry an out-of-line, exported copy of each.
[[gnu::used]] const auto inlineSizeMembers = std::make_tuple(
    &Size::operator==, &Size::operator!=, &Size::operator+=, &Size::operator-=,
    static_cast<Size (Size::*)(SIZE) const>(&Size::operator+),
    static_cast<Size (Size::*)(SIZE) const>(&Size::operator-), static_cast<Size (Size::*)() const>(&Size::operator-),
    static_cast<Point (Size::*)(POINT) const>(&Size::operator+),
    static_cast<Point (Size::*)(POINT) const>(&Size::operator-));

[[gnu::used]] const auto inlinePointMembers = std::make_tuple(
    static_cast<void (Point::*)(int, int)>(&Point::Offset), static_cast<void (Point::*)(POINT)>(&Point::Offset),
    static_cast<void (Point::*)(SIZE)>(&Point::Offset), &Point::operator==, &Point::operator!=,
    static_cast<void (Point::*)(SIZE)>(&Point::operator+=), static_cast<void (Point::*)(SIZE)>(&Point::operator-=),
    static_cast<void (Point::*)(POINT)>(&Point::operator+=), static_cast<void (Point::*)(POINT)>(&Point::operator-=),
    static_cast<Point (Point::*)(SIZE) const>(&Point::operator+),
    static_cast<Point (Point::*)(SIZE) const>(&Point::operator-),
    static_cast<Point (Point::*)() const>(&Point::operator-),
    static_cast<Point (Point::*)(POINT) const>(&Point::operator+),
    static_cast<Size (Point::*)(POINT) const>(&Point::operator-));

[[gnu::used]] const auto inlineRectMembers = std::make_tuple(
    static_cast<void (Rect::*)(const RECT&)>(&Rect::operator=),
    static_cast<void (Rect::*)(int, int, int, int)>(&Rect::SetRect),
    static_cast<void (Rect::*)(POINT, POINT)>(&Rect::SetRect), &Rect::SetRectEmpty, &Rect::CopyRect, &Rect::Width,
    &Rect::Height, &Rect::GetSize, static_cast<Point& (Rect::*)()>(&Rect::TopLeft),
    static_cast<const Point& (Rect::*)() const>(&Rect::TopLeft), static_cast<Point& (Rect::*)()>(&Rect::BottomRight),
    static_cast<const Point& (Rect::*)() const>(&Rect::BottomRight), &Rect::CenterPoint,
    &Rect::operator RECT*, &Rect::IsRectEmpty, &Rect::IsRectNull, &Rect::PtInRect, &Rect::EqualRect,
    &Rect::operator==, &Rect::operator!=, static_cast<void (Rect::*)(int, int, int, int)>(&Rect::InflateRect),
    static_cast<void (Rect::*)(int, int)>(&Rect::InflateRect), static_cast<void (Rect::*)(SIZE)>(&Rect::InflateRect),
    static_cast<void (Rect::*)(const Rect*)>(&Rect::InflateRect),
    static_cast<void (Rect::*)(int, int, int, int)>(&Rect::DeflateRect),
    static_cast<void (Rect::*)(int, int)>(&Rect::DeflateRect), static_cast<void (Rect::*)(SIZE)>(&Rect::DeflateRect),
    static_cast<void (Rect::*)(const Rect*)>(&Rect::DeflateRect),
    static_cast<void (Rect::*)(int, int)>(&Rect::OffsetRect), static_cast<void (Rect::*)(POINT)>(&Rect::OffsetRect),
    static_cast<void (Rect::*)(SIZE)>(&Rect::OffsetRect), static_cast<void (Rect::*)(POINT)>(&Rect::operator+=),
    static_cast<void (Rect::*)(SIZE)>(&Rect::operator+=), static_cast<void (Rect::*)(POINT)>(&Rect::operator-=),
    static_cast<void (Rect::*)(SIZE)>(&Rect::operator-=), static_cast<void (Rect::*)(Rect*)>(&Rect::operator+=),
    static_cast<void (Rect::*)(Rect*)>(&Rect::operator-=), &Rect::NormalizeRect,
    static_cast<Rect (Rect::*)(POINT) const>(&Rect::operator+),
    static_cast<Rect (Rect::*)(SIZE) const>(&Rect::operator+),
    static_cast<Rect (Rect::*)(POINT) const>(&Rect::operator-),
    static_cast<Rect (Rect::*)(SIZE) const>(&Rect::operator-), &Rect::operator&, &Rect::operator|,
    &Rect::IntersectRect, &Rect::UnionRect, &Rect::SubtractRect, &Rect::operator&=, &Rect::operator|=);

[[gnu::used]] const auto inlineFunctions =
    std::make_tuple(&WrapAround::Add, &WrapAround::Subtract, &WrapAround::Negate, &WrapAround::Multiply);

} // namespace

} // namespace Geometry
