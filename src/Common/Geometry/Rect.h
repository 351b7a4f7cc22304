// Rect.h: integer screen geometry: the records POINT, SIZE, RECT and the Point, Size, Rect built on them.
#pragma once

#include <algorithm>
#include <cassert>
#include <climits>
#include <cstddef>
#include <type_traits>
#include <utility>

#include "Export.h"

namespace Geometry {

static_assert(sizeof(int) == 4 && CHAR_BIT == 8, "the records hold 32-bit two's-complement integers");

// 32-bit two's-complement arithmetic: a result beyond the int range wraps around (INT_MAX + 1
// gives INT_MIN) instead of overflowing, which C++ leaves undefined for signed types. Computed
// in unsigned arithmetic, where wrapping is defined, and converted back modulo 2^32.
namespace WrapAround {

[[nodiscard]] GEOMETRY_INLINE constexpr int Add(int a, int b)
{
    return static_cast<int>(static_cast<unsigned int>(a) + static_cast<unsigned int>(b));
}
[[nodiscard]] GEOMETRY_INLINE constexpr int Subtract(int a, int b)
{
    return static_cast<int>(static_cast<unsigned int>(a) - static_cast<unsigned int>(b));
}
// -INT_MIN gives INT_MIN.
[[nodiscard]] GEOMETRY_INLINE constexpr int Negate(int a)
{
    return static_cast<int>(0u - static_cast<unsigned int>(a));
}
[[nodiscard]] GEOMETRY_INLINE constexpr int Multiply(int a, int b)
{
    return static_cast<int>(static_cast<unsigned int>(a) * static_cast<unsigned int>(b));
}

} // namespace WrapAround

// The exchange records: plain pairs and quadruples of 32-bit signed integers.
class GEOMETRY_API POINT {
public:
    int x;
    int y;
};

class GEOMETRY_API SIZE {
public:
    int cx;
    int cy;
};

// Edges; normalised when left <= right and top <= bottom, which nothing enforces.
class GEOMETRY_API RECT {
public:
    int left;
    int top;
    int right;
    int bottom;
};

class Point;

// An extent on the integer grid; it may be negative. All arithmetic wraps around in 32 bits.
class GEOMETRY_API Size : public SIZE {
public:
    // Leaves cx and cy unset.
    Size() = default;
    GEOMETRY_KEEP constexpr Size(int width, int height) : SIZE{width, height} {}
    GEOMETRY_KEEP constexpr Size(SIZE s) : SIZE(s) {}
    GEOMETRY_KEEP constexpr Size(POINT p) : SIZE{p.x, p.y} {}
    // Unpacks the low 32 bits of v: cx from bits 0-15, cy from bits 16-31, each a signed 16-bit number.
    Size(unsigned long v);
    Size(const Size&) = default;
    Size& operator=(const Size&) = default;

    [[nodiscard]] GEOMETRY_KEEP bool operator==(SIZE s) const { return cx == s.cx && cy == s.cy; }
    [[nodiscard]] GEOMETRY_KEEP bool operator!=(SIZE s) const { return !(*this == s); }
    GEOMETRY_KEEP void operator+=(SIZE s)
    {
        cx = WrapAround::Add(cx, s.cx);
        cy = WrapAround::Add(cy, s.cy);
    }
    GEOMETRY_KEEP void operator-=(SIZE s)
    {
        cx = WrapAround::Subtract(cx, s.cx);
        cy = WrapAround::Subtract(cy, s.cy);
    }
    [[nodiscard]] GEOMETRY_KEEP Size operator+(SIZE s) const
    {
        return Size(WrapAround::Add(cx, s.cx), WrapAround::Add(cy, s.cy));
    }
    [[nodiscard]] GEOMETRY_KEEP Size operator-(SIZE s) const
    {
        return Size(WrapAround::Subtract(cx, s.cx), WrapAround::Subtract(cy, s.cy));
    }
    [[nodiscard]] GEOMETRY_KEEP Size operator-() const { return Size(WrapAround::Negate(cx), WrapAround::Negate(cy)); }
    // The point (cx + p.x, cy + p.y), and (cx - p.x, cy - p.y).
    [[nodiscard]] Point operator+(POINT p) const;
    [[nodiscard]] Point operator-(POINT p) const;
};

// A position on the integer grid. All arithmetic wraps around in 32 bits.
// Rect hands out its corners as Points that are really two of its int fields. Accesses through a
// Point may therefore alias any object (may_alias): otherwise the optimiser's type-based alias
// analysis takes a write through a corner and a write to the Rect's own fields as independent and
// reorders them.
class GEOMETRY_API __attribute__((may_alias)) Point : public POINT {
public:
    // Leaves x and y unset.
    Point() = default;
    GEOMETRY_KEEP constexpr Point(int px, int py) : POINT{px, py} {}
    GEOMETRY_KEEP constexpr Point(POINT p) : POINT(p) {}
    GEOMETRY_KEEP constexpr Point(SIZE s) : POINT{s.cx, s.cy} {}
    // Unpacks the low 32 bits of v: x from bits 0-15, y from bits 16-31, each a signed 16-bit number.
    Point(unsigned long v);
    Point(const Point&) = default;
    Point& operator=(const Point&) = default;

