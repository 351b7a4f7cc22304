// Tests of the trajectory analysis: means and fluctuations over moved frames (split into atom
// ranges, float frames), the iterated average structure, RMSF, radius of gyration and tensor.
#include <Common/Geometry/Superposition.h>
#include <Common/Geometry/TrajectoryAnalysis.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "TestSupport.h"

namespace {

using Geometry::Matrix3x3;
using Geometry::Matrix4x4;
using Geometry::Point3d;
using Points = std::vector<Point3d>;

// A NaN or infinity is planted in single coordinates, weights or the tolerance below to check that
// bad input comes back as NaN instead of as a plausible number.
const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// A chain of atoms jiggled, turned and moved in every frame.
struct Trajectory {
    std::size_t frames;
    std::size_t atoms;
    // Atom i of frame f sits at f * atoms + i, without padding, so &points[f * atoms] is a whole
    // frame.
    Points points;    // frames * atoms
    Points reference; // the unjiggled chain
};

// The angle is in degrees, drawn from a full turn. The translation goes into row 3, columns 0 to
// 2; the entries of column 3 above it are the projective ones, which stay as the constructor set
// them. The generator is passed by reference, so every call advances the caller's sequence and
// yields another motion.
Matrix4x4 RandomMotion(std::mt19937_64& random)
{
    std::normal_distribution<double> normal;
    Geometry::Point3d axis(normal(random), normal(random), normal(random));
    Matrix4x4 m(axis, 360.0 * std::uniform_real_distribution<double>()(random));
    m.Set(3, 0, 10.0 * normal(random));
    m.Set(3, 1, 10.0 * normal(random));
    m.Set(3, 2, 10.0 * normal(random));
    return m;
}

// The same seed gives the same trajectory on every run. Every frame is the reference plus its own
// noise of standard deviation jiggle per coordinate, then moved rigidly; a jiggle of 0 therefore
// gives exact rigid copies up to rounding.
Trajectory MakeTrajectory(std::uint64_t seed, std::size_t frames, std::size_t atoms, double jiggle,
                          Point3d origin = Point3d(0.0, 0.0, 0.0))
{
    std::mt19937_64 random(seed);
    std::normal_distribution<double> normal;
    Trajectory t{frames, atoms, Points(frames * atoms), Points(atoms)};
    // The chain is a helix of radius 2.3 that turns 1.7 radians and climbs 1.5 per atom. Its atoms
    // do not lie on one line, so a rotation that fits one copy onto another is well determined.
    for (std::size_t i = 0; i < atoms; ++i)
        t.reference[i] = origin + Point3d(2.3 * std::cos(1.7 * i), 2.3 * std::sin(1.7 * i), 1.5 * i);
    for (std::size_t f = 0; f < frames; ++f) {
        const Matrix4x4 m = RandomMotion(random);
        for (std::size_t i = 0; i < atoms; ++i) {
            const Point3d p = t.reference[i] + Point3d(normal(random), normal(random), normal(random)) * jiggle;
            // Frame 0 keeps the reference's place, so it can serve as a starting target. The
            // others are turned about origin, not about zero: at an origin of 1e6 a turn about
            // zero would fling the chain millions of units away.
            t.points[f * atoms + i] = f == 0 ? p : m.Transform(p - origin) + origin;
        }
    }
    return t;
}

// Lays frames out stride floats apart; stride must be at least 3 * t.atoms or the writes of one
// frame run into the next. Floats beyond the atoms keep the filler -1, so code that ignores the
// stride reads wrong coordinates and shows up in the comparison.
std::vector<float> ToFloats(const Trajectory& t, std::size_t stride)
{
    std::vector<float> out(t.frames * stride, -1.0f);
    for (std::size_t f = 0; f < t.frames; ++f)
        for (std::size_t i = 0; i < t.atoms; ++i) {
            const Point3d& p = t.points[f * t.atoms + i];
            out[f * stride + 3 * i] = static_cast<float>(p.x);
            out[f * stride + 3 * i + 1] = static_cast<float>(p.y);
            out[f * stride + 3 * i + 2] = static_cast<float>(p.z);
        }
    return out;
}

// Drops the gaps and converts back to double, which is exact for a float. Comparisons of float and
// double calls must use this result and not the original points, since those lost digits in the
// narrowing.
Points Widen(const std::vector<float>& floats, std::size_t frames, std::size_t atoms, std::size_t stride)
{
    Points out(frames * atoms);
    for (std::size_t f = 0; f < frames; ++f)
        for (std::size_t i = 0; i < atoms; ++i) {
            const float* p = &floats[f * stride + 3 * i];
            out[f * atoms + i] = Point3d(p[0], p[1], p[2]);
        }
    return out;
}

// Returns one matrix per frame that moves it onto target, which must hold t.atoms points. The rmsd
// values are computed only because the call takes a place for them. Tests use this to rebuild by
// hand what the whole-trajectory calls do.
std::vector<Matrix4x4> Fits(const Trajectory& t, const Point3d* target, const double* weights)
{
    std::vector<Matrix4x4> transforms(t.frames);
    std::vector<double> rmsd(t.frames);
    Geometry::SuperposeFrames(t.points.data(), t.frames, t.atoms, target, weights, rmsd.data(), transforms.data());
    return transforms;
}

// The expected mean is a plain sum over the frames in order, divided once per coordinate, and is
// compared bit by bit. Summing frames in another order, or multiplying by 1 / frames, could change
// the last bit and fail here.
TEST(MeanPositions, IsTheMeanOfTransformedPointsWhateverTheAtomRanges)
{
    const Trajectory t = MakeTrajectory(3, 17, 1500, 0.4); // more atoms than one chunk
    std::vector<Matrix4x4> transforms = Fits(t, t.reference.data(), nullptr);
    // a projective matrix goes through Matrix4x4::Transform's division
    transforms[4].Set(0, 3, 1e-3);
    // A null pointer means that the frames are averaged as they stand. The casts give both list
    // elements one type, without which the loop's initializer list could not be deduced.
    for (const Matrix4x4* moves : {static_cast<const Matrix4x4*>(nullptr), static_cast<const Matrix4x4*>(transforms.data())}) {
        Points expected(t.atoms);
        for (std::size_t i = 0; i < t.atoms; ++i) {
            Point3d sum(0.0, 0.0, 0.0);
            for (std::size_t f = 0; f < t.frames; ++f) {
                const Point3d p = t.points[f * t.atoms + i];
                sum += moves != nullptr ? moves[f].Transform(p) : p;
            }
            expected[i] = Point3d(sum.x / t.frames, sum.y / t.frames, sum.z / t.frames);
        }
        Points whole(t.atoms), split(t.atoms);
        Geometry::MeanPositions(t.points.data(), t.frames, t.atoms, moves, 0, t.atoms, whole.data());
        // Each call fills only its own atoms, at their absolute index in the shared output. With
        // 1500 atoms the last range starts at 1455 and asks for an end of 1552, so this also needs
        // the end to be cut to the atom count; split has no room beyond it.
        for (std::size_t begin = 0; begin < t.atoms; begin += 97)
            Geometry::MeanPositions(t.points.data(), t.frames, t.atoms, moves, begin, begin + 97, split.data());
        for (std::size_t i = 0; i < t.atoms; ++i) {
            EXPECT_SAME_BITS(whole[i], expected[i]) << i;
            EXPECT_SAME_BITS(split[i], expected[i]) << i;
        }
    }
}

// The trajectory supplies only the reference chain and the sizes; its moved points are not used.
// The frames are made afresh as reference plus noise, without motions, so that no matrix rounding
// mixes with the tiny fluctuations under test.
TEST(Fluctuations, AreTheTwoPassDeviationAccurateFarFromTheOrigin)
{
    // fluctuations of 1e-3 at 1e6 from the origin: the one-pass <x^2> - <x>^2 keeps no digit here
    const Trajectory t = MakeTrajectory(5, 200, 40, 0.0, Point3d(1e6, -1e6, 1e6));
    std::mt19937_64 random(9);
    std::normal_distribution<double> normal;
    Points still(t.points.size());
    for (std::size_t k = 0; k < still.size(); ++k)
        still[k] = t.reference[k % t.atoms] + Point3d(normal(random), normal(random), normal(random)) * 1e-3;
    Points mean(t.atoms);
    std::vector<double> rmsf(t.atoms), split(t.atoms);
    Geometry::MeanPositions(still.data(), t.frames, t.atoms, nullptr, 0, t.atoms, mean.data());
    // The mean has to be ready for all atoms before this pass, because the deviations are taken
    // from it.
    Geometry::Fluctuations(still.data(), t.frames, t.atoms, nullptr, mean.data(), 0, t.atoms, rmsf.data());
    // Ranges of 7 over 40 atoms end with 35 to 42, again past the last atom.
    for (std::size_t begin = 0; begin < t.atoms; begin += 7)
        Geometry::Fluctuations(still.data(), t.frames, t.atoms, nullptr, mean.data(), begin, begin + 7, split.data());
    for (std::size_t i = 0; i < t.atoms; ++i) {
        // the deviations from frame 0 are exact in double; the mean square in long double
        long double m[3] = {0, 0, 0}, s = 0;
        for (std::size_t f = 0; f < t.frames; ++f) {
            // Shifting by frame 0 leaves every deviation unchanged, because the same shift enters
            // the mean m. The sums then run over numbers near 1e-3 instead of 1e6.
            const Point3d d = still[f * t.atoms + i] - still[i];
            m[0] += d.x, m[1] += d.y, m[2] += d.z;
        }
        for (long double& c : m)
            c /= t.frames;
        for (std::size_t f = 0; f < t.frames; ++f) {
            const Point3d d = still[f * t.atoms + i] - still[i];
            // The three axes are added into one squared distance per frame, then averaged over the
            // frames, not over frames - 1. With noise of 1e-3 per coordinate the root comes out
            // near sqrt(3) * 1e-3 = 1.7e-3.
            s += (d.x - m[0]) * (d.x - m[0]) + (d.y - m[1]) * (d.y - m[1]) + (d.z - m[2]) * (d.z - m[2]);
        }
        const double exact = static_cast<double>(std::sqrt(s / t.frames));
        // the coordinates' own rounding at 1e6 (1e-10) is 1e-7 of the fluctuation
        EXPECT_NEAR(rmsf[i], exact, 1e-6 * exact) << i;
        EXPECT_SAME_BITS(split[i], rmsf[i]) << i;
    }
    // one frame: exactly 0
    Geometry::MeanPositions(still.data(), 1, t.atoms, nullptr, 0, t.atoms, mean.data());
    // The mean of a single frame is that frame, so every deviation is a number minus itself and
    // the result can be demanded as exact zero, even at 1e6.
    Geometry::Fluctuations(still.data(), 1, t.atoms, nullptr, mean.data(), 0, t.atoms, rmsf.data());
    for (double r : rmsf)
        EXPECT_EQ(r, 0.0);
}

// Group fluctuations alone do not determine the total: the distance of each group's mean from the
// overall mean counts as well. Two equally large groups resting at 0 and at 2 each have
// fluctuation 0, yet all their frames together have 1.
TEST(MergeGroups, GivesTheMeanAndRmsfOfAllFramesFromThoseOfTheirGroups)
{
    // fluctuations of 0.01 at 1e5 from the origin, in groups of 7 frames with a short last one
    const Trajectory t = MakeTrajectory(31, 45, 20, 0.0, Point3d(1e5, 2e5, -1e5));
    std::mt19937_64 random(37);
    std::normal_distribution<double> normal;
    Points frames(t.points.size());
    for (std::size_t k = 0; k < frames.size(); ++k)
        frames[k] = t.reference[k % t.atoms] + Point3d(normal(random), normal(random), normal(random)) * 0.01;
    // The fits must be made on the jiggled frames, so these are wrapped in a temporary Trajectory;
    // t.points holds other coordinates.
    const std::vector<Matrix4x4> moves = Fits(Trajectory{t.frames, t.atoms, frames, t.reference}, t.reference.data(),
                                              nullptr);
    for (const Matrix4x4* transforms : {static_cast<const Matrix4x4*>(nullptr), moves.data()}) {
        Points mean(t.atoms), merged(t.atoms), split(t.atoms);
        std::vector<double> rmsf(t.atoms), mergedRmsf(t.atoms), splitRmsf(t.atoms);
        Geometry::MeanPositions(frames.data(), t.frames, t.atoms, transforms, 0, t.atoms, mean.data());
        Geometry::Fluctuations(frames.data(), t.frames, t.atoms, transforms, mean.data(), 0, t.atoms, rmsf.data());
        // 45 frames make six groups of 7 and a last one of 3. Groups must count by their frames,
        // since giving the short one an equal share would shift the merged mean.
        const std::size_t groupFrames = 7, groups = 7;
        Points groupMeans(groups * t.atoms);
        std::vector<double> groupRmsf(groups * t.atoms);
        for (std::size_t g = 0; g < groups; ++g) {
            const std::size_t first = g * groupFrames;
            // For the last group this is min(45 - 42, 7) = 3.
            const std::size_t count = std::min(t.frames - first, groupFrames);
            // The offset is applied only to a real array. Adding it to a null pointer would be
            // undefined and would lose the meaning of null, which is frames taken as they stand.
            const Matrix4x4* own = transforms != nullptr ? transforms + first : nullptr;
            // Each group's results fill one row of t.atoms entries, in group order, which is the
            // layout the merge reads.
            Geometry::MeanPositions(&frames[first * t.atoms], count, t.atoms, own, 0, t.atoms, &groupMeans[g * t.atoms]);
            Geometry::Fluctuations(&frames[first * t.atoms], count, t.atoms, own, &groupMeans[g * t.atoms], 0, t.atoms,
                                   &groupRmsf[g * t.atoms]);
        }
        Geometry::MergeGroups(groupMeans.data(), groupRmsf.data(), t.frames, groupFrames, t.atoms, 0, t.atoms,
                              merged.data(), mergedRmsf.data());
        // The merge can be split by atoms too; the last range, 18 to 21, passes the end of the 20
        // atoms.
        for (std::size_t begin = 0; begin < t.atoms; begin += 3)
            Geometry::MergeGroups(groupMeans.data(), groupRmsf.data(), t.frames, groupFrames, t.atoms, begin, begin + 3,
                                  split.data(), splitRmsf.data());
        for (std::size_t i = 0; i < t.atoms; ++i) {
            // the frame-order sum of 45 coordinates of 2e5 rounds by up to 45 * 9e6 * 2^-53 = 4.5e-8,
            // 1e-9 of the mean; the fluctuation (0.017) is barely touched by it
            EXPECT_LT(merged[i].Distance(mean[i]), 1e-9) << i;
            // Only closeness is asked for here, since summing by groups rounds differently from
            // summing all frames in one run. The split merge does the same arithmetic per atom as
            // the whole one and must agree to the bit.
            EXPECT_NEAR(mergedRmsf[i], rmsf[i], 1e-8 * rmsf[i]) << i;
            EXPECT_SAME_BITS(split[i], merged[i]) << i;
            EXPECT_SAME_BITS(splitRmsf[i], mergedRmsf[i]) << i;
        }
        // one group is itself
        Geometry::MergeGroups(mean.data(), rmsf.data(), t.frames, t.frames, t.atoms, 0, t.atoms, merged.data(),
                              mergedRmsf.data());
        // With the group size equal to the frame count there is one group. Its mean must return
        // unchanged, while the fluctuation may differ by a few ulps, as squaring a number and
        // taking the root need not give back its bits.
        for (std::size_t i = 0; i < t.atoms; ++i) {
            EXPECT_SAME_BITS(merged[i], mean[i]);
            EXPECT_DOUBLE_EQ(mergedRmsf[i], rmsf[i]);
        }
    }
}

// Float input must behave as if each coordinate were widened to double before any arithmetic. The
// same calls therefore run on the floats with their stride and on the widened copy, and every
// result is compared by its bits.
TEST(TrajectoryAnalysis, FloatFramesGiveTheBitsOfTheirWidening)
{
    const Trajectory t = MakeTrajectory(7, 11, 50, 0.5);
    const std::size_t stride = 3 * t.atoms + 5; // frames with a gap between them
    const std::vector<float> floats = ToFloats(t, stride);
    const Points wide = Widen(floats, t.frames, t.atoms, stride);
    // These matrices come from the unrounded points, which does no harm: they serve merely as some
    // motions, and both sides receive the same ones.
    const std::vector<Matrix4x4> transforms = Fits(t, t.reference.data(), nullptr);
    Points a(t.atoms), b(t.atoms);
    std::vector<double> ra(t.atoms), rb(t.atoms);
    Geometry::MeanPositions(floats.data(), t.frames, t.atoms, stride, transforms.data(), 0, t.atoms, a.data());
    Geometry::MeanPositions(wide.data(), t.frames, t.atoms, transforms.data(), 0, t.atoms, b.data());
    // Each side uses its own mean, a or b. The two are required to be identical below, so a
    // difference in ra and rb alone points to the fluctuation pass.
    Geometry::Fluctuations(floats.data(), t.frames, t.atoms, stride, transforms.data(), a.data(), 0, t.atoms, ra.data());
    Geometry::Fluctuations(wide.data(), t.frames, t.atoms, transforms.data(), b.data(), 0, t.atoms, rb.data());
    for (std::size_t i = 0; i < t.atoms; ++i) {
        EXPECT_SAME_BITS(a[i], b[i]) << i;
        EXPECT_SAME_BITS(ra[i], rb[i]) << i;
    }
    // the whole-trajectory calls, through the single-precision fits
    Points pa(t.atoms), pb(t.atoms);
    std::vector<Matrix4x4> ta(t.frames), tb(t.frames);
    // The two null pointers after the stride leave out the starting reference and the weights; the
    // one at the end declines the rmsd values. Then come the tolerance and the cap on rounds.
    const Geometry::AverageStructureResult fa = Geometry::AverageStructure(
        floats.data(), t.frames, t.atoms, stride, nullptr, nullptr, 1e-6, 100, pa.data(), ta.data(), nullptr);
    const Geometry::AverageStructureResult fb = Geometry::AverageStructure(
        wide.data(), t.frames, t.atoms, nullptr, nullptr, 1e-6, 100, pb.data(), tb.data(), nullptr);
    EXPECT_TRUE(fa.valid && fa.converged);
    // Equal round counts matter as much as equal coordinates: a single differing bit in a change
    // close to the tolerance could end one iteration a round earlier.
    EXPECT_EQ(fa.iterations, fb.iterations);
    EXPECT_SAME_BITS(fa.change, fb.change);
    Geometry::RMSF(floats.data(), t.frames, t.atoms, stride, t.reference.data(), nullptr, ra.data());
    Geometry::RMSF(wide.data(), t.frames, t.atoms, t.reference.data(), nullptr, rb.data());
    for (std::size_t i = 0; i < t.atoms; ++i) {
        EXPECT_SAME_BITS(pa[i], pb[i]) << i;
        EXPECT_SAME_BITS(ra[i], rb[i]) << i;
    }
    for (std::size_t f = 0; f < t.frames; ++f)
        EXPECT_SAME_BITS(ta[f], tb[f]) << f;
    // These calls take one structure and no stride. Passing the start of the buffer gives frame 0,
    // whose 3 * t.atoms floats lie together before the first gap.
    EXPECT_SAME_BITS(Geometry::RadiusOfGyration(floats.data(), nullptr, t.atoms),
                     Geometry::RadiusOfGyration(wide.data(), nullptr, t.atoms));
    EXPECT_SAME_BITS(Geometry::GyrationTensor(floats.data(), nullptr, t.atoms),
                     Geometry::GyrationTensor(wide.data(), nullptr, t.atoms));
    // a stride too short for the atoms is invalid
    Geometry::MeanPositions(floats.data(), t.frames, t.atoms, 3 * t.atoms - 1, nullptr, 0, t.atoms, a.data());
    // One float less than 3 * 50 = 150 is already rejected. Array a held finite means until this
    // call, so the NaN shows that the output was overwritten and not just left alone.
    EXPECT_TRUE(std::isnan(a[0].x));
}

// The expected result is built from the public fit, mean and RMSD calls in the same order, and
// must match to the bit. A change to the order of steps or to the stopping rule inside
// AverageStructure has to be made in this loop as well.
TEST(AverageStructure, IsTheIterationOfFitsAndMeans)
{
    const Trajectory t = MakeTrajectory(13, 30, 45, 0.6);
    std::vector<double> w(t.atoms);
    for (std::size_t i = 0; i < t.atoms; ++i)
        w[i] = 1.0 + static_cast<double>(i % 5);
    for (const double* weights : {static_cast<const double*>(nullptr), static_cast<const double*>(w.data())}) {
        // the definition, composed of the calls it is built on
        Points target(t.points.begin(), t.points.begin() + t.atoms), average(t.atoms);
        std::size_t rounds = 0;
        double change = 0.0;
        for (std::size_t k = 1; k <= 100; ++k) {
            const std::vector<Matrix4x4> transforms = Fits(t, target.data(), weights);
            // The weights steer the fits and the measured change, but the mean itself gives every
            // frame and atom the same treatment.
            Geometry::MeanPositions(t.points.data(), t.frames, t.atoms, transforms.data(), 0, t.atoms, average.data());
            rounds = k;
            change = Geometry::RMSD(average.data(), target.data(), weights, t.atoms);
            // The test comes before target is replaced, so change compares this round's average
            // with the target its frames were fitted to. On leaving the loop average holds the
            // newest structure.
            if (change <= 1e-6)
                break;
            target = average;
        }
        Points positions(t.atoms);
        std::vector<Matrix4x4> transforms(t.frames);
        std::vector<double> rmsd(t.frames);
        const Geometry::AverageStructureResult r = Geometry::AverageStructure(
            t.points.data(), t.frames, t.atoms, nullptr, weights, 1e-6, 100, positions.data(), transforms.data(),
            rmsd.data());
        ASSERT_TRUE(r.valid);
        EXPECT_TRUE(r.converged);
        EXPECT_GT(r.iterations, 1u);
        EXPECT_EQ(r.iterations, rounds);
        EXPECT_SAME_BITS(r.change, change);
        // The returned matrices fit the frames onto the final average, not onto the target of the
        // last round. This takes one more fit after the iteration has ended.
        const std::vector<Matrix4x4> final = Fits(t, average.data(), weights);
        for (std::size_t i = 0; i < t.atoms; ++i)
            EXPECT_SAME_BITS(positions[i], average[i]) << i;
        for (std::size_t f = 0; f < t.frames; ++f)
            EXPECT_SAME_BITS(transforms[f], final[f]) << f;

        // capped before convergence
        const Geometry::AverageStructureResult capped = Geometry::AverageStructure(
            t.points.data(), t.frames, t.atoms, nullptr, weights, 0.0, 2, positions.data(), transforms.data(), nullptr);
        // Running out of rounds is not an error: the result remains valid and reports the change
        // that was left. A tolerance of 0 with a cap of 2 forces this, as the uncapped run showed
        // that the frames need more than one round.
        EXPECT_TRUE(capped.valid);
        EXPECT_FALSE(capped.converged);
        EXPECT_EQ(capped.iterations, 2u);
        EXPECT_GT(capped.change, 0.0);
    }
}

// With a given reference the first round already fits every frame onto the final shape. The mean
// then differs from the target by rounding alone, far below 1e-6, so the first round meets the
// tolerance.
TEST(AverageStructure, RigidCopiesConvergeInOneRoundOntoTheReference)
{
    const Trajectory t = MakeTrajectory(17, 8, 30, 0.0);
    Points positions(t.atoms);
    std::vector<Matrix4x4> transforms(t.frames);
    const Geometry::AverageStructureResult r = Geometry::AverageStructure(
        t.points.data(), t.frames, t.atoms, t.reference.data(), nullptr, 1e-6, 100, positions.data(),
        transforms.data(), nullptr);
    EXPECT_TRUE(r.valid && r.converged);
    EXPECT_EQ(r.iterations, 1u);
    // coordinates of some 50 after a motion and its fit: a few ulps
    for (std::size_t i = 0; i < t.atoms; ++i)
        EXPECT_LT(positions[i].Distance(t.reference[i]), 1e-12) << i;
}

TEST(AverageStructure, InvalidInputGivesNaN)
{
    Trajectory t = MakeTrajectory(19, 6, 10, 0.3);
    const double negative[10] = {1, 1, 1, -1, 1, 1, 1, 1, 1, 1};
    Trajectory bad = t;
    // The infinity sits in frame 3, atom 4, away from frame 0, so the starting target is finite
    // and the fault has to be noticed while fitting a later frame.
    bad.points[3 * t.atoms + 4].z = inf;
    struct Case {
        const Point3d* frames;
        std::size_t frameCount, atomCount;
        const double* weights;
        double tolerance;
        std::size_t maxIterations;
    };
    // In order: no frames, no atoms, no coordinates, a negative weight, a negative tolerance, a
    // NaN tolerance, no rounds allowed, and an infinite coordinate. Apart from its one defect each
    // case is usable input.
    const Case cases[] = {
        {t.points.data(), 0, t.atoms, nullptr, 1e-6, 100},    {t.points.data(), t.frames, 0, nullptr, 1e-6, 100},
        {nullptr, t.frames, t.atoms, nullptr, 1e-6, 100},     {t.points.data(), t.frames, t.atoms, negative, 1e-6, 100},
        {t.points.data(), t.frames, t.atoms, nullptr, -1, 100}, {t.points.data(), t.frames, t.atoms, nullptr, nan, 100},
        {t.points.data(), t.frames, t.atoms, nullptr, 1e-6, 0}, {bad.points.data(), t.frames, t.atoms, nullptr, 1e-6, 100},
    };
    for (const Case& c : cases) {
        // Positions and rmsd start with ordinary numbers, so a call that returns early without
        // writing its outputs fails the checks below.
        Points positions(t.atoms, Point3d(1.0, 2.0, 3.0));
        std::vector<Matrix4x4> transforms(t.frames);
        std::vector<double> rmsd(t.frames, 1.0);
        const Geometry::AverageStructureResult r =
            Geometry::AverageStructure(c.frames, c.frameCount, c.atomCount, nullptr, c.weights, c.tolerance,
                                       c.maxIterations, positions.data(), transforms.data(), rmsd.data());
        EXPECT_FALSE(r.valid);
        EXPECT_FALSE(r.converged);
        EXPECT_TRUE(std::isnan(r.change));
        // The loops follow the counts of the case. With no frames the positions must still become
        // NaN, and with no atoms the per-frame outputs must.
        for (std::size_t i = 0; i < c.atomCount; ++i)
            EXPECT_TRUE(std::isnan(positions[i].x));
        for (std::size_t f = 0; f < c.frameCount; ++f)
            EXPECT_TRUE(std::isnan(rmsd[f]) && std::isnan(transforms[f].Get(3, 0)));
    }
}

TEST(RMSF, FitsOntoTheReferenceThenFluctuates)
{
    const Trajectory t = MakeTrajectory(23, 25, 33, 0.5);
    std::vector<double> w(t.atoms, 2.0);
    // Weight 0 keeps atom 0 out of the fit but not out of the result: its fluctuation is still
    // compared and must lie within the same bounds as the others.
    w[0] = 0.0;
    const std::vector<Matrix4x4> transforms = Fits(t, t.reference.data(), w.data());
    Points mean(t.atoms);
    std::vector<double> expected(t.atoms), rmsf(t.atoms);
    Geometry::MeanPositions(t.points.data(), t.frames, t.atoms, transforms.data(), 0, t.atoms, mean.data());
    Geometry::Fluctuations(t.points.data(), t.frames, t.atoms, transforms.data(), mean.data(), 0, t.atoms,
                           expected.data());
    // The one call must equal fit, mean and fluctuation done in turn, to the bit. The fluctuation
    // is about the mean of the fitted frames, not about the reference.
    Geometry::RMSF(t.points.data(), t.frames, t.atoms, t.reference.data(), w.data(), rmsf.data());
    for (std::size_t i = 0; i < t.atoms; ++i) {
        EXPECT_SAME_BITS(rmsf[i], expected[i]) << i;
        // Three coordinates with noise of 0.5 give about sqrt(3) * 0.5 = 0.87, less a little that
        // the fit absorbs. The bounds are wide because 25 frames estimate it only roughly.
        EXPECT_GT(rmsf[i], 0.1); // the jiggle of 0.5 per coordinate
        EXPECT_LT(rmsf[i], 1.5);
    }
    // as they stand, the frames' motions dominate
    Geometry::RMSF(t.points.data(), t.frames, t.atoms, nullptr, nullptr, rmsf.data());
    // A null reference skips the fit. The translations alone, with a deviation of 10 per axis,
    // spread the atoms by some 17, well above the bound.
    EXPECT_GT(rmsf[0], 5.0);
    // a frame that cannot be fitted makes every value NaN
    Trajectory bad = t;
    // One NaN in a single atom spoils the whole fit of frame 2. As every atom's mean includes that
    // frame, all atoms end up NaN and not just this one.
    bad.points[2 * t.atoms].x = nan;
    Geometry::RMSF(bad.points.data(), t.frames, t.atoms, t.reference.data(), nullptr, rmsf.data());
    for (double r : rmsf)
        EXPECT_TRUE(std::isnan(r));
}

TEST(RadiusOfGyration, WeightedTwoBodiesAndTheLongDoubleSums)
{
    const Point3d pair[2] = {Point3d(0.0, 0.0, 0.0), Point3d(1.0, 0.0, 0.0)};
    const double masses[2] = {1.0, 100.0};
    // sqrt(1 * (100/101)^2 + 100 * (1/101)^2) / 101) = sqrt(100) / 101
    EXPECT_NEAR(Geometry::RadiusOfGyration(pair, masses, 2), 10.0 / 101.0, 1e-16);
    // With equal weights the centre is 0.5 and both squared distances are 0.25; all these numbers
    // are exact in binary, so equality can be asked for.
    EXPECT_EQ(Geometry::RadiusOfGyration(pair, nullptr, 2), 0.5);

    // The only frame is frame 0, which gets no motion, so the points are the jiggled chain around
    // the distant origin.
    const Trajectory t = MakeTrajectory(29, 1, 300, 0.8, Point3d(1e4, 2e4, -3e4));
    std::vector<double> w(t.atoms), ones(t.atoms, 1.0);
    for (std::size_t i = 0; i < t.atoms; ++i)
        w[i] = 1.0 + static_cast<double>(i % 16);
    for (const double* weights : {static_cast<const double*>(nullptr), static_cast<const double*>(w.data())}) {
        long double total = 0, c[3] = {0, 0, 0}, m[3][3] = {};
        for (std::size_t i = 0; i < t.atoms; ++i) {
            const long double wi = weights ? weights[i] : 1.0;
            total += wi;
            c[0] += wi * t.points[i].x, c[1] += wi * t.points[i].y, c[2] += wi * t.points[i].z;
        }
        for (long double& x : c)
            x /= total;
        // The second pass needs the finished centre c. It collects all nine weighted products of
        // the deviations; the diagonal ones add up to the squared radius times the total weight.
        for (std::size_t i = 0; i < t.atoms; ++i) {
            const long double wi = weights ? weights[i] : 1.0;
            const long double d[3] = {t.points[i].x - c[0], t.points[i].y - c[1], t.points[i].z - c[2]};
            for (int r = 0; r < 3; ++r)
                for (int s = 0; s < 3; ++s)
                    m[r][s] += wi * d[r] * d[s];
        }
        const Matrix3x3 tensor = Geometry::GyrationTensor(t.points.data(), weights, t.atoms);
        const double rg = Geometry::RadiusOfGyration(t.points.data(), weights, t.atoms);
        // sums of some 10^8 in magnitude at 1e4 from the origin: about 1e-12 relative
        const double exact = static_cast<double>(std::sqrt((m[0][0] + m[1][1] + m[2][2]) / total));
        EXPECT_NEAR(rg, exact, 1e-11 * exact);
        for (int r = 0; r < 3; ++r)
            for (int s = 0; s < 3; ++s) {
                // Tensor entries are squared lengths, so the tolerance scales with the squared
                // radius. A bound relative to each entry would be too strict for off-diagonal
                // ones, which can be close to zero.
                EXPECT_NEAR(tensor.Get(r, s), static_cast<double>(m[r][s] / total), 1e-11 * exact * exact);
                EXPECT_SAME_BITS(tensor.Get(r, s), tensor.Get(s, r));
            }
    }
    // Leaving out the weights must equal weights of 1 to the bit, since multiplying by 1 rounds
    // nothing.
    EXPECT_SAME_BITS(Geometry::RadiusOfGyration(t.points.data(), ones.data(), t.atoms),
                     Geometry::RadiusOfGyration(t.points.data(), nullptr, t.atoms));
    EXPECT_SAME_BITS(Geometry::GyrationTensor(t.points.data(), ones.data(), t.atoms),
                     Geometry::GyrationTensor(t.points.data(), nullptr, t.atoms));
}

TEST(RadiusOfGyration, InvalidInputGivesNaN)
{
    const Point3d points[3] = {Point3d(0, 0, 0), Point3d(1, 2, 3), Point3d(-1, 0, 2)};
    const Point3d nonFinite[3] = {Point3d(0, 0, 0), Point3d(1, inf, 3), Point3d(-1, 0, 2)};
    // These coordinates are finite, but their squares of 1e400 exceed the range of double, so an
    // overflowing result must also be reported as NaN and not as infinity.
    const Point3d huge[3] = {Point3d(1e200, 0, 0), Point3d(-1e200, 0, 0), Point3d(0, 0, 0)};
    // In zeroOnBad the zero falls on the point with the infinite coordinate: a weight of 0 does
    // not excuse it. The all-zero weights leave no total to divide by.
    const double zeros[3] = {0, 0, 0}, negative[3] = {1, -1, 1}, notFinite[3] = {1, nan, 1}, zeroOnBad[3] = {1, 0, 1};
    struct Case {
        const Point3d* points;
        const double* weights;
        std::size_t n;
    };
    const Case cases[] = {{points, nullptr, 0},   {nullptr, nullptr, 3},  {points, zeros, 3},
                          {points, negative, 3},  {points, notFinite, 3}, {nonFinite, nullptr, 3},
                          {nonFinite, zeroOnBad, 3}, {huge, nullptr, 3}};
    for (const Case& c : cases) {
        EXPECT_TRUE(std::isnan(Geometry::RadiusOfGyration(c.points, c.weights, c.n)));
        const Matrix3x3 m = Geometry::GyrationTensor(c.points, c.weights, c.n);
        // The matrix converts to a pointer to its nine entries, so every one is checked, not just
        // the diagonal.
        for (int k = 0; k < 9; ++k)
            EXPECT_TRUE(std::isnan(static_cast<const double*>(m)[k]));
    }
}

} // namespace
