#include "voxelize/MeshToDistIdGrid.h"

#include "voxelize/SkippedInput.h"

#include <openvdb/tools/MeshToVolume.h>
#include <openvdb/util/Util.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <atomic>
#include <new>
#include <vector>

#include "voxelize/BuildDistIdTree.h"
#include "voxelize/MeshRecords.h"

namespace {

// Half width of the band the library builds, on either side, in voxels.
constexpr float kBandWidth = 3.0f;
// Passes of the closest-record repair; each reaches one voxel farther.
constexpr int kRepairPasses = 4;

// The usable records as the library's triangles and quads (fourth corner
// missing: a triangle), with the record each stands for. A segment becomes the
// triangle (a, b, b), whose closest points are the segment's; with edgesOnly
// each side of a polygon likewise. *identity tells whether primitive i stands
// for record i throughout.
void MakePrimitives(const HostArray<MeshPoint>& points, const HostArray<MeshPolygon>& records, bool edgesOnly,
                    std::vector<openvdb::Vec4I>* primitives, std::vector<std::uint32_t>* recordOf,
                    std::int64_t* skipped, bool* identity) {
  *skipped = 0;
  *identity = true;
  primitives->reserve(std::size_t(records.Count()));
  recordOf->reserve(std::size_t(records.Count()));
  RecordCorners corners;
  for (std::int64_t i = 0; i < records.Count(); ++i) {
    const MeshPolygon& r = records[i];
    if (!ReadRecordCorners(points.Data(), points.Count(), r, &corners)) {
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

// The library carries ids outward from the surface by each voxel's neighbours,
// which near the edges and corners of a mesh can settle on a record that is
// not the closest. Each pass gives every band voxel the closest (ties: the
// lower index) of the records that it and its 26 neighbours hold; it stops
// when a pass changes nothing. Distances stay the library's.
void RepairClosestRecords(openvdb::Int32Tree& ids, const openvdb::FloatTree& distances,
                          const HostArray<MeshPoint>& points, const HostArray<MeshPolygon>& records, bool edgesOnly,
                          BaseThreadInterrupter* interrupter) {
  using IdLeaf = openvdb::Int32Tree::LeafNodeType;
  std::vector<IdLeaf*> leaves;
  ids.getNodes(leaves);
  for (int pass = 0; pass < kRepairPasses; ++pass) {
    if (interrupter && interrupter->wasInterrupted()) return;
    const openvdb::Int32Tree before(ids);
    std::atomic<bool> changed{false};
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, leaves.size()), [&](const tbb::blocked_range<std::size_t>& range) {
      openvdb::tree::ValueAccessor<const openvdb::Int32Tree> held(before);
      openvdb::tree::ValueAccessor<const openvdb::FloatTree> band(distances);
      RecordCorners corners;
      for (std::size_t n = range.begin(); n < range.end(); ++n) {
        IdLeaf& leaf = *leaves[n];
        const auto* bandLeaf = band.probeConstLeaf(leaf.origin());
        if (!bandLeaf) continue;
        for (auto voxel = bandLeaf->cbeginValueOn(); voxel; ++voxel) {
          const openvdb::Coord xyz = voxel.getCoord();
          const openvdb::Vec3d p(xyz.x(), xyz.y(), xyz.z());
          std::int32_t candidates[27];
          int count = 0;
          for (int k = -1; k < 26; ++k) {
            const std::int32_t id = held.getValue(k < 0 ? xyz : xyz + openvdb::util::COORD_OFFSETS[k]);
            if (id < 0 || id >= records.Count() || std::find(candidates, candidates + count, id) != candidates + count)
              continue;
            candidates[count++] = id;
          }
          std::int32_t best = leaf.getValue(voxel.pos());
          double bestDistSq = std::numeric_limits<double>::infinity();
          for (int c = 0; c < count; ++c) {
            if (!ReadRecordCorners(points.Data(), points.Count(), records[candidates[c]], &corners)) continue;
            const double d2 = RecordDistSq(corners, p, edgesOnly);
            if (d2 < bestDistSq || (d2 == bestDistSq && candidates[c] < best)) {
              bestDistSq = d2;
              best = candidates[c];
            }
          }
          if (best != leaf.getValue(voxel.pos())) {
            leaf.setValueOnly(voxel.pos(), best);
            changed.store(true, std::memory_order_relaxed);
          }
        }
      }
    });
    if (!changed.load()) return;
  }
}

}  // namespace

bool MeshToDistIdGrid(const HostArray<MeshPoint>* points, const HostArray<MeshPolygon>* records,
                      DistIdTree::Ptr* holder, BaseThreadInterrupter* interrupter, double band, bool edgesOnly) {
  if (!points || points->Empty()) return false;
  static const HostArray<MeshPolygon> kNoRecords;
  if (!records) records = &kNoRecords;

  try {
    std::vector<openvdb::Vec4I> primitives;
    std::vector<std::uint32_t> recordOf;
    std::int64_t skipped = 0;
    bool identity = true;
    MakePrimitives(*points, *records, edgesOnly, &primitives, &recordOf, &skipped, &identity);
    PrintSkippedInput("Level-set voxelizer", skipped, "records");
    std::vector<openvdb::Vec3s> corners(std::size_t(points->Count()));
    for (std::int64_t i = 0; i < points->Count(); ++i) {
      const MeshPoint& p = (*points)[i];
      corners[std::size_t(i)] = openvdb::Vec3s(p.x, p.y, p.z);
    }

    // The build's break test stands in for the library's interrupter, so the
    // conversion is the one the library ships compiled.
    openvdb::util::NullInterrupter never;
    openvdb::util::NullInterrupter& breakTest = interrupter ? *interrupter : never;
    const openvdb::tools::QuadAndTriangleDataAdapter<openvdb::Vec3s, openvdb::Vec4I> mesh(corners, primitives);
    const openvdb::math::Transform::Ptr voxelSpace = openvdb::math::Transform::createLinearTransform(1.0);
    openvdb::Int32Grid closest{std::int32_t(INVALID_IDX)};
    openvdb::FloatGrid::Ptr distances = openvdb::tools::meshToVolume<openvdb::FloatGrid>(
        breakTest, mesh, *voxelSpace, kBandWidth, kBandWidth, 0, &closest);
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
    RepairClosestRecords(closest.tree(), distances->tree(), *points, *records, edgesOnly, interrupter);
    if (interrupter && interrupter->Stopped()) return true;
    BuildDistIdTree(holder, distances->tree(), closest.tree());
  } catch (const std::bad_alloc&) {
    HostPrint("Level-set voxelizer: out of memory; nothing voxelized");
  }
  return true;
}