    GEOMETRY_KEEP void Offset(int dx, int dy)
    {
        x = WrapAround::Add(x, dx);
        y = WrapAround::Add(y, dy);
    }
    GEOMETRY_KEEP void Offset(POINT p) { Offset(p.x, p.y); }
    GEOMETRY_KEEP void Offset(SIZE s) { Offset(s.cx, s.cy); }
    [[nodiscard]] GEOMETRY_KEEP bool operator==(POINT p) const { return x == p.x && y == p.y; }
    [[nodiscard]] GEOMETRY_KEEP bool operator!=(POINT p) const { return !(*this == p); }
    GEOMETRY_KEEP void operator+=(SIZE s) { Offset(s.cx, s.cy); }
    GEOMETRY_KEEP void operator-=(SIZE s)
    {
        x = WrapAround::Subtract(x, s.cx);
        y = WrapAround::Subtract(y, s.cy);
    }
    GEOMETRY_KEEP void operator+=(POINT p) { Offset(p.x, p.y); }
    GEOMETRY_KEEP void operator-=(POINT p)
    {
        x = WrapAround::Subtract(x, p.x);
        y = WrapAround::Subtract(y, p.y);
    }
    [[nodiscard]] GEOMETRY_KEEP Point operator+(SIZE s) const
    {
        return Point(WrapAround::Add(x, s.cx), WrapAround::Add(y, s.cy));
    }
    [[nodiscard]] GEOMETRY_KEEP Point operator-(SIZE s) const
    {
        return Point(WrapAround::Subtract(x, s.cx), WrapAround::Subtract(y, s.cy));
    }
    [[nodiscard]] GEOMETRY_KEEP Point operator-() const { return Point(WrapAround::Negate(x), WrapAround::Negate(y)); }
    [[nodiscard]] GEOMETRY_KEEP Point operator+(POINT p) const
    {
        return Point(WrapAround::Add(x, p.x), WrapAround::Add(y, p.y));
    }
    // The extent from p to this point.
    [[nodiscard]] GEOMETRY_KEEP Size operator-(POINT p) const
    {
        return Size(WrapAround::Subtract(x, p.x), WrapAround::Subtract(y, p.y));
    }
};

GEOMETRY_KEEP inline Point Size::operator+(POINT p) const
{
    return Point(WrapAround::Add(cx, p.x), WrapAround::Add(cy, p.y));
}
GEOMETRY_KEEP inline Point Size::operator-(POINT p) const
{
    return Point(WrapAround::Subtract(cx, p.x), WrapAround::Subtract(cy, p.y));
}

// An integer rectangle given by its edges; the left and top edges belong to it, the right and bottom
// ones do not. Empty means zero width or zero height: an inverted rectangle is not empty. All
// arithmetic wraps around in 32 bits. Pointer arguments are read only and must not be null (checked
// by assert in debug builds only); in the Rect* forms of Inflate, Deflate, += and -= the four fields
// are margins, one per edge.
class GEOMETRY_API Rect : public RECT {
public:
    // Leaves the four edges unset.
    Rect() = default;
    GEOMETRY_KEEP constexpr Rect(int l, int t, int r, int b) : RECT{l, t, r, b} {}
    GEOMETRY_KEEP constexpr Rect(const RECT& r) : RECT(r) {}
    GEOMETRY_KEEP Rect(Rect* r)
    {
        assert(r);
        RECT::operator=(*r);
    }
    // (p.x, p.y, p.x + s.cx, p.y + s.cy).
    GEOMETRY_KEEP constexpr Rect(POINT p, SIZE s)
        : RECT{p.x, p.y, WrapAround::Add(p.x, s.cx), WrapAround::Add(p.y, s.cy)}
    {
    }
    GEOMETRY_KEEP constexpr Rect(POINT tl, POINT br) : RECT{tl.x, tl.y, br.x, br.y} {}
    Rect(const Rect&) = default;
    Rect& operator=(const Rect&) = default;
    // Copies; returns nothing.
    GEOMETRY_KEEP void operator=(const RECT& r) { RECT::operator=(r); }

