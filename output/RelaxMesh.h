// Edge-length-weighted relaxation of a polygon mesh: every point moves towards
// its edge neighbours, weighted by edge length; border points move along the
// border only.
#pragma once

#include "source/common/BaseThreadInterrupter.h"
#include "source/common/Host.h"

// Relaxes the points of a polygon object in place.
//   strength:     fraction of the weighted mean edge vector a point moves per iteration
//   borderFactor: border edges weigh this many times their length; larger is slower
//   iterations:   number of relaxation passes
// False, with the points unchanged, for a null or empty object, missing arrays
// or no memory; false, with the points partly moved, after a user break
// (tested while the edge table is built, before every pass and within passes,
// on interrupter when given). Each point's pulls are added in the edge table's
// order, so the parallel passes give exactly the points of a serial pass.
bool RelaxMesh(BaseObject* object, double strength, double borderFactor, Int32 iterations,
               BaseThreadInterrupter* interrupter = nullptr);
