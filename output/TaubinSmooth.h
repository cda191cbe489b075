// Taubin smoothing: alternating shrinking (lambda) and inflating (mu) umbrella
// steps, which smooth a mesh without the shrinkage of plain Laplacian steps.
#pragma once

#include "source/common/BaseThreadInterrupter.h"
#include "source/common/Host.h"

// Smooths the points of a polygon object in place.
//   strength:   lambda, clamped to [0.01, 0.7]
//   passBand:   k, clamped to [0.01, 0.99]; mu = 1 / (k - 1/lambda)
//   iterations: number of lambda/mu step pairs
// Each step moves every point that lies on a polygon towards the mean of its
// edge neighbours (an edge of two polygons counts twice); points on no polygon
// stay. False, with the points unchanged, for a null or empty object, missing
// arrays or no memory; false, with the points partly moved, after a user break
// (tested before every step and within steps, on interrupter when given).
// Each point's sums are added in the order of the polygons, so the parallel
// steps give exactly the points of a serial pass.
bool TaubinSmooth(BaseObject* object, double strength, double passBand, Int32 iterations,
                  BaseThreadInterrupter* interrupter = nullptr);
