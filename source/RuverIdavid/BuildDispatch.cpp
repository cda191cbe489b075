#include "source/RuverIdavid/BuildPipeline.h"

#include "output/CloneOntoVoxels.h"
#include "output/PolygonizeMesh.h"
#include "voxelize/MeshInput.h"
#include "voxelize/VoxelizeNdScan.h"

bool RunVoxelizer(Int32 voxelizer, const BuildSettings& settings, BaseObject* inputClone, MeshInput& input,
                  DistIdTree::Ptr& freshTree, BaseThreadInterrupter& interrupter) {
  switch (voxelizer) {
    case 4:
      return VoxelizeNdScan(inputClone, &freshTree, &interrupter, settings.offset, settings.invVoxelSize,
                            settings.radius, settings.edgesOnly, settings.threads != 2);
    default:
      return true;  // 6 and any other value: nothing to voxelize
  }
}

BaseObject* RunOutputBuilder(Int32 out, DistIdGrid::Ptr& grid, const CloneSourceArray& sources,
                             const OutputParam& param, const PolygonizeParam& polygonize, const Vector& voxelSize) {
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
