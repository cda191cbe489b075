// Carrying side values from the kept trees of combined frames into the grid's
// tree.
//
// Side values are inactive voxels that hold a value of their own (not their
// tree's background): the clip voxelizer leaves them across the faces of the
// blocks it writes, each the whole winding count of its side of the surface
// (1 inside, 0 outside, for outward-wound input), so that the blocky mesh
// and the surfaces learn on which side the band ends. The joins of the kept
// trees take only active voxels and would leave them behind.
//
// Combined, a voxel's side value is the count of the frames' union: of the
// counts every kept tree gives it, the one of largest size. A tree gives its
// own side value there, or else the one met first going down x from it: a
// tree's count is the same in all the voxels between that its surface does
// not reach. Beyond its leaves it gives 0. Taking a side value of one frame
// alone would make a voxel that lies outside that frame but inside another
// tell the two sides apart differently beside each frame's band, and the mesh
// would open between them.
#pragma once

#include "source/common/BaseThreadInterrupter.h"
#include "source/common/DistId.h"
#include "source/common/HostArray.h"

// Writes into every inactive voxel of target where some tree of trees (empty
// slots skipped) holds a side value the union's count, inactive, with
// INVALID_IDX as id. Active voxels of target are left as they are: run it
// after the active voxels of every kept tree are merged. The trees are only
// read. False on a user break seen on interrupter (when given), with target
// partly written.
bool MergeSideValues(DistIdTree& target, const HostArray<DistIdTree::Ptr>& trees,
                     BaseThreadInterrupter* interrupter = nullptr);
