// The join of two voxelizers' private trees that both hold negated squared
// distances (in voxel units squared): at every active voxel of the source, the
// source's value (distance and id) replaces the target's when its element is
// strictly closer, by the same rule as MergeCachedTreeJoin. On equal distances
// the target keeps its value, so a target that scanned the earlier elements
// keeps their ids and a parallel scan gives the ids of a serial one.
//
// The source is consumed: its leaves move into the target where the target has
// none, and it is left without leaves.
#pragma once

#include "source/common/DistId.h"

void JoinCloserWins(DistIdTree& target, DistIdTree& source);

// The same where a join must not throw, in a reduction body (the scheduler's
// reduction waits forever on a join that throws): false instead of
// std::bad_alloc when memory ran out, the target then missing some of the
// source.
bool TryJoinCloserWins(DistIdTree& target, DistIdTree& source) noexcept;
