#include "voxelize/VoxelizeClip.h"

#include "voxelize/BandMemory.h"
#include "voxelize/BeyondReach.h"
#include "voxelize/MeshRecords.h"

#include <cmath>
#include <limits>
#include <new>

namespace {

// Slopes and intercepts of the cell-local boundary integrals, in three blocks:
// the integrated axis alone (index: its half h), with the sign of one other
// axis (index s + 2h, s the half of the sign axis) and with the signs of y and
// z (index q). Each entry integrates H(t) = t below the middle and 1 - t above
// it, the antiderivative of the Haar wavelet, over a triangle of the child.
constexpr float k48 = 1.0f / 48.0f;
constexpr float k16 = 1.0f / 16.0f;
constexpr float kClipTable[28] = {
    // one axis: intercepts, slopes
    0.0f, k16, k48, -k48,
    // one sign: intercepts, slopes
    0.0f, 0.0f, k16, -k16, k48, -k48, -k48, k48,
    // two signs: intercepts, slopes
    0.0f, k16, 0.0f, -k16, 0.0f, -k16, 0.0f, k16, k48, -k48, -k48, k48, -k48, k48, k48, -k48};

inline float OneAxis(int h, float s) { return kClipTable[2 + h] * s + kClipTable[h]; }
inline float OneSign(int i, float s) { return kClipTable[8 + i] * s + kClipTable[4 + i]; }
inline float TwoSigns(int q, float s) { return kClipTable[20 + q] * s + kClipTable[12 + q]; }

// +1 or -1: the product of the signs, over the axes of coefficient mask e, of
// octant q (minus on the upper half).
inline float OctantSign(int e, int q) { return __builtin_popcount(unsigned(e & q)) & 1 ? -1.0f : 1.0f; }

// The octant all corners share, or -1. A corner at 0.5 or above, or NaN, is upper.
int CommonOctant(const ClipPolygon& polygon) {
  int common = -1;
  for (std::int32_t i = 0; i < polygon.count; ++i) {
    const float* p = polygon.v[i];
    const int q = int(!(p[0] < 0.5f)) | int(!(p[1] < 0.5f)) << 1 | int(!(p[2] < 0.5f)) << 2;
    if (common >= 0 && q != common) return -1;
    common = q;
  }
  return common < 0 ? 0 : common;
}

void ToChild(ClipPolygon& polygon, int q) {
  for (std::int32_t i = 0; i < polygon.count; ++i)
    for (int axis = 0; axis < 3; ++axis) polygon.v[i][axis] = 2.0f * polygon.v[i][axis] - float((q >> axis) & 1);
}

// Doubles the polygon (the cell becomes [0, 2]) and hands each non-empty piece
// of it, in its child's local coordinates, to f(piece, q): x halves slowest, z
// fastest. Stops, answering false, when f does.
template <typename F>
bool ForEachOctantPiece(ClipPolygon& polygon, F&& f) {
  for (std::int32_t i = 0; i < polygon.count; ++i)
    for (int axis = 0; axis < 3; ++axis) polygon.v[i][axis] *= 2.0f;
  ClipPolygon xHalf[2], yHalf[2], zHalf[2];
  ClipPolygonX(polygon, &xHalf[0], &xHalf[1]);
  for (int i = 0; i < 2; ++i) {
    if (xHalf[i].count == 0) continue;
    ClipPolygonY(xHalf[i], &yHalf[0], &yHalf[1]);
    for (int j = 0; j < 2; ++j) {
      if (yHalf[j].count == 0) continue;
      ClipPolygonZ(yHalf[j], &zHalf[0], &zHalf[1]);
      for (int k = 0; k < 2; ++k) {
        if (zHalf[k].count > 0 && !f(zHalf[k], i + 2 * j + 4 * k)) return false;
      }
    }
  }
  return true;
}

constexpr std::int32_t kPollEvery = 1024;  // pieces between two break tests

// What a run writes: the 2 x 2 x 2 blocks the surface crosses and the side
// values beyond them, the voxels within about this many voxel units of it.
constexpr double kWrittenRadius = 1.5;
// A block of the octree, and the cells above it: a third as many over a
// surface, as many along a line; taken halfway.
constexpr double kOctreeBytesPerBlock = double(sizeof(ClipVoxelizer::Leaf)) + 0.5 * sizeof(ClipVoxelizer::Node);
// A surface crosses about 16 blocks of each leaf of the tree it reaches, and
// tiny triangles share their blocks: no more are counted.
constexpr double kBlocksPerLeaf = 16.0;
// The peak against the tree's leaves and nodes and the octree's blocks:
// measured 0.95 to 1.0 times as many (1.1 for the ids of a sphere's 327,680
// triangles); with a margin.
constexpr double kClipMargin = 1.15;
// Voxel indices the root cell may reach: the int32 range less one top-level
// node of the tree, whose bounds the tree computes past its origin.
constexpr std::int64_t kReach = (std::int64_t(1) << 31) - 4096;

}  // namespace

