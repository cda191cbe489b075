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

// Frees the copy's nodes without allocating (the library's tree destructor
// allocates, and may run while memory is short) and drops the pointer.
void ReleaseLevelSetCopy(openvdb::FloatGrid::Ptr& copy) noexcept;

// Before a library tool whose own temporary trees are freed by destructors
// that allocate: true, after one console line "<what>: out of memory: ...",
// when the bytes it is expected to take exceed the memory the host has free.
// bytesPerVoxel and bytesPerLeaf count the tool's peak over the grid's
// active voxels and leaves, the copy and the threads' private parts included.
bool RefusedForMemory(const char* what, const DistIdGrid& grid, double bytesPerVoxel, double bytesPerLeaf);
