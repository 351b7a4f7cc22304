// Export.h: marks the classes and functions that form the shared library's binary interface.
#pragma once

// The library is built with hidden visibility; everything callers may bind to carries this mark.
// Classes are marked whole, so their private and protected members are exported too.
#define GEOMETRY_API __attribute__((visibility("default")))

// Constructors defined inline in a header cannot be named by address, so the library keeps an
// out-of-line copy of each through this mark; callers still get the inline definition.
#ifdef GEOMETRY_BUILDING_LIBRARY
#define GEOMETRY_KEEP __attribute__((used))
#else
#define GEOMETRY_KEEP
#endif