void AddPieceContributions(float* coef, const ClipPolygon& piece, int q) {
  const int qx = q & 1, qy = (q >> 1) & 1, qz = (q >> 2) & 1;
  const float* a = piece.v[0];
  for (std::int32_t k = 1; k + 1 < piece.count; ++k) {
    const float* b = piece.v[k];
    const float* c = piece.v[k + 1];
    const float e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const float e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    const float s[3] = {a[0] + b[0] + c[0], a[1] + b[1] + c[1], a[2] + b[2] + c[2]};
    coef[0] += OneAxis(qx, s[0]) * n[0];              // x
    coef[1] += OneAxis(qy, s[1]) * n[1];              // y
    coef[2] += OneSign(qy + 2 * qx, s[0]) * n[0];     // xy
    coef[3] += OneAxis(qz, s[2]) * n[2];              // z
    coef[4] += OneSign(qz + 2 * qx, s[0]) * n[0];     // xz
    coef[5] += OneSign(qz + 2 * qy, s[1]) * n[1];     // yz
    coef[6] += TwoSigns(q, s[0]) * n[0];              // xyz
  }
}

ClipVoxelizer* ClipVoxelizer::Create(BaseThreadInterrupter* interrupter) {
  void* block = HostAlloc(sizeof(ClipVoxelizer));
  if (!block) return nullptr;
  ClipVoxelizer* record = new (block) ClipVoxelizer(interrupter);
  if (!record->nodes_.Init() || !record->leaves_.Init()) {
    Destroy(record);
    return nullptr;
  }
  return record;
}

void ClipVoxelizer::Destroy(ClipVoxelizer* record) {
  if (!record) return;
  record->~ClipVoxelizer();
  HostFree(record);
}

bool ClipVoxelizer::Tick() {
  if (++work_ % kPollEvery == 0 && interrupter_ && interrupter_->wasInterrupted()) stopped_ = true;
  return !stopped_ && !failed_;
}

bool ClipVoxelizer::OutOfMemory() {
  if (!failed_) HostPrint(HostStringFromCString("Clip voxelizer: out of memory for the octree; nothing voxelized"));
  failed_ = true;
  return false;
}

std::uint32_t ClipVoxelizer::ChildNode(std::uint32_t node, int q) {
  std::uint32_t& child = nodes_[node].child[q];
  if (child == 0 && (child = nodes_.HandOut()) == 0) OutOfMemory();
  return child;
}

std::uint32_t ClipVoxelizer::ChildLeaf(std::uint32_t node, int q) {
  std::uint32_t& child = nodes_[node].child[q];
  if (child == 0 && (child = leaves_.HandOut()) == 0) OutOfMemory();
  return child;
}

