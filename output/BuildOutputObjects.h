// The per-voxel output: a clone of a clone source at every kept voxel, made
// by a clone collector in the form of the output mode, with per-clone data.
//
// Output modes: 1 copies under one null, 2 instance objects under one null,
// 3 one spline through the voxel positions in walk order, 4 one particle per
// voxel (no object is returned), and every mode above 12 all polygon clones
// merged into one polygon object. The result is named "VoxelClones".
#pragma once

#include "output/OutputParam.h"
#include "source/common/DistId.h"

// grid: the build's grid (may hold no grid or be empty). existing: null, or an
// object the merged mesh of modes above 12 refills. sources: the clone
// sources (the build keeps at least one). Voxel positions are voxel index ×
// voxelSize + offset plus the row offsets (world units, in the generator's
// space); particles are placed by the generator's global matrix as well.
// With OUTPUT_PER_OBJECT the clones of each input object are collected apart
// and merged in at the end (OUTPUT_MERGE_OBJECTS: copies into one mesh per
// object). Null after a user break, and when nothing was made.
BaseObject* BuildOutputObjects(DistIdGrid::Ptr& grid, BaseObject* existing, const CloneSourceArray& sources,
                               const OutputParam& param);
