// Tests of the integer screen types: Point and Size with their records, and Rect.
#include <Common/Geometry/Rect.h>

#include <gtest/gtest.h>

#include <climits>
#include <type_traits>

using Geometry::Point;
using Geometry::POINT;
using Geometry::Rect;
using Geometry::RECT;
using Geometry::Size;
using Geometry::SIZE;

namespace {

// Plain aggregate, so the case tables below can write the expected edges as a braced list in the
// same order as the Rect constructor: left, top, right, bottom.
struct Edges {
    int left, top, right, bottom;
};

// Takes a RECT, so a Rect or a temporary result binds without conversion code at the call. The
// checks are EXPECT, not ASSERT, so a wrong left edge does not hide a wrong bottom edge.
void ExpectRect(const RECT& r, Edges e)
{
    EXPECT_EQ(r.left, e.left);
    EXPECT_EQ(r.top, e.top);
    EXPECT_EQ(r.right, e.right);
    EXPECT_EQ(r.bottom, e.bottom);
}

void ExpectPoint(const POINT& p, int x, int y)
{
    EXPECT_EQ(p.x, x);
    EXPECT_EQ(p.y, y);
}

void ExpectSize(const SIZE& s, int cx, int cy)
{
    EXPECT_EQ(s.cx, cx);
    EXPECT_EQ(s.cy, cy);
}

// The by-value POINT parameter forces a Point argument to be copied down to its record.
POINT PassRecord(POINT p) { return p; }

// Writes an edge and then the corner, which the caller makes the same int. Out of line, so the
// optimiser cannot see that the two references meet and must go by the types alone.
[[gnu::noinline]] int WriteEdgeThenCorner(Rect& r, Point& corner)
{
    // If the compiler took the edge and the corner for separate objects, it could keep this 1 and
    // return it without reading memory again; the caller expects 2.
    r.left = 1;
    corner.x = 2;
    return r.left;
}

// Reads the corner, writes the edge under it, and reads the corner again.
[[gnu::noinline]] int ReadCornerAroundEdgeWrite(Rect& r, const Point& corner)
{
    // The first read puts the value in a register. The second read has to notice the write between
    // them and give before + 5, not the remembered value.
    const int before = corner.y;
    r.top = before + 5;
    return corner.y;
}

} // namespace

// The low 16 bits become the first coordinate and the high 16 bits the second, each extended with
// its sign. In 0x0001FFFF the low half FFFF gives -1 and the high half gives 1.
TEST(PointAndSize, UnpackSignExtendedHalves)
{
    ExpectPoint(Point(0x0001FFFFul), -1, 1);
    ExpectPoint(Point(0x80000000ul), 0, -32768);
    ExpectPoint(Point(0x7FFF8000ul), -32768, 32767);
    ExpectSize(Size(0xFFFF0002ul), 2, -1);
    // Only the low 32 bits take part.
    ExpectPoint(Point(0x1234567800030004ul), 4, 3);
    // The ones above bit 31 must not leak into either half: 0x0006 gives 6 and 0x0005 gives 5.
    ExpectSize(Size(0xFFFFFFFF00050006ul), 6, 5);
}

TEST(PointAndSize, Conversions)
{
    ExpectPoint(Point(POINT{1, 2}), 1, 2);
    ExpectPoint(Point(SIZE{3, 4}), 3, 4);
    ExpectSize(Size(SIZE{5, 6}), 5, 6);
    ExpectSize(Size(POINT{7, 8}), 7, 8);
    // A Point is a POINT: passed by value it keeps its coordinates.
    ExpectPoint(PassRecord(Point(9, -10)), 9, -10);
}

