// Spline.cpp: the shared basis cache, the three cubic bases and the cubic and Hermite generators.
#include "Spline.h"

#include <climits>
#include <cmath>
#include <cstddef>
#include <limits>

namespace Geometry {

namespace {

// The nearest double to 1/6; the B-spline basis multiplies by it rather than dividing by 6.
const double oneSixth = 0.16666666666666666;
// cos and sin of about 11 degrees: the tilt of the Hermite tangents out of the local plane.
const double tiltCosine = 0.9816;
const double tiltSine = 0.1908;
// Weight of the neighbouring chord taken off an end chord when no neighbour beyond the end is given.
const double endChordCorrection = 0.3;
// Within this distance of u = 1 the linear term of h10 is taken as 1; it only shows on segments of
// more than 1000 steps, since u = 1 exactly at the last sample.
const double segmentEndWindow = 0.001;

// The Hermite segment sampled with up to this many points takes its weights from a table on the stack.
const int maxTabulatedSamples = 64;

// The four cubic Hermite basis weights at u = i / steps.
struct HermiteWeights {
    double h00;
    double h01;
    double h10;
    double h11;
};

HermiteWeights WeightsAt(int i, int steps)
{
    const double u = static_cast<double>(i) / steps;
    const double u2 = u * u;
    const double u3 = u2 * u;
    HermiteWeights w;
    w.h00 = 2.0 * u3 - 3.0 * u2 + 1.0;
    w.h01 = 3.0 * u2 - 2.0 * u3;
    w.h10 = u3 - 2.0 * u2 + (std::fabs(u - 1.0) < segmentEndWindow ? 1.0 : u);
    w.h11 = u3 - u2;
    return w;
}

// count * factor, or the largest size_t when the product does not fit: requesting that many
// elements makes the container raise its own std::length_error instead of wrapping to a short array.
std::size_t SaturatedProduct(std::size_t count, std::size_t factor)
{
    const std::size_t most = std::numeric_limits<std::size_t>::max();
    if (factor != 0 && count > most / factor)
        return most;
    return count * factor;
}

// Sizes out to exactly room elements: reserve raises std::length_error for a request beyond
// max_size() before anything changes, and makes the resize allocate exactly once.
void SizeOnce(Common::LegacyArray<Point3d>& out, std::size_t room)
{
    out.reserve(room);
    out.resize(room);
}

} // namespace

double Spline::m_matrix[4][4] = {};
std::vector<double> Spline::m_alpha;
Spline::SplineType Spline::m_oldType = Spline::Beta;
bool Spline::m_recalcMatrix = true;

Spline::Spline(SplineType type)
    : m_type(type), m_granularity(6), m_tension(type == Cardinal ? 0.5 : 1.0), m_bias(0.0)
{
    if (type != m_oldType)
        m_recalcMatrix = true;
    m_oldType = type;
}

void Spline::GetCardinalMatrix()
{
    const double t = m_tension;
    const double m[4][4] = {
        {-t, 2.0 - t, t - 2.0, t},
        {2.0 * t, t - 3.0, 3.0 - 2.0 * t, -t},
        {-t, 0.0, t, 0.0},
        {0.0, 1.0, 0.0, 0.0},
    };
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            m_matrix[r][c] = m[r][c];
}

void Spline::GetBsplineMatrix()
{
    const double t = m_tension;
    const double m[4][4] = {
        {-t, 12.0 - 9.0 * t, 9.0 * t - 12.0, t},
        {3.0 * t, 12.0 * t - 18.0, 18.0 - 15.0 * t, 0.0},
        {-3.0 * t, 0.0, 3.0 * t, 0.0},
        {t, 6.0 - 2.0 * t, t, 0.0},
    };
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            m_matrix[r][c] = m[r][c] * oneSixth;
}

void Spline::GetBetaMatrix()
{
    // Bias is the first shape parameter of the beta-spline (beta1) and tension the second (beta2).
    const double t = m_tension;
    const double b = m_bias;
    const double b2 = b * b;
    const double b3 = b2 * b;
    const double delta = t + 2.0 * b3 + 4.0 * b2 + 4.0 * b + 2.0;
    const double reciprocal = 1.0 / delta;
    const double m[4][4] = {
        {-2.0 * b3, 2.0 * (t + b3 + b2 + b), -2.0 * (t + b2 + b + 1.0), 2.0},
        {6.0 * b3, -3.0 * (t + 2.0 * b3 + 2.0 * b2), 3.0 * (t + 2.0 * b2), 0.0},
        {-6.0 * b3, 6.0 * (b3 - b), 6.0 * b, 0.0},
        {2.0 * b3, t + 4.0 * (b2 + b), 2.0, 0.0},
    };
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            m_matrix[r][c] = m[r][c] * reciprocal;
}

int Spline::GetCubicSpline(const Common::LegacyArray<Point3d>& points, Common::LegacyArray<Point3d>& out)
{
    const std::size_t n = points.size();
    const int g = m_granularity;
    // A negative granularity asks for more than any array holds: the container throws here, before
    // the cache is looked at.
    SizeOnce(out, g < 0 ? std::numeric_limits<std::size_t>::max()
                        : SaturatedProduct(n + 2, static_cast<std::size_t>(g)));
    const std::size_t samples = static_cast<std::size_t>(g);

    // A fresh table built by an object of smaller granularity has no entries for the upper
    // samples, so it is rebuilt for this object like a stale one.
    if (m_recalcMatrix || samples > m_alpha.size()) {
        switch (m_type) {
        case Beta:
            GetBetaMatrix();
            break;
        case Cardinal:
            GetCardinalMatrix();
            break;
        case Bspline:
            GetBsplineMatrix();
            break;
        case Hermite:
            return 1;
        default:
            break;
        }
        m_alpha.resize(samples);
        double* alpha = m_alpha.data();
        for (std::size_t j = 0; j < samples; ++j)
            alpha[j] = static_cast<double>(j) / g;
        m_recalcMatrix = false;
    }

    // Without samples there is nothing to read: out may be the control list itself, which the
    // sizing above has emptied.
    if (samples == 0)
        return 1;
    const Point3d* p = points.data();
    Point3d* o = out.data();
    const double* alpha = m_alpha.data();
    // The coefficients of a window (the basis rows times its control values, formed as Matrix forms
    // them) do not depend on u: they are formed once per window, then evaluated per sample by the
    // same Horner steps as Matrix. The basis is copied first, since the writes to out could
    // otherwise alias it and force a reload per sample.
    double basis[4][4];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            basis[r][c] = m_matrix[r][c];
    std::size_t k = 0;
    for (std::size_t w = 0; w + 3 < n; ++w) {
        const Point3d p0 = p[w];
        const Point3d p1 = p[w + 1];
        const Point3d p2 = p[w + 2];
        const Point3d p3 = p[w + 3];
        double cx[4], cy[4], cz[4];
        for (int i = 0; i < 4; ++i) {
            cx[i] = basis[i][0] * p0.x + basis[i][1] * p1.x + basis[i][2] * p2.x + basis[i][3] * p3.x;
            cy[i] = basis[i][0] * p0.y + basis[i][1] * p1.y + basis[i][2] * p2.y + basis[i][3] * p3.y;
            cz[i] = basis[i][0] * p0.z + basis[i][1] * p1.z + basis[i][2] * p2.z + basis[i][3] * p3.z;
        }
        for (std::size_t j = 0; j < samples; ++j) {
            const double u = alpha[j];
            const double x = ((cx[0] * u + cx[1]) * u + cx[2]) * u + cx[3];
            const double y = ((cy[0] * u + cy[1]) * u + cy[2]) * u + cy[3];
            const double z = ((cz[0] * u + cz[1]) * u + cz[2]) * u + cz[3];
            o[k] = Point3d(x, y, z);
            ++k;
        }
    }
    out.resize(k);
    return 1;
}

void Spline::Hermite1to4(const Point3d& p0, const Point3d& p1, const Point3d& t0, const Point3d& t1,
                         Common::LegacyArray<Point3d>& out, int start, int n)
{
    const std::size_t size = out.size();
    if (n <= 0 || start < 0 || static_cast<std::size_t>(start) > size
        || static_cast<std::size_t>(n) > size - static_cast<std::size_t>(start))
        return;
    // Copies, so that arguments which are elements of out are read before they are overwritten.
    const Point3d a = p0;
    const Point3d b = p1;
    const Point3d ta = t0;
    const Point3d tb = t1;
    Point3d* o = out.data() + start;
    const int steps = n - 1;
    for (int i = 0; i < n; ++i) {
        const HermiteWeights w = WeightsAt(i, steps);
        o[i] = b * w.h01 + a * w.h00;
        o[i] += tb * w.h11 + ta * w.h10;
    }
}

int Spline::GetHermiteSpline(Common::LegacyArray<Point3d>& points, int count, Common::LegacyArray<Point3d>& out,
                             Point3d* before, Point3d* after, int iterations, int perSegment, double scale)
{
    const std::size_t n = points.size();
    if (count < 2 || static_cast<std::size_t>(count) > n || perSegment < 2)
        return 0;
    const long long curvePoints = static_cast<long long>(count - 1) * (perSegment - 1) + 1;
    if (curvePoints > INT_MAX)
        return 0;
    // The neighbours beyond the ends are read before out is resized, in case they live in it.
    const bool hasBefore = before != nullptr;
    const bool hasAfter = after != nullptr;
    const Point3d beforePoint = hasBefore ? *before : Point3d();
    const Point3d afterPoint = hasAfter ? *after : Point3d();

    SizeOnce(out, SaturatedProduct(n, static_cast<std::size_t>(perSegment) + 1));
    const std::size_t c = static_cast<std::size_t>(count);
    // Chord tangents T, normals N, final tangents H and smoothed positions S in one block.
    std::vector<Point3d> scratch(4 * c);
    Point3d* T = scratch.data();
    Point3d* N = T + c;
    Point3d* H = N + c;
    Point3d* S = H + c;
    Point3d* P = points.data();
    const std::size_t last = c - 1;

    // Central chords and the normals of the planes through three neighbours.
    for (std::size_t i = 1; i < last; ++i) {
        T[i] = P[i + 1] - P[i - 1];
        N[i] = (P[i] - P[i - 1]).Cross(P[i + 1] - P[i]);
    }
    // End chords: the 0.3 corrections read the neighbouring chord before normalisation, and the end
    // rule reads T[c - 2] after the start rule (for c = 2 that is the start chord itself).
    T[0] = hasBefore ? P[0] - beforePoint : (P[1] - P[0]) - T[1] * endChordCorrection;
    N[0] = N[1];
    T[last] = hasAfter ? afterPoint - P[last] : (P[last] - P[last - 1]) - T[last - 1] * endChordCorrection;
    N[last] = N[last - 1];
    for (std::size_t i = 0; i < c; ++i) {
        T[i].Normalize();
        N[i].Normalize();
    }
    for (std::size_t i = 0; i < c; ++i)
        H[i] = (T[i] * tiltCosine - N[i] * tiltSine) * scale;

    if (iterations != 0) {
        // Each pass moves every interior point halfway towards the midpoint of its neighbours, all
        // from the positions before the pass; the ends stay. Without interior points there is
        // nothing to smooth.
        if (c > 2) {
            for (int pass = 0; pass < iterations; ++pass) {
                for (std::size_t i = 1; i < last; ++i)
                    S[i] = ((P[i + 1] + P[i - 1]) * 0.5 + P[i]) * 0.5;
                for (std::size_t i = 1; i < last; ++i)
                    P[i] = S[i];
            }
        }
        for (std::size_t i = 1; i < last; ++i)
            H[i] = P[i + 1] - P[i - 1];
        if (!hasBefore)
            H[0] = P[1] - P[0];
        if (!hasAfter)
            H[last] = P[last] - P[last - 1];
        // A given end keeps the tangent of the tilt step, which carries the sign of the scale
        // already: it is resized by the scale's magnitude, so that a negative scale turns it round
        // once, as it does every other tangent.
        const double magnitude = scale < 0.0 ? -scale : scale;
        for (std::size_t i = 0; i < c; ++i) {
            H[i].Normalize();
            H[i] *= (i == 0 && hasBefore) || (i == last && hasAfter) ? magnitude : scale;
        }
    }

    // Each segment starts on the last sample of the previous one and rewrites it with the same point.
    const int k = perSegment;
    int t = 0;
    if (k > maxTabulatedSamples) {
        for (std::size_t i = 0; i < last; ++i) {
            Hermite1to4(P[i], P[i + 1], H[i], H[i + 1], out, t, k);
            t += i + 1 == last ? k : k - 1;
        }
        return t;
    }
    // The basis weights depend only on the sample index, so they are formed once, as Hermite1to4
    // forms them, and every segment sums with them exactly as Hermite1to4 does.
    HermiteWeights weights[maxTabulatedSamples];
    for (int s = 0; s < k; ++s)
        weights[s] = WeightsAt(s, k - 1);
    Point3d* const o = out.data();
    for (std::size_t i = 0; i < last; ++i) {
        const Point3d a = P[i];
        const Point3d b = P[i + 1];
        const Point3d ta = H[i];
        const Point3d tb = H[i + 1];
        Point3d* const segment = o + t;
        for (int s = 0; s < k; ++s) {
            const HermiteWeights& w = weights[s];
            segment[s] = (b * w.h01 + a * w.h00) + (tb * w.h11 + ta * w.h10);
        }
        t += i + 1 == last ? k : k - 1;
    }
    return t;
}

namespace {

// Defaulted members carry no mark of their own (see Export.h): taking their addresses makes the
// library export them with the rest of the class.
[[gnu::used]] const auto defaultedMembers = &Spline::operator=;

} // namespace

} // namespace Geometry