bool ClipVoxelizer::Build(const HostArray<MeshPoint>& points, const HostArray<MeshPolygon>& polygons) {
  root_ = 0;
  volume_ = 0.0f;
  const std::int64_t pointCount = points.Count();
  if (pointCount == 0 || polygons.Empty()) return true;

  float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
  for (const MeshPoint& p : points) {
    const float c[3] = {p.x, p.y, p.z};
    if (!std::isfinite(c[0]) || !std::isfinite(c[1]) || !std::isfinite(c[2])) continue;
    for (int axis = 0; axis < 3; ++axis) {
      lo[axis] = std::fmin(lo[axis], c[axis]);
      hi[axis] = std::fmax(hi[axis], c[axis]);
    }
  }
  const float extent = std::fmax(hi[0] - lo[0], std::fmax(hi[1] - lo[1], hi[2] - lo[2]));
  // No point finite: nothing to place.
  if (!(extent >= 0.0f)) return true;

  const float centre[3] = {(hi[0] + lo[0]) * 0.5f, (hi[1] + lo[1]) * 0.5f, (hi[2] + lo[2]) * 0.5f};
  const float spanned = extent + 2.0f;
  bool reachable = spanned < float(kReach);
  std::int64_t size = 4;
  while (reachable && size < std::int64_t(spanned)) size <<= 1;
  std::int64_t origin[3] = {0, 0, 0};
  for (int axis = 0; reachable && axis < 3; ++axis) {
    reachable = std::fabs(centre[axis]) < float(kReach);
    if (!reachable) break;
    origin[axis] = std::int64_t(centre[axis]) - size / 2;
    reachable = origin[axis] >= -kReach && origin[axis] + size <= kReach;
  }
  if (!reachable) {
    const double from[3] = {lo[0], lo[1], lo[2]}, to[3] = {hi[0], hi[1], hi[2]};
    PrintBeyondReach("Clip voxelizer", from, to);
    return false;
  }
  // All points in one place: no cell to scale into.
  if (!(extent > 0.0f)) return true;
  const std::int32_t t = std::int32_t(spanned);
  const float scale = (float(t) / float(size)) / extent;
  // An extent too small for a finite scale is one place, as above.
  if (!std::isfinite(scale)) return true;

  size_ = std::int32_t(size);
  levels_ = -1;
  for (std::int64_t s = size; s > 1; s >>= 1) ++levels_;
  for (int axis = 0; axis < 3; ++axis) origin_[axis] = std::int32_t(origin[axis]);

  root_ = nodes_.HandOut();
  if (!root_) {
    HostPrint(HostStringFromCString("!init "));
    return false;
  }

  auto corner = [&](std::uint32_t index, float* out) {
    if (index >= std::uint64_t(pointCount)) return false;
    const MeshPoint& p = points[index];
    const float c[3] = {p.x, p.y, p.z};
    for (int axis = 0; axis < 3; ++axis) {
      if (!std::isfinite(c[axis])) return false;
      out[axis] = (c[axis] - centre[axis]) * scale + 0.5f;
    }
    return true;
  };
  double volumeSum = 0.0;
  auto addTriangle = [&](const float* a, const float* b, const float* c) {
    volumeSum += double(a[0]) * (double(b[1]) * c[2] - double(b[2]) * c[1]) +
                 double(a[1]) * (double(b[2]) * c[0] - double(b[0]) * c[2]) +
                 double(a[2]) * (double(b[0]) * c[1] - double(b[1]) * c[0]);
    ClipPolygon triangle;
    triangle.count = 3;
    for (int axis = 0; axis < 3; ++axis) {
      triangle.v[0][axis] = a[axis];
      triangle.v[1][axis] = b[axis];
      triangle.v[2][axis] = c[axis];
    }
    return AddTriangle(root_, triangle, 0);
  };

  std::int64_t skipped = 0;
  for (const MeshPolygon& polygon : polygons) {
    if (polygon.b == INVALID_IDX) continue;
    const bool segment = polygon.c == INVALID_IDX;
    const bool quad = !segment && polygon.d != INVALID_IDX;
    float a[3], b[3], c[3], d[3] = {0.0f, 0.0f, 0.0f};
    if (!corner(polygon.a, a) || !corner(polygon.b, b) || !corner(segment ? polygon.b : polygon.c, c) ||
        (quad && !corner(polygon.d, d))) {
      ++skipped;
      continue;
    }
    if (!addTriangle(a, b, c) || (quad && !addTriangle(c, d, a))) return false;
  }
  volume_ = float(volumeSum / 6.0);
  if (skipped > 0)
    HostPrintF("Clip voxelizer: skipped %lld polygons with a corner index out of range or a corner that is not finite",
               static_cast<long long>(skipped));
  return true;
}

bool ClipVoxelizer::AddTriangle(std::uint32_t node, const ClipPolygon& triangle, std::int32_t level) {
  ClipPolygon piece = triangle;
  for (std::int32_t a = level;; ++a) {
    if (!Tick()) return false;
    const int q = CommonOctant(piece);
    if (q < 0) return SplitPolygon(node, piece, a);
    ToChild(piece, q);
    AddPieceContributions(nodes_[node].coef, piece, q);
    if (a >= levels_ - 1) {
      const std::uint32_t leaf = ChildLeaf(node, q);
      if (!leaf) return false;
      SplitLeafPolygon(leaf, piece);
      return true;
    }
    node = ChildNode(node, q);
    if (!node) return false;
  }
}

bool ClipVoxelizer::SplitPolygon(std::uint32_t node, ClipPolygon polygon, std::int32_t level) {
  return ForEachOctantPiece(polygon, [&](const ClipPolygon& piece, int q) {
    if (!Tick()) return false;
    AddPieceContributions(nodes_[node].coef, piece, q);
    if (level < levels_ - 1) {
      const std::uint32_t child = ChildNode(node, q);
      return child != 0 && AddTriangle(child, piece, level + 1);
    }
    const std::uint32_t leaf = ChildLeaf(node, q);
    if (!leaf) return false;
    SplitLeafPolygon(leaf, piece);
    return true;
  });
}

