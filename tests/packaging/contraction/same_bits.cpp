// A caller built for an FMA target (-march=haswell) evaluates the headers' inline arithmetic in
// its own translation unit. Its results must be the library's bit for bit: each inline function
// is compared, on random input, with the library's own exported copy of it, looked up in the
// library itself so that the caller's copy cannot stand in for it.
#include <Common/Geometry/Matrix3x3.h>
#include <Common/Geometry/Matrix4x4.h>
#include <Common/Geometry/Point3d.h>

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>

#ifndef GEOMETRY_SONAME
#error "GEOMETRY_SONAME names the installed library, e.g. \"libgeometry.so.1\""
#endif

namespace {

using Geometry::Matrix3x3;
using Geometry::Matrix4x4;
using Geometry::Point3d;

// Set once at the start of main, before the first Lookup, which searches this handle.
void* library = nullptr;
// Raised by Lookup for a missing symbol and by the destructor of Tally. main reads it twice: after
// the lookups and after the tallies have been destroyed.
int failures = 0;

// Returns the library's function as a pointer of type Function, or null after counting a failure.
// dlsym knows nothing of types, so the caller must name the signature that belongs to the symbol.
template <class Function>
Function Lookup(const char* symbol)
{
    void* address = dlsym(library, symbol);
    if (!address) {
        std::printf("the library does not export %s\n", symbol);
        ++failures;
        return nullptr;
    }
    Function f;
    static_assert(sizeof f == sizeof address, "a function pointer is held as a data pointer");
    // The bits are copied because static_cast does not convert an object pointer to a function
    // pointer. The assertion above keeps the copy from reading or writing past either pointer.
    std::memcpy(&f, &address, sizeof f);
    return f;
}

// Compares representations, not values: 0.0 and -0.0 are equal under == but differ here, while two
// NaNs with the same bits match.
bool SameBits(double a, double b)
{
    std::uint64_t x, y;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    return x == y;
}

bool SameBits(const Point3d& a, const Point3d& b)
{
    return SameBits(a.x, b.x) && SameBits(a.y, b.y) && SameBits(a.z, b.z);
}

struct Tally {
    explicit Tally(const char* name) : what(name) {}
    const char* what;
    int differing = 0;
    int cases = 0;
    template <class T>
    void Count(const T& inlineResult, const T& libraryResult)
    {
        ++cases;
        if (!SameBits(inlineResult, libraryResult))
            ++differing;
    }
    // Adds at most one failure per tally, however many cases differ. The addition happens only
    // when the object goes out of scope.
    ~Tally()
    {
        std::printf("%-28s %d of %d differ\n", what, differing, cases);
        if (differing != 0)
            ++failures;
    }
};

} // namespace

int main()
{
    // RTLD_NOLOAD gives a handle only if the library is already in the process, so the comparison
    // is with the copy this program runs with and not one loaded for the occasion.
    library = dlopen(GEOMETRY_SONAME, RTLD_NOW | RTLD_NOLOAD);
    if (!library) {
        std::printf("%s is not loaded: %s\n", GEOMETRY_SONAME, dlerror());
        return 1;
    }
    const auto dot = Lookup<double (*)(const Point3d&, const Point3d&)>("_ZN8Geometry10DotProductERKNS_7Point3dES2_");
    const auto cross =
        Lookup<Point3d (*)(const Point3d&, const Point3d&)>("_ZN8Geometry12CrossProductERKNS_7Point3dES2_");
    const auto distance2 =
        Lookup<double (*)(const Point3d&, const Point3d&)>("_ZN8Geometry9Distance2ERKNS_7Point3dES2_");
    const auto scale = Lookup<Point3d (*)(const Point3d&, double)>("_ZN8GeometrymlERKNS_7Point3dEd");
    const auto add = Lookup<Point3d (*)(const Point3d&, const Point3d&)>("_ZN8GeometryplERKNS_7Point3dES2_");
    const auto transform3 =
        Lookup<Point3d (*)(const Point3d&, const Matrix3x3&)>("_ZN8GeometrymlERKNS_7Point3dERKNS_9Matrix3x3E");
    const auto transform4 =
        Lookup<Point3d (*)(const Point3d&, const Matrix4x4&)>("_ZN8GeometrymlERKNS_7Point3dERKNS_9Matrix4x4E");
    // A failed Lookup returned null, and the loop below would call through it.
    if (failures != 0)
        return 1;

    // The fixed seed gives the same inputs on each run, so a difference can be reproduced.
    std::mt19937_64 random(20261222);
    std::uniform_real_distribution<double> uniform(-10.0, 10.0);
    const auto point = [&] { return Point3d(uniform(random), uniform(random), uniform(random)); };
    {
        // The enclosing block ends the life of the tallies before the return statement reads
        // failures. Without it their destructors would run after the exit status had been chosen.
        Tally dots{"DotProduct"}, crosses{"CrossProduct"}, distances{"Distance2"}, scaled{"a * s + b"},
            transforms3{"Point3d * Matrix3x3"}, transforms4{"Point3d * Matrix4x4"};
        for (int i = 0; i < 10000; ++i) {
            const Point3d a = point(), b = point();
            const double s = uniform(random);
            double m[16];
            for (double& e : m)
                e = uniform(random);
            const Matrix3x3 m3(m);
            const Matrix4x4 m4(m);
            dots.Count(a.Dot(b), dot(a, b));
            crosses.Count(a.Cross(b), cross(a, b));
            distances.Count(a.Distance2(b), distance2(a, b));
            // Inlined, the product and the sum meet in one expression, which a compiler for an FMA
            // target may fuse into a single operation with one rounding. The library side makes
            // two separate calls, so it rounds after the product and again after the sum.
            scaled.Count(a * s + b, add(scale(a, s), b));
            transforms3.Count(a * m3, transform3(a, m3));
            transforms4.Count(a * m4, transform4(a, m4));
        }
    }
    return failures == 0 ? 0 : 1;
}