    GEOMETRY_KEEP void SetRect(int l, int t, int r, int b)
    {
        left = l;
        top = t;
        right = r;
        bottom = b;
    }
    GEOMETRY_KEEP void SetRect(POINT tl, POINT br) { SetRect(tl.x, tl.y, br.x, br.y); }
    GEOMETRY_KEEP void SetRectEmpty() { SetRect(0, 0, 0, 0); }
    GEOMETRY_KEEP void CopyRect(Rect* src)
    {
        assert(src);
        RECT::operator=(*src);
    }

    // right - left and bottom - top, signed.
    [[nodiscard]] GEOMETRY_KEEP int Width() const { return WrapAround::Subtract(right, left); }
    [[nodiscard]] GEOMETRY_KEEP int Height() const { return WrapAround::Subtract(bottom, top); }
    [[nodiscard]] GEOMETRY_KEEP Size GetSize() const { return Size(Width(), Height()); }
    // The corners (left, top) and (right, bottom) as points inside this rectangle: writing through
    // them moves the edges. The layout assertions below guarantee that each pair is laid out as a
    // Point, and Point's may_alias mark makes accesses through these references defined.
    GEOMETRY_KEEP Point& TopLeft() { return *reinterpret_cast<Point*>(&left); }
    GEOMETRY_KEEP const Point& TopLeft() const { return *reinterpret_cast<const Point*>(&left); }
    GEOMETRY_KEEP Point& BottomRight() { return *reinterpret_cast<Point*>(&right); }
    GEOMETRY_KEEP const Point& BottomRight() const { return *reinterpret_cast<const Point*>(&right); }
    // ((left + right) / 2, (top + bottom) / 2): the sums wrap in 32 bits, the halving truncates
    // towards zero.
    [[nodiscard]] GEOMETRY_KEEP Point CenterPoint() const
    {
        return Point(WrapAround::Add(left, right) / 2, WrapAround::Add(top, bottom) / 2);
    }
    // This rectangle's own fields.
    GEOMETRY_KEEP operator RECT*() { return this; }

    // True when the width or the height is 0; false for inverted rectangles without a zero extent.
    [[nodiscard]] GEOMETRY_KEEP bool IsRectEmpty() const { return bottom == top || right == left; }
    // True when all four edges are 0.
    [[nodiscard]] GEOMETRY_KEEP bool IsRectNull() const { return left == 0 && top == 0 && right == 0 && bottom == 0; }
    // left <= p.x < right and top <= p.y < bottom; an inverted rectangle contains no point.
    [[nodiscard]] GEOMETRY_KEEP bool PtInRect(POINT p) const
    {
        return left <= p.x && p.x < right && top <= p.y && p.y < bottom;
    }
    [[nodiscard]] GEOMETRY_KEEP bool EqualRect(Rect* r) const
    {
        assert(r);
        return *this == *r;
    }
    [[nodiscard]] GEOMETRY_KEEP bool operator==(const RECT& r) const
    {
        return left == r.left && top == r.top && right == r.right && bottom == r.bottom;
    }
    [[nodiscard]] GEOMETRY_KEEP bool operator!=(const RECT& r) const { return !(*this == r); }