TEST(PointAndSize, PointArithmetic)
{
    const Point p(5, 5);
    // Declared with auto so that the static_assert sees the type the operator really returns;
    // naming Size here could hide a conversion. The const in the assert comes from the
    // declaration.
    const auto extent = p - POINT{2, 3};
    static_assert(std::is_same<decltype(extent), const Size>::value, "point minus point is a size");
    ExpectSize(extent, 3, 2);
    const auto moved = p - SIZE{2, 3};
    static_assert(std::is_same<decltype(moved), const Point>::value, "point minus size is a point");
    ExpectPoint(moved, 3, 2);
    ExpectPoint(p + SIZE{1, -2}, 6, 3);
    ExpectPoint(p + POINT{-6, 1}, -1, 6);
    ExpectPoint(-Point(3, -4), -3, 4);

    Point q(0, 0);
    q.Offset(1, 2);
    q.Offset(POINT{10, 20});
    q.Offset(SIZE{100, 200});
    // The three offsets add up: 1 + 10 + 100 = 111 and 2 + 20 + 200 = 222.
    ExpectPoint(q, 111, 222);
    q += SIZE{1, 1};
    q -= SIZE{2, 3};
    q += POINT{10, 10};
    q -= POINT{20, 30};
    // From (111, 222): 111 + 1 - 2 + 10 - 20 = 100 and 222 + 1 - 3 + 10 - 30 = 200.
    ExpectPoint(q, 100, 200);
}

TEST(PointAndSize, SizeArithmetic)
{
    const Size s(1, 2);
    const auto sum = s + POINT{10, 20};
    static_assert(std::is_same<decltype(sum), const Point>::value, "size plus point is a point");
    ExpectPoint(sum, 11, 22);
    ExpectPoint(s - POINT{10, 20}, -9, -18);
    ExpectSize(s + SIZE{3, 4}, 4, 6);
    ExpectSize(s - SIZE{3, 4}, -2, -2);
    ExpectSize(-s, -1, -2);
    Size t(s);
    t += SIZE{5, 5};
    t -= SIZE{1, 2};
    ExpectSize(t, 5, 5);
}

TEST(PointAndSize, CompareWithRecords)
{
    EXPECT_TRUE(Point(1, 2) == (POINT{1, 2}));
    EXPECT_FALSE(Point(1, 2) != (POINT{1, 2}));
    // Each record differs from (1, 2) in one coordinate, so a comparison that looked at x alone or
    // y alone would fail here.
    for (const POINT other : {POINT{0, 2}, POINT{1, 3}}) {
        EXPECT_FALSE(Point(1, 2) == other);
        EXPECT_TRUE(Point(1, 2) != other);
    }
    EXPECT_TRUE(Size(1, 2) == (SIZE{1, 2}));
    for (const SIZE other : {SIZE{0, 2}, SIZE{1, 3}}) {
        EXPECT_FALSE(Size(1, 2) == other);
        EXPECT_TRUE(Size(1, 2) != other);
    }
}

// Overflow of a plain signed int is undefined in C++, so the operators must wrap by defined
// arithmetic for these results to hold under optimisation.
TEST(PointAndSize, ArithmeticWrapsAroundIn32Bits)
{
    ExpectPoint(Point(INT_MAX, INT_MIN) + SIZE{1, -1}, INT_MIN, INT_MAX);
    ExpectPoint(Point(INT_MIN, INT_MAX) - SIZE{1, -1}, INT_MAX, INT_MIN);
    // INT_MIN has no positive counterpart in 32 bits and negates to itself, while -INT_MAX negates
    // normally.
    ExpectPoint(-Point(INT_MIN, -INT_MAX), INT_MIN, INT_MAX);
    ExpectSize(Point(INT_MIN, 0) - POINT{1, 0}, INT_MAX, 0);
    ExpectSize(-Size(INT_MIN, 1), INT_MIN, -1);
    ExpectPoint(Size(INT_MAX, 0) + POINT{1, 0}, INT_MIN, 0);
    Point p(INT_MAX, INT_MAX);
    p.Offset(1, 1);
    ExpectPoint(p, INT_MIN, INT_MIN);
    Size s(INT_MIN, INT_MAX);
    s -= SIZE{1, -1};
    ExpectSize(s, INT_MAX, INT_MIN);
}

