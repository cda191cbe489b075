/*
 * Packs spheres into the grid's inside with the grid library, working on a float level-set copy of
 * the distances. Each packed sphere then becomes a host sphere primitive placed in world units
 * under a new null object. The null is made first and freed on each failure path after that. The
 * copy is released before any sphere object is built.
 */
#include "output/PolygonizeSpheres.h"

#include <openvdb/tools/VolumeToSpheres.h>

#include <exception>
#include <string>
#include <vector>

#include "output/DistanceLevelSet.h"

namespace {

// The packing's surface, in the grid's distance encoding.
constexpr float kPackingIsoValue = 0.0f;

}  // namespace

BaseObject* PolygonizeSpheres(DistIdGrid::Ptr& grid, const Vector& voxelSize, const Vector& offset,
                              double /*isoValue*/, double /*adaptivity*/, Int32 /*flip*/,
                              BaseThreadInterrupter* interrupter) {
  BaseObject* null = HostAllocObject(Onull);
  if (!null) return nullptr;
  std::vector<openvdb::Vec4s> spheres;
  openvdb::FloatGrid::Ptr copy;
  try {
    // The packing's own trees are freed by destructors that allocate: it runs
    // only where its peak fits.
    if (grid && !grid->tree().empty() && RefusedForMemory("Sphere output", *grid, kPackingIsoValue, kSurfaceToolCost)) {
      HostFreeObject(null);
      return nullptr;
    }
    if (grid && !grid->tree().empty()) {
      copy = CopyDistancesAsLevelSet(*grid);
      // Asks for up to 10000 spheres, not overlapping, with radii between 1 and 10000 voxels, at
      // the packing's iso value, from 10000 candidate points, with break tests on interrupter.
      openvdb::tools::fillWithSpheres(*copy, spheres, openvdb::Vec2i(0, 10000), false, 1.0f, 10000.0f,
                                      kPackingIsoValue, 10000, interrupter);
    }
  } catch (const std::exception& e) {
    ReleaseLevelSetCopy(copy);
    HostPrintF("!fill_with_spheres %s", e.what());
    HostFreeObject(null);
    return nullptr;
  }
  ReleaseLevelSetCopy(copy);
  // Whatever the packing produced before a break is discarded rather than built.
  if (interrupter && interrupter->wasInterrupted()) {
    HostFreeObject(null);
    return nullptr;
  }
  // The name counts the packed spheres, including any the host later fails to make.
  HostSetName(null, HostStringFromCString(("spheres" + std::to_string(spheres.size())).c_str()));
  for (const openvdb::Vec4s& s : spheres) {
    HostContainer settings = HostContainer::Alloc();
    if (!settings) continue;
    // The radius is scaled by voxelSize.x alone; e.g. a radius of 3 voxels with voxelSize.x = 0.5
    // gives 1.5.
    settings.SetReal(PRIM_SPHERE_RAD, s[3] * voxelSize.x);
    settings.SetLong(PRIM_SPHERE_SUB, 24);
    settings.SetLong(PRIM_SPHERE_TYPE, 3);
    BaseObject* sphere = HostMakePrimitive(nullptr, Osphere, settings, 1.0, false, nullptr);
    settings.Free();
    if (!sphere) continue;
    Matrix placement;
    // The centre goes from voxel units to world units per axis, e.g. x = 10 with voxelSize.x = 0.5
    // and offset.x = 2 gives 7.
    placement.off = Vector(s[0] * voxelSize.x + offset.x, s[1] * voxelSize.y + offset.y, s[2] * voxelSize.z + offset.z);
    HostSetGlobalMatrix(sphere, placement);
    HostInsertAsFirstChild(sphere, null);
  }
  return null;
}
