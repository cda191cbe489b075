#include "voxelize/VoxelizerDistId.h"

#include "voxelize/SkippedInput.h"

#include <tbb/parallel_reduce.h>
#include <tbb/partitioner.h>
#include <tbb/task_group.h>

#include <cmath>
#include <new>

#include "source/common/FailureLines.h"
#include "source/common/TreeRelease.h"
#include "voxelize/MeshDualVoxelizer.h"

namespace {

// Wider bands (voxel units) would flood hundreds of millions of voxels per record.
constexpr double kMaxBand = 256.0;

constexpr const char* kOutOfMemoryLine = BRICKLES_FAILURE_LINE("Dual voxelizer: out of memory; nothing voxelized");

class VoxelizerDistId final : public VoxelizerDistIdI {
 public:
  explicit VoxelizerDistId(BaseThreadInterrupter* interrupter) : interrupter_(interrupter), body_(interrupter) {}

  void SetEdgesOnly(bool edgesOnly) override { body_.SetEdgesOnly(edgesOnly); }
  bool EdgesOnly() const override { return body_.EdgesOnly(); }
  void SetMaxDistSq(double bandSq) override { body_.SetMaxDistSq(bandSq); }
  DistIdTree& GetTree() override { return body_.Tree(); }

  bool Voxelize(const HostArray<MeshPoint>* points, const HostArray<MeshPolygon>* polygons,
                bool threaded) override {
    body_.SetInput(points, polygons);
    if (points && polygons && !Run(std::uint64_t(polygons->Count()), threaded)) return false;
    return !(interrupter_ && interrupter_->Stopped());
  }

 private:
  // False when memory ran out (a console line; the tree is left empty), or
  // when nothing was written because the input lies beyond the grid's reach.
  bool Run(std::uint64_t count, bool threaded) {
    const double bandSq = body_.MaxDistSq();
    if (!(bandSq <= kMaxBand * kMaxBand)) {
      HostPrintF("Dual voxelizer: a band radius of %g voxels is not usable (finite, at most %g); nothing voxelized",
                 std::sqrt(bandSq), kMaxBand);
      return true;
    }
    if (bandSq <= 0.0) return true;  // nothing can be written
    try {
      const MeshDualVoxelizer<DistIdTree, BaseThreadInterrupter>::Range all(0, count, 1);
      if (!threaded) {
        body_(all);
      } else if (count > 0) {
        tbb::task_group_context context;
        tbb::parallel_reduce(all, body_, tbb::auto_partitioner(), context);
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