    // Left and top edges move by -l, -t, right and bottom by +r, +b (outwards for positive values).
    GEOMETRY_KEEP void InflateRect(int l, int t, int r, int b)
    {
        left = WrapAround::Subtract(left, l);
        top = WrapAround::Subtract(top, t);
        right = WrapAround::Add(right, r);
        bottom = WrapAround::Add(bottom, b);
    }
    GEOMETRY_KEEP void InflateRect(int dx, int dy) { InflateRect(dx, dy, dx, dy); }
    GEOMETRY_KEEP void InflateRect(SIZE s) { InflateRect(s.cx, s.cy, s.cx, s.cy); }
    GEOMETRY_KEEP void InflateRect(const Rect* m)
    {
        assert(m);
        InflateRect(m->left, m->top, m->right, m->bottom);
    }
    // Left and top edges move by +l, +t, right and bottom by -r, -b (inwards for positive values).
    GEOMETRY_KEEP void DeflateRect(int l, int t, int r, int b)
    {
        left = WrapAround::Add(left, l);
        top = WrapAround::Add(top, t);
        right = WrapAround::Subtract(right, r);
        bottom = WrapAround::Subtract(bottom, b);
    }
    GEOMETRY_KEEP void DeflateRect(int dx, int dy) { DeflateRect(dx, dy, dx, dy); }
    GEOMETRY_KEEP void DeflateRect(SIZE s) { DeflateRect(s.cx, s.cy, s.cx, s.cy); }
    GEOMETRY_KEEP void DeflateRect(const Rect* m)
    {
        assert(m);
        DeflateRect(m->left, m->top, m->right, m->bottom);
    }
    GEOMETRY_KEEP void OffsetRect(int dx, int dy)
    {
        left = WrapAround::Add(left, dx);
        top = WrapAround::Add(top, dy);
        right = WrapAround::Add(right, dx);
        bottom = WrapAround::Add(bottom, dy);
    }
    GEOMETRY_KEEP void OffsetRect(POINT p) { OffsetRect(p.x, p.y); }
    GEOMETRY_KEEP void OffsetRect(SIZE s) { OffsetRect(s.cx, s.cy); }
    GEOMETRY_KEEP void operator+=(POINT p) { OffsetRect(p.x, p.y); }
    GEOMETRY_KEEP void operator+=(SIZE s) { OffsetRect(s.cx, s.cy); }
    GEOMETRY_KEEP void operator-=(POINT p) { OffsetRect(WrapAround::Negate(p.x), WrapAround::Negate(p.y)); }
    GEOMETRY_KEEP void operator-=(SIZE s) { OffsetRect(WrapAround::Negate(s.cx), WrapAround::Negate(s.cy)); }
    // The same as InflateRect(m) and DeflateRect(m).
    GEOMETRY_KEEP void operator+=(Rect* m) { InflateRect(m); }
    GEOMETRY_KEEP void operator-=(Rect* m) { DeflateRect(m); }
    // Swaps left and right when left > right, then top and bottom when top > bottom.
    GEOMETRY_KEEP void NormalizeRect()
    {
        if (left > right)
            std::swap(left, right);
        if (top > bottom)
            std::swap(top, bottom);
    }

    // Copies offset by p or s, or by their negations.
    [[nodiscard]] GEOMETRY_KEEP Rect operator+(POINT p) const
    {
        Rect r(*this);
        r.OffsetRect(p);
        return r;
    }
    [[nodiscard]] GEOMETRY_KEEP Rect operator+(SIZE s) const
    {
        Rect r(*this);
        r.OffsetRect(s);
        return r;
    }
    [[nodiscard]] GEOMETRY_KEEP Rect operator-(POINT p) const
    {
        Rect r(*this);
        r -= p;
        return r;
    }
    [[nodiscard]] GEOMETRY_KEEP Rect operator-(SIZE s) const
    {
        Rect r(*this);
        r -= s;
        return r;
    }
    // The intersection (max left, max top, min right, min bottom). Neither the operands nor the
    // result are normalised: disjoint rectangles give an inverted one.
    [[nodiscard]] GEOMETRY_KEEP Rect operator&(const RECT& r) const
    {
        return Rect(std::max(left, r.left), std::max(top, r.top), std::min(right, r.right),
                    std::min(bottom, r.bottom));
    }
    // The union (min left, min top, max right, max bottom); empty and inverted operands take part.
    [[nodiscard]] GEOMETRY_KEEP Rect operator|(const RECT& r) const
    {
        return Rect(std::min(left, r.left), std::min(top, r.top), std::max(right, r.right),
                    std::max(bottom, r.bottom));
    }
    // Each edge f becomes (f * num) / den: the product wraps in 32 bits, the quotient truncates
    // towards zero, and INT_MIN / -1 wraps to INT_MIN. den = 0 gives (0, 0, 0, 0).
    [[nodiscard]] Rect MulDiv(int num, int den) const;