TEST(Rect, CornersAreViewsIntoTheRectangle)
{
    Rect r(0, 0, 10, 10);
    // Comparing addresses shows that a corner refers to the edges themselves. Equal values alone
    // would also pass for a corner returned as a copy.
    EXPECT_EQ(&r.TopLeft().x, &r.left);
    EXPECT_EQ(&r.TopLeft().y, &r.top);
    EXPECT_EQ(&r.BottomRight().x, &r.right);
    EXPECT_EQ(&r.BottomRight().y, &r.bottom);
    r.BottomRight() = Point(7, 8);
    ExpectRect(r, {0, 0, 7, 8});
    r.TopLeft().Offset(1, 2);
    ExpectRect(r, {1, 2, 7, 8});
    // Selects the const forms of the corner accessors, which must see the writes made above.
    const Rect& c = r;
    ExpectPoint(c.TopLeft(), 1, 2);
    ExpectPoint(c.BottomRight(), 7, 8);
    // The conversion of a Rect to RECT* must give the address of the rectangle itself, the same as
    // the cast from its own address.
    EXPECT_EQ(static_cast<RECT*>(r), static_cast<RECT*>(&r));
}

// Writes through a corner and to the edges are the same accesses under optimisation too.
TEST(Rect, CornerAccessesAliasTheEdges)
{
    Rect r(0, 0, 10, 10);
    // The same left edge goes in twice, once through the rectangle and once as the x of its
    // corner.
    EXPECT_EQ(WriteEdgeThenCorner(r, r.TopLeft()), 2);
    EXPECT_EQ(ReadCornerAroundEdgeWrite(r, r.TopLeft()), 5);
    Rect& same = r;
    // The previous call left top at 5, so this one returns 5 + 5 = 10. The corner now comes from
    // the const accessor, which must alias the edges just the same.
    EXPECT_EQ(ReadCornerAroundEdgeWrite(same, static_cast<const Rect&>(r).TopLeft()), 10);
    ExpectRect(r, {2, 10, 10, 10});
}

TEST(Rect, Construction)
{
    ExpectRect(Rect(1, 2, 3, 4), {1, 2, 3, 4});
    ExpectRect(Rect(RECT{5, 6, 7, 8}), {5, 6, 7, 8});
    Rect source(9, 10, 11, 12);
    ExpectRect(Rect(&source), {9, 10, 11, 12});
    // An origin and a size: right is 1 + 3 = 4 and bottom is 2 + 4 = 6.
    ExpectRect(Rect(POINT{1, 2}, SIZE{3, 4}), {1, 2, 4, 6});
    // Two corners are stored as given; a second corner above and to the left of the first is not
    // swapped.
    ExpectRect(Rect(POINT{1, 2}, POINT{-3, -4}), {1, 2, -3, -4});

    Rect r(0, 0, 0, 0);
    // The assignment sits inside decltype, so it is not executed and r is still all zeros after
    // this line.
    static_assert(std::is_void<decltype(r = RECT{})>::value, "assignment from a RECT returns nothing");
    r = RECT{1, 1, 2, 2};
    ExpectRect(r, {1, 1, 2, 2});
    Rect s(0, 0, 0, 0);
    (s = source).OffsetRect(1, 1);
    // The chained offset reaches s itself, so assignment from a Rect returns a reference to its
    // target, unlike assignment from a RECT.
    ExpectRect(s, {10, 11, 12, 13});
    r.SetRect(4, 3, 2, 1);
    ExpectRect(r, {4, 3, 2, 1});
    r.SetRect(POINT{5, 6}, POINT{7, 8});
    ExpectRect(r, {5, 6, 7, 8});
    r.CopyRect(&source);
    ExpectRect(r, {9, 10, 11, 12});
    r.SetRectEmpty();
    ExpectRect(r, {0, 0, 0, 0});
}

TEST(Rect, ExtentsAreSigned)
{
    const Rect r(10, 20, 4, 28);
    EXPECT_EQ(r.Width(), -6);
    EXPECT_EQ(r.Height(), 8);
    ExpectSize(r.GetSize(), -6, 8);
    // INT_MAX - INT_MIN does not fit in 32 bits and wraps to -1.
    EXPECT_EQ(Rect(INT_MIN, 0, INT_MAX, 0).Width(), -1);
}

