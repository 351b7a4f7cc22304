// NumericUtils.cpp: the rounding helper, kept out of line so a caller's flags cannot change it.
#include "NumericUtils.h"

namespace Geometry {
namespace NumericUtils {

double RoundToInteger(double x)
{
    // Adding 2^52 pushes the fraction bits out of a double; the hardware rounds to even.
    const double twoTo52 = 4503599627370496.0;
    const double a = x < 0 ? -x : x;
    // From 2^52 on every double is an integer already, and the addition would move the odd ones
    // of [2^52, 2^53) to an even neighbour.
    if (a >= twoTo52)
        return x;
    const double r = (a + twoTo52) - twoTo52;
    return x < 0 ? -r : r;
}

} // namespace NumericUtils
} // namespace Geometry
