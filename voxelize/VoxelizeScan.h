// The scan voxelizer: writes, for voxels near the polygons of the input
// hierarchy, minus the squared distance (in voxel units squared) from the
// voxel's centre to the nearest polygon that reached it within the band (or,
// edges only, to that polygon's edges), and that polygon's id.
//
// It is approximate by design: a triangle reaches only the voxels its integer
// walks visit (see ScanRasterize.h). Below a band of one voxel a fan of lines
// from one edge to the opposite corner, each line voxel widened to its 3x3x3
// block; from one voxel up three fans, each line voxel replaced by the sphere
// shell of radius trunc(band) around it. Every visited voxel is measured
// exactly in double; voxels the walks miss stay unwritten, or keep a farther
// polygon's value.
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

#include <openvdb/math/Vec3.h>

#include <cstdint>

#include "voxelize/PolygonScanBody.h"
#include "voxelize/ScanRasterize.h"

// Fills the tree held by tree (fresh: empty, largest-float background) from
// the hierarchy under input (null scans nothing), as request asks:
//  band       a voxel at exactly the band is written; below 1 the thin walks,
//             from 1 up the thick ones
//  edgesOnly  measure to the polygons' edges instead of their surfaces
//  threaded   objects of 2048 polygons or more are scanned on worker threads
// False, doing nothing, when there is no output tree, or when the band voxels
// estimated from the triangles would not fit in the memory the host reports
// free (a console line gives the estimate and a voxel size that fits); false
// when it wrote nothing because the input lies beyond the reach of 32-bit
// voxel indices (a line says so); otherwise true, also after a user break
// (the voxels written until then are kept). Out of memory all the same it
// empties the output tree and throws std::bad_alloc.
bool VoxelizeScan(BaseObject* input, const VoxelizeRequest& request, DistIdTree::Ptr& tree);

// The reduction body: scans ranges of polygon indices of the current object
// into its private tree; the scheduler may split a range down to one polygon.
class ScanVoxelizer : public PolygonScanBody {
 public:
  using Voxel = scan_walk::Voxel;
  static constexpr std::int32_t kGrain = 1;

  ScanVoxelizer(BaseObject* input, const VoxelizeRequest& request, const DistIdF& background = GridBackground())
      : PolygonScanBody(input, request, background) {}
  ScanVoxelizer(ScanVoxelizer& other, tbb::split) : PolygonScanBody(other, tbb::split()) {}

  void operator()(const Range& range);
  void join(ScanVoxelizer& other);

  // Scans the polygons [range) of object in increasing order; false when a
  // break stopped it.
  bool ScanObject(BaseObject* object, const Range& range);

  // Voxel measurements made (a voxel visited twice counts twice).
  std::int64_t EvaluatedVoxels() const { return evaluated_; }

 private:
  using Vec3d = openvdb::Vec3d;

  // A large polygon is not waited for: the walks ask for a break once this
  // many voxels have been measured since the last time, which costs a small
  // one nothing.
  static constexpr std::int64_t kEvaluationsPerBreakTest = 4096;

  // Makes (A, B, C) (voxel units, not rounded) the current triangle and walks
  // it, filled or by its edges. False when a break stopped it.
  bool ScanCurrentTriangle(const Vec3d& A, const Vec3d& B, const Vec3d& C);

  // Measures voxel (x, y, z) against the current triangle (or its edges) and
  // writes it when within the band (inclusive) and strictly closer than what
  // it holds, so of two equally close polygons the first one written keeps it.
  void EvalVoxel(std::int32_t x, std::int32_t y, std::int32_t z);
  // The 3x3x3 block around a voxel.
  void EvalBlock(const Voxel& centre);
  // The thin line: the block around every line voxel.
  bool ScanLine(const Voxel& p0, const Voxel& p1);
  // The thick line: the sphere shell around every line voxel.
  bool ScanThickLine(const Voxel& p0, const Voxel& p1, std::int32_t radius);
  void ScanSphere(const Voxel& centre, std::int32_t radius);
  // A line from every voxel of the edge p0-p1 to the opposite corner.
  bool ScanFan(const Voxel& p0, const Voxel& p1, const Voxel& opposite);
  bool ScanThickFan(const Voxel& p0, const Voxel& p1, const Voxel& opposite, std::int32_t radius);
  // The filled triangle, corners in voxel units: one thin fan below a band of
  // one voxel (the block around the voxel when all corners round into it),
  // three thick fans of radius trunc(band) from one voxel up.
  bool ScanTriangle(const Vec3d& A, const Vec3d& B, const Vec3d& C, double band);
  // The walks' break test, made once enough voxels were measured.
  bool KeepWalking();

  std::int64_t evaluated_ = 0;
  std::int64_t nextBreakTest_ = kEvaluationsPerBreakTest;

  // What every walk measures against: the current triangle (voxel units, not
  // rounded), the squared band and the current polygon's id.
  Vec3d corner_[3];
  double bandSq_ = 0.0;
  std::uint32_t id_ = INVALID_IDX;
};
