// The rotation cache of Point2d as a fresh process finds it. This file holds a single test so that
// no other rotation runs before it in its executable.
#include <Common/Geometry/Point2d.h>

#include <gtest/gtest.h>

#include <cmath>

using Geometry::Point2d;

TEST(Point2dRotateFirst, FirstHalfTurnIsExactAndLaterOnesAreNot)
{
    // Whole turns return before the cache, so the half turn after them still finds the initial entry.
    Point2d p(1, 2);
    p.Rotate(0);
    p.Rotate(-360);
    p.Rotate(180);
    EXPECT_EQ(p.x, -1.0);
    EXPECT_EQ(p.y, -2.0);

    // Once another angle has replaced the entry, a half turn uses sin(pi rounded) = 1.2e-16.
    Point2d q(1, 0);
    q.Rotate(90);
    Point2d r(1, 2);
    r.Rotate(180);
    EXPECT_NE(r.y, -2.0);
    // The residue is the sine of the rounded pi times the other component, a few ulps of 1.
    EXPECT_NEAR(r.x, -1.0, 1e-15);
    EXPECT_NEAR(r.y, -2.0, 1e-15);
}
