// Turns the points collected for the spline output into a host spline object.
#pragma once

#include "KaLib/Fanout13/SplineArray11.h"

// A spline object of the given interpolation type through the array's points
// (world units) in the order they were added: the points not yet covered by a
// segment first get one open segment of their own. An array without points
// gives a spline without points and without segment. Null on failure, with
// the console line " CreateSplineOb Error " and its number.
BaseObject* CreateSplineOb(SplineArray& array, Int32 type);

