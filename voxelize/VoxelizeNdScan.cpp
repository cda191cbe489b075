#include "voxelize/VoxelizeNdScan.h"

#include "voxelize/SkippedInput.h"

#include <tbb/parallel_reduce.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "source/common/TreeRelease.h"
#include "voxelize/BandMemory.h"
#include "voxelize/CloserWinsJoin.h"
#include "voxelize/NdScanLeafSearch.h"
#include "voxelize/ObjectWalk.h"
#include "voxelize/TriangleBand.h"
#include "voxelize/TriangleDistance.h"

namespace {

// Larger bands (in voxel units) would ask for gigabytes around every triangle.
constexpr double kMaxBand = 256.0;
// Either scan's peak against the leaves and nodes of its band's tree:
// measured 0.94 to 1.02 times as many on one thread, on spheres, tori, planes
// and slivers; with a margin.
constexpr double kScanTrees = 1.15;

using Vec = TriangleDistRecord::Vec;
using triangle_distance::Dot;
using triangle_distance::Sub;

bool UsableCorner(const Vector& q) {
  return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::fabs(q.x) <= kMaxVoxelCoord &&
         std::fabs(q.y) <= kMaxVoxelCoord && std::fabs(q.z) <= kMaxVoxelCoord;
}

// Whole voxels at or above / at or below x, for the slab's mid range.
int CeilInt(double x) { return int(std::ceil(x - 1e-9)); }
int FloorInt(double x) { return int(std::floor(x + 1e-9)); }

}  // namespace

void NdScanVoxelizer::operator()(const tbb::blocked_range<std::int32_t>& range) {
  if (!input_ || Stop()) return;
  ScanObject(current_, range);
}

void NdScanVoxelizer::operator()(const tbb::blocked_range<std::size_t>& range) {
  if (!input_ || !objects_ || Stop()) return;
  for (std::size_t i = range.begin(); i != range.end(); ++i) {
    const NdScanObject& entry = objects_[i];
    SetCurrentObject(entry.object, entry.firstId);
    if (entry.dense) {
      ScanObjectByLeaves(entry.object, entry.polygonCount, false);
    } else {
      ScanObject(entry.object, tbb::blocked_range<std::int32_t>(0, entry.polygonCount));
    }
    if (Stop()) return;
  }
}

void NdScanVoxelizer::join(NdScanVoxelizer& other) {
  JoinTrees(other);
  JoinSkipped(other);
}

namespace {

// Calls visit(id, A, B, C) for every triangle of polygons [range) of object,
// corners in voxel units; counts the polygons skipped for bad corners, and
// boxes in *reach (when given) those with a corner beyond the grid's reach.
template <typename Visit>
void ForEachTriangle(BaseObject* object, const tbb::blocked_range<std::int32_t>& range, const Vector& offset,
                     const Vector& invVoxelSize, std::uint32_t firstId, std::int64_t* skipped, SkippedReach* reach,
                     const Visit& visit, const BaseThreadInterrupter* interrupter) {
  const std::int32_t polygonCount = HostTagElementCount(object, Tpolygon);
  const std::int32_t pointCount = HostTagElementCount(object, Tpoint);
  const auto* polygons = static_cast<const CPolygon*>(HostTagDataRead(object, Tpolygon));
  const auto* points = static_cast<const Vector*>(HostTagDataRead(object, Tpoint));
  const std::int32_t end = std::min(range.end(), polygonCount);
  if (!polygons) {
    *skipped += std::max(0, end - range.begin());
    return;
  }
  const Matrix M = HostGetGlobalMatrix(object);
  auto inRange = [&](std::int32_t index) { return points && index >= 0 && index < pointCount; };
  // World units to voxel units.
  auto toVoxels = [&](std::int32_t index) { return Mul(M * points[index] - offset, invVoxelSize); };

  for (std::int32_t i = range.begin(); i < end; ++i) {
    if (interrupter && const_cast<BaseThreadInterrupter*>(interrupter)->wasInterrupted()) return;
    const std::uint32_t id = std::uint32_t(i) + firstId;
    const CPolygon& polygon = polygons[i];
    const bool isTriangle = polygon.c == polygon.d;
    if (!inRange(polygon.a) || !inRange(polygon.b) || !inRange(polygon.c) || (!isTriangle && !inRange(polygon.d))) {
      ++*skipped;
      continue;
    }
    const Vector a = toVoxels(polygon.a), b = toVoxels(polygon.b), c = toVoxels(polygon.c);
    const Vector d = isTriangle ? c : toVoxels(polygon.d);
    if (!UsableCorner(a) || !UsableCorner(b) || !UsableCorner(c) || !UsableCorner(d)) {
      ++*skipped;
      for (const Vector* q : {&a, &b, &c, &d})
        if (reach) reach->Add(q->x, q->y, q->z);
      continue;
    }
    visit(id, a, b, c);
    if (!isTriangle) visit(id, c, d, a);
  }
}

}  // namespace