void ClipVoxelizer::SplitLeafPolygon(std::uint32_t leaf, ClipPolygon polygon) {
  float* coef = leaves_[leaf].coef;
  const int q = CommonOctant(polygon);
  if (q >= 0) {
    ToChild(polygon, q);
    AddPieceContributions(coef, polygon, q);
    return;
  }
  ForEachOctantPiece(polygon, [coef](const ClipPolygon& piece, int octant) {
    AddPieceContributions(coef, piece, octant);
    return true;
  });
}

bool ClipVoxelizer::FillTree(const DistIdTree::Ptr& tree) {
  if (!root_ || !tree) return true;
  bool filled = false;
  try {
    openvdb::tree::ValueAccessor<DistIdTree> accessor(*tree);
    filled = FillNode(root_, volume_, Origin(), size_, accessor);
  } catch (const std::bad_alloc&) {
    HostPrint(HostStringFromCString("Clip voxelizer: out of memory for the voxels; nothing voxelized"));
  }
  if (!filled) {
    // Half a volume is no volume: drop what was written (freeing only).
    tree->root().clear();
    tree->clearAllAccessors();
  }
  return filled;
}

bool ClipVoxelizer::FillNode(std::uint32_t node, float average, const openvdb::Coord& origin, std::int32_t edge,
                             openvdb::tree::ValueAccessor<DistIdTree>& accessor) {
  // The cells from the root down to this one, where the search for a
  // neighbouring block starts: mostly a near ancestor holds it.
  const int level = levels_ + 1 - __builtin_ctz(unsigned(edge));
  path_[level] = {node, average, origin, edge};
  pathDepth_ = level + 1;
  const Node& cell = nodes_[node];
  const std::int32_t half = edge / 2;
  for (int q = 0; q < 8; ++q) {
    const std::uint32_t child = cell.child[q];
    if (child == 0) continue;
    float childAverage = average;
    for (int e = 1; e < 8; ++e) childAverage += OctantSign(e, q) * cell.coef[e - 1];
    const openvdb::Coord childOrigin = origin.offsetBy((q & 1) * half, ((q >> 1) & 1) * half, (q >> 2) * half);
    if (edge > 4) {
      if (!FillNode(child, childAverage, childOrigin, half, accessor)) return false;
      continue;
    }
    if (!Tick()) return false;
    const Leaf& block = leaves_[child];
    for (int r = 0; r < 8; ++r) {
      float value = childAverage;
      for (int e = 1; e < 8; ++e) value += OctantSign(e, r) * block.coef[e - 1];
      accessor.setValue(childOrigin + openvdb::Coord(r & 1, (r >> 1) & 1, r >> 2), DistIdF(value, INVALID_IDX));
    }
    FillSides(childOrigin, accessor);
  }
  return true;
}

void ClipVoxelizer::FillSides(const openvdb::Coord& block, openvdb::tree::ValueAccessor<DistIdTree>& accessor) {
  for (int axis = 0; axis < 3; ++axis) {
    for (int side = -1; side <= 1; side += 2) {
      openvdb::Coord across = block;
      across[axis] += side * 2;
      float value;
      if (!UnreachedBlockValue(across, &value)) continue;
      // The layer of that block which faces this one; the other two axes run over 0, 1.
      const int u = (axis + 1) % 3, v = (axis + 2) % 3;
      for (int i = 0; i < 4; ++i) {
        openvdb::Coord xyz = across;
        xyz[axis] += side < 0 ? 1 : 0;
        xyz[u] += i & 1;
        xyz[v] += i >> 1;
        accessor.setValueOff(xyz, DistIdF(value, INVALID_IDX));
      }
    }
  }
}

bool ClipVoxelizer::UnreachedBlockValue(const openvdb::Coord& block, float* value) const {
  int level = pathDepth_ - 1;
  auto holds = [&block](const PathStep& step) {
    for (int axis = 0; axis < 3; ++axis) {
      const std::int64_t at = std::int64_t(block[axis]) - step.origin[axis];
      if (at < 0 || at >= step.edge) return false;
    }
    return true;
  };
  while (level >= 0 && !holds(path_[level])) --level;
  if (level < 0) {
    *value = 0.0f;  // beyond the root cell, which holds the whole surface
    return true;
  }
  std::uint32_t node = path_[level].node;
  float average = path_[level].average;
  openvdb::Coord corner = path_[level].origin;
  for (std::int32_t edge = path_[level].edge;; edge /= 2) {
    const std::int32_t half = edge / 2;
    const int q = int(block.x() - corner.x() >= half) | int(block.y() - corner.y() >= half) << 1 |
                  int(block.z() - corner.z() >= half) << 2;
    const Node& cell = nodes_[node];
    for (int e = 1; e < 8; ++e) average += OctantSign(e, q) * cell.coef[e - 1];
    if (cell.child[q] == 0) {
      // Wholly on one side of every closed surface: a whole winding count,
      // which the sums only blur.
      *value = std::nearbyint(average);
      return true;
    }
    if (edge == 4) return false;  // a leaf block: reached, its voxels written
    node = cell.child[q];
    corner = corner.offsetBy((q & 1) * half, ((q >> 1) & 1) * half, (q >> 2) * half);
  }
}

