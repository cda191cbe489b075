// The voxel cloner: one copy of a clone source at every kept voxel of the
// grid, all merged into one polygon object named "VoxelClones".
#pragma once

#include "output/MultiClonerWorker.h"
#include "output/OutputParam.h"
#include "source/common/DistId.h"

// grid: the build's grid holder (may hold no grid). existing: handed on to
// PolyMerger::CreatePolygonObject (null from the build). sources: the objects
// to clone; voxel (x, y, z) takes record |(x + y + z) rem count|. Positions
// follow param (voxel size and offset in world units, row offsets, range
// test). Answers the merged object, which the caller owns, or null: nothing in
// range, no grid, no source object for voxel (0, 0, 0), a user break, or a
// failure reported on the console.
BaseObject* CloneOntoVoxels(DistIdGrid::Ptr& grid, BaseObject* existing, const CloneSourceArray& sources,
                            const OutputParam& param);

// The walk of CloneOntoVoxels: every kept voxel of tree recorded in worker's
// merger in voxel order, serially for small trees and in parallel otherwise.
void PlaceClones(const DistIdTree& tree, MultiClonerWorker<DistIdGrid>& worker);
