// The dual voxelizer (voxelizer 0): for every voxel within the band of some
// record of the flat input record (polygon, segment, or with edges-only the
// sides of a polygon), minus the squared distance to the closest record, in
// voxel units squared, and that record's index in the polygons array. Records
// with a corner index out of range or a corner that is not finite are skipped
// and counted on the console.
#pragma once

#include "source/common/BaseThreadInterrupter.h"
#include "source/common/DistId.h"
#include "source/common/HostArray.h"
#include "source/common/MeshInput.h"
#include "voxelize/VoxelizeRequest.h"

// What the build holds the voxelizer by. Used in this order: the settings,
// Voxelize once, GetTree (whose nodes the caller may take), then deletion.
class VoxelizerDistIdI {
 public:
  virtual ~VoxelizerDistIdI() = default;
  virtual void SetEdgesOnly(bool edgesOnly) = 0;
  virtual bool EdgesOnly() const = 0;
  // The band, squared (voxel units squared): voxels whose squared distance is below it are written.
  virtual void SetMaxDistSq(double bandSq) = 0;
  // Whether the output builds more than the volume: a refusal's voxel-size
  // advice then says that it counts the voxelizer alone. Default true.
  virtual void SetOutputBuildsGeometry(bool builds) = 0;
  // Fills the tree from the records of the input record (points in voxel
  // index space). With threaded set, ranges of records run on worker threads
  // and their trees are joined closer-wins, ties to the lower index, so the
  // result equals the serial one. False when the run was interrupted, when
  // the band voxels estimated from the records would not fit in the memory
  // the host reports free (a console line gives the estimate and a voxel size
  // that fits; nothing is done), when memory ran out all the same (a console
  // line; the tree is left empty), or when nothing was written because the
  // records lie beyond the reach of 32-bit voxel indices (a console line).
  virtual bool Voxelize(const HostArray<MeshPoint>* points, const HostArray<MeshPolygon>* polygons,
                        bool threaded) = 0;
  // Background +infinity; every written voxel is active.
  virtual DistIdTree& GetTree() = 0;
};

// A new voxelizer with the default band (squared distance 0.866) and faces,
// or null when there is no memory for it. interrupter may be null.
VoxelizerDistIdI* CreateVoxelizerDistId(BaseThreadInterrupter* interrupter);

// Deletes the voxelizer in the slot and empties the slot.
void ReleaseVoxelizer(VoxelizerDistIdI*& slot);

// The dual voxelizer's whole run for the build: made with the request's break
// test, the band and edges-only set, the records voxelized (threaded as the
// request allows) and its tree merged into the tree held by tree. False when
// the band would not fit or memory ran out (a failure line; the held tree is
// left empty), when the records lie beyond the reach of 32-bit voxel indices
// (a failure line), or the user broke off.
bool VoxelizeDual(const HostArray<MeshPoint>& points, const HostArray<MeshPolygon>& polygons,
                  const VoxelizeRequest& request, DistIdTree::Ptr& tree);
