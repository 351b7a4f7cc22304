// Every reentrant function from all cores at once, each thread on data of its own, against the
// results of a single-threaded run. Spline's cubic generator, constructors and setters and
// Point2d::Rotate share process-wide caches and are left out, as their headers say; Spline objects
// are built before the threads start, since GetHermiteSpline and HermiteSingle touch no shared state.
// Run under ThreadSanitizer by the tsan preset.
#include <Common/Geometry/Geometry.h>
#include <Common/Geometry/Quaternion.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"

namespace {

using Common::LegacyArray;
using Geometry::Matrix3x3;
using Geometry::Matrix4x4;
using Geometry::Point2d;
using Geometry::Point3d;

// The results of one job, compared bit for bit between the runs.
struct Results {
    // Results are matched by position, so the order of the Add calls is part of the result.
    std::vector<double> numbers;
    std::string text;

    // Integer and bool results come in here through the conversion to double, so a flag is
    // recorded as 0 or 1.
    void Add(double v) { numbers.push_back(v); }
    void Add(const Point3d& p)
    {
        Add(p.x);
        Add(p.y);
        Add(p.z);
    }
    void Add(const Point2d& p)
    {
        Add(p.x);
        Add(p.y);
    }
    // Reads the matrix through its conversion to const double* and takes the element count from
    // sizeof. That holds as long as M contains just its elements: nine doubles take 72 bytes, and
    // 72 / 8 = 9. Another data member would push the loop past the elements.
    template <class M>
    void AddMatrix(const M& m)
    {
        const double* e = m;
        for (std::size_t i = 0; i < sizeof(M) / sizeof(double); ++i)
            Add(e[i]);
    }
    // The numbers go through a bit comparison because a plain == would call a NaN different from
    // itself and -0.0 equal to 0.0.
    bool operator==(const Results& o) const
    {
        return text == o.text && TestSupport::HaveSameBits(numbers, o.numbers);
    }
};

// The source of one job's input. The same seed replays the same draws, so two runs agree as long
// as they draw in the same order.
struct Data {
    explicit Data(unsigned seed) : random(seed) {}
    // The distribution is a temporary, so nothing is carried from one call to the next except the
    // state of the generator.
    double Number() { return std::uniform_real_distribution<double>(-10.0, 10.0)(random); }
    // C++ leaves the order of these three draws open, so another compiler may swap the
    // coordinates. That does no harm, since the expected values are computed by the same build and
    // not stored.
    Point3d Point() { return Point3d(Number(), Number(), Number()); }
    LegacyArray<Point3d> Points(std::size_t n)
    {
        LegacyArray<Point3d> points;
        for (std::size_t i = 0; i < n; ++i)
            points.push_back(Point());
        return points;
    }
    std::mt19937 random;
};

void Vectors(Data& d, Results& r)
{
    const Point3d a = d.Point(), b = d.Point(), c = d.Point(), e = d.Point();
    int side = 0;
    double distance = 0.0;
    float fdistance = 0.0f;
    r.Add(a.DistanceToLine(b, c));
    r.Add(Geometry::DistanceToPlane(a, b, c, side));
    // Added in a statement of its own, so that side is read after DistanceToPlane has written it.
    r.Add(side);
    r.Add(a.ProjectToLine(b, c));
    r.Add(Geometry::ProjectToPlane(a, b, c, distance, side));
    r.Add(a.ProjectToPlane(b, c, fdistance, side));
    // The two output distances, one double and one float, are recorded as a single sum.
    r.Add(distance + fdistance);
    r.Add(Geometry::Angle(a, b, c));
    r.Add(Geometry::Dihedral(a, b, c, e));
    r.Add(Geometry::Torsion(e, c, b, a));
    r.Add(Geometry::Normal(a, b, c));
    // The second vector is twice the first, so the cross product is zero in exact arithmetic and
    // the parallel case is run.
    r.Add(Geometry::CrossNormal(a, a * 2.0));
    Point3d out;
    Geometry::CrossProduct(a, b, out);
    r.Add(out);
    r.Add(Geometry::SumPowers(a, 3));
    Point3d rotated = a;
    rotated.RotateAboutX(d.Number()).RotateAboutY(d.Number()).RotateAboutZ(d.Number());
    r.Add(rotated);
    r.Add(Geometry::Normalize(a).Cross(b).Length());
    // The argument stays within ±10 * 1000 = ±10000, well inside the range of int.
    r.Add(Geometry::NumericUtils::RoundToInteger(d.Number() * 1e3));

    const Point2d p(d.Number(), d.Number()), q(d.Number(), d.Number()), s(d.Number(), d.Number());
    r.Add(Geometry::Angle(p, q, s));
    // Normalized as a copy, because p itself is needed again below.
    Point2d n = p;
    n.Normalize();
    r.Add(n + q.MidPoint(s) * p.Dot(q));
    r.Add(p.SumPowers(3));

    std::ostringstream text;
    // 17 significant digits are enough to bring a double back from text unchanged.
    text.precision(17);
    text << a << '\n' << p << '\n';
    std::istringstream back(text.str());
    Point3d a2;
    Point2d p2;
    back >> a2 >> p2;
    r.Add(a2);
    r.Add(p2);
    r.text += text.str();
}

template <class M>
void Matrices(Data& d, Results& r)
{
    M m;
    m.SetRotation(d.Point(), d.Number());
    r.AddMatrix(m);
    M f;
    // The angles fall in 70 to 90, 85 to 105 and 90 to 110 degrees. Their sum stays below 360 and
    // each is less than the other two together, so they always close a cell.
    f.FractionalToCartesian(5.0 + d.Number(), 12.0 + d.Number(), 15.0 + d.Number(), 80.0 + d.Number(),
                            95.0 + d.Number(), 100.0 + d.Number());
    r.AddMatrix(f);
    M g;
    g.SetRotation(d.Point(), d.Point());
    M h;
    h.SetRotation(d.Point());
    M s;
    s.SetScale(d.Point());
    M rotation(Geometry::YAxis, d.Number());
    M product = m * f * g * h * s * rotation;
    r.AddMatrix(product);
    r.Add(product.Determinant());
    // Inverted as a copy, since product is still needed for the point transform, the transpose and
    // the output.
    M inverse = product;
    inverse.Invert();
    r.AddMatrix(inverse);
    r.Add(d.Point() * product);
    // Works in place, so the text written below is that of the transposed matrix.
    product.Transpose();
    r.AddMatrix(product);
    std::ostringstream printed;
    product.Print(printed);
    std::ostringstream text;
    text.precision(17);
    text << product;
    r.text += printed.str() + text.str();
    std::istringstream back(text.str());
    M read;
    back >> read;
    r.AddMatrix(read);
}

void Projective(Data& d, Results& r)
{
    Matrix4x4 m(d.Point(), d.Point(), d.Number());
    m.SetTranslation(d.Point());
    // A nonzero element in column 3 makes the fourth coordinate depend on x. The element is at
    // most 0.1 in size and x at most 10, so x changes that coordinate by at most 1.
    m(0, 3) = d.Number() * 0.01;
    r.Add(m.Transform(d.Point()));
    r.Add(m.Rotate(d.Point()));
    Matrix3x3 block;
    block = m;
    r.AddMatrix(block);
}

void Fits(Data& d, Results& r)
{
    LegacyArray<Point3d> points = d.Points(40);
    Point3d centroid, a1, a2, a3;
    double e[6];
    Matrix3x3::PCA(points, centroid, a1, a2, a3, e[0], e[1], e[2], e[3], e[4], e[5]);
    r.Add(centroid);
    r.Add(a1);
    r.Add(a2);
    r.Add(a3);
    for (double v : e)
        r.Add(v);
    Point3d first, second, corners[4];
    Matrix3x3::BestFittingLine(points, first, second);
    Matrix3x3::BestFittingPlane(points, corners);
    r.Add(first);
    r.Add(second);
    for (const Point3d& c : corners)
        r.Add(c);
    r.Add(Geometry::IsPlanar(points, 0.5));
    Point3d extents, center;
    // The axis variables are used a second time. Their values from PCA were recorded above, before
    // this call overwrites them.
    r.Add(Geometry::GetPrincipalAxesOfGeometry(points, a1, a2, a3, extents, center));
    r.Add(a1);
    r.Add(extents);
    r.Add(center);

    LegacyArray<Point3d> reference = points;
    const Matrix3x3 turn(d.Point(), d.Number() * 18.0);
    // Turns each point by up to 180 degrees either way and shifts it, so the two sets differ by a
    // rigid motion. The cast makes the argument const, which rules out an overload that takes a
    // point it may change.
    for (Point3d& p : reference)
        p = turn.Transform(static_cast<const Point3d&>(p)) + Point3d(1.0, 2.0, 3.0);
    LegacyArray<Point3d> fitted = points;
    Geometry::RMSBestFit(points, reference, fitted);
    for (const Point3d& p : fitted)
        r.Add(p);
}

void Eigen(Data& d, Results& r)
{
    const int n = 6;
    Geometry::QuadraticMatrix m(n);
    // Draws the lower triangle and mirrors it: 21 draws fill the 36 elements, and each pair is
    // equal to the bit, so the matrix is exactly symmetric.
    for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j)
            m(i, j) = m(j, i) = d.Number();
    Geometry::QuadraticMatrix copy(m);
    copy.Transpose();
    r.Add(copy.IsSymmetric());
    Geometry::QuadraticMatrix vectors;
    double values[n];
    r.Add(m.GetEigenvectorsAndEigenvalues(vectors, values));
    for (double v : values)
        r.Add(v);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            r.Add(vectors(i, j));
    std::ostringstream text;
    text << m;
    r.text += text.str();
}

