/*
 * Builds the blocky voxel mesh in three passes. CollectVoxels walks the leaves, and AddVoxel
 * records, for each solid voxel, which of its six faces border a non-solid neighbour. WeldCorners
 * then turns every recorded face's corners into shared point indices through a hash of scaled
 * corner coordinates, counting the quads that stay whole. VoxelCubeMesh writes the points and
 * those quads, in record order, into a new host polygon object and may Taubin-smooth it. The
 * records and points live in the CubeMesher between these calls.
 */
#include "output/VoxelCubeMesh.h"

#include <cmath>

#include "output/TaubinSmooth.h"

// The tables are built once, on first use, as a function-local static.
const CubeFaceTables& CubeFaces() {
  static const CubeFaceTables tables = {
      {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}},
      {{{0, -1, 0}, {0, 0, 1}, {0, 1, 0}, {0, 0, -1}},
       {{0, 1, 0}, {0, 0, 1}, {0, -1, 0}, {0, 0, -1}},
       {{0, 0, -1}, {1, 0, 0}, {0, 0, 1}, {-1, 0, 0}},
       {{0, 0, 1}, {1, 0, 0}, {0, 0, -1}, {-1, 0, 0}},
       {{-1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, -1, 0}},
       {{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}}}};
  return tables;
}

namespace {
// How many records pass between two user-break tests while welding.
constexpr Int32 kRecordsPerBreakTest = 4096;
}  // namespace

// The record is made lazily on the first open face, so a voxel with every face hidden adds no
// record. Setting faces[k][0] to 0 only marks face k as open; WeldCorners overwrites it with real
// point indices.
bool CubeMesher::AddVoxel(const openvdb::Coord& v, openvdb::tree::ValueAccessor<const DistIdTree>& accessor) {
  // A distance that is not a number is not solid, and as a neighbour it hides
  // the face like a solid one.
  if (!(accessor.getValue(v).distance > isoValue_)) return true;
  const CubeFaceTables& t = CubeFaces();
  VoxelFaces* record = nullptr;
  for (int k = 0; k < 6; ++k) {
    const Int32* n = t.normals[k];
    if (!(accessor.getValue(v.offsetBy(n[0], n[1], n[2])).distance <= isoValue_)) continue;
    if (!record) {
      VoxelFaces fresh;
      fresh.x = v.x(), fresh.y = v.y(), fresh.z = v.z();
      for (auto& face : fresh.faces)
        for (Int32& index : face) index = kNoFace;
      if (!records_.Append(fresh)) return false;
      // The record is addressed only after Append, since growing the array may move its elements.
      record = &records_[records_.count - 1];
    }
    record->faces[k][0] = 0;
  }
  return true;
}

// Clears the points and the quad count first, so welding works over whatever records are present.
bool CubeMesher::WeldCorners() {
  points_.Clear();
  quadCount_ = 0;
  if (!cornerHash_.Init()) return false;
  const CubeFaceTables& t = CubeFaces();
  for (Int32 r = 0; r < records_.count; ++r) {
    // The user break is tested at records 0, 4096, 8192 and so on.
    if (r % kRecordsPerBreakTest == 0 && Interrupted()) return false;
    VoxelFaces& record = records_[r];
    for (int k = 0; k < 6; ++k) {
      Int32* face = record.faces[k];
      if (face[0] == kNoFace) continue;
      const Int32* n = t.normals[k];
      for (int j = 0; j < 4; ++j) {
        const Int32* d = t.tangents[k][j];
        // The cube corner at half-voxel offsets: v + (n + t + t x n) / 2.
        const Int32 cross[3] = {d[1] * n[2] - d[2] * n[1], d[2] * n[0] - d[0] * n[2], d[0] * n[1] - d[1] * n[0]};
        // Worked example on face +x, n = (1, 0, 0): the first tangent (0, 1, 0) has t × n = (0, 0,
        // -1), giving the corner v + (0.5, 0.5, -0.5). The next three tangents give (0.5, 0.5,
        // 0.5), (0.5, -0.5, 0.5) and (0.5, -0.5, -0.5), which run around the face's rim.
        const Point p = {static_cast<float>(record.x + 0.5f * float(n[0] + d[0] + cross[0])),
                         static_cast<float>(record.y + 0.5f * float(n[1] + d[1] + cross[1])),
                         static_cast<float>(record.z + 0.5f * float(n[2] + d[2] + cross[2]))};
        // Corners lie on half-voxel steps, so scaling by 100 gives exact integer keys. For voxel
        // (2, 0, 0), the corner (2.5, 0.5, -0.5) keys as (250, 50, -50), and neighbouring cubes
        // that share it find the same index.
        const Int32 kx = static_cast<Int32>(p.x * kWeldScale), ky = static_cast<Int32>(p.y * kWeldScale),
                    kz = static_cast<Int32>(p.z * kWeldScale);
        Int32 index;
        if (!cornerHash_.Find(kx, ky, kz, &index)) {
          index = points_.count;
          // A corner without its point would make a wrong mesh: give it up.
          if (!points_.Append(p) || !cornerHash_.Insert(kx, ky, kz, index)) return false;
        }
        face[j] = index;
      }
      // This collapse test must stay identical to the skip test in VoxelCubeMesh, which writes
      // exactly quadCount_ quads.
      if (face[1] != face[0] && face[1] != face[2] && face[2] != face[3]) ++quadCount_;
    }
  }
  return true;
}

