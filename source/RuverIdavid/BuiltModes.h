// The voxelizers and output modes that this plug-in carries. The build's
// dispatch runs exactly these, and the runner names every other one as not
// available; a voxelizer or output builder is added here and in the dispatch
// together. Plain numbers, so that the runner can read the table without the
// plug-in's types.
#pragma once

#include <cstddef>

namespace built_modes {

// VOLUMECLONER_VOXELIZER values; 6 (and any value outside -1 to 6) voxelizes nothing by design.
constexpr int kVoxelizers[] = {-1, 0, 1, 2, 3, 4, 5, 6};
// VOLUMECLONER_OUTPUT_MODE values; 8 (a null object) and 12 (no output) need no builder.
constexpr int kOutputModes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

template <std::size_t N>
constexpr bool Listed(const int (&list)[N], int value) {
  for (int v : list)
    if (v == value) return true;
  return false;
}

constexpr bool Voxelizer(int voxelizer) { return voxelizer < -1 || voxelizer > 6 || Listed(kVoxelizers, voxelizer); }
// Values outside 0 to 12 take the builder of mode 1 (above 12 it merges the clones).
constexpr bool OutputMode(int out) { return Listed(kOutputModes, out < 0 || out > 12 ? 1 : out); }

}  // namespace built_modes
