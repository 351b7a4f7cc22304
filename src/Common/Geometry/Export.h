// Export.h: marks the classes and functions that form the shared library's binary interface.
#pragma once

// The library is built with hidden visibility; everything callers may bind to carries this mark.
// Classes are marked whole, so their private and protected members are exported too.
#define GEOMETRY_API __attribute__((visibility("default")))
