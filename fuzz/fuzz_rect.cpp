// fuzz_rect: every member of Rect, Point and Size with arbitrary ints; all arithmetic wraps in 32 bits,
// so UndefinedBehaviorSanitizer must see no signed overflow and no trapping division.
#include "FuzzInput.h"

#include <Common/Geometry/Rect.h>

// Draws two rectangles, a point and a size, then runs a small interpreter in which each pass draws
// an operation number and applies it. The four objects carry over from pass to pass, so extreme
// results of one operation become operands of the next. No result is compared with an expected
// value; a run fails only through a sanitizer report or a crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using Geometry::Point;
    using Geometry::Rect;
    using Geometry::Size;
    FuzzedDataProvider in(data, size);
    // With no input left, ConsumeIntegral returns the minimum of its type, so a short input fills
    // the remaining fields with INT_MIN.
    auto i = [&in] { return in.ConsumeIntegral<int>(); };
    Rect r(i(), i(), i(), i());
    Rect s(i(), i(), i(), i());
    Point p(i(), i());
    Size z(i(), i());
    // Volatile accesses must be carried out, so the results added here count as used.
    volatile long sink = 0;
    // The operation number takes at least one byte per pass, so the loop ends.
    while (in.remaining_bytes() > 0) {
        switch (in.ConsumeIntegralInRange<int>(0, 31)) {
        case 0: r.InflateRect(i(), i(), i(), i()); break;
        case 1: r.InflateRect(z); break;
        case 2: r.InflateRect(&s); break;
        case 3: r.DeflateRect(i(), i(), i(), i()); break;
        case 4: r.DeflateRect(z); break;
        case 5: r.DeflateRect(&s); break;
        case 6: r.OffsetRect(p); break;
        case 7: r.OffsetRect(z); break;
        case 8: r -= p; break;
        case 9: r -= z; break;
        case 10: r += &s; break;
        case 11: r -= &s; break;
        case 12: r.NormalizeRect(); break;
        case 13: r = r.MulDiv(i(), i()); break;
        // r is passed twice here and in the next two cases, which covers aliased arguments.
        case 14: r.IntersectRect(&r, &s); break;
        case 15: r.UnionRect(&s, &r); break;
        case 16: r.SubtractRect(&r, &s); break;
        case 17: r &= s; break;
        case 18: r |= s; break;
        case 19: sink = sink + r.Width() + r.Height() + r.GetSize().cx + r.CenterPoint().x + r.CenterPoint().y; break;
        case 20: sink = sink + r.PtInRect(p) + r.IsRectEmpty() + r.IsRectNull() + (r == s) + r.EqualRect(&s); break;
        case 21: r = r + p - z + z - p; break;
        case 22: p = p + z - z + p - p; p += z; p -= z; p += Point(p); p -= Point(p); break;
        case 23: z = -z + z - z; z += Size(z); z -= Size(z); p = -p; break;
        case 24: p.Offset(i(), i()); break;
        case 25: z = p - Point(i(), i()); break;
        case 26: p = z + p; p = z - p; break;
        case 27: p = Point(in.ConsumeIntegral<unsigned long>()); z = Size(in.ConsumeIntegral<unsigned long>()); break;
        case 28: r.TopLeft() = p; r.BottomRight() += z; break;
        case 29: s = Rect(p, z); s = Rect(p, Point(z)); break;
        case 30: std::swap(r, s); s.CopyRect(&r); s = Rect(&r); break;
        default: r.SetRect(i(), i(), i(), i()); s.SetRectEmpty(); break;
        }
    }
    sink = sink + r.left + s.left + p.x + z.cx;
    return 0;
}
