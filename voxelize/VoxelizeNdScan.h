// The nd-scan voxelizer: writes, for every voxel whose centre lies within the
// band of a polygon of the input hierarchy, minus its squared distance to the
// nearest such polygon (in voxel units squared) and that polygon's id.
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
#include <memory>

#include "source/BaseThreadInterrupter.h"
#include "source/DistId.h"
#include "source/Host.h"
#include "source/HostArray.h"
#include "voxelize/TriangleDistance.h"

// Fills the tree held by *outputHolder (fresh: empty, largest-float background).
//  input        top of the hierarchy; null scans nothing
//  interrupter  the build's break test; may be null
//  offset       world position of voxel (0, 0, 0), in world units
//  scale        voxels per world unit, per axis
//  band         band radius, in voxel units
//  edgesOnly    kept for the caller's settings; whole triangles are always scanned
//  threaded     objects of 2048 polygons or more are scanned on worker threads
// False, doing nothing, when there is no output tree; otherwise true, also
// after a user break (the voxels written until then are kept).
bool VoxelizeNdScan(BaseObject* input, DistIdTree::Ptr* outputHolder, BaseThreadInterrupter* interrupter,
                    const Vector& offset, const Vector& scale, double band, bool edgesOnly, bool threaded);

// The reduction body: scans ranges of polygon indices of the current object
// into its private tree. Split-off bodies share the current object and its
// polygon offset and start with an empty tree; join keeps the closer value.
class NdScanVoxelizer {
 public:
  static constexpr std::int32_t kGrain = 2048;

  NdScanVoxelizer(BaseObject* input, BaseThreadInterrupter* interrupter, const Vector& offset, const Vector& scale,
                  double band, bool edgesOnly, const DistIdF& background = GridBackground());
  NdScanVoxelizer(NdScanVoxelizer& other, tbb::split);
  ~NdScanVoxelizer() = default;
  NdScanVoxelizer(const NdScanVoxelizer&) = delete;
  NdScanVoxelizer& operator=(const NdScanVoxelizer&) = delete;

  void operator()(const tbb::blocked_range<std::int32_t>& range);
  void join(NdScanVoxelizer& other);

  // Scans the polygons [range) of object, in increasing order.
  void ScanObject(BaseObject* object, const tbb::blocked_range<std::int32_t>& range);
  // Scans triangle (A, B, C), in voxel units. record holds the same corners
  // relative to origin (a whole voxel near the triangle).
  void ScanTriangle(const Vector& A, const Vector& B, const Vector& C, const TriangleDistRecord& record,
                    const openvdb::Coord& origin, std::uint32_t id);

  void SetCurrentObject(BaseObject* object, std::uint32_t polygonOffset) {
    current_ = object;
    polygonOffset_ = polygonOffset;
  }
  DistIdTree& Tree() { return *tree_; }
  // Polygons skipped for bad corners; those left unscanned for want of memory.
  std::int64_t SkippedPolygons() const { return skipped_; }
  std::int64_t UnscannedPolygons() const { return unscanned_; }

 private:
  bool Stop() const { return interrupter_ && interrupter_->wasInterrupted(); }
  void ScanPiece(const Vector& A, const Vector& B, const Vector& C, const TriangleDistRecord& record,
                 const openvdb::Coord& origin, std::uint32_t id);
  void MarkSweepCandidates(const Vector& A, const Vector& B, const Vector& C);
  void MarkBox(const Vector& sample);
  void EvaluateCandidates(const TriangleDistRecord& record, const openvdb::Coord& origin, std::uint32_t id);

  BaseObject* input_;
  BaseObject* current_ = nullptr;
  std::uint32_t polygonOffset_ = 0;
  std::unique_ptr<DistIdTree> tree_;
  std::unique_ptr<openvdb::tree::ValueAccessor<DistIdTree>> accessor_;
  BaseThreadInterrupter* interrupter_;
  Vector offset_;
  Vector scale_;
  double band_;
  bool edgesOnly_;

  // Candidate voxels of the piece being scanned: one bit per voxel of its box
  // (lo_ to lo_ + dims_ - 1), rows along x packed into 64-bit words.
  HostArray<std::uint64_t> candidates_;
  openvdb::Coord lo_;
  openvdb::Coord dims_;
  std::int32_t wordsPerRow_ = 0;
  std::int64_t skipped_ = 0;
  std::int64_t unscanned_ = 0;
  bool pieceFailed_ = false;
  // Planes that bound the band of the triangle being scanned: below <=
  // normal . (V - point) <= above for every voxel V within it (unit normals,
  // voxel units).
  struct PlaneBound {
    Vector normal;
    Vector point;
    double below;
    double above;
  };
  PlaneBound bounds_[4];
  int boundCount_ = 0;
};
