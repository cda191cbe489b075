// The union of the solids of several signed-distance trees (negative inside,
// in voxel units): the level-set and particle voxelizers' combined frames.
//
// Such a tree keeps its inside in inactive values and tiles, (-FLT_MAX,
// invalid id) across the inside and (FLT_MAX, invalid id) outside, and only
// its band active. A merge of active voxels alone drops the inside, and the
// band of one frame that lies inside another stays a surface there.
//
// The union follows the grid library's level-set union: a voxel takes the
// smallest distance the trees give it, with that tree's id and active state,
// so a band voxel of one tree inside another's solid becomes inside; a tile
// inside a solid takes the place of whatever another tree holds there, and
// nothing is written inside it. It walks the trees leaf by leaf instead of
// copying them for the library's union, whose copies and masks are freed by
// destructors that allocate: running out of memory here unwinds safely.
#pragma once

#include "source/common/BaseThreadInterrupter.h"
#include "source/common/DistId.h"
#include "source/common/HostArray.h"

// Unites every tree of trees (empty slots skipped), in slot order, into
// target; among equal distances the tree united first keeps the voxel.
// Copied inactive values of plus or minus a tree's background become plus or
// minus target's, as the library's tree merge makes them. The trees are only
// read. False on a user break seen on interrupter (when given), with target
// partly united. Throws std::bad_alloc when memory runs out, target then
// partly united.
bool UniteSignedDistances(DistIdTree& target, const HostArray<DistIdTree::Ptr>& trees,
                          BaseThreadInterrupter* interrupter = nullptr);
