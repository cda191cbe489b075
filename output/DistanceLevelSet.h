// A float copy of a DistId grid's distances, for the grid library's tools that
// run on float grids only.
#pragma once

#include <openvdb/openvdb.h>

#include "source/common/DistId.h"

// Stands for "outside": the build grid's +infinity background, and any value
// beyond it, in the copy.
constexpr float kFarOutsideDistance = 1.0e16f;

// The distances of `grid` (ids dropped), same topology, active states and index
// space, as a level-set-class float grid. Every value is kept as it is, except
// that values beyond +-kFarOutsideDistance (infinities included) are clamped to
// it and NaN becomes +kFarOutsideDistance.
openvdb::FloatGrid::Ptr CopyDistancesAsLevelSet(const DistIdGrid& grid);
