// Merging a kept tree into the grid's tree, voxel by voxel. Both walks visit
// every active voxel of the source's leaves (not its tiles), read the target at
// the same coordinate and take the source's value (distance and id) when the
// rule says so. The source is only read. A NaN on either side never wins.
#pragma once

#include <cmath>

#include "source/common/DistId.h"

// The join rule on two distances: |target| > -source.
inline bool JoinRuleTakesSource(float target, float source) { return std::fabs(target) > -source; }

// Takes the source where target > source: for signed distances (level sets).
void MergeCachedTreeMin(DistIdTree& target, const DistIdTree& source);
// Takes the source where |target| > -source: for negated squared distances,
// the strictly closer element wins and positive backgrounds always give way.
void MergeCachedTreeJoin(DistIdTree& target, const DistIdTree& source);
