// The library's mesh to volume is instantiated here alone: it is the heaviest
// template the plug-in builds.
#include "voxelize/MeshToDistIdGrid.h"

#include <openvdb/tools/MeshToVolume.h>

#include <new>

#include "voxelize/BuildDistIdTree.h"
#include "voxelize/MeshRecords.h"

namespace {

// Half width of the band the library builds, on either side, in voxels.
constexpr float kBandWidth = 3.0f;

// One primitive of the library's conversion: a triangle (d missing) or a
// quad, with the index of the record it stands for.
struct Primitive {
  std::uint32_t corner[4];
  std::uint32_t record;
};

// The primitives as the library reads a mesh.
class PrimitiveMesh {
 public:
  PrimitiveMesh(const HostArray<MeshPoint>& points, const HostArray<Primitive>& primitives)
      : points_(points.Data()), pointCount_(std::size_t(points.Count())),
        primitives_(primitives.Data()), count_(std::size_t(primitives.Count())) {}
  std::size_t polygonCount() const { return count_; }
  std::size_t pointCount() const { return pointCount_; }
  std::size_t vertexCount(std::size_t n) const { return primitives_[n].corner[3] == INVALID_IDX ? 3 : 4; }
  void getIndexSpacePoint(std::size_t n, std::size_t v, openvdb::Vec3d& pos) const {
    const MeshPoint& p = points_[primitives_[n].corner[v]];
    pos = openvdb::Vec3d(p.x, p.y, p.z);
  }

 private:
  const MeshPoint* points_;
  std::size_t pointCount_;
  const Primitive* primitives_;
  std::size_t count_;
};

// The usable records as primitives: a segment as the triangle (a, b, b), whose
// closest points are the segment's; with edgesOnly each side of a polygon
// likewise. False when memory ran out. *identity tells whether primitive i
// stands for record i throughout.
bool MakePrimitives(const HostArray<MeshPoint>& points, const HostArray<MeshPolygon>& records, bool edgesOnly,
                    HostArray<Primitive>* out, std::int64_t* skipped, bool* identity) {
  *skipped = 0;
  *identity = true;
  if (!out->Reserve(records.Count())) return false;
  RecordCorners corners;
  for (std::int64_t i = 0; i < records.Count(); ++i) {
    const MeshPolygon& r = records[i];
    if (!ReadRecordCorners(points.Data(), points.Count(), r, &corners)) {
      ++*skipped;
      *identity = false;
      continue;
    }
    const auto record = std::uint32_t(i);
    const std::uint32_t index[4] = {r.a, r.b, r.c, r.d};
    const int count = int(corners.kind);
    if (corners.kind == RecordKind::Segment) {
      if (!out->Append({{r.a, r.b, r.b, INVALID_IDX}, record})) return false;
    } else if (!edgesOnly) {
      if (!out->Append({{r.a, r.b, r.c, corners.kind == RecordKind::Quad ? r.d : INVALID_IDX}, record}))
        return false;
    } else {
      *identity = false;
      for (int k = 0; k < count; ++k) {
        const std::uint32_t from = index[k], to = index[(k + 1) % count];
        if (!out->Append({{from, to, to, INVALID_IDX}, record})) return false;
      }
    }
  }
  return true;
}

}  // namespace

bool MeshToDistIdGrid(const HostArray<MeshPoint>* points, const HostArray<MeshPolygon>* records,
                      DistIdTree::Ptr* holder, BaseThreadInterrupter* interrupter, double band, bool edgesOnly) {
  if (!points || points->Empty()) return false;
  static const HostArray<MeshPolygon> kNoRecords;
  if (!records) records = &kNoRecords;

  HostArray<Primitive> primitives;
  std::int64_t skipped = 0;
  bool identity = true;
  if (!MakePrimitives(*points, *records, edgesOnly, &primitives, &skipped, &identity)) {
    HostPrint("Level-set voxelizer: out of memory; nothing voxelized");
    return true;
  }
  if (skipped > 0)
    HostPrintF("Level-set voxelizer: skipped %lld records with a corner index out of range or a corner that is not "
               "finite",
               static_cast<long long>(skipped));

  BaseThreadInterrupter never;
  BaseThreadInterrupter& breakTest = interrupter ? *interrupter : never;
  try {
    const PrimitiveMesh mesh(*points, primitives);
    const openvdb::math::Transform::Ptr voxelSpace = openvdb::math::Transform::createLinearTransform(1.0);
    openvdb::Int32Grid closest{std::int32_t(INVALID_IDX)};
    openvdb::FloatGrid::Ptr distances = openvdb::tools::meshToVolume<openvdb::FloatGrid>(
        breakTest, mesh, *voxelSpace, kBandWidth, kBandWidth, 0, &closest);
    if (breakTest.Stopped()) return true;
    distances->setGridClass(openvdb::GRID_LEVEL_SET);

    if (!identity) {
      // Primitive indices back to record indices.
      for (auto leaf = closest.tree().beginLeaf(); leaf; ++leaf) {
        std::int32_t* ids = leaf->buffer().data();
        for (openvdb::Index k = 0; k < leaf->SIZE; ++k)
          if (ids[k] >= 0 && ids[k] < primitives.Count()) ids[k] = std::int32_t(primitives[ids[k]].record);
      }
    }
    BuildDistIdTree(holder, distances->tree(), closest.tree());
  } catch (const std::bad_alloc&) {
    HostPrint("Level-set voxelizer: out of memory; nothing voxelized");
  }
  return true;
}
