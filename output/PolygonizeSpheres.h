// Output mode 11: the volume packed with spheres, as sphere objects under a
// null object.
#pragma once

#include "source/common/BaseThreadInterrupter.h"
#include "source/common/DistId.h"
#include "source/common/Host.h"

// A null object named "spheres<count>" holding one sphere (24 segments) per
// sphere the grid library packs into the grid's inside (distance below 0):
// at most 10000, radii from 1 voxel, not overlapping. A sphere of centre c and
// radius r (voxel units) stands at c × voxelSize + offset (world units) with
// radius r × voxelSize.x; the children stand in the reverse order of the
// packing. A sphere the host cannot make is skipped. Null when the null
// object cannot be made, the packing fails, or `interrupter` reports a break.
// isoValue, adaptivity and flip are not used.
BaseObject* PolygonizeSpheres(DistIdGrid::Ptr& grid, const Vector& voxelSize, const Vector& offset, double isoValue,
                              double adaptivity, Int32 flip, BaseThreadInterrupter* interrupter = nullptr);
