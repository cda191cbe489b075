#include "voxelize/MeshToDistIdGrid.h"

#include "voxelize/SkippedInput.h"

#include <openvdb/tools/MeshToVolume.h>
#include <openvdb/util/Util.h>
#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <new>
#include <vector>

#include "source/common/TreeRelease.h"
#include "voxelize/BandMemory.h"
#include "voxelize/BuildDistIdTree.h"
#include "voxelize/MeshRecords.h"

namespace {

// Half width of the band the library builds, on either side, in voxels.
constexpr float kBandWidth = 3.0f;
// Passes of the closest-record repair; each reaches one voxel farther.
constexpr int kRepairPasses = 4;
// The library's conversion first voxelizes the primitives on worker threads,
// each into private trees of distances and closest primitives over a narrow
// band (its flood goes on from voxels nearer than half a voxel's diagonal:
// about this far), then joins them into one while they are all still held.
constexpr double kNarrowBand = 1.75;
template <int level>
constexpr double kNarrowTrees =
    TreeNodeBytes<openvdb::FloatTree>::kWeights[level] + TreeNodeBytes<openvdb::Int32Tree>::kWeights[level];
constexpr double kNarrowWeights[3] = {kNarrowTrees<0>, kNarrowTrees<1>, kNarrowTrees<2>};
// Later its trees of distances and closest primitives over the whole band
// and the packed tree are held at once, leaf for leaf: measured within a
// percent of their nodes' bytes on spheres, tori, planes and slivers, on one
// thread.
template <int level>
constexpr double kBandTrees = kNarrowTrees<level> + TreeNodeBytes<DistIdTree>::kWeights[level];
constexpr double kBandWeights[3] = {kBandTrees<0>, kBandTrees<1>, kBandTrees<2>};
// Each primitive (its corners and the record it stands for, as handed over).
constexpr double kBytesPerPrimitive = 26.0;
// The conversion's set-up, and the scheduler's state for each thread beyond the first.
constexpr double kSetUpBytes = 2.0 * 1048576.0;
constexpr double kBytesPerThread = 2.0 * 1048576.0;
// A margin over the measured peaks, which vary with the threads' timing.
constexpr double kMargin = 1.15;

// The usable records as the library's triangles and quads (fourth corner
// missing: a triangle), with the record each stands for. A segment becomes the
// triangle (a, b, b), whose closest points are the segment's; with edgesOnly
// each side of a polygon likewise. *identity tells whether primitive i stands
// for record i throughout.
void MakePrimitives(const HostArray<MeshPoint>& points, const HostArray<MeshPolygon>& records, bool edgesOnly,
                    std::vector<openvdb::Vec4I>* primitives, std::vector<std::uint32_t>* recordOf,
                    std::int64_t* skipped, SkippedReach* reach, bool* identity) {
  *skipped = 0;
  *identity = true;
  primitives->reserve(std::size_t(records.Count()));
  recordOf->reserve(std::size_t(records.Count()));
  RecordCorners corners;
  for (std::int64_t i = 0; i < records.Count(); ++i) {
    const MeshPolygon& r = records[i];
    if (!ReadRecordCorners(points.Data(), points.Count(), r, &corners, reach)) {
      ++*skipped;
      *identity = false;
      continue;
    }
    const std::uint32_t index[4] = {r.a, r.b, r.c, r.d};
    const int count = int(corners.kind);
    auto add = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
      primitives->emplace_back(a, b, c, d);
      recordOf->push_back(std::uint32_t(i));
    };
    if (corners.kind == RecordKind::Segment) {
      add(r.a, r.b, r.b, INVALID_IDX);
    } else if (!edgesOnly) {
      add(r.a, r.b, r.c, corners.kind == RecordKind::Quad ? r.d : INVALID_IDX);
    } else {
      *identity = false;
      for (int k = 0; k < count; ++k) add(index[k], index[(k + 1) % count], index[(k + 1) % count], INVALID_IDX);
    }
  }
}

// Per leaf of band voxels, and per this many voxels of a later pass: how often
// the repair asks for a break.
constexpr std::size_t kRepairChunk = 512;

struct IdChange {
  openvdb::Coord xyz;
  std::int32_t id;
};
using ChangeLists = tbb::enumerable_thread_specific<std::vector<IdChange>>;

