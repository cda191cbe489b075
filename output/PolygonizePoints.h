// Output mode 5: a cloud of points, one or more per kept voxel.
#pragma once

#include "output/OutputParam.h"
#include "source/common/DistId.h"

// A polygon object with points only, named "PolygonizePoints": for each kept
// voxel (the walk's order) its position (index × voxelSize + offset, world
// units), then pointsPerVoxel − 1 points jittered by up to pointSpread voxels
// per axis from the seeded sequence. A Phong tag unless `existing` is given.
// Null for no or an empty grid, pointsPerVoxel ≤ 0, no memory, or more points
// than a polygon object holds (with a console line). After a user break the
// object holds the points written so far.
BaseObject* PolygonizePoints(DistIdGrid::Ptr& grid, BaseObject* existing, const CloneSourceArray* sources,
                             const OutputParam& param);
