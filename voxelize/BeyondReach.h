// Input beyond the reach of 32-bit voxel indices. The mesh and particle
// voxelizers skip what lies there; when that leaves them nothing to write,
// each says so in the clip voxelizer's words instead of building an empty
// volume without a reason.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "source/common/Host.h"

// Voxel positions farther than this from voxel (0, 0, 0), in voxel units,
// have no index the grid can reach once a band (or a sphere) is added.
constexpr double kMaxVoxelCoord = double(1 << 29);

// "<who>: the input spans <extent> voxels around (x, y, z), beyond the reach
// of 32-bit voxel indices; nothing voxelized", a failure line, of the box
// [lo, hi] in voxel units. Whole voxels, and three digits where a float's
// would be noise. A box that reaches the largest float has no extent or
// centre to tell (the flat input record keeps what lies farther at that
// float): "<who>: the input lies 3.4e+38 voxels or more from voxel (0, 0, 0),
// beyond ...", said alike by the voxelizers that read doubles.
inline void PrintBeyondReach(const char* who, const double lo[3], const double hi[3]) {
  constexpr double kLargest = std::numeric_limits<float>::max();
  double extent = 0.0, centre[3];
  bool past = false;
  for (int axis = 0; axis < 3; ++axis) {
    extent = std::max(extent, hi[axis] - lo[axis]);
    centre[axis] = (lo[axis] + hi[axis]) * 0.5;
    past = past || !(std::fabs(lo[axis]) < kLargest && std::fabs(hi[axis]) < kLargest);
  }
  if (past) {
    HostPrintF("%s: the input lies %.2g voxels or more from voxel (0, 0, 0), beyond the reach of 32-bit voxel "
               "indices; nothing voxelized",
               who, kLargest);
    return;
  }
  char text[4][32];
  const double values[4] = {extent, centre[0], centre[1], centre[2]};
  for (int i = 0; i < 4; ++i)
    std::snprintf(text[i], sizeof(text[i]), std::fabs(values[i]) < 1e15 ? "%.0f" : "%.3g", values[i]);
  HostPrintF("%s: the input spans %s voxels around (%s, %s, %s), beyond the reach of 32-bit voxel indices; nothing "
             "voxelized",
             who, text[0], text[1], text[2], text[3]);
}

// The box of the finite corners of what a voxelizer skipped, and whether one
// of them lies beyond the reach. Filled on the skipping path only.
class SkippedReach {
 public:
  void Add(double x, double y, double z) {
    const double c[3] = {x, y, z};
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return;
    for (int axis = 0; axis < 3; ++axis) {
      lo_[axis] = std::min(lo_[axis], c[axis]);
      hi_[axis] = std::max(hi_[axis], c[axis]);
      beyond_ = beyond_ || std::fabs(c[axis]) > kMaxVoxelCoord;
    }
  }
  void Join(const SkippedReach& other) {
    for (int axis = 0; axis < 3; ++axis) {
      lo_[axis] = std::min(lo_[axis], other.lo_[axis]);
      hi_[axis] = std::max(hi_[axis], other.hi_[axis]);
    }
    beyond_ = beyond_ || other.beyond_;
  }
  bool Beyond() const { return beyond_; }
  void Print(const char* who) const { PrintBeyondReach(who, lo_, hi_); }

 private:
  double lo_[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL};
  double hi_[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  bool beyond_ = false;
};
