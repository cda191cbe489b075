/*
 * Reads the generator's parameter container into the settings one build uses, then derives from
 * those settings the parameters of the per-voxel builders and of the surface builders.
 * ReadBuildSettings must run first: the other two readers take voxel size, offset, threshold,
 * adaptivity and flip from its result, not from the container, so its clamps carry into both. The
 * threshold is squared in both derived sets, so the output range and the iso value always agree.
 */
#include "source/RuverIdavid/BuildSettings.h"

#include <cmath>

#include "source/RuverIdavid/BuiltModes.h"
#include "source/RuverIdavid/Parameters.h"

namespace {

// A voxel size below 0.01 (or not a number) would make the grid's index
// space explode or poison every float-to-integer conversion after it.
double VoxelEdge(double v) { return std::isfinite(v) ? std::max(v, 0.01) : 0.01; }
// A NaN or infinite offset component falls back to 0, so the grid's origin stays finite.
double FiniteOr0(double v) { return std::isfinite(v) ? v : 0.0; }

}  // namespace

BuildSettings ReadBuildSettings(const HostContainer& bc, Int32 kind) {
  BuildSettings s;
  s.log = bc.GetBool(VOLUMECLONER_CONSOLE_LOG, false);
  s.uniform = bc.GetBool(VOLUMECLONER_UNIFORM_SIZE, false);
  const Vector size = bc.GetVector(VOLUMECLONER_VOXEL_SIZE, Vector(0, 0, 0));
  // Each axis is clamped on its own: a stored size of (0, 5, NaN) becomes (0.01, 5, 0.01).
  s.voxelSize = Vector(VoxelEdge(size.x), VoxelEdge(size.y), VoxelEdge(size.z));
  // Taken after the clamp, so no component divides by zero; each is at most 100 voxels per world
  // unit.
  s.invVoxelSize = Vector(1.0 / s.voxelSize.x, 1.0 / s.voxelSize.y, 1.0 / s.voxelSize.z);
  const Vector offset = bc.GetVector(VOLUMECLONER_OFFSET, Vector(0, 0, 0));
  s.offset = Vector(FiniteOr0(offset.x), FiniteOr0(offset.y), FiniteOr0(offset.z));
  s.scale = bc.GetVector(VOLUMECLONER_CLONE_SCALE, Vector(1, 1, 1));
  s.edgesOnly = bc.GetBool(VOLUMECLONER_EDGES_ONLY, false);
  // Input kind 3 overrides the stored voxelizer with the shader voxelizer, whatever the parameter
  // holds.
  s.voxelizer = kind == 3 ? built_modes::kVoxelizeShader : bc.GetLong(VOLUMECLONER_VOXELIZER, 0);
  s.band = bc.GetReal(VOLUMECLONER_RADIUS, 0.0);
  s.threshold = bc.GetReal(VOLUMECLONER_THRESHOLD, 0.5);
  s.adaptivity = bc.GetReal(VOLUMECLONER_ADAPTIVITY, 0.0);
  s.flip = bc.GetBool(VOLUMECLONER_FLIP, false);
  s.threads = bc.GetLong(VOLUMECLONER_THREADS, 1);
  // Zero or negative stored values become 1.
  s.combineFrames = std::max(bc.GetLong(VOLUMECLONER_COMBINE_FRAMES, 1), 1);
  return s;
}

OutputParam ReadOutputParam(const HostContainer& bc, BaseDocument* document, double fps, const BuildSettings& s) {
  const double t = s.threshold;
  OutputParam param;
  param.voxelSize = s.voxelSize;
  param.invVoxelSize = s.invVoxelSize;
  param.offset = s.offset;
  param.rowOffsetEven = bc.GetVector(VOLUMECLONER_ROW_OFFSET_EVEN, Vector(0, 0, 0));
  param.rowOffsetOdd = bc.GetVector(VOLUMECLONER_ROW_OFFSET_ODD, Vector(0, 0, 0));
  // A symmetric range from the squared threshold: threshold 0.8 gives -0.64 to 0.64, and a
  // negative threshold gives the same range.
  param.rangeMax = t * t;
  param.rangeMin = -(t * t);
  param.pointsPerVoxel = bc.GetLong(VOLUMECLONER_POINTS_PER_VOXEL, 1);
  // The stored spread is halved, so the default (1, 1, 1) becomes (0.5, 0.5, 0.5).
  param.pointSpread = bc.GetVector(VOLUMECLONER_POINT_SPREAD, Vector(1, 1, 1)) * 0.5;
  param.tpMode = bc.GetLong(VOLUMECLONER_TP_MODE, 0);
  // The life is stored in frames and converted to seconds: 90 frames at 30 fps gives 3.0.
  param.tpLife = bc.GetReal(VOLUMECLONER_TP_LIFE, 90.0) / fps;
  param.tpGroup = bc.GetLinkedElement(VOLUMECLONER_TP_GROUP, document, Otpgroup);
  param.sampler = bc.GetLinkedElement(VOLUMECLONER_SAMPLER_LINK, document, 0);
  param.inExclude = bc.GetTypedData(VOLUMECLONER_INEXCLUDE, CUSTOMDATATYPE_INEXCLUDE_LIST);
  // The range test is always on; the checked options below only add flags to it.
  param.options = OUTPUT_RANGE_TEST;
  if (bc.GetBool(VOLUMECLONER_PER_OBJECT, false)) param.options |= OUTPUT_PER_OBJECT;
  if (bc.GetBool(VOLUMECLONER_MERGE_OBJECTS, false)) param.options |= OUTPUT_MERGE_OBJECTS;
  if (bc.GetBool(VOLUMECLONER_DATA_POLYID, false)) param.options |= OUTPUT_DATA_POLYID;
  if (bc.GetBool(VOLUMECLONER_DATA_UVW, false)) param.options |= OUTPUT_DATA_UVW;
  if (bc.GetBool(VOLUMECLONER_DATA_VOXEL, false)) param.options |= OUTPUT_DATA_VOXEL;
  return param;
}

PolygonizeParam ReadPolygonizeParam(const HostContainer& bc, const BuildSettings& s) {
  PolygonizeParam polygonize;
  // The same squared threshold as the output range, so 0.8 gives an iso value of 0.64.
  polygonize.isoValue = s.threshold * s.threshold;
  polygonize.adaptivity = s.adaptivity;
  polygonize.flip = s.flip ? 1 : 0;
  polygonize.iterations = bc.GetLong(VOLUMECLONER_RELAX_ITERATIONS, 0);
  polygonize.strength = bc.GetReal(VOLUMECLONER_RELAX_STRENGTH, 0.7);
  polygonize.passBand = bc.GetReal(VOLUMECLONER_RELAX_PASSBAND, 0.05);
  polygonize.borderFactor = bc.GetReal(VOLUMECLONER_RELAX_BORDER, 2.0);
  polygonize.offset = s.offset;
  return polygonize;
}
