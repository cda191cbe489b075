#include "source/RuverIdavid/BuildSettings.h"

#include <cmath>

#include "source/RuverIdavid/Parameters.h"

namespace {

// A voxel size below 0.01 (or not a number) would make the grid's index
// space explode or poison every float-to-integer conversion after it.
double VoxelEdge(double v) { return std::isfinite(v) ? std::max(v, 0.01) : 0.01; }
double FiniteOr0(double v) { return std::isfinite(v) ? v : 0.0; }

}  // namespace

BuildSettings ReadBuildSettings(const HostContainer& bc, Int32 kind) {
  BuildSettings s;
  s.log = bc.GetBool(VOLUMECLONER_CONSOLE_LOG, false);
  s.uniform = bc.GetBool(VOLUMECLONER_UNIFORM_SIZE, false);
  const Vector size = bc.GetVector(VOLUMECLONER_VOXEL_SIZE, Vector(0, 0, 0));
  s.voxelSize = Vector(VoxelEdge(size.x), VoxelEdge(size.y), VoxelEdge(size.z));
  s.invVoxelSize = Vector(1.0 / s.voxelSize.x, 1.0 / s.voxelSize.y, 1.0 / s.voxelSize.z);
  const Vector offset = bc.GetVector(VOLUMECLONER_OFFSET, Vector(0, 0, 0));
  s.offset = Vector(FiniteOr0(offset.x), FiniteOr0(offset.y), FiniteOr0(offset.z));
  s.scale = bc.GetVector(VOLUMECLONER_CLONE_SCALE, Vector(1, 1, 1));
  s.edgesOnly = bc.GetBool(VOLUMECLONER_EDGES_ONLY, false);
  s.voxelizer = kind == 3 ? -1 : bc.GetLong(VOLUMECLONER_VOXELIZER, 0);
  s.radius = bc.GetReal(VOLUMECLONER_RADIUS, 0.0);
  s.threshold = bc.GetReal(VOLUMECLONER_THRESHOLD, 0.5);
  s.adaptivity = bc.GetReal(VOLUMECLONER_ADAPTIVITY, 0.0);
  s.flip = bc.GetBool(VOLUMECLONER_FLIP, false);
  s.threads = bc.GetLong(VOLUMECLONER_THREADS, 1);
  s.combineFrames = std::max(bc.GetLong(VOLUMECLONER_COMBINE_FRAMES, 1), 1);
  return s;
}
