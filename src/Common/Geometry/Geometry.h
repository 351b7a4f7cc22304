// Geometry.h: the umbrella header; includes every public header of the library.
#pragma once

#include <Common/LegacyArray.h>
#include <Common/Geometry/Fitting.h>
#include <Common/Geometry/NumericUtils.h>
#include <Common/Geometry/Point3d.h>
