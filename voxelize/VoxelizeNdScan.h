// The nd-scan voxelizer: writes, for every voxel whose centre lies within the
// band of a polygon of the input hierarchy, minus its squared distance to the
// nearest such polygon (in voxel units squared) and that polygon's id; of
// polygons at the same distance the first in walk order keeps the voxel.
//
// Ids number the polygons across objects in walk order (the input object,
// then its descendants in pre-order): polygon i of an object has the id i plus
// the polygon count of the polygon objects visited before it. Objects without
// polygons add nothing. A polygon whose corners are (a, b, c, d) is scanned as
// the triangle (a, b, c) when c == d, else as (a, b, c) and (c, d, a).
// Polygons with a corner index out of range, or a corner that maps to no
// finite voxel position, are skipped and counted on the console.
#pragma once

#include <tbb/blocked_range.h>

#include <cstdint>

#include "source/common/BaseThreadInterrupter.h"
#include "source/common/DistId.h"
#include "source/common/Host.h"
#include "source/common/HostArray.h"
#include "voxelize/BandMemory.h"
#include "voxelize/PolygonScanBody.h"
#include "voxelize/VoxelizeRequest.h"

// Fills the tree held by tree (fresh: empty, largest-float background) from
// the hierarchy under input (null scans nothing), as request asks:
//  band       band radius, in voxel units
//  edgesOnly  kept for the caller's settings; whole triangles are always scanned
//  threaded   objects of 2048 polygons or more, or of much work (wide bands
//             around large triangles), are split over worker threads, and
//             runs of smaller objects are shared out object by object
// An object whose triangles' bands (4 voxels or wider) overlap many times over
// is searched leaf by leaf (NdScanLeafSearch) rather than triangle by
// triangle, serial and threaded alike: the same voxels, values and ids.
// False, doing nothing, when there is no output tree, or when the band voxels
// estimated from the triangles would not fit in the memory the host reports
// free (a console line gives the estimate); false when it wrote nothing
// because the input lies beyond the reach of 32-bit voxel indices (a line
// says so). Otherwise true, also after a user
// break (the voxels written until then are kept). When memory runs out while
// scanning, the output tree is left empty and std::bad_alloc is thrown on.
bool VoxelizeNdScan(BaseObject* input, const VoxelizeRequest& request, DistIdTree::Ptr& tree);

// What the band of the hierarchy's triangles takes at the peak of either
// scanning voxelizer (this and the scan voxelizer): the leaves and nodes of
// its tree, and when the request is threaded the worker threads' own trees
// until they are joined. Throws std::bad_alloc when the walk runs out of host
// memory.
class ScanBandEstimate final : public BandEstimate {
 public:
  ScanBandEstimate(BaseObject* input, const VoxelizeRequest& request) : input_(input), request_(request) {}
  bool Bytes(double scale, double enough, double* bytes) const override;

 private:
  BaseObject* input_;
  const VoxelizeRequest& request_;
};

// One polygon object of the walk, with the id of its first polygon.
struct NdScanObject {
  BaseObject* object;
  std::uint32_t firstId;
  std::int32_t polygonCount;
  bool heavy;  // few polygons but much work: split over threads like a large object
  bool dense;  // bands that overlap many times over: searched leaf by leaf
};

// The reduction body: scans ranges of polygon indices of the current object,
// or ranges of whole objects of a list, into its private tree. Split-off
// bodies share the current object, the list and the polygon offset and start
// with an empty tree; join keeps the closer value, the left one on ties.
class NdScanVoxelizer : public PolygonScanBody {
 public:
  static constexpr std::int32_t kGrain = 2048;

  NdScanVoxelizer(BaseObject* input, const VoxelizeRequest& request, const DistIdF& background = GridBackground())
      : PolygonScanBody(input, request, background) {}
  NdScanVoxelizer(NdScanVoxelizer& other, tbb::split)
      : PolygonScanBody(other, tbb::split()), objects_(other.objects_) {}

  // Polygons [range) of the current object.
  void operator()(const tbb::blocked_range<std::int32_t>& range);
  // Whole objects [range) of the object list, in order.
  void operator()(const tbb::blocked_range<std::size_t>& range);
  void join(NdScanVoxelizer& other);

  // Scans the polygons [range) of object, in increasing order.
  void ScanObject(BaseObject* object, const tbb::blocked_range<std::int32_t>& range);
  // Polygons [0, polygonCount) of object, searched leaf by leaf
  // (NdScanLeafSearch); threaded shares the leaves out over worker threads.
  void ScanObjectByLeaves(BaseObject* object, std::int32_t polygonCount, bool threaded);
  // Scans triangle (A, B, C), in voxel units.
  void ScanTriangle(const Vector& A, const Vector& B, const Vector& C, std::uint32_t id);

  void SetObjectList(const NdScanObject* objects) { objects_ = objects; }

 private:
  const NdScanObject* objects_ = nullptr;
};