namespace {
struct RecordHolder {
  ClipVoxelizer* record;
  ~RecordHolder() { ClipVoxelizer::Destroy(record); }
};
}  // namespace

namespace {

double L1(const openvdb::Vec3d& v) { return std::fabs(v.x()) + std::fabs(v.y()) + std::fabs(v.z()); }

// The octree's blocks of 2 x 2 x 2 voxels that a triangle crosses: by its
// area where it is wide (a block for every 4 voxel units squared of its
// shadows on the axis planes), by its length where it is thin (one for
// every 2 voxel units of its longest side's run along the axes). Triangles
// of a mesh share blocks only along their common sides, so these are added.
double CrossedBlocks(const openvdb::Vec3d& a, const openvdb::Vec3d& b, const openvdb::Vec3d& c) {
  const double shadows = 0.5 * L1((b - a).cross(c - a));
  const double run = std::max({L1(b - a), L1(c - b), L1(a - c)});
  return std::max(shadows / 4.0, run / 2.0) + 1.0;
}

}  // namespace

bool ClipBandEstimate::Bytes(double scale, double enough, double* bytes) const {
  using openvdb::Vec3d;
  BandCells cells(BandCells::kLeafEdge, kWrittenRadius, scale, TreeNodeBytes<DistIdTree>::kWeights,
                  enough / kClipMargin, interrupter_);
  double blocks = 0.0;
  RecordCorners record;
  for (const MeshPolygon& polygon : polygons_) {
    if (!ReadRecordCorners(points_.Data(), points_.Count(), polygon, &record)) continue;
    AddRecord(cells, record, false);
    if (cells.Stopped()) return false;
    const Vec3d* c = record.corner;
    const double k = 1.0 / scale;
    switch (record.kind) {
      case RecordKind::Segment:
        blocks += CrossedBlocks(c[0] * k, c[1] * k, c[1] * k);
        break;
      case RecordKind::Quad:
        blocks += CrossedBlocks(c[0] * k, c[3] * k, c[2] * k);
        [[fallthrough]];
      case RecordKind::Triangle:
        blocks += CrossedBlocks(c[0] * k, c[1] * k, c[2] * k);
        break;
    }
  }
  // The record with its chunk tables, and a chunk of each pool in use.
  const double fixed = double(sizeof(ClipVoxelizer) + ChunkPool<ClipVoxelizer::Node>::kChunkBytes +
                              ChunkPool<ClipVoxelizer::Leaf>::kChunkBytes);
  blocks = std::min(blocks, kBlocksPerLeaf * cells.Count(0));
  *bytes = kClipMargin * (cells.Bytes() + blocks * kOctreeBytesPerBlock) + fixed;
  return true;
}

bool VoxelizeClip(const HostArray<MeshPoint>& points, const HostArray<MeshPolygon>& polygons,
                  const VoxelizeRequest& request, DistIdTree::Ptr& tree) {
  if (points.Empty()) return false;
  BaseThreadInterrupter* interrupter = request.interrupter;
  if (interrupter && interrupter->wasInterrupted()) return false;
  if (!tree) return true;
  // What the octree and the voxels take is refused beforehand when it cannot
  // fit, rather than found out after minutes of growing.
  const ClipBandEstimate estimate(points, polygons, interrupter);
  if (BandFitsFreeMemory("Clip voxelizer", estimate, request.outputBuildsGeometry) != BandFit::kFits) return false;

  RecordHolder holder{ClipVoxelizer::Create(interrupter)};
  if (!holder.record) {
    HostPrint(HostStringFromCString("!init "));
    return false;
  }
  if (!holder.record->Build(points, polygons)) return false;
  if (interrupter && interrupter->wasInterrupted()) return false;
  const bool filled = holder.record->FillTree(tree);
  holder.record->FreeChunks();
  return filled;
}