void NdScanVoxelizer::ScanObject(BaseObject* object, const tbb::blocked_range<std::int32_t>& range) {
  ForEachTriangle(
      object, range, offset_, invVoxelSize_, polygonOffset_, &skipped_, &reach_,
      [this](std::uint32_t id, const Vector& a, const Vector& b, const Vector& c) { ScanTriangle(a, b, c, id); },
      interrupter_);
}

void NdScanVoxelizer::ScanObjectByLeaves(BaseObject* object, std::int32_t polygonCount, bool threaded) {
  NdScanLeafSearch search(band_);
  ForEachTriangle(
      object, tbb::blocked_range<std::int32_t>(0, polygonCount), offset_, invVoxelSize_, polygonOffset_, &skipped_,
      &reach_, [&](std::uint32_t id, const Vector& a, const Vector& b, const Vector& c) {
        search.Add(a, b, c, id);
        if (search.Full()) search.Apply(*tree_, *accessor_, interrupter_, threaded);
      },
      interrupter_);
  if (!Stop()) search.Apply(*tree_, *accessor_, interrupter_, threaded);
}

// Walks the band of the triangle slice by slice and row by row, each row cut
// to the run inside the band's bounds, and evaluates each voxel of the runs
// once: the work follows the voxels near the triangle, whatever its shape.
void NdScanVoxelizer::ScanTriangle(const Vector& A, const Vector& B, const Vector& C, std::uint32_t id) {
  using LeafT = DistIdTree::LeafNodeType;
  // Relative to a whole voxel near the triangle, so that the bounds keep
  // their precision far from the grid's origin.
  const openvdb::Coord origin(std::int32_t(std::lround(A.x)), std::int32_t(std::lround(A.y)),
                              std::int32_t(std::lround(A.z)));
  const Vector o(origin.x(), origin.y(), origin.z());
  const Vector a0 = A - o, b0 = B - o, c0 = C - o;
  const double fa[3] = {a0.x, a0.y, a0.z}, fb[3] = {b0.x, b0.y, b0.z}, fc[3] = {c0.x, c0.y, c0.z};
  const TriangleDistRecord record = MakeTriangleDistRecord(fa, fb, fc);
  TriangleBand band;
  if (!MakeTriangleBand(record, band_, band)) return;

  const double bandSq = band_ * band_;
  // A lower bound of the squared distance that costs a few additions per
  // voxel along a row: the plane's distance squared plus, beside the
  // triangle, the square of the distance to the farthest edge line it lies
  // beyond. Voxels that it puts beyond the band, or no closer than the value
  // they already hold, need no exact distance; a wide band around a fan of
  // thin triangles is mostly such voxels. The margin covers its rounding.
  const bool bounded = !record.flat;
  const double stepH = Component(record.normal, band.row);
  const double stepE[3] = {Component(record.outward[0], band.row), Component(record.outward[1], band.row),
                           Component(record.outward[2], band.row)};
  auto margin = [](double lowerBound) { return lowerBound - 1e-9 * (1.0 + lowerBound); };

  LeafT* leaf = nullptr;  // the leaf of leafOrigin, null while the tree has none there
  openvdb::Coord leafOrigin(std::numeric_limits<openvdb::Int32>::max());
  int at[3];
  for (int s = band.lo[band.slice]; s <= band.hi[band.slice]; ++s) {
    double midFrom, midTo;
    if (!MidExtent(band, s, &midFrom, &midTo)) continue;
    at[band.slice] = s;
    const int m0 = std::max(band.lo[band.mid], CeilInt(midFrom)), m1 = std::min(band.hi[band.mid], FloorInt(midTo));
    for (int m = m0; m <= m1; ++m) {
      int from, to;
      if (!RowRun(band, s, m, &from, &to)) continue;
      at[band.mid] = m;
      at[band.row] = from;
      const Vec first{double(at[0]), double(at[1]), double(at[2])};
      double h0 = 0.0, e0[3] = {0.0, 0.0, 0.0};
      if (bounded) {
        h0 = Dot(record.normal, Sub(first, record.corner[0]));
        for (int i = 0; i < 3; ++i) e0[i] = Dot(record.outward[i], first) - record.outwardAt[i];
      }
      for (int r = from; r <= to; ++r) {
        at[band.row] = r;
        double lowerBound = 0.0, h = 0.0, e[3] = {0.0, 0.0, 0.0};
        if (bounded) {
          const double k = double(r - from);
          h = h0 + k * stepH;
          for (int i = 0; i < 3; ++i) e[i] = e0[i] + k * stepE[i];
          const double beside = std::max({0.0, e[0], e[1], e[2]});
          lowerBound = margin(h * h + beside * beside);
          if (lowerBound > bandSq) continue;
        }
        const openvdb::Coord xyz = origin + openvdb::Coord(at[0], at[1], at[2]);
        // Neighbours of a row share a leaf: keep it rather than descend again.
        const openvdb::Coord inLeaf = xyz & ~openvdb::Int32(LeafT::DIM - 1);
        if (inLeaf != leafOrigin) {
          leaf = accessor_->probeLeaf(xyz);
          leafOrigin = inLeaf;
        }
        const openvdb::Index offset = LeafT::coordToOffset(xyz);
        const float held = leaf ? std::fabs(leaf->buffer().data()[offset].distance) : std::numeric_limits<float>::max();
        if (double(held) <= lowerBound) continue;
        const Vec p{double(at[0]), double(at[1]), double(at[2])};
        const double distSq = bounded ? DistSqFromSides(record, p, h, e) : PointTriangleDistSq(record, p);
        if (distSq > bandSq) continue;
        // Compared as stored (float), so that the order of the scan and of
        // the joins decides ties alike: the earlier polygon keeps the voxel.
        const float value = float(distSq);
        if (held > value) {
          if (!leaf) leaf = accessor_->touchLeaf(xyz);
          leaf->buffer().data()[offset] = DistIdF(-value, id);
          leaf->setActiveState(offset, true);
        }
      }
    }
  }
}

