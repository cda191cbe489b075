// Rasterization of the scan voxelizer: writes, for every voxel whose centre
// lies within the band of a triangle (or of its edges), minus the squared
// distance to it (voxel units squared) and the polygon's id, where that is
// closer than what the voxel holds.
//
// Every voxel that can lie within the band is visited exactly once per
// triangle and measured in double: a filled triangle by the columns along the
// axis its normal leans to most, each cut to the slab of the band around the
// triangle's plane; an edge, and a triangle too thin for its plane to be
// trusted, by the slices across its longest axis of the capsule around it. The
// work grows with the band's volume, never with the square of a thin
// triangle's length.
#pragma once

#include <openvdb/math/Vec3.h>

#include <cstdint>

#include "source/BaseThreadInterrupter.h"
#include "source/DistId.h"
#include "source/Host.h"

class ScanRasterizer {
 public:
  using Accessor = openvdb::tree::ValueAccessor<DistIdTree>;

  // Writes through accessor. band: band radius, in voxel units (inclusive);
  // interrupter: tested every few rows of a large triangle; may be null.
  ScanRasterizer(Accessor& accessor, double band, BaseThreadInterrupter* interrupter);

  // Triangle (A, B, C), corners in voxel units, not rounded. False when a
  // break stopped it part way.
  bool ScanTriangle(const Vector& A, const Vector& B, const Vector& C, std::uint32_t id);
  // The segments AB, BC and CA alone, both in what is visited and in what
  // distance is measured.
  bool ScanTriangleEdges(const Vector& A, const Vector& B, const Vector& C, std::uint32_t id);

  // Measures voxel xyz against the current triangle and writes it when it lies
  // within the band (d² <= band²) and is strictly closer than its value, so of
  // two equally close polygons the first one written keeps the voxel.
  void EvalVoxel(const openvdb::Coord& xyz);

  // Voxels measured so far.
  std::int64_t Evaluated() const { return evaluated_; }

 private:
  using Vec3d = openvdb::Vec3d;

  void SetTriangle(const Vector& A, const Vector& B, const Vector& C, std::uint32_t id, bool edgesOnly);
  double DistSq(const Vec3d& p) const;
  double EdgesDistSq(const Vec3d& p) const;
  bool ScanColumns(double reach);
  bool ScanCapsule(const Vec3d& P, const Vec3d& Q, double reach);
  // Asks for a break once every few rows: a large triangle is not waited for,
  // a small one costs no host call.
  bool StopAtRow(std::int64_t row) const { return (row & 7) == 7 && interrupter_ && interrupter_->wasInterrupted(); }

  Accessor& accessor_;
  double band_;
  double bandSq_;
  BaseThreadInterrupter* interrupter_;
  std::int64_t evaluated_ = 0;

  // The current triangle, in voxel units relative to origin_ (the voxel
  // nearest its first corner), so that precision does not depend on where
  // the triangle lies.
  openvdb::Coord origin_;
  Vec3d corner_[3];
  Vec3d edge_[3];          // corner_[i + 1] - corner_[i]
  double edgeInvLenSq_[3];  // 1 / |edge|², 0 for an edge shorter than the tolerance
  Vec3d normal_;            // (B - A) x (C - A)
  double normalInvLenSq_ = 0.0;
  Vec3d inward_[3];         // normal_ x edge_[i]: towards the inside of edge i
  bool planar_ = false;     // measured as a plane inside its edges; else by its edges alone
  std::uint32_t id_ = INVALID_IDX;
};
