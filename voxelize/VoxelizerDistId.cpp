#include "voxelize/VoxelizerDistId.h"

#include "voxelize/SkippedInput.h"

#include <tbb/parallel_reduce.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <cmath>
#include <new>

#include "source/common/FailureLines.h"
#include "source/common/TreeRelease.h"
#include "voxelize/BandMemory.h"
#include "voxelize/MeshDualVoxelizer.h"

namespace {

// Wider bands (voxel units) would flood hundreds of millions of voxels per record.
constexpr double kMaxBand = 256.0;
// The peak against the leaves and nodes of the band's tree: measured 0.94
// to 1.06 times as many on one thread, on spheres, tori, planes and slivers;
// with a margin.
constexpr double kTrees = 1.15;

constexpr const char* kOutOfMemoryLine = BRICKLES_FAILURE_LINE("Dual voxelizer: out of memory; nothing voxelized");

// The band's voxels in the distance trees and, for the records whose reach
// is too large for the dense marks, in the sparse marks as well: a tree of
// record indices over their band and one voxel around it; the dense marks
// otherwise.
class DualBandEstimate final : public BandEstimate {
 public:
  using Body = MeshDualVoxelizer<DistIdTree, BaseThreadInterrupter>;

  DualBandEstimate(const HostArray<MeshPoint>& points, const HostArray<MeshPolygon>& records, double bandSq,
                   bool edgesOnly, bool threaded, BaseThreadInterrupter* interrupter)
      : points_(points),
        records_(records),
        bandSq_(bandSq),
        edgesOnly_(edgesOnly),
        threads_(threaded && records.Count() > 1 ? tbb::this_task_arena::max_concurrency() : 1),
        interrupter_(interrupter) {}

  bool Bytes(double scale, double enough, double* bytes) const override {
    const double r = std::sqrt(bandSq_);
    BandCells distances(BandCells::kLeafEdge, r, scale, TreeNodeBytes<DistIdTree>::kWeights, enough / kTrees,
                        interrupter_);
    BandCells marks(BandCells::kLeafEdge, r + 1.0, scale, TreeNodeBytes<Body::VisitTree>::kWeights, enough,
                    interrupter_);
    RecordCorners corners, scaled;
    std::int64_t denseMarks = 0;
    // The threads' shares, as even runs of records.
    const std::int64_t share = (records_.Count() + threads_ - 1) / threads_;
    for (std::int64_t i = 0; i < records_.Count(); ++i) {
      if (threads_ > 1 && i % share == 0) distances.BeginShare();
      if (!ReadRecordCorners(points_.Data(), points_.Count(), records_[i], &corners)) continue;
      AddRecord(distances, corners, edgesOnly_);
      scaled.kind = corners.kind;
      for (int k = 0; k < int(corners.kind); ++k) scaled.corner[k] = corners.corner[k] / scale;
      std::int32_t from[3];
      std::int64_t size[3];
      const std::int64_t reach = Body::ReachBox(scaled, bandSq_, from, size);
      if (reach > Body::kMaxDenseMarks) {
        AddRecord(marks, corners, edgesOnly_);
      } else {
        denseMarks = std::max(denseMarks, reach);
      }
      if (distances.Stopped() || marks.Stopped()) return false;
    }
    // Each thread's dense marks hold a bit for every voxel of the largest reach.
    *bytes = kTrees * ReductionTreesBytes(distances, threads_) + marks.Bytes() + threads_ * double(denseMarks) / 8.0;
    return true;
  }

 private:
  const HostArray<MeshPoint>& points_;
  const HostArray<MeshPolygon>& records_;
  const double bandSq_;
  const bool edgesOnly_;
  const int threads_;  // the scheduler's threads that build trees of their own
  BaseThreadInterrupter* interrupter_;
};

class VoxelizerDistId final : public VoxelizerDistIdI {
 public:
  explicit VoxelizerDistId(BaseThreadInterrupter* interrupter) : interrupter_(interrupter), body_(interrupter) {}

  void SetEdgesOnly(bool edgesOnly) override { body_.SetEdgesOnly(edgesOnly); }
  bool EdgesOnly() const override { return body_.EdgesOnly(); }
  void SetMaxDistSq(double bandSq) override { body_.SetMaxDistSq(bandSq); }
  void SetOutputBuildsGeometry(bool builds) override { outputBuildsGeometry_ = builds; }
  DistIdTree& GetTree() override { return body_.Tree(); }

