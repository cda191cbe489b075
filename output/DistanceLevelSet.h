// A float copy of a DistId grid's distances, for the grid library's tools that
// run on float grids only.
#pragma once

#include <openvdb/openvdb.h>

#include <cstdint>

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

// Where the surface at isoValue (in the grid's distance encoding) passes:
// the edges between neighbouring voxels, one of them active, that have the
// two on either side of isoValue. The extractor makes a polygon, and about one
// point, for each.
std::int64_t CountSurfaceCrossings(const DistIdTree& tree, double isoValue);

// What a library tool on the surface takes at its peak, by what it follows.
struct SurfaceToolCost {
  double bytesPerCrossingEdge;  // the tool's points, polygons and index trees, and the object made of them
  double bytesPerLeaf;          // every leaf of the grid: its float copy and the tool's masks
  double bytesPerThread;        // each worker thread's private trees, and the tool's set-up
};

// The surface extractor's, with the polygon object written from it, measured
// under an address-space limit on the nd-scan and level-set roads at several
// voxel sizes, 2 and 8 threads, and above the largest by an eighth. The
// sphere packing, which extracts the surface's points the same way, stays
// below it.
constexpr SurfaceToolCost kSurfaceToolCost{115.0, 2800.0, 4.0 * 1048576.0};

// Before a library tool whose own temporary trees are freed by destructors
// that allocate: true, after one console line "<what>: out of memory: ...",
// when what it is expected to take, with the surface at isoValue and the
// scheduler's threads, exceeds the memory the host has free.
bool RefusedForMemory(const char* what, const DistIdGrid& grid, double isoValue, const SurfaceToolCost& cost);