namespace {

// What the scan of polygons [0, count) of object costs, about: the voxels it
// evaluates (the slab of thickness 2 band over each triangle widened by the
// band), and the voxels of the box they lie in.
struct ObjectWork {
  double voxels = 0.0;
  double boxVoxels = 0.0;
};

ObjectWork MeasureObjectWork(BaseObject* object, std::int32_t count, const Vector& offset,
                             const Vector& invVoxelSize, double band) {
  ObjectWork work;
  double lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  std::int64_t skipped = 0;
  ForEachTriangle(object, tbb::blocked_range<std::int32_t>(0, count), offset, invVoxelSize, 0, &skipped, nullptr,
                  [&](std::uint32_t, const Vector& a, const Vector& b, const Vector& c) {
                    const Vector u = b - a, v = c - a;
                    const Vector n(u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x);
                    const double edges = std::sqrt(Dot(u, u)) + std::sqrt(Dot(c - b, c - b)) + std::sqrt(Dot(v, v));
                    work.voxels += (0.5 * std::sqrt(Dot(n, n)) + edges * band + 3.2 * band * band) * (2.0 * band + 1.0);
                    for (const Vector& q : {a, b, c}) {
                      lo[0] = std::min(lo[0], q.x), lo[1] = std::min(lo[1], q.y), lo[2] = std::min(lo[2], q.z);
                      hi[0] = std::max(hi[0], q.x), hi[1] = std::max(hi[1], q.y), hi[2] = std::max(hi[2], q.z);
                    }
                  },
                  nullptr);
  if (lo[0] <= hi[0])
    work.boxVoxels = (hi[0] - lo[0] + 2.0 * band + 1.0) * (hi[1] - lo[1] + 2.0 * band + 1.0) *
                     (hi[2] - lo[2] + 2.0 * band + 1.0);
  return work;
}

// Bands this wide (voxel units) or wider, around triangles whose scan would
// evaluate each voxel of their box this many times or more, are searched leaf
// by leaf: a leaf then mostly lies within the band, and most triangles near
// it fall to their bound over it.
constexpr double kDenseBand = 4.0;
constexpr double kDenseOverlap = 4.0;

// An object whose scan evaluates more voxels than this is shared out over
// worker threads polygon by polygon, however few polygons it has: a fanned
// n-gon under a wide band is a few hundred triangles and seconds of work.
constexpr double kWorkToSplit = 4e6;

}  // namespace

