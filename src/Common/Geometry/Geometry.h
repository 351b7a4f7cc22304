// Geometry.h: the umbrella header; includes every public header of the library.
#pragma once

#include <Common/Geometry/Cell.h>
#include <Common/Geometry/Fitting.h>
#include <Common/Geometry/Matrix3x3.h>
#include <Common/Geometry/Matrix4x4.h>
#include <Common/Geometry/NeighborSearch.h>
#include <Common/Geometry/NumericUtils.h>
#include <Common/Geometry/Point2d.h>
#include <Common/Geometry/Point3d.h>
#include <Common/Geometry/QuadraticMatrix.h>
#include <Common/Geometry/Quaternion.h>
#include <Common/Geometry/Rect.h>
#include <Common/Geometry/Spline.h>
#include <Common/Geometry/Superposition.h>
#include <Common/Geometry/TrajectoryAnalysis.h>
#include <Common/LegacyArray.h>
