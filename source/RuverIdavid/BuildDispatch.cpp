#include "source/RuverIdavid/BuildPipeline.h"

#include "output/CloneOntoVoxels.h"
#include "source/RuverIdavid/BuiltModes.h"
#include "output/PolygonizeMesh.h"
#include "voxelize/MeshInput.h"
#include "voxelize/VoxelizeNdScan.h"

void RunVoxelizer(Int32 voxelizer, const BuildSettings& settings, BaseObject* inputClone, MeshInput& input,
                  DistIdTree::Ptr& freshTree, BaseThreadInterrupter& interrupter) {
  if (!built_modes::Voxelizer(voxelizer)) return;
  switch (voxelizer) {
    case 4:
      VoxelizeNdScan(inputClone, &freshTree, &interrupter, settings.offset, settings.invVoxelSize, settings.radius,
                     settings.edgesOnly, settings.threads != 2);
      break;
    default:
      break;  // 6 and any other value: nothing to voxelize
  }
}

BaseObject* RunOutputBuilder(Int32 out, DistIdGrid::Ptr& grid, const CloneSourceArray& sources,
                             const OutputParam& param, const PolygonizeParam& polygonize, const Vector& voxelSize) {
  if (!built_modes::OutputMode(out)) return nullptr;
  switch (out) {
    case 0:
      return CloneOntoVoxels(grid, nullptr, sources, param);
    case 7:
      return Polygonize2Mesh(grid, nullptr, voxelSize, polygonize);
    case 10:
      return PolygonizeMesh(grid, nullptr, voxelSize, polygonize);
    default:
      return nullptr;
  }
}