void Orientation(Data& d, Results& r)
{
    // The angle reaches ±300 degrees, so rotations past a half turn are covered as well.
    Geometry::Quaternion q(Matrix4x4(d.Point(), d.Number() * 30.0));
    double x, y, z, w, radians;
    q.GetParams(x, y, z, w);
    // Writes x, y and z again, so the sum below takes w from GetParams and the other four values
    // from this call.
    q.GetRotation(x, y, z, radians);
    r.Add(x + y + z + w + radians + q.IaValid());
    r.AddMatrix(q.GetRotationMatrix());
    Geometry::Quaternion raw(d.Number(), d.Number(), d.Number(), d.Number());
    raw.Normalize();
    r.AddMatrix(raw.GetRotationMatrix());

    const Matrix3x3 t(d.Point(), d.Number() * 10.0);
    const Geometry::CoordinateSystem a{d.Point(), Point3d::iVector, Point3d::jVector, Point3d::kVector};
    // The axes of b are those of a turned by t, so they stay perpendicular unit vectors up to
    // rounding.
    const Geometry::CoordinateSystem b{d.Point(), t.Transform(Point3d::iVector), t.Transform(Point3d::jVector),
                                       t.Transform(Point3d::kVector)};
    double tilt = 0.0, node = 0.0;
    r.Add(Geometry::CalculateEulerAngles(a, b, tilt, node));
    r.Add(tilt);
    r.Add(node);
}