bool CubeMesher::CollectVoxels(const DistIdTree& tree) {
  records_.Clear();
  // The accessor caches tree paths for the six neighbour lookups per voxel.
  openvdb::tree::ValueAccessor<const DistIdTree> accessor(tree);
  // An inactive voxel that holds a value of its own (the side of a band that
  // a voxelizer marked beyond it) is solid or not by that value, like an
  // active one: a band whose solid side is left unvisited would leave holes.
  const float background = tree.background().distance;
  for (auto leaf = tree.cbeginLeaf(); leaf; ++leaf) {
    if (Interrupted()) return false;
    for (auto voxel = leaf->cbeginValueAll(); voxel; ++voxel)
      if ((voxel.isValueOn() || voxel->distance != background) && !AddVoxel(voxel.getCoord(), accessor))
        return false;
  }
  return WeldCorners();
}

BaseObject* VoxelCubeMesh(DistIdGrid::Ptr& grid, BaseObject* /*existing*/, const Vector& voxelSize,
                          const PolygonizeParam& param) {
  CubeMesher mesher(param.isoValue, param.interrupter);
  // A null grid skips collecting, leaving zero points and quads and so an empty object.
  if (grid && !mesher.CollectVoxels(grid->tree())) return nullptr;

  BaseObject* mesh = HostAllocPolygonObject(0, 0);
  if (!mesh) return nullptr;
  const Int32 pointCount = mesher.Points().count, quadCount = mesher.QuadCount();
  // The object is resized only when there is something to write.
  if (pointCount > 0 || quadCount > 0) {
    if (!HostResizeGeometry(mesh, pointCount, quadCount)) {
      HostPrintF("!resize_poly %d %d", pointCount, quadCount);
      HostFreeObject(mesh);
      return nullptr;
    }
    Vector* points = static_cast<Vector*>(HostTagDataWrite(mesh, Tpoint));
    CPolygon* quads = static_cast<CPolygon*>(HostTagDataWrite(mesh, Tpolygon));
    for (Int32 i = 0; i < pointCount; ++i) {
      const CubeMesher::Point& p = mesher.Points()[i];
      // Example: corner (2.5, 0.5, -0.5) with voxelSize 0.1 on each axis and a zero offset lands
      // at (0.25, 0.05, -0.05).
      points[i] = Vector(double(p.x) * voxelSize.x + param.offset.x, double(p.y) * voxelSize.y + param.offset.y,
                         double(p.z) * voxelSize.z + param.offset.z);
    }
    Int32 written = 0;
    const auto& records = mesher.Records();
    // Stops once quadCount quads are written, so the quads array is never overrun.
    for (Int32 r = 0; r < records.count && written < quadCount; ++r) {
      for (int k = 0; k < 6 && written < quadCount; ++k) {
        const Int32* f = records[r].faces[k];
        if (f[0] == CubeMesher::kNoFace || f[0] == f[1] || f[1] == f[2] || f[2] == f[3]) continue;
        // Without flip the corners are reversed, (f3, f2, f1, f0).
        quads[written++] = param.flip ? CPolygon{f[0], f[1], f[2], f[3]} : CPolygon{f[3], f[2], f[1], f[0]};
      }
    }
    HostSetSmoothingTag(mesh, true, kPhongAngle);
    HostSendMessage(mesh, MSG_UPDATE);
  }
  // A break during smoothing is caught by the test below, which frees the object.
  if (param.iterations > 0) TaubinSmooth(mesh, param.strength, param.passBand, param.iterations, param.interrupter);
  if (param.interrupter && param.interrupter->wasInterrupted()) {
    HostFreeObject(mesh);
    return nullptr;
  }
  return mesh;
}