bool ScanBandEstimate::Bytes(double scale, double enough, double* bytes) const {
  const int threads = request_.threaded ? tbb::this_task_arena::max_concurrency() : 1;
  BandCells cells(BandCells::kLeafEdge, std::fabs(request_.band), scale, TreeNodeBytes<DistIdTree>::kWeights,
                  enough / kScanTrees, request_.interrupter);
  // The threads' shares, as even runs of polygons in walk order.
  std::int64_t polygons = 0, walked = 0, share = 1;
  bool visited = false;
  auto eachObject = [&](auto&& visit) {
    visited = false;
    const bool whole = WalkObjectHierarchy(input_, [&](BaseObject* object) {
      visited = true;
      const std::int32_t count = HostTagElementCount(object, Tpolygon);
      return count <= 0 || visit(object, count);
    }, true);
    // The walk keeps its callback in host memory; without it nothing is
    // visited. (A break ends the walk as well.)
    if (input_ && (!whole || !visited) && !cells.Stopped()) throw std::bad_alloc();
  };
  if (threads > 1) {
    eachObject([&](BaseObject*, std::int32_t count) {
      polygons += count;
      return true;
    });
    share = std::max<std::int64_t>(1, (polygons + threads - 1) / threads);
  }
  std::int64_t skipped = 0;
  auto vec = [](const Vector& v) { return openvdb::Vec3d(v.x, v.y, v.z); };
  eachObject([&](BaseObject* object, std::int32_t count) {
    for (std::int32_t from = 0; from < count && !cells.Stopped();) {
      // Up to the next share's first polygon.
      const std::int32_t to = std::int32_t(std::min<std::int64_t>(count, from + share - walked % share));
      if (threads > 1 && walked % share == 0) cells.BeginShare();
      ForEachTriangle(object, tbb::blocked_range<std::int32_t>(from, to), request_.offset, request_.invVoxelSize, 0,
                      &skipped, nullptr,
                      [&](std::uint32_t, const Vector& a, const Vector& b, const Vector& c) {
                        cells.AddTriangle(vec(a), vec(b), vec(c));
                      },
                      nullptr);
      walked += to - from;
      from = to;
    }
    return !cells.Stopped();
  });
  if (cells.Stopped()) return false;
  *bytes = kScanTrees * ReductionTreesBytes(cells, threads);
  return true;
}