    // The set operations store their result in this rectangle (the operands may be this one) and
    // return whether the stored result is empty, not whether the operands overlap.
    GEOMETRY_KEEP bool IntersectRect(Rect* a, Rect* b)
    {
        assert(a && b);
        *this = *a & *b;
        return IsRectEmpty();
    }
    GEOMETRY_KEEP bool UnionRect(Rect* a, Rect* b)
    {
        assert(a && b);
        *this = *a | *b;
        return IsRectEmpty();
    }
    // Edge by edge: (a.left - b.left, a.top - b.top, a.right - b.right, a.bottom - b.bottom).
    GEOMETRY_KEEP bool SubtractRect(Rect* a, Rect* b)
    {
        assert(a && b);
        SetRect(WrapAround::Subtract(a->left, b->left), WrapAround::Subtract(a->top, b->top),
                WrapAround::Subtract(a->right, b->right), WrapAround::Subtract(a->bottom, b->bottom));
        return IsRectEmpty();
    }
    GEOMETRY_KEEP void operator&=(const RECT& r) { *this = *this & r; }
    GEOMETRY_KEEP void operator|=(const RECT& r) { *this = *this | r; }
};

// The types extend their records without adding data, so arrays and casts between them hold, two
// adjacent POINTs form a RECT, and a Rect's corners can be handed out as Points.
static_assert(std::is_standard_layout<Point>::value && std::is_trivially_copyable<Point>::value,
              "Point is a plain record");
static_assert(std::is_standard_layout<Size>::value && std::is_trivially_copyable<Size>::value,
              "Size is a plain record");
static_assert(std::is_standard_layout<Rect>::value && std::is_trivially_copyable<Rect>::value,
              "Rect is a plain record");
static_assert(sizeof(POINT) == 2 * sizeof(int) && offsetof(POINT, x) == 0 && offsetof(POINT, y) == sizeof(int),
              "POINT is x then y");
static_assert(sizeof(SIZE) == 2 * sizeof(int) && offsetof(SIZE, cx) == 0 && offsetof(SIZE, cy) == sizeof(int),
              "SIZE is cx then cy");
static_assert(sizeof(RECT) == 2 * sizeof(POINT) && offsetof(RECT, left) == 0 && offsetof(RECT, top) == sizeof(int) &&
                  offsetof(RECT, right) == sizeof(POINT) && offsetof(RECT, bottom) == sizeof(POINT) + sizeof(int),
              "RECT is two POINTs: left, top, then right, bottom");
static_assert(sizeof(Point) == sizeof(POINT) && offsetof(Point, x) == offsetof(POINT, x) &&
                  offsetof(Point, y) == offsetof(POINT, y),
              "Point is laid out as POINT");
static_assert(sizeof(Size) == sizeof(SIZE) && offsetof(Size, cx) == offsetof(SIZE, cx) &&
                  offsetof(Size, cy) == offsetof(SIZE, cy),
              "Size is laid out as SIZE");
static_assert(sizeof(Rect) == sizeof(RECT) && offsetof(Rect, left) == offsetof(RECT, left) &&
                  offsetof(Rect, top) == offsetof(RECT, top) && offsetof(Rect, right) == offsetof(RECT, right) &&
                  offsetof(Rect, bottom) == offsetof(RECT, bottom),
              "Rect is laid out as RECT");

} // namespace Geometry