// Empty means that the width or the height is exactly zero; null means that all four edges are
// zero. An inverted rectangle such as {10, 10, 0, 0} has extents of -10 and so is not empty, while
// {5, 5, 5, 5} is empty but not null.
TEST(Rect, EmptyAndNull)
{
    struct Case {
        Edges edges;
        bool empty, null;
    };
    const Case cases[] = {
        {{0, 0, 0, 10}, true, false},  {{0, 0, 10, 0}, true, false},  {{10, 10, 0, 0}, false, false},
        {{0, 0, 0, 0}, true, true},    {{5, 5, 5, 5}, true, false},   {{0, 0, 1, 1}, false, false},
        {{0, 0, -1, -1}, false, false}, {{3, 0, 3, -4}, true, false},
    };
    for (const Case& c : cases) {
        const Rect r(c.edges.left, c.edges.top, c.edges.right, c.edges.bottom);
        EXPECT_EQ(r.IsRectEmpty(), c.empty) << r.left << ' ' << r.top << ' ' << r.right << ' ' << r.bottom;
        EXPECT_EQ(r.IsRectNull(), c.null) << r.left << ' ' << r.top << ' ' << r.right << ' ' << r.bottom;
    }
}

TEST(Rect, PointInsideCountsLeftAndTopEdgesOnly)
{
    const Rect r(0, 0, 10, 10);
    EXPECT_TRUE(r.PtInRect(POINT{0, 0}));
    EXPECT_TRUE(r.PtInRect(POINT{9, 9}));
    EXPECT_FALSE(r.PtInRect(POINT{10, 5}));
    EXPECT_FALSE(r.PtInRect(POINT{5, 10}));
    EXPECT_FALSE(r.PtInRect(POINT{-1, 5}));
    EXPECT_FALSE(r.PtInRect(POINT{5, -1}));
    // The edges are not put in order first: 5 is not at or beyond the left edge 10, so an inverted
    // rectangle does not contain its middle.
    EXPECT_FALSE(Rect(10, 10, 0, 0).PtInRect(POINT{5, 5}));
}

TEST(Rect, Equality)
{
    Rect a(1, 2, 3, 4), b(1, 2, 3, 4);
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a != b);
    EXPECT_TRUE(a.EqualRect(&b));
    // Each record changes one edge of a, so leaving any edge out of the comparison makes a case
    // fail.
    const RECT differing[] = {{0, 2, 3, 4}, {1, 0, 3, 4}, {1, 2, 0, 4}, {1, 2, 3, 0}};
    for (const RECT& d : differing) {
        Rect c(d);
        EXPECT_FALSE(a == d);
        EXPECT_TRUE(a != d);
        EXPECT_FALSE(a.EqualRect(&c));
    }
}

TEST(Rect, CenterTruncatesTowardsZero)
{
    ExpectPoint(Rect(1, 1, 4, 4).CenterPoint(), 2, 2);
    // (-3 + 0) / 2 gives -1; rounding down, as an arithmetic shift does, would give -2.
    ExpectPoint(Rect(-3, -3, 0, 0).CenterPoint(), -1, -1);
    ExpectPoint(Rect(-5, 0, 0, 5).CenterPoint(), -2, 2);
    // The sums wrap in 32 bits: INT_MAX + INT_MAX is -2.
    ExpectPoint(Rect(INT_MAX, INT_MAX, INT_MAX, INT_MAX).CenterPoint(), -1, -1);
    // INT_MIN + INT_MAX is -1, and -1 / 2 truncates to 0.
    ExpectPoint(Rect(INT_MIN, INT_MIN, INT_MAX, INT_MAX).CenterPoint(), 0, 0);
}

