#include "voxelize/VoxelizerDistId.h"

#include "voxelize/SkippedInput.h"

#include <tbb/parallel_reduce.h>
#include <tbb/partitioner.h>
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
// The peak against the band's leaves as LeafBytesPerBandVoxel counts them
// over faces: the trees' leaves, partly filled where the band crosses them,
// measured 1.4 to 1.5 times as many under an address-space limit, threads or
// not; with a margin.
constexpr double kFaceLeaves = 1.75;
// Along lines alone, the worker threads' trees before they are joined:
// measured 1.15 times one tree.
constexpr double kThreadedLines = 1.15;

constexpr const char* kOutOfMemoryLine = BRICKLES_FAILURE_LINE("Dual voxelizer: out of memory; nothing voxelized");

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
    if (!BandFitsFreeMemory("Dual voxelizer", EstimateCost(points, polygons, threaded), outputBuildsGeometry_))
      return false;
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

  // The band's voxels in the distance trees and, for the records whose reach
  // is too large for the dense marks, in the sparse marks as well: a tree of
  // record indices over their band and one voxel around it.
  BandCost EstimateCost(const HostArray<MeshPoint>& points, const HostArray<MeshPolygon>& polygons,
                        bool threaded) const {
    using Body = MeshDualVoxelizer<DistIdTree, BaseThreadInterrupter>;
    using DistLeaf = DistIdTree::LeafNodeType;
    using MarkLeaf = Body::VisitTree::LeafNodeType;
    const double bandSq = body_.MaxDistSq(), r = std::sqrt(bandSq);
    BandSurface all, wide;
    RecordCorners corners;
    for (const MeshPolygon& record : polygons) {
      if (!ReadRecordCorners(points.Data(), points.Count(), record, &corners)) continue;
      all.AddRecord(corners, body_.EdgesOnly());
      std::int32_t from[3];
      std::int64_t size[3];
      if (Body::ReachBox(corners, bandSq, from, size) > Body::kMaxDenseMarks) wide.AddRecord(corners, body_.EdgesOnly());
    }
    // In the distance trees, then in the marks (r + 1: one voxel around the band).
    const std::size_t distLeaf = sizeof(DistLeaf) + DistLeaf::SIZE * sizeof(DistIdF);
    const std::size_t markLeaf = sizeof(MarkLeaf) + MarkLeaf::SIZE * sizeof(std::int32_t);
    auto area = [&](const BandSurface& s, double radius, std::size_t leaf) {
      return s.FaceVoxels(radius) * LeafBytesPerBandVoxel(leaf, radius);
    };
    auto edges = [&](const BandSurface& s, double radius, std::size_t leaf) {
      return s.EdgeVoxels(radius) * LeafBytesPerBandVoxel(leaf, radius);
    };
    auto lines = [&](const BandSurface& s, double radius, std::size_t leaf) {
      return s.LineVoxels(radius) * LeafBytesPerTubeVoxel(leaf, radius);
    };
    const double copies = threaded && polygons.Count() > 1 ? kThreadedLines : 1.0;
    BandCost cost;
    cost.areaBytes = kFaceLeaves * (area(all, r, distLeaf) + area(wide, r + 1.0, markLeaf));
    cost.lengthBytes = kFaceLeaves * (edges(all, r, distLeaf) + edges(wide, r + 1.0, markLeaf)) +
                       copies * (lines(all, r, distLeaf) + lines(wide, r + 1.0, markLeaf));
    return cost;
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

bool VoxelizeDual(const HostArray<MeshPoint>& points, const HostArray<MeshPolygon>& polygons,
                  const VoxelizeRequest& request, DistIdTree::Ptr& tree) {
  VoxelizerDistIdI* voxelizer = CreateVoxelizerDistId(request.interrupter);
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
  ReleaseVoxelizer(voxelizer);
  return whole;
}