// The closest (ties: the lower index) of the records that the voxel and its
// 26 neighbours hold; the voxel's own id when none of them is a record.
std::int32_t ClosestHeldRecord(const openvdb::tree::ValueAccessor<const openvdb::Int32Tree>& held,
                               const openvdb::Coord& xyz, std::int32_t own, const HostArray<MeshPoint>& points,
                               const HostArray<MeshPolygon>& records, bool edgesOnly) {
  const openvdb::Vec3d p(xyz.x(), xyz.y(), xyz.z());
  std::int32_t candidates[27];
  int count = 0;
  for (int k = -1; k < 26; ++k) {
    const std::int32_t id = held.getValue(k < 0 ? xyz : xyz + openvdb::util::COORD_OFFSETS[k]);
    if (id < 0 || id >= records.Count() || std::find(candidates, candidates + count, id) != candidates + count)
      continue;
    candidates[count++] = id;
  }
  std::int32_t best = own;
  double bestDistSq = std::numeric_limits<double>::infinity();
  RecordCorners corners;
  for (int c = 0; c < count; ++c) {
    if (!ReadRecordCorners(points.Data(), points.Count(), records[candidates[c]], &corners)) continue;
    const double d2 = RecordDistSq(corners, p, edgesOnly);
    if (d2 < bestDistSq || (d2 == bestDistSq && candidates[c] < best)) {
      bestDistSq = d2;
      best = candidates[c];
    }
  }
  return best;
}

}  // namespace

bool RepairClosestRecords(openvdb::Int32Tree& ids, const openvdb::FloatTree& distances,
                          const HostArray<MeshPoint>& points, const HostArray<MeshPolygon>& records, bool edgesOnly,
                          BaseThreadInterrupter* interrupter) {
  using IdLeaf = openvdb::Int32Tree::LeafNodeType;
  auto stop = [interrupter] { return interrupter && interrupter->wasInterrupted(); };
  // A pass reads the ids as they stood before it (the tree is not written
  // while it runs) and collects its changes, which go in once it is whole.
  ChangeLists changes;
  auto measure = [&](const openvdb::tree::ValueAccessor<const openvdb::Int32Tree>& held, const openvdb::Coord& xyz,
                     std::int32_t own, std::vector<IdChange>& mine) {
    const std::int32_t best = ClosestHeldRecord(held, xyz, own, points, records, edgesOnly);
    if (best != own) mine.push_back({xyz, best});
  };
  std::atomic<bool> broken{false};

  // The first pass: every band voxel of every id leaf.
  std::vector<const IdLeaf*> leaves;
  ids.getNodes(leaves);
  if (stop()) return false;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, leaves.size()), [&](const tbb::blocked_range<std::size_t>& range) {
    openvdb::tree::ValueAccessor<const openvdb::Int32Tree> held(ids);
    openvdb::tree::ValueAccessor<const openvdb::FloatTree> band(distances);
    std::vector<IdChange>& mine = changes.local();
    for (std::size_t n = range.begin(); n < range.end(); ++n) {
      if (broken.load(std::memory_order_relaxed) || stop()) {
        broken.store(true, std::memory_order_relaxed);
        return;
      }
      const IdLeaf& leaf = *leaves[n];
      const auto* bandLeaf = band.probeConstLeaf(leaf.origin());
      if (!bandLeaf) continue;
      for (auto voxel = bandLeaf->cbeginValueOn(); voxel; ++voxel)
        measure(held, voxel.getCoord(), leaf.getValue(voxel.pos()), mine);
    }
  });

  // Later passes: a voxel's result can change only where a voxel of its
  // neighbourhood did, so only the band voxels around the last changes are
  // measured again.
  std::vector<openvdb::Coord> around;
  for (int pass = 1;; ++pass) {
    if (broken.load() || stop()) return false;
    around.clear();
    {
      openvdb::tree::ValueAccessor<openvdb::Int32Tree> write(ids);
      openvdb::tree::ValueAccessor<const openvdb::FloatTree> band(distances);
      for (std::vector<IdChange>& list : changes) {
        for (const IdChange& change : list) {
          write.probeLeaf(change.xyz)->setValueOnly(change.xyz, change.id);
          if (pass == kRepairPasses) continue;
          for (int k = -1; k < 26; ++k) {
            const openvdb::Coord n = k < 0 ? change.xyz : change.xyz + openvdb::util::COORD_OFFSETS[k];
            const auto* bandLeaf = band.probeConstLeaf(n);
            if (bandLeaf && bandLeaf->isValueOn(n) && write.probeConstLeaf(n)) around.push_back(n);
          }
        }
        list.clear();
      }
    }
    if (around.empty()) return true;
    std::sort(around.begin(), around.end());
    around.erase(std::unique(around.begin(), around.end()), around.end());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, around.size(), kRepairChunk),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                        if (broken.load(std::memory_order_relaxed) || stop()) {
                          broken.store(true, std::memory_order_relaxed);
                          return;
                        }
                        openvdb::tree::ValueAccessor<const openvdb::Int32Tree> held(ids);
                        std::vector<IdChange>& mine = changes.local();
                        for (std::size_t n = range.begin(); n < range.end(); ++n)
                          measure(held, around[n], held.getValue(around[n]), mine);
                      });
  }
}

