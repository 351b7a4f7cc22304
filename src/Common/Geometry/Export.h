// Export.h: marks the classes and functions that form the shared library's binary interface.
#pragma once

// The library is built with hidden visibility; everything callers may bind to carries this mark.
// Classes are marked whole, so their private and protected members are exported too.
#define GEOMETRY_API __attribute__((visibility("default")))

// A function defined in a header is compiled inline in the caller, but the library also exports
// an out-of-line copy of it: this mark on the definition makes every library source that sees the
// definition emit that copy. Callers still get the inline definition. Defaulted members cannot
// carry the mark; the sources keep a short table of their addresses instead.
#ifdef GEOMETRY_BUILDING_LIBRARY
#define GEOMETRY_KEEP __attribute__((used))
#else
#define GEOMETRY_KEEP
#endif

// An exported free function defined inline in a header.
#define GEOMETRY_INLINE GEOMETRY_API GEOMETRY_KEEP inline