void Superpositions(Data& d, Results& r)
{
    const std::size_t atoms = 37, frames = 5;
    // The frames lie one after another: frame f starts at f * 37, which makes 185 points in all.
    std::vector<Point3d> trajectory;
    for (std::size_t i = 0; i < atoms * frames; ++i)
        trajectory.push_back(d.Point());
    std::vector<double> weights;
    // The weights lie between 0.5 and 1.5, so they are positive.
    for (std::size_t i = 0; i < atoms; ++i)
        weights.push_back(1.0 + d.Number() / 20.0);
    const Point3d* reference = trajectory.data();

    const Geometry::Superposition fit = Geometry::Superpose(reference + atoms, reference, weights.data(), atoms);
    r.AddMatrix(fit.transform);
    r.Add(fit.rmsd);
    r.Add(Geometry::MinimalRMSD(reference + atoms, reference, nullptr, atoms));
    r.Add(Geometry::RMSD(reference + atoms, reference, weights.data(), atoms));

    std::vector<double> rmsd(frames);
    std::vector<Matrix4x4> transforms(frames);
    Geometry::SuperposeFrames(trajectory.data(), frames, atoms, reference, weights.data(), rmsd.data(),
                              transforms.data());
    for (std::size_t f = 0; f < frames; ++f) {
        r.Add(rmsd[f]);
        r.AddMatrix(transforms[f]);
    }
    // Both sides of the comparison are the same five frames, hence 5 * 5 = 25 results.
    std::vector<double> matrix(frames * frames);
    Geometry::PairwiseRMSD(trajectory.data(), frames, atoms, nullptr, 0, frames, trajectory.data(), frames,
                           matrix.data());
    for (double v : matrix)
        r.Add(v);
    // A copy of frame 0, because TransformPoints overwrites the points it is given.
    std::vector<Point3d> moved(trajectory.begin(), trajectory.begin() + static_cast<std::ptrdiff_t>(atoms));
    Geometry::TransformPoints(fit.transform, moved.data(), atoms);
    for (const Point3d& p : moved)
        r.Add(p);
}

