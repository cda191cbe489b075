// The scan voxelizer's rasterization of one triangle: which voxels its walks
// visit, and how a visited voxel is measured and written.
#include <algorithm>
#include <cmath>

#include "voxelize/ScanRasterize.h"
#include "voxelize/TriangleDistance.h"
#include "voxelize/VoxelizeScan.h"

namespace {

using Vec3d = openvdb::Vec3d;

// The voxel whose centre is nearest to v (voxel units); halves round up.
scan_walk::Voxel Round(const Vec3d& v) {
  // floor(v + 0.5) rounds halves toward plus infinity on both signs: 2.5 gives 3 and -2.5 gives
  // -2.
  return scan_walk::Voxel(std::int32_t(std::floor(v.x() + 0.5)), std::int32_t(std::floor(v.y() + 0.5)),
                          std::int32_t(std::floor(v.z() + 0.5)));
}

}  // namespace

bool ScanVoxelizer::KeepWalking() {
  // The host is asked only once every kEvaluationsPerBreakTest evaluations; between tests the walk
  // goes on without asking.
  if (evaluated_ < nextBreakTest_) return true;
  nextBreakTest_ = evaluated_ + kEvaluationsPerBreakTest;
  return !Stop();
}

void ScanVoxelizer::EvalVoxel(std::int32_t x, std::int32_t y, std::int32_t z) {
  ++evaluated_;
  const Vec3d p(x, y, z);
  // The voxel's centre sits at its integer coordinates; with edges-only, the distance is to the
  // three sides alone, not to the face.
  const double distSq = edgesOnly_ ? closest_point::SidesDistSq(p, corner_[0], corner_[1], corner_[2])
                                   : closest_point::TriangleDistSq(p, corner_[0], corner_[1], corner_[2]);
  // Written as a negated <= so that a NaN distance is also rejected.
  if (!(distSq <= bandSq_)) return;
  const Voxel xyz(x, y, z);
  const float distance = float(distSq);
  // Only a strictly smaller distance replaces the stored one, so on equal floats the value written
  // first stays; the stored distance is negative, hence fabs.
  if (std::fabs(accessor_->getValue(xyz).distance) > distance) accessor_->setValue(xyz, DistIdF(-distance, id_));
}

void ScanVoxelizer::EvalBlock(const Voxel& centre) {
  // Every line voxel widens to its 27 neighbours; neighbouring line voxels overlap, so a voxel may
  // be evaluated several times.
  for (std::int32_t i = -1; i <= 1; ++i)
    for (std::int32_t j = -1; j <= 1; ++j)
      for (std::int32_t k = -1; k <= 1; ++k) EvalVoxel(centre.x() + i, centre.y() + j, centre.z() + k);
}

bool ScanVoxelizer::ScanLine(const Voxel& p0, const Voxel& p1) {
  return scan_walk::WalkLine(p0, p1, [this](const Voxel& p) {
    if (!KeepWalking()) return false;
    EvalBlock(p);
    return true;
  });
}

bool ScanVoxelizer::ScanThickLine(const Voxel& p0, const Voxel& p1, std::int32_t radius) {
  return scan_walk::WalkLine(p0, p1, [this, radius](const Voxel& p) {
    if (!KeepWalking()) return false;
    ScanSphere(p, radius);
    return true;
  });
}

void ScanVoxelizer::ScanSphere(const Voxel& centre, std::int32_t radius) {
  scan_walk::WalkSphereShell(centre, radius, [this](const Voxel& v) { EvalVoxel(v.x(), v.y(), v.z()); });
}

bool ScanVoxelizer::ScanFan(const Voxel& p0, const Voxel& p1, const Voxel& opposite) {
  // Draws a line from each voxel of the edge p0 to p1 to the opposite corner; a break in any line
  // ends the whole fan.
  return scan_walk::WalkLine(p0, p1, [this, &opposite](const Voxel& p) { return ScanLine(p, opposite); });
}

bool ScanVoxelizer::ScanThickFan(const Voxel& p0, const Voxel& p1, const Voxel& opposite, std::int32_t radius) {
  return scan_walk::WalkLine(p0, p1,
                             [this, &opposite, radius](const Voxel& p) { return ScanThickLine(p, opposite, radius); });
}

bool ScanVoxelizer::ScanTriangle(const Vec3d& A, const Vec3d& B, const Vec3d& C, double band) {
  const Voxel a = Round(A), b = Round(B), c = Round(C);
  if (band < 1.0) {
    std::int64_t extent = 0;
    for (int k = 0; k < 3; ++k)
      extent = std::max(extent, std::int64_t(std::max({a[k], b[k], c[k]})) - std::min({a[k], b[k], c[k]}));
    // All three corners round to one voxel: its block alone covers the triangle.
    if (extent < 1) {
      EvalBlock(a);
      return true;
    }
    return ScanFan(a, b, c);
  }
  // The radius truncates the band: a band of 2.7 gives shells of radius 2. The three fans each
  // start from a different edge, and && stops at the first break.
  const auto radius = std::int32_t(band);
  return ScanThickFan(a, b, c, radius) && ScanThickFan(b, c, a, radius) && ScanThickFan(c, a, b, radius);
}

bool ScanVoxelizer::ScanCurrentTriangle(const Vec3d& A, const Vec3d& B, const Vec3d& C) {
  corner_[0] = A;
  corner_[1] = B;
  corner_[2] = C;
  if (!edgesOnly_) return ScanTriangle(A, B, C, band_);
  const Voxel a = Round(A), b = Round(B), c = Round(C);
  // Edges-only walks just the three sides, thin or thick like the face path.
  if (band_ < 1.0) return ScanLine(a, b) && ScanLine(b, c) && ScanLine(c, a);
  const auto radius = std::int32_t(band_);
  return ScanThickLine(a, b, radius) && ScanThickLine(b, c, radius) && ScanThickLine(c, a, radius);
}