bool LevelSetBandEstimate::Bytes(double scale, double enough, double* bytes) const {
  const int threads = std::max(threads_, 1);
  BandCells band(BandCells::kLeafEdge, kBandWidth, scale, kBandWeights, enough / kMargin, interrupter_);
  BandCells narrow(BandCells::kLeafEdge, kNarrowBand, scale, kNarrowWeights, enough / kMargin, interrupter_);
  // The threads' shares, as even runs of records.
  const std::int64_t share = (records_.Count() + threads - 1) / threads;
  double primitives = 0.0;
  RecordCorners corners;
  for (std::int64_t i = 0; i < records_.Count(); ++i) {
    if (i % share == 0) narrow.BeginShare();
    if (!ReadRecordCorners(points_.Data(), points_.Count(), records_[i], &corners)) continue;
    AddRecord(band, corners, edgesOnly_);
    AddRecord(narrow, corners, edgesOnly_);
    if (band.Stopped() || narrow.Stopped()) return false;
    primitives += edgesOnly_ && corners.kind != RecordKind::Segment ? double(int(corners.kind)) : 1.0;
  }
  // The threads' trees and the one they are joined into, or the whole band's.
  const double trees = std::max(narrow.SharedBytes() + narrow.Bytes(), band.Bytes());
  *bytes = kMargin * (trees + kBytesPerPrimitive * primitives + kSetUpBytes + (threads - 1) * kBytesPerThread);
  return true;
}

bool MeshToDistIdGrid(const HostArray<MeshPoint>& points, const HostArray<MeshPolygon>& records,
                      const VoxelizeRequest& request, DistIdTree::Ptr& tree) {
  if (points.Empty()) return false;
  const bool edgesOnly = request.edgesOnly;
  BaseThreadInterrupter* interrupter = request.interrupter;

  // The library's conversion cannot run out of memory safely: its scratch
  // trees, one set per worker thread, allocate as they are destroyed. So what
  // cannot fit is refused before it starts.
  try {
    const LevelSetBandEstimate estimate(points, records, edgesOnly, tbb::this_task_arena::max_concurrency(),
                                        interrupter);
    // A break while it is estimated ends the build as any break does.
    const BandFit fit = BandFitsFreeMemory("Level-set voxelizer", estimate, request.outputBuildsGeometry);
    if (fit != BandFit::kFits) return fit == BandFit::kStopped;

    std::vector<openvdb::Vec4I> primitives;
    std::vector<std::uint32_t> recordOf;
    std::int64_t skipped = 0;
    SkippedReach reach;
    bool identity = true;
    MakePrimitives(points, records, edgesOnly, &primitives, &recordOf, &skipped, &reach, &identity);
    if (!ReportSkippedInput("Level-set voxelizer", skipped, "records", reach, primitives.empty())) return false;
    std::vector<openvdb::Vec3s> corners(std::size_t(points.Count()));
    for (std::int64_t i = 0; i < points.Count(); ++i) {
      const MeshPoint& p = points[i];
      corners[std::size_t(i)] = openvdb::Vec3s(p.x, p.y, p.z);
    }

    // The build's break test stands in for the library's interrupter, so the
    // conversion is the one the library ships compiled.
    openvdb::util::NullInterrupter never;
    openvdb::util::NullInterrupter& breakTest = interrupter ? *interrupter : never;
    const openvdb::tools::QuadAndTriangleDataAdapter<openvdb::Vec3s, openvdb::Vec4I> mesh(corners, primitives);
    const openvdb::math::Transform::Ptr voxelSpace = openvdb::math::Transform::createLinearTransform(1.0);
    openvdb::Int32Grid closest{std::int32_t(INVALID_IDX)};
    GridNodesRelease<openvdb::Int32Grid> closestRelease{&closest};
    openvdb::FloatGrid::Ptr distances = openvdb::tools::meshToVolume<openvdb::FloatGrid>(
        breakTest, mesh, *voxelSpace, kBandWidth, kBandWidth, 0, &closest);
    GridNodesRelease<openvdb::FloatGrid> distancesRelease{distances.get()};
    if (interrupter && interrupter->Stopped()) return true;
    distances->setGridClass(openvdb::GRID_LEVEL_SET);

    if (!identity) {
      // Primitive indices back to record indices.
      const auto count = std::int64_t(recordOf.size());
      for (auto leaf = closest.tree().beginLeaf(); leaf; ++leaf) {
        std::int32_t* ids = leaf->buffer().data();
        for (openvdb::Index k = 0; k < leaf->SIZE; ++k)
          if (ids[k] >= 0 && ids[k] < count) ids[k] = std::int32_t(recordOf[std::size_t(ids[k])]);
      }
    }
    if (!RepairClosestRecords(closest.tree(), distances->tree(), points, records, edgesOnly, interrupter))
      return true;
    if (interrupter && interrupter->Stopped()) return true;
    BuildDistIdTree(&tree, distances->tree(), closest.tree());
  } catch (const std::bad_alloc&) {
    HostPrint("Level-set voxelizer: out of memory; nothing voxelized");
    return false;
  }
  return true;
}