void Integers(Data& d, Results& r)
{
    // Takes the full 32 bits of a draw, so negative and very large coordinates occur.
    auto i = [&d] { return static_cast<int>(d.random()); };
    Geometry::Rect a(i(), i(), i(), i()), b(i(), i(), i(), i());
    Geometry::Rect c;
    c.UnionRect(&a, &b);
    c.InflateRect(i(), i());
    c.NormalizeRect();
    // Setting the lowest bit makes the divisor odd and so never zero.
    const Geometry::Rect scaled = c.MulDiv(i(), i() | 1);
    r.Add(scaled.left + 0.0);
    r.Add(scaled.bottom + 0.0);
    r.Add(c.CenterPoint().x + 0.0);
    const Geometry::Point p(static_cast<unsigned long>(d.random()));
    const Geometry::Size s(static_cast<unsigned long>(d.random()));
    r.Add((p + s).x + 0.0);
    r.Add(c.PtInRect(p));
}

void Curves(Geometry::Spline& spline, Data& d, Results& r)
{
    LegacyArray<Point3d> points = d.Points(8);
    LegacyArray<Point3d> out;
    Point3d before = d.Point(), after = d.Point();
    // The return value is the number of points to read from out, and the loop below goes no
    // further than that.
    const int n = spline.GetHermiteSpline(points, 8, out, &before, &after, 0, 5, 0.8);
    for (int k = 0; k < n; ++k)
        r.Add(out[static_cast<std::size_t>(k)]);
    double u = 0.3;
    r.Add(Geometry::Spline::HermiteSingle(points[0], points[1], before, after, u));
}

// The jobs share one generator, so each one's input depends on what the earlier ones drew. Apart
// from the spline, which the caller must not share between threads, the state passed to the jobs
// is local.
Results RunAll(unsigned seed, Geometry::Spline& spline)
{
    Data d(seed);
    Results r;
    Vectors(d, r);
    Matrices<Matrix3x3>(d, r);
    Matrices<Matrix4x4>(d, r);
    Projective(d, r);
    Fits(d, r);
    Superpositions(d, r);
    Eigen(d, r);
    Orientation(d, r);
    Integers(d, r);
    Curves(spline, d, r);
    return r;
}

TEST(ThreadSafety, ReentrantFunctionsGiveTheSingleThreadedResultsFromAllCores)
{
    // hardware_concurrency may return 0 when the count is unknown. At least two threads are needed
    // for calls to overlap.
    const unsigned threads = std::max(2u, std::thread::hardware_concurrency());
    const int rounds = 8;
    std::vector<Geometry::Spline> splines(threads, Geometry::Spline(Geometry::Spline::Hermite));

    std::vector<std::vector<Results>> expected(threads);
    // Fills the expected results before a thread exists. The seeds do not collide because rounds
    // is below 1000: thread 2, round 3 uses 2003.
    for (unsigned t = 0; t < threads; ++t)
        for (int k = 0; k < rounds; ++k)
            expected[t].push_back(RunAll(1000u * t + static_cast<unsigned>(k), splines[t]));

    std::atomic<unsigned> ready{0};
    std::atomic<int> mismatches{0};
    std::vector<std::thread> pool;
    // t is captured by value because the loop goes on changing it. The rest is captured by
    // reference and outlives the threads, which are joined below.
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            // Start together, so the calls really overlap.
            ready.fetch_add(1);
            while (ready.load() < threads)
                std::this_thread::yield();
            // The threads share expected without a lock, since from here on it is only read.
            // Mismatches are counted and checked once after the join.
            for (int k = 0; k < rounds; ++k)
                if (!(RunAll(1000u * t + static_cast<unsigned>(k), splines[t]) ==
                      expected[t][static_cast<std::size_t>(k)]))
                    mismatches.fetch_add(1);
        });
    for (std::thread& th : pool)
        th.join();
    EXPECT_EQ(mismatches.load(), 0) << "of " << threads * rounds << " runs on " << threads << " threads";
}

} // namespace
