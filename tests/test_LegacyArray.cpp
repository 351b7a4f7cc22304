// The point-list container: equality through the virtual table, resizing, std::vector behaviour.
#include <Common/Geometry/Point3d.h>
#include <Common/LegacyArray.h>

#include <gtest/gtest.h>

#include <memory>

using Geometry::Point3d;
using Points = Common::LegacyArray<Point3d>;

namespace {

// Equality overridden: inequality must follow it through the virtual call.
class AlwaysEqual : public Points {
public:
    using Points::Points;
    bool operator==(const Points&) const override { return true; }
};

} // namespace

TEST(LegacyArray, EqualityComparesCountAndElements)
{
    struct Case {
        Points a, b;
        bool equal;
    } cases[] = {
        {Points{}, Points{}, true},
        {Points{}, Points{Point3d()}, false},
        {Points{Point3d(1, 2, 3), Point3d(4, 5, 6)}, Points{Point3d(4, 5, 6), Point3d(1, 2, 3)}, false},
        {Points{Point3d(1, 2, 3)}, Points{Point3d(1, 2, 3 + 1e-15)}, false},
        {Points{Point3d(0, 0, 0)}, Points{Point3d(0, 1e-39, 0)}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal);
        EXPECT_EQ(c.a != c.b, !c.equal);
        EXPECT_EQ(c.b == c.a, c.equal);
    }
}

TEST(LegacyArray, InequalityDispatchesToOverriddenEquality)
{
    const AlwaysEqual a{Point3d(1, 0, 0)};
    const Points b{Point3d(2, 0, 0), Point3d(3, 0, 0)};
    const Points& base = a;
    EXPECT_TRUE(base == b);
    EXPECT_FALSE(base != b);
    // Deleting through a pointer to the base runs the derived destructor.
    std::unique_ptr<Points> owned = std::make_unique<AlwaysEqual>(3);
    EXPECT_EQ(owned->size(), 3u);
}

TEST(LegacyArray, ResizeKeepsPrefixAndAppendsZeroPoints)
{
    Points p{Point3d(1, 1, 1), Point3d(2, 2, 2), Point3d(3, 3, 3)};
    p.resize(5);
    ASSERT_EQ(p.size(), 5u);
    EXPECT_EQ(p[2].x, 3.0);
    EXPECT_EQ(p[3].x, 0.0);
    EXPECT_EQ(p[4].z, 0.0);
    p.resize(1);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].y, 1.0);
    p.clear();
    EXPECT_TRUE(p.empty());
}

TEST(LegacyArray, BehavesAsAContiguousVector)
{
    Points p(2);
    p[1] = Point3d(4, 5, 6);
    p.push_back(Point3d(7, 8, 9));
    const double* d = &p.data()->x;
    EXPECT_EQ(d[3], 4.0);
    EXPECT_EQ(d[8], 9.0);
    double sum = 0;
    for (const Point3d& q : p)
        sum += q.Sum();
    EXPECT_EQ(sum, 39.0);

    Points copy(p);
    Points moved(std::move(copy));
    EXPECT_TRUE(moved == p);
    Points assigned;
    assigned = moved;
    EXPECT_TRUE(assigned == p);
    EXPECT_THROW(p.resize(static_cast<std::size_t>(-1)), std::length_error);
    EXPECT_EQ(p.size(), 3u);
}
