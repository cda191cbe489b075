#include "voxelize/VoxelizeScan.h"

#include "voxelize/SkippedInput.h"

#include <tbb/partitioner.h>

#include <algorithm>
#include <cmath>
#include <new>

#include "source/common/TreeRelease.h"
#include "voxelize/BandMemory.h"
#include "voxelize/PolygonScanWalk.h"
#include "voxelize/VoxelPolygons.h"
#include "voxelize/VoxelizeNdScan.h"

namespace {

// Larger bands (in voxel units) would visit millions of voxels per triangle.
constexpr double kMaxBand = 256.0;

}  // namespace

void ScanVoxelizer::operator()(const Range& range) {
  if (!input_ || Stop()) return;
  if (current_) ScanObject(current_, range);
}

void ScanVoxelizer::join(ScanVoxelizer& other) {
  JoinTrees(other);
  JoinSkipped(other);
  evaluated_ += other.evaluated_;
}

bool ScanVoxelizer::ScanObject(BaseObject* object, const Range& range) {
  const VoxelPolygons polygons(object, offset_, invVoxelSize_);
  bandSq_ = band_ * band_;
  const std::int32_t end = std::min(range.end(), polygons.Count());
  for (std::int32_t i = range.begin(); i < end; ++i) {
    if (Stop()) return false;
    Vector q[4];
    bool triangle = false;
    if (!polygons.Corners(i, q, &triangle, &reach_)) {
      ++skipped_;
      continue;
    }
    id_ = polygonOffset_ + std::uint32_t(i);
    Vec3d corners[4];
    for (int k = 0; k < 4; ++k) corners[k] = Vec3d(q[k].x, q[k].y, q[k].z);
    // A quad is split along its diagonal a-c.
    if (!ScanCurrentTriangle(corners[0], corners[1], corners[2])) return false;
    if (!triangle && !ScanCurrentTriangle(corners[2], corners[3], corners[0])) return false;
  }
  skipped_ += std::max(0, range.end() - std::max(range.begin(), polygons.Count()));
  return true;
}

bool VoxelizeScan(BaseObject* input, const VoxelizeRequest& request, DistIdTree::Ptr& tree) {
  if (!tree) return false;
  const double band = request.band;
  if (!std::isfinite(band) || std::fabs(band) > kMaxBand) {
    HostPrintF("Scan voxelizer: a band radius of %g voxels is not usable (finite, at most %g); nothing voxelized",
               band, kMaxBand);
    return true;
  }

  // What the band's voxels take is refused beforehand when it cannot fit,
  // rather than found out after minutes of growing trees. A break while it is
  // estimated ends the build as any break does.
  const BandFit fit =
      BandFitsFreeMemory("Scan voxelizer", ScanBandEstimate(input, request), request.outputBuildsGeometry);
  if (fit != BandFit::kFits) return fit == BandFit::kStopped;

  DistIdTree& output = *tree;
  try {
    // The body's tree shares the output's background, so that its nodes move
    // over without a rewrite of their inactive values.
    ScanVoxelizer root(input, request, output.background());
    if (!ScanPolygonObjects<tbb::auto_partitioner>(input, root, request.threaded, ScanVoxelizer::kGrain))
      throw std::bad_alloc();
    const bool wroteNothing = WroteNothing(root.Tree(), request.interrupter);
    MoveBodyTreeInto(output, root.Tree());
    return ReportSkippedInput("Scan voxelizer", root.SkippedPolygons(), "polygons", root.Reach(), wroteNothing);
  } catch (const std::bad_alloc&) {
    // Nothing half-built stays behind; the caller reports the failure.
    ReleaseTreeNodes(output);
    throw;
  }
}
