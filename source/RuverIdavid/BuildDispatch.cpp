#include "source/RuverIdavid/BuildPipeline.h"

#include "output/BuildOutputObjects.h"
#include "output/CloneOntoVoxels.h"
#include "source/RuverIdavid/BuiltModes.h"
#include "source/RuverIdavid/Parameters.h"
#include "output/PolygonizeMesh.h"
#include "output/PolygonizePoints.h"
#include "output/PolygonizeSpheres.h"
#include "output/PolygonizeTetrahedra.h"
#include "output/VoxelCubeMesh.h"
#include "source/common/MeshInput.h"
#include "voxelize/MeshToDistIdGrid.h"
#include "voxelize/VoxelizeClip.h"
#include "voxelize/VoxelizeNdScan.h"
#include "voxelize/VoxelizeParticles.h"
#include "voxelize/VoxelizeScan.h"
#include "voxelize/VoxelizeShader.h"
#include "voxelize/VoxelizerDistId.h"
#include "voxelize/VoxelizeRequest.h"

using namespace built_modes;

namespace {

// The one place that decides whether a voxelizer may use worker threads:
// never when the threads setting is 2; the dual voxelizer when it is 1 or the
// gathered input holds more than 64 polygons; every other one always (the scan
// voxelizers still keep objects below their grain on the building thread).
bool MayThread(Int32 threads, Int32 voxelizer, Int64 polygonCount) {
  if (threads == 2) return false;
  if (voxelizer == kVoxelizeDual) return threads == 1 || polygonCount > 64;
  return true;
}

VoxelizeRequest MakeVoxelizeRequest(Int32 voxelizer, Int32 outputMode, const BuildSettings& settings,
                                    Int64 polygonCount, BaseThreadInterrupter& interrupter) {
  VoxelizeRequest request;
  request.offset = settings.offset;
  request.voxelSize = settings.voxelSize;
  request.invVoxelSize = settings.invVoxelSize;
  request.band = settings.band;
  request.edgesOnly = settings.edgesOnly;
  request.threaded = MayThread(settings.threads, voxelizer, polygonCount);
  request.outputBuildsGeometry = outputMode != kOutputNull && outputMode != kOutputNone;
  request.interrupter = &interrupter;
  return request;
}

}  // namespace

bool RunVoxelizer(Int32 voxelizer, const BuildSettings& settings, const HostContainer& parameters,
                  BaseDocument* document, BaseObject* inputClone, MeshInput& input, DistIdTree::Ptr& freshTree,
                  BaseThreadInterrupter& interrupter) {
  if (!built_modes::Voxelizer(voxelizer)) return true;
  const Int32 outputMode = parameters.GetLong(VOLUMECLONER_OUTPUT_MODE, 0);
  const VoxelizeRequest request =
      MakeVoxelizeRequest(voxelizer, outputMode, settings, input.polygons.Count(), interrupter);
  switch (voxelizer) {
    case kVoxelizeShader:
      return VoxelizeShader(parameters.GetLinkedElement(VOLUMECLONER_TEXTURE_LINK, document), settings.log, document,
                            request, freshTree);
    case kVoxelizeDual:
      return VoxelizeDual(input.points, input.polygons, request, freshTree);
    case kVoxelizeScan:
      return VoxelizeScan(inputClone, request, freshTree);
    case kVoxelizeLevelSet:
      // False also without points, which leaves nothing to build either way.
      return MeshToDistIdGrid(input.points, input.polygons, request, freshTree) || input.points.Empty();
    case kVoxelizeClip:
      // Its false for an input without points is no failure: the build goes
      // on and says that the volume is empty.
      return VoxelizeClip(input.points, input.polygons, request, freshTree) || input.points.Empty();
    case kVoxelizeNdScan:
      return VoxelizeNdScan(inputClone, request, freshTree);
    case kVoxelizeParticles:
      return VoxelizeParticles(document, inputClone, request, freshTree);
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
