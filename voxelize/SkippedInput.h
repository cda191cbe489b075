// The one console line every mesh voxelizer prints for the input it had to
// pass over, so that all of them say the same thing.
#pragma once

#include <cstdint>

#include "source/common/BaseThreadInterrupter.h"
#include "source/common/Host.h"
#include "voxelize/BeyondReach.h"

// "<voxelizer>: skipped <count> <what> with a corner index out of range, or a
// corner that is not finite or too far from the origin for the voxel size";
// nothing when count is 0.
inline void PrintSkippedInput(const char* voxelizer, std::int64_t count, const char* what) {
  if (count <= 0) return;
  HostPrintF("%s: skipped %lld %s with a corner index out of range, or a corner that is not finite or too far "
             "from the origin for the voxel size",
             voxelizer, static_cast<long long>(count), what);
}

// Whether a run left its tree empty of its own accord: a break that ended it
// early wrote nothing for a different reason.
template <typename TreeT>
bool WroteNothing(const TreeT& tree, const BaseThreadInterrupter* interrupter) {
  return tree.empty() && !(interrupter && interrupter->Stopped());
}

// What a voxelizer says, once it has run, of the input it passed over: when
// it wrote nothing and some of that input lies beyond the reach of 32-bit
// voxel indices, the failure line of BeyondReach.h and false (there is
// nothing to build on); otherwise the count line above and true.
inline bool ReportSkippedInput(const char* voxelizer, std::int64_t count, const char* what, const SkippedReach& reach,
                               bool wroteNothing) {
  if (wroteNothing && reach.Beyond()) {
    reach.Print(voxelizer);
    return false;
  }
  PrintSkippedInput(voxelizer, count, what);
  return true;
}
