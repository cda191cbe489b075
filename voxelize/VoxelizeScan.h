// The scan voxelizer: writes, for every voxel whose centre lies within the
// band of a polygon of the input hierarchy (or, edges only, of a polygon's
// edges), minus its squared distance to the nearest such polygon (in voxel
// units squared) and that polygon's id.
//
// Ids number the polygons across objects in walk order (the input object,
// then its descendants in pre-order): polygon i of an object has the id i plus
// the polygon count of the polygon objects visited before it. A polygon whose
// corners are (a, b, c, d) is scanned as the triangle (a, b, c) when c == d,
// else as (a, b, c) and (c, d, a) with one id; edges only, a quad's diagonal
// a-c is thus an edge like its sides. Polygons with a corner index out of
// range, or a corner that maps to no finite voxel position, are skipped and
// counted on the console.
#pragma once

#include <cstdint>

#include "voxelize/PolygonScanBody.h"

// Fills the tree held by *outputHolder (fresh: empty, largest-float background).
//  input        top of the hierarchy; null scans nothing
//  interrupter  the build's break test; may be null
//  offset       world position of voxel (0, 0, 0), in world units
//  scale        voxels per world unit, per axis
//  band         band radius, in voxel units; a voxel at exactly the band is written
//  edgesOnly    measure to the polygons' edges instead of their surfaces
//  threaded     objects of 2048 polygons or more are scanned on worker threads
// False, doing nothing, when there is no output tree; otherwise true, also
// after a user break (the voxels written until then are kept).
bool VoxelizeScan(BaseObject* input, DistIdTree::Ptr* outputHolder, BaseThreadInterrupter* interrupter,
                  const Vector& offset, const Vector& scale, double band, bool edgesOnly, bool threaded);

// The reduction body: scans ranges of polygon indices of the current object
// into its private tree; the scheduler may split a range down to one polygon.
class ScanVoxelizer : public PolygonScanBody {
 public:
  static constexpr std::int32_t kGrain = 1;

  ScanVoxelizer(BaseObject* input, BaseThreadInterrupter* interrupter, const Vector& offset, const Vector& scale,
                double band, bool edgesOnly, const DistIdF& background = GridBackground())
      : PolygonScanBody(input, interrupter, offset, scale, band, edgesOnly, background) {}
  ScanVoxelizer(ScanVoxelizer& other, tbb::split) : PolygonScanBody(other, tbb::split()) {}

  void operator()(const Range& range);
  void join(ScanVoxelizer& other);

  // Scans the polygons [range) of object in increasing order; false when a
  // break stopped it.
  bool ScanObject(BaseObject* object, const Range& range);

  // Polygons skipped for a bad corner; voxels measured.
  std::int64_t SkippedPolygons() const { return skipped_; }
  std::int64_t EvaluatedVoxels() const { return evaluated_; }

 private:
  std::int64_t skipped_ = 0;
  std::int64_t evaluated_ = 0;
};