bool VoxelizeNdScan(BaseObject* input, const VoxelizeRequest& request, DistIdTree::Ptr& tree) {
  if (!tree) return false;
  const double band = request.band;
  const bool threaded = request.threaded;
  if (!std::isfinite(band) || std::fabs(band) > kMaxBand) {
    HostPrintF("Nd-scan voxelizer: a band radius of %g voxels is not usable (finite, at most %g); nothing voxelized",
               band, kMaxBand);
    return true;
  }
  // A break while it is estimated ends the build as any break does.
  const BandFit fit = BandFitsFreeMemory("Nd-scan voxelizer", ScanBandEstimate(input, request),
                                         request.outputBuildsGeometry);
  if (fit != BandFit::kFits) return fit == BandFit::kStopped;

  DistIdTree& output = *tree;
  try {
    // The scratch trees share the output's background, so that their nodes
    // move over without a rewrite of their inactive values.
    NdScanVoxelizer root(input, request, output.background());
    if (input) {
      // The polygon objects in walk order, each with the id of its first polygon.
      HostArray<NdScanObject> objects;
      std::uint32_t polygonOffset = 0;
      bool listed = true, visited = false;
      const bool walked = WalkObjectHierarchy(input, [&](BaseObject* object) {
        visited = true;
        const std::int32_t count = HostTagElementCount(object, Tpolygon);
        if (count <= 0) return true;
        const bool small = threaded && count < NdScanVoxelizer::kGrain, wide = std::fabs(band) >= kDenseBand;
        ObjectWork work;
        if (small || wide)
          work = MeasureObjectWork(object, count, request.offset, request.invVoxelSize, std::fabs(band));
        const bool heavy = small && work.voxels > kWorkToSplit;
        const bool dense = wide && work.voxels > kDenseOverlap * work.boxVoxels;
        listed = listed && objects.Append({object, polygonOffset, count, heavy, dense});
        polygonOffset += std::uint32_t(count);
        return true;
      }, true);
      if (!walked || !visited || !listed) throw std::bad_alloc();

      root.SetObjectList(objects.Data());
      const std::size_t n = std::size_t(objects.Count());
      for (std::size_t i = 0; i < n;) {
        const NdScanObject& entry = objects[i];
        if (entry.dense && (!threaded || entry.polygonCount >= NdScanVoxelizer::kGrain || entry.heavy)) {
          // Shared out over the threads leaf by leaf, when threaded.
          root.SetCurrentObject(entry.object, entry.firstId);
          root.ScanObjectByLeaves(entry.object, entry.polygonCount, threaded);
          ++i;
        } else if (!threaded) {
          root.SetCurrentObject(entry.object, entry.firstId);
          root(tbb::blocked_range<std::int32_t>(0, entry.polygonCount));
          ++i;
        } else if (entry.polygonCount >= NdScanVoxelizer::kGrain || entry.heavy) {
          root.SetCurrentObject(entry.object, entry.firstId);
          tbb::affinity_partitioner partitioner;
          tbb::task_group_context context;
          const std::int32_t grain = entry.heavy ? 1 : NdScanVoxelizer::kGrain;
          tbb::parallel_reduce(tbb::blocked_range<std::int32_t>(0, entry.polygonCount, grain), root, partitioner,
                               context);
          if (root.OutOfMemory()) throw std::bad_alloc();
          ++i;
        } else {
          // A run of small objects, shared out object by object. The root
          // body keeps the first ones and joins the later ones in order,
          // closer wins and the earlier polygon on ties: the serial result.
          std::size_t j = i + 1;
          while (j < n && objects[j].polygonCount < NdScanVoxelizer::kGrain && !objects[j].heavy) ++j;
          tbb::task_group_context context;
          tbb::parallel_reduce(tbb::blocked_range<std::size_t>(i, j, 1), root, tbb::auto_partitioner(), context);
          if (root.OutOfMemory()) throw std::bad_alloc();
          i = j;
        }
      }
    }

    const bool wroteNothing = WroteNothing(root.Tree(), request.interrupter);
    output.clearAllAccessors();
    root.Tree().clearAllAccessors();
    output.merge(root.Tree(), openvdb::MERGE_ACTIVE_STATES);

    return ReportSkippedInput("Nd-scan voxelizer", root.SkippedPolygons(), "polygons", root.Reach(), wroteNothing);
  } catch (const std::bad_alloc&) {
    ReleaseTreeNodes(output);
    throw;
  }
}
