// fuzz_superposition: RMSBestFit on arbitrary point lists of up to a few hundred points, with
// references longer or shorter than the moving list and the fitted list aliasing either input;
// Superpose, SuperposeFrames and PairwiseRMSD on the same lists with arbitrary weights, and the
// float calls on the lists rounded to float, which must give the bits of the widened lists.
#include "FuzzInput.h"

#include <Common/Geometry/Fitting.h>
#include <Common/Geometry/Superposition.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// A valid result has a finite RMSD of at least 0 and a proper rotation; an invalid one NaN.
void CheckSuperposition(const Geometry::Superposition& s)
{
    if (!s.valid) {
        if (!std::isnan(s.rmsd))
            FuzzInput::Fail("an invalid superposition has an RMSD");
        return;
    }
    if (!(s.rmsd >= 0.0) || !std::isfinite(s.rmsd))
        FuzzInput::Fail("a valid superposition has no finite RMSD");
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double dot = 0.0;
            for (int k = 0; k < 3; ++k)
                dot += s.transform.Get(i, k) * s.transform.Get(j, k);
            if (!(std::fabs(dot - (i == j ? 1.0 : 0.0)) <= 1e-9))
                FuzzInput::Fail("the rotation is not orthonormal");
        }
}

// The exact superposition calls on the first n points of both lists.
void Superpositions(FuzzedDataProvider& in, const Common::LegacyArray<Geometry::Point3d>& moving,
                    const Common::LegacyArray<Geometry::Point3d>& reference)
{
    using Geometry::Point3d;
    const std::size_t n = moving.size() < reference.size() ? moving.size() : reference.size();
    std::vector<double> weights(n);
    for (double& w : weights)
        w = in.ConsumeBool() ? 1.0 : FuzzInput::Double(in);
    const double* w = in.ConsumeBool() ? weights.data() : nullptr;
    CheckSuperposition(Geometry::Superpose(moving.data(), reference.data(), w, n));
    CheckSuperposition(Geometry::Superpose(moving, reference));
    (void)Geometry::MinimalRMSD(moving.data(), reference.data(), w, n);
    (void)Geometry::RMSD(moving.data(), reference.data(), w, n);
    // The moving list as frames of `atoms` points each, against the reference.
    const std::size_t atoms = in.ConsumeIntegralInRange<std::size_t>(1, 8);
    if (atoms > reference.size())
        return;
    const std::size_t frames = moving.size() / atoms;
    std::vector<double> rmsd(frames);
    std::vector<Geometry::Matrix4x4> transforms(frames);
    const double* fw = w && atoms <= n ? w : nullptr;
    Geometry::SuperposeFrames(moving.data(), frames, atoms, reference.data(), fw, rmsd.data(),
                              in.ConsumeBool() ? transforms.data() : nullptr);
    const std::size_t begin = in.ConsumeIntegralInRange<std::size_t>(0, frames + 1);
    const std::size_t end = in.ConsumeIntegralInRange<std::size_t>(0, frames + 2);
    std::vector<double> out(end > begin ? (end - begin) * frames : 0);
    Geometry::PairwiseRMSD(moving.data(), frames, atoms, fw, begin, end, moving.data(), frames, out.data());
    for (std::size_t i = begin; i < end && i < frames; ++i)
        for (std::size_t j = begin; j < end && j < frames; ++j) {
            const double a = out[(i - begin) * frames + j], b = out[(j - begin) * frames + i];
            if (std::memcmp(&a, &b, sizeof a) != 0)
                FuzzInput::Fail("the pairwise matrix is not symmetric");
        }
    // The same frames rounded to float, against the double calls on the widened values.
    std::vector<float> single;
    Common::LegacyArray<Point3d> widened(moving.size());
    for (std::size_t i = 0; i < moving.size(); ++i) {
        for (int c = 0; c < 3; ++c)
            single.push_back(static_cast<float>(moving[i][c]));
        widened[i] = Point3d(single[3 * i], single[3 * i + 1], single[3 * i + 2]);
    }
    std::vector<double> rmsdSingle(frames), rmsdWidened(frames);
    Geometry::SuperposeFrames(single.data(), frames, atoms, 3 * atoms, reference.data(), fw, rmsdSingle.data(), nullptr);
    Geometry::SuperposeFrames(widened.data(), frames, atoms, reference.data(), fw, rmsdWidened.data(), nullptr);
    if (frames > 0 && std::memcmp(rmsdSingle.data(), rmsdWidened.data(), frames * sizeof(double)) != 0)
        FuzzInput::Fail("float frames do not give the bits of the widened frames");
    std::vector<double> outSingle(out.size()), outWidened(out.size());
    Geometry::PairwiseRMSD(single.data(), frames, atoms, 3 * atoms, fw, begin, end, single.data(), frames, 3 * atoms,
                           outSingle.data());
    Geometry::PairwiseRMSD(widened.data(), frames, atoms, fw, begin, end, widened.data(), frames, outWidened.data());
    if (!out.empty() && std::memcmp(outSingle.data(), outWidened.data(), out.size() * sizeof(double)) != 0)
        FuzzInput::Fail("float pairs do not give the bits of the widened pairs");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using Geometry::Point3d;
    FuzzedDataProvider in(data, size);
    Common::LegacyArray<Point3d> moving = FuzzInput::Points(in, 200);
    Common::LegacyArray<Point3d> reference = FuzzInput::Points(in, 200);
    if (in.ConsumeBool()) {
        // A moved copy of the moving points, so the fit has an exact answer to find.
        const Point3d shift = FuzzInput::Point(in);
        reference = moving;
        for (Point3d& p : reference)
            p = Point3d(-p.y, p.x, p.z) + shift;
    }
    Common::LegacyArray<Point3d> points = FuzzInput::Points(in, 50);
    const Common::LegacyArray<Point3d> before = points;
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
        Geometry::RMSBestFit(moving, reference, points);
        if (points.size() != before.size())
            FuzzInput::Fail("the fitted list changed size");
        if ((moving.empty() || reference.size() < moving.size()) && !before.empty() &&
            std::memcmp(static_cast<const void*>(points.data()), before.data(), before.size() * sizeof(Point3d)) != 0)
            FuzzInput::Fail("a fit without correspondences moved the points");
        break;
    case 1: {
        const std::size_t n = moving.size();
        Geometry::RMSBestFit(moving, reference, moving);
        if (moving.size() != n)
            FuzzInput::Fail("the fitted list changed size");
        break;
    }
    case 2:
        Geometry::RMSBestFit(moving, reference, reference);
        break;
    default:
        Superpositions(in, moving, reference);
        break;
    }
    return 0;
}
