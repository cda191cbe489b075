#include "source/RuverIdavid/BuildPipeline.h"

#include "output/BuildOutputObjects.h"
#include "output/CloneOntoVoxels.h"
#include "source/common/FailureLines.h"
#include "source/RuverIdavid/BuiltModes.h"
#include "source/RuverIdavid/Parameters.h"
#include "output/PolygonizeMesh.h"
#include "output/PolygonizePoints.h"
#include "output/PolygonizeSpheres.h"
#include "output/PolygonizeTetrahedra.h"
#include "output/VoxelCubeMesh.h"
#include "source/common/TreeRelease.h"
#include "source/common/MeshInput.h"
#include "voxelize/MeshToDistIdGrid.h"
#include "voxelize/VoxelizeClip.h"
#include "voxelize/VoxelizeNdScan.h"
#include "voxelize/VoxelizeParticles.h"
#include "voxelize/VoxelizeScan.h"
#include "voxelize/VoxelizeShader.h"
#include "voxelize/VoxelizerDistId.h"

using namespace built_modes;

namespace {

// The dual voxelizer's tree merged into the fresh tree. Threads: always when
// the setting is 1, never when it is 2, otherwise above 64 records. False when
// memory ran out (a console line) or the user broke off.
bool RunDualVoxelizer(const BuildSettings& settings, MeshInput& input, DistIdTree& freshTree,
                      BaseThreadInterrupter& interrupter) {
  VoxelizerDistIdI* voxelizer = CreateVoxelizerDistId(&interrupter);
  if (!voxelizer) {
    PrintLine(BRICKLES_FAILURE_LINE("Dual voxelizer: out of memory; nothing voxelized"));
    return false;
  }
  voxelizer->SetEdgesOnly(settings.edgesOnly);
  voxelizer->SetMaxDistSq(settings.radius * settings.radius);
  const bool threaded = settings.threads == 1 || (settings.threads != 2 && input.polygons.Count() > 64);
  bool whole = voxelizer->Voxelize(&input.points, &input.polygons, threaded);
  try {
    if (whole) freshTree.merge(voxelizer->GetTree(), openvdb::MERGE_ACTIVE_STATES);
  } catch (const std::bad_alloc&) {
    ReleaseTreeNodes(freshTree);  // the tree's own clear allocates
    PrintLine(BRICKLES_FAILURE_LINE("Dual voxelizer: out of memory; nothing voxelized"));
    whole = false;
  }
  ReleaseVoxelizer(voxelizer);
  return whole;
}

}  // namespace

bool RunVoxelizer(Int32 voxelizer, const BuildSettings& settings, const HostContainer& parameters,
                  BaseDocument* document, BaseObject* inputClone, MeshInput& input, DistIdTree::Ptr& freshTree, BaseThreadInterrupter& interrupter) {
  if (!built_modes::Voxelizer(voxelizer)) return true;
  switch (voxelizer) {
    case kVoxelizeShader:
      return VoxelizeShader(parameters.GetLinkedElement(VOLUMECLONER_TEXTURE_LINK, document),
                            parameters.GetReal(VOLUMECLONER_RADIUS, 0.0),
                            parameters.GetBool(VOLUMECLONER_CONSOLE_LOG, false), document, settings.voxelSize,
                            *freshTree, &interrupter);
    case kVoxelizeDual:
      return RunDualVoxelizer(settings, input, *freshTree, interrupter);
    case kVoxelizeScan:
      VoxelizeScan(inputClone, &freshTree, &interrupter, settings.offset, settings.invVoxelSize, settings.radius,
                   settings.edgesOnly, settings.threads != 2);
      return true;
    case kVoxelizeLevelSet:
      // False also without points, which leaves nothing to build either way.
      return MeshToDistIdGrid(&input.points, &input.polygons, &freshTree, &interrupter, settings.radius,
                              settings.edgesOnly) ||
             input.points.Empty();
    case kVoxelizeClip:
      return VoxelizeClip(input.points, input.polygons, freshTree, &interrupter, settings.radius * settings.radius,
                          settings.edgesOnly);
    case kVoxelizeNdScan:
      return VoxelizeNdScan(inputClone, &freshTree, &interrupter, settings.offset, settings.invVoxelSize,
                            settings.radius, settings.edgesOnly, settings.threads != 2);
    case kVoxelizeParticles:
      return VoxelizeParticles(document, inputClone, &freshTree, &interrupter, settings.offset, settings.invVoxelSize);
    default:
      return true;  // kVoxelizeNothing and any other value: nothing to voxelize, the tree stays empty
  }
}

BaseObject* RunOutputBuilder(Int32 out, DistIdGrid::Ptr& grid, const CloneSourceArray& sources,
                             const OutputParam& param, const PolygonizeParam& polygonize, const Vector& voxelSize) {
  if (!built_modes::OutputMode(out)) return nullptr;
  switch (out) {
    case kOutputVoxelCloner:
      return CloneOntoVoxels(grid, nullptr, sources, param);
    case kOutputPoints:
      return PolygonizePoints(grid, nullptr, &sources, param);
    case kOutputVoxelCubes:
      return VoxelCubeMesh(grid, nullptr, voxelSize, polygonize);
    case kOutputRelaxedSurface:
      return Polygonize2Mesh(grid, nullptr, voxelSize, polygonize);
    case kOutputTetrahedra:
      return PolygonizeTetrahedra(grid, nullptr, param);
    case kOutputSmoothedSurface:
      return PolygonizeMesh(grid, nullptr, voxelSize, polygonize);
    case kOutputSpheres:
      return PolygonizeSpheres(grid, voxelSize, polygonize.offset, polygonize.isoValue, polygonize.adaptivity,
                               polygonize.flip, param.interrupter);
    case kOutputNull:
    case kOutputNone:
      return nullptr;  // no builder
    default:
      return BuildOutputObjects(grid, nullptr, sources, param);  // copies to particles, and outside 0 to 12
  }
}
