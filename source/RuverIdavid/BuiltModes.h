// The voxelizers and output modes that this plug-in carries. The build's
// dispatch runs exactly these, and the runner names every other one as not
// available; a voxelizer or output builder is added here and in the dispatch
// together.
#pragma once

#include <cstddef>

#include "source/common/Modes.h"

namespace built_modes {

using namespace modes;

constexpr int kVoxelizers[] = {kVoxelizeShader, kVoxelizeDual,   kVoxelizeScan,      kVoxelizeLevelSet,
                               kVoxelizeClip,   kVoxelizeNdScan, kVoxelizeParticles, kVoxelizeNothing};
// kOutputNull and kOutputNone need no builder.
constexpr int kOutputModes[] = {kOutputVoxelCloner,     kOutputCopies,     kOutputInstances,   kOutputSplinePoints,
                                kOutputParticles,       kOutputPoints,     kOutputVoxelCubes,  kOutputRelaxedSurface,
                                kOutputNull,            kOutputTetrahedra, kOutputSmoothedSurface, kOutputSpheres,
                                kOutputNone};

template <std::size_t N>
constexpr bool Listed(const int (&list)[N], int value) {
  for (int v : list)
    if (v == value) return true;
  return false;
}

constexpr bool Voxelizer(int voxelizer) {
  return voxelizer < kVoxelizeShader || voxelizer > kVoxelizeNothing || Listed(kVoxelizers, voxelizer);
}
// Values outside 0 to 12 take the per-voxel builder, as kOutputCopies does.
constexpr bool OutputMode(int out) {
  return Listed(kOutputModes, out < kOutputVoxelCloner || out > kOutputNone ? kOutputCopies : out);
}

}  // namespace built_modes