TEST(Rect, EdgeEdits)
{
    const Rect base(0, 0, 10, 10);
    // Shared by all the cases and distinct in every edge, so that a swapped margin shows in the
    // result.
    Rect margins(1, 2, 3, 4);
    struct Case {
        const char* name;
        // Captureless lambdas convert to this pointer type. The second argument is the margins
        // rectangle, which edits with literal amounts ignore.
        void (*edit)(Rect&, Rect*);
        Edges expected;
    };
    // Inflating subtracts from left and top and adds to right and bottom, so margins 1, 2, 3, 4
    // turn {0, 0, 10, 10} into {-1, -2, 13, 14}; deflating does the reverse. In the last case the
    // margins are the rectangle being changed, and right becomes 10 + 10 = 20.
    const Case cases[] = {
        {"InflateRect(1, 2)", [](Rect& r, Rect*) { r.InflateRect(1, 2); }, {-1, -2, 11, 12}},
        {"InflateRect(SIZE)", [](Rect& r, Rect*) { r.InflateRect(SIZE{1, 2}); }, {-1, -2, 11, 12}},
        {"InflateRect(1, 2, 3, 4)", [](Rect& r, Rect*) { r.InflateRect(1, 2, 3, 4); }, {-1, -2, 13, 14}},
        {"InflateRect(margins)", [](Rect& r, Rect* m) { r.InflateRect(m); }, {-1, -2, 13, 14}},
        {"+= margins", [](Rect& r, Rect* m) { r += m; }, {-1, -2, 13, 14}},
        {"DeflateRect(1, 2)", [](Rect& r, Rect*) { r.DeflateRect(1, 2); }, {1, 2, 9, 8}},
        {"DeflateRect(SIZE)", [](Rect& r, Rect*) { r.DeflateRect(SIZE{1, 2}); }, {1, 2, 9, 8}},
        {"DeflateRect(1, 2, 3, 4)", [](Rect& r, Rect*) { r.DeflateRect(1, 2, 3, 4); }, {1, 2, 7, 6}},
        {"DeflateRect(margins)", [](Rect& r, Rect* m) { r.DeflateRect(m); }, {1, 2, 7, 6}},
        {"-= margins", [](Rect& r, Rect* m) { r -= m; }, {1, 2, 7, 6}},
        {"OffsetRect(1, 2)", [](Rect& r, Rect*) { r.OffsetRect(1, 2); }, {1, 2, 11, 12}},
        {"OffsetRect(POINT)", [](Rect& r, Rect*) { r.OffsetRect(POINT{1, 2}); }, {1, 2, 11, 12}},
        {"OffsetRect(SIZE)", [](Rect& r, Rect*) { r.OffsetRect(SIZE{1, 2}); }, {1, 2, 11, 12}},
        {"+= POINT", [](Rect& r, Rect*) { r += POINT{1, 2}; }, {1, 2, 11, 12}},
        {"+= SIZE", [](Rect& r, Rect*) { r += SIZE{1, 2}; }, {1, 2, 11, 12}},
        {"-= POINT", [](Rect& r, Rect*) { r -= POINT{1, 2}; }, {-1, -2, 9, 8}},
        {"-= SIZE", [](Rect& r, Rect*) { r -= SIZE{1, 2}; }, {-1, -2, 9, 8}},
        {"+ POINT", [](Rect& r, Rect*) { r = r + POINT{1, 2}; }, {1, 2, 11, 12}},
        {"+ SIZE", [](Rect& r, Rect*) { r = r + SIZE{1, 2}; }, {1, 2, 11, 12}},
        {"- POINT", [](Rect& r, Rect*) { r = r - POINT{1, 2}; }, {-1, -2, 9, 8}},
        {"- SIZE", [](Rect& r, Rect*) { r = r - SIZE{1, 2}; }, {-1, -2, 9, 8}},
        {"margins are this rectangle", [](Rect& r, Rect*) { r.InflateRect(&r); }, {0, 0, 20, 20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rect r(base);
        c.edit(r, &margins);
        ExpectRect(r, c.expected);
        // The next case uses the same margins, so an edit that changed them would also spoil the
        // cases after it.
        ExpectRect(margins, {1, 2, 3, 4});
    }
}

TEST(Rect, OffsetCopiesLeaveTheOperandUnchanged)
{
    const Rect r(0, 0, 10, 10);
    ExpectRect(r + POINT{1, 2}, {1, 2, 11, 12});
    ExpectRect(r - SIZE{1, 2}, {-1, -2, 9, 8});
    ExpectRect(r, {0, 0, 10, 10});
}

TEST(Rect, Normalize)
{
    Rect r(10, 20, 0, 5);
    r.NormalizeRect();
    ExpectRect(r, {0, 5, 10, 20});
    // Inverted horizontally but not vertically: the two axes must be put in order independently.
    Rect s(10, 5, 0, 20);
    s.NormalizeRect();
    ExpectRect(s, {0, 5, 10, 20});
    Rect t(1, 2, 3, 4);
    t.NormalizeRect();
    ExpectRect(t, {1, 2, 3, 4});
}

// The boolean of the set operations says whether the stored result is empty.
TEST(Rect, SetOperationsReturnWhetherTheResultIsEmpty)
{
    struct Case {
        const char* name;
        // The three set operations share this signature. The rectangle it is called on receives
        // the result, and the two arguments are the operands.
        bool (Rect::*operation)(Rect*, Rect*);
        Edges a, b, expected;
        bool empty;
    };
    // Intersection takes the larger left and top and the smaller right and bottom, and stores them
    // even when they cross: the disjoint pair gives {20, 20, 10, 10}, whose extents are -10, so it
    // does not count as empty. Union takes the opposite extremes and does not skip a null operand,
    // which pulls {5, 5, 6, 6} out to the origin. Subtraction works edge by edge: 10 - 1, 10 - 2,
    // 20 - 3, 20 - 4.
    const Case cases[] = {
        {"overlapping intersection", &Rect::IntersectRect, {0, 0, 10, 10}, {5, 5, 20, 20}, {5, 5, 10, 10}, false},
        {"touching intersection", &Rect::IntersectRect, {0, 0, 10, 10}, {10, 0, 20, 10}, {10, 0, 10, 10}, true},
        {"disjoint intersection", &Rect::IntersectRect, {0, 0, 10, 10}, {20, 20, 30, 30}, {20, 20, 10, 10}, false},
        {"disjoint union", &Rect::UnionRect, {0, 0, 10, 10}, {20, 20, 30, 30}, {0, 0, 30, 30}, false},
        {"union with null", &Rect::UnionRect, {0, 0, 0, 0}, {5, 5, 6, 6}, {0, 0, 6, 6}, false},
        {"union of empties", &Rect::UnionRect, {0, 0, 0, 5}, {0, 1, 0, 3}, {0, 0, 0, 5}, true},
        {"subtraction", &Rect::SubtractRect, {10, 10, 20, 20}, {1, 2, 3, 4}, {9, 8, 17, 16}, false},
        {"subtraction to zero width", &Rect::SubtractRect, {10, 10, 20, 20}, {1, 2, 11, 4}, {9, 8, 9, 16}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rect a(c.a.left, c.a.top, c.a.right, c.a.bottom), b(c.b.left, c.b.top, c.b.right, c.b.bottom);
        // Starts at values that no case expects, so an edge left unwritten is noticed.
        Rect r(-1, -1, -1, -1);
        EXPECT_EQ((r.*c.operation)(&a, &b), c.empty);
        ExpectRect(r, c.expected);
    }
}

// The destination may also be either operand, or both; the result must be the same as with
// separate rectangles.
TEST(Rect, SetOperationsOnThisRectangle)
{
    Rect r(3, 4, 7, 9);
    EXPECT_TRUE(r.SubtractRect(&r, &r));
    ExpectRect(r, {0, 0, 0, 0});

    Rect a(0, 0, 10, 10), b(5, 5, 20, 20);
    EXPECT_FALSE(a.IntersectRect(&a, &b));
    ExpectRect(a, {5, 5, 10, 10});
    Rect c(0, 0, 10, 10);
    EXPECT_FALSE(c.UnionRect(&b, &c));
    ExpectRect(c, {0, 0, 20, 20});

    Rect d(0, 0, 10, 10);
    d &= RECT{5, -5, 20, 5};
    // Left is max(0, 5), top max(0, -5), right min(10, 20) and bottom min(10, 5).
    ExpectRect(d, {5, 0, 10, 5});
    d |= RECT{-1, 2, 3, 30};
    // Continues from {5, 0, 10, 5}: the smaller left and top are -1 and 0, the larger right and
    // bottom 10 and 30.
    ExpectRect(d, {-1, 0, 10, 30});
    ExpectRect(Rect(0, 0, 10, 10) & RECT{20, 20, 30, 30}, {20, 20, 10, 10});
    ExpectRect(Rect(0, 0, 10, 10) | RECT{20, 20, 30, 30}, {0, 0, 30, 30});
}

TEST(Rect, MulDiv)
{
    struct Case {
        Edges r;
        int num, den;
        Edges expected;
    };
    // Each edge is multiplied by num and then divided by den, truncating towards zero: -3 / 2
    // gives -1 and 7 / -3 gives -2. A zero den gives an all-zero rectangle instead of a division
    // fault.
    const Case cases[] = {
        {{10, 20, 30, 40}, 3, 2, {15, 30, 45, 60}},
        {{-3, -3, 3, 3}, 1, 2, {-1, -1, 1, 1}},
        {{1, 2, 3, 4}, 7, 0, {0, 0, 0, 0}},
        {{-7, 7, -8, 8}, 1, -3, {2, -2, 2, -2}},
        // The product wraps before the division: 65536 * 65536 is 0, INT_MAX * 2 is -2.
        {{65536, INT_MAX, 0, 1}, 65536, 1, {0, -65536, 0, 65536}},
        {{INT_MAX, 0, 0, 0}, 2, 2, {-1, 0, 0, 0}},
        // INT_MIN / -1 wraps to INT_MIN instead of trapping.
        {{INT_MIN, INT_MIN, 1, INT_MAX}, 1, -1, {INT_MIN, INT_MIN, -1, -INT_MAX}},
        {{INT_MIN, 0, 0, 0}, -1, -1, {INT_MIN, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const Rect r(c.r.left, c.r.top, c.r.right, c.r.bottom);
        SCOPED_TRACE(testing::Message() << c.num << " / " << c.den);
        ExpectRect(r.MulDiv(c.num, c.den), c.expected);
        // MulDiv returns a new rectangle and leaves its operand as it was.
        ExpectRect(r, c.r);
    }
}

// The steps on r build on one another, so a wrong edge early on also upsets the later
// expectations.
TEST(Rect, EdgeArithmeticWrapsAroundIn32Bits)
{
    Rect r(INT_MAX, INT_MAX, INT_MAX, INT_MAX);
    r.OffsetRect(1, 1);
    ExpectRect(r, {INT_MIN, INT_MIN, INT_MIN, INT_MIN});
    r -= POINT{INT_MIN, INT_MIN};
    ExpectRect(r, {0, 0, 0, 0});
    r.InflateRect(INT_MIN, INT_MIN);
    // 0 - INT_MIN and 0 + INT_MIN both wrap to INT_MIN, so all four edges meet there.
    ExpectRect(r, {INT_MIN, INT_MIN, INT_MIN, INT_MIN});
    r.DeflateRect(SIZE{INT_MAX, INT_MAX});
    // INT_MIN + INT_MAX is -1 for left and top; INT_MIN - INT_MAX wraps to 1 for right and bottom.
    ExpectRect(r, {-1, -1, 1, 1});
    ExpectRect(Rect(POINT{INT_MAX, 0}, SIZE{1, 0}), {INT_MAX, 0, INT_MIN, 0});
    Rect a(INT_MIN, 0, 0, 0), b(1, 0, 0, 0);
    r.SubtractRect(&a, &b);
    ExpectRect(r, {INT_MAX, 0, 0, 0});
}

#ifndef NDEBUG
// Compiled only without NDEBUG, because that macro removes the standard assert and the calls would
// then have no check to stop them. The death assertions run each call in a child process, so r
// here stays usable from one to the next.
TEST(RectDeathTest, NullPointerArgumentsAssertInDebugBuilds)
{
    Rect r(0, 0, 1, 1);
    EXPECT_DEATH(r.CopyRect(nullptr), "");
    EXPECT_DEATH(r.IntersectRect(&r, nullptr), "");
    // The cast gives the null a pointer type, which selects the margins form among the
    // one-argument overloads.
    EXPECT_DEATH(r.InflateRect(static_cast<const Rect*>(nullptr)), "");
}
#endif
