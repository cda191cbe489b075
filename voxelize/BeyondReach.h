// Input beyond the reach of 32-bit voxel indices. The mesh and particle
// voxelizers skip what lies there; when that leaves them nothing to write,
// each says so in the clip voxelizer's words instead of building an empty
// volume without a reason.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "source/common/Host.h"

// Voxel positions farther than this from voxel (0, 0, 0), in voxel units,
// have no index the grid can reach once a band (or a sphere) is added.
constexpr double kMaxVoxelCoord = double(1 << 29);

// "<who>: the input spans <extent> voxels around (x, y, z), beyond the reach
// of 32-bit voxel indices; nothing voxelized", a failure line. Whole voxels,
// and three digits where a float's would be noise.
inline void PrintBeyondReach(const char* who, double extent, const double centre[3]) {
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
  void Print(const char* who) const {
    const double centre[3] = {(lo_[0] + hi_[0]) * 0.5, (lo_[1] + hi_[1]) * 0.5, (lo_[2] + hi_[2]) * 0.5};
    PrintBeyondReach(who, std::max({hi_[0] - lo_[0], hi_[1] - lo_[1], hi_[2] - lo_[2]}), centre);
  }

 private:
  double lo_[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL};
  double hi_[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  bool beyond_ = false;
};
