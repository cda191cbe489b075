// The union of the solids of several clip-voxelizer trees: its combined
// frames.
//
// A clip tree holds, in the 2 x 2 x 2 blocks its surface reaches, the part of
// each voxel inside the input (active: 1 inside and 0 outside for outward
// wound polygons, negated for the other winding), and across every face of
// such a block the whole winding count of that side (an inactive side value).
// Elsewhere it holds nothing, and its count there is the value met first going
// down x: its surface does not separate the two. Beyond its leaves the count
// is 0.
//
// The union gives each voxel the value of the tree in which it lies most
// inside: of the values the trees give it, each its own or its count, the one
// of largest size, with that tree's active state. So a band voxel of one frame
// that lies inside another frame's solid becomes inside, no longer surface,
// and the blocky mesh and the surfaces close around the union. On equal sizes
// a whole count inside a solid (not 0) comes before a band value, and a band
// value before a count of 0, outside every solid.
#pragma once

#include "source/common/BaseThreadInterrupter.h"
#include "source/common/DistId.h"
#include "source/common/HostArray.h"

// Writes the union's value into every voxel of every leaf that some tree of
// trees (empty slots skipped) has, active or inactive as above, with the
// chosen band voxel's id or INVALID_IDX; a voxel that no tree holds takes the
// union of the trees' counts, except where every tree has the same leaf:
// there the union is that leaf, and the voxels it does not hold stay as they
// were, as do all other voxels of target (the build's fresh grid tree). The trees are only read. Each tree's count is
// carried along x through its rows, so the cost follows the leaves of the
// trees, not the width of the solids. False on a user break seen on
// interrupter (when given), with target partly written; throws
// std::bad_alloc when memory runs out.
bool UniteInsideFractions(DistIdTree& target, const HostArray<DistIdTree::Ptr>& trees,
                          BaseThreadInterrupter* interrupter = nullptr);