  bool Voxelize(const HostArray<MeshPoint>* points, const HostArray<MeshPolygon>* polygons,
                bool threaded) override {
    body_.SetInput(points, polygons);
    if (points && polygons && !Run(*points, *polygons, threaded)) return false;
    return !(interrupter_ && interrupter_->Stopped());
  }

 private:
  // False when memory ran out (a console line; the tree is left empty), or
  // when nothing was written because the input lies beyond the grid's reach.
  bool Run(const HostArray<MeshPoint>& points, const HostArray<MeshPolygon>& polygons, bool threaded) {
    const auto count = std::uint64_t(polygons.Count());
    const double bandSq = body_.MaxDistSq();
    if (!(bandSq <= kMaxBand * kMaxBand)) {
      HostPrintF("Dual voxelizer: a band radius of %g voxels is not usable (finite, at most %g); nothing voxelized",
                 std::sqrt(bandSq), kMaxBand);
      return true;
    }
    if (bandSq <= 0.0) return true;  // nothing can be written
    // What the band's voxels take is refused beforehand when it cannot fit,
    // rather than found out after minutes of growing trees.
    const DualBandEstimate estimate(points, polygons, bandSq, body_.EdgesOnly(), threaded, interrupter_);
    // A break while it is estimated ends the build as any break does.
    const BandFit fit = BandFitsFreeMemory("Dual voxelizer", estimate, outputBuildsGeometry_);
    if (fit != BandFit::kFits) return fit == BandFit::kStopped;
    try {
      const MeshDualVoxelizer<DistIdTree, BaseThreadInterrupter>::Range all(0, count, 1);
      if (!threaded) {
        body_(all);
      } else if (count > 0) {
        tbb::task_group_context context;
        tbb::parallel_reduce(all, body_, tbb::auto_partitioner(), context);
        if (body_.OutOfMemory()) throw std::bad_alloc();
      }
    } catch (const std::bad_alloc&) {
      body_.Clear();
      HostPrint(String(kOutOfMemoryLine));
      return false;
    }
    const bool wroteNothing = WroteNothing(body_.Tree(), interrupter_);
    return ReportSkippedInput("Dual voxelizer", body_.Skipped(), "records", body_.Reach(), wroteNothing);
  }

  BaseThreadInterrupter* interrupter_;
  bool outputBuildsGeometry_ = true;
  MeshDualVoxelizer<DistIdTree, BaseThreadInterrupter> body_;
};

}  // namespace

VoxelizerDistIdI* CreateVoxelizerDistId(BaseThreadInterrupter* interrupter) {
  try {
    return new (std::nothrow) VoxelizerDistId(interrupter);
  } catch (const std::bad_alloc&) {  // a tree of the body
    return nullptr;
  }
}

void ReleaseVoxelizer(VoxelizerDistIdI*& slot) {
  delete slot;
  slot = nullptr;
}

namespace {
// Releases the voxelizer also when its band estimate runs out of memory,
// which the build reports.
struct VoxelizerHolder {
  VoxelizerDistIdI* voxelizer;
  ~VoxelizerHolder() { ReleaseVoxelizer(voxelizer); }
};
}  // namespace

bool VoxelizeDual(const HostArray<MeshPoint>& points, const HostArray<MeshPolygon>& polygons,
                  const VoxelizeRequest& request, DistIdTree::Ptr& tree) {
  VoxelizerHolder held{CreateVoxelizerDistId(request.interrupter)};
  VoxelizerDistIdI* voxelizer = held.voxelizer;
  if (!voxelizer) {
    HostPrint(String(kOutOfMemoryLine));
    return false;
  }
  voxelizer->SetEdgesOnly(request.edgesOnly);
  voxelizer->SetMaxDistSq(request.BandSq());
  voxelizer->SetOutputBuildsGeometry(request.outputBuildsGeometry);
  bool whole = voxelizer->Voxelize(&points, &polygons, request.threaded);
  try {
    if (whole && tree) tree->merge(voxelizer->GetTree(), openvdb::MERGE_ACTIVE_STATES);
  } catch (const std::bad_alloc&) {
    ReleaseTreeNodes(*tree);  // the tree's own clear allocates
    HostPrint(String(kOutOfMemoryLine));
    whole = false;
  }
  return whole;
}
