#include "output/RelaxMesh.h"

#include <cmath>

#include "KaLib2007/SIMD/MemorySIMD.h"
#include "output/EdgeTable.h"
#include "output/EditableMesh.h"
#include "output/PointLists.h"

namespace {

constexpr Int64 kMaxEdges = Int64(1) << 31;  // edge << 1 | end fits in 32 bits

// The pulls on each point, keyed edge << 1 | end in table order, as a serial
// pass adds them: an inner point is pulled by its inner edges; a border point
// by its border edges alone (the serial pass discards its inner pulls).
struct Pulls {
  const EdgeTable& table;
  const unsigned char* onBorder;  // per point

  template <typename EmitT>
  void operator()(Int64 e, EmitT&& emit) const {
    const EdgeRecord& edge = table.Edge(Int32(e));
    const bool border = edge.polygon2 < 0;
    if (border || !onBorder[edge.a]) emit(edge.a, UInt32(e) << 1);
    if (border || !onBorder[edge.b]) emit(edge.b, UInt32(e) << 1 | 1);
  }
};

}  // namespace

bool RelaxMesh(BaseObject* object, double strength, double borderFactor, Int32 iterations,
               BaseThreadInterrupter* interrupter) {
  EditableMesh mesh;
  if (!OpenEditableMesh(object, &mesh)) return false;
  SimdArray<SmoothingAccumulator> acc;
  if (!AllocMem(acc, mesh.pointCount)) return false;
  acc.count = mesh.pointCount;
  EdgeTable table;
  if (!table.Build(mesh.pointCount, mesh.points, mesh.polygonCount, mesh.polygons, false, interrupter)) return false;
  if (iterations <= 0) return true;
  const Int32 edgeCount = table.EdgeCount();
  if (Int64(edgeCount) * 2 >= kMaxEdges) {
    HostPrintF("Error: too many edges to relax (%d) !!!", edgeCount);
    return false;
  }

  HostArray<unsigned char> onBorder;
  if (!onBorder.Resize(mesh.pointCount)) return false;
  for (Int32 e = 0; e < edgeCount; ++e) {
    const EdgeRecord& edge = table.Edge(e);
    if (edge.polygon2 < 0) onBorder[edge.a] = onBorder[edge.b] = 1;
  }
  PointLists pulls;
  if (!pulls.Build(mesh.pointCount, edgeCount, Pulls{table, onBorder.Data()}, interrupter)) return false;

  SmoothingAccumulator* sums = acc.Data();
  Vector* points = mesh.points;
  for (Int32 it = 0; it < iterations; ++it) {
    // Every point's sum from the positions before the pass, its terms in table order.
    const bool summed = PointLists::ForRanges(mesh.pointCount, interrupter, [&](Int64 begin, Int64 end) {
      for (Int64 i = begin; i < end; ++i) {
        SmoothingAccumulator sum{0.0, 0.0, 0.0, 0.0};
        for (Int64 j = pulls.Begin(Int32(i)), last = pulls.End(Int32(i)); j < last; ++j) {
          const UInt32 key = pulls.Key(j);
          const EdgeRecord& edge = table.Edge(Int32(key >> 1));
          const Vector d = points[edge.b] - points[edge.a];
          const double l = std::sqrt(Dot(d, d)) * (edge.polygon2 < 0 ? borderFactor : 1.0);
          if (key & 1)
            sum.x -= d.x, sum.y -= d.y, sum.z -= d.z;
          else
            sum.x += d.x, sum.y += d.y, sum.z += d.z;
          sum.weight += l;
        }
        sums[i] = sum;
      }
    });
    if (!summed) return false;
    const bool moved = PointLists::ForRanges(mesh.pointCount, interrupter, [&](Int64 begin, Int64 end) {
      for (Int64 i = begin; i < end; ++i) {
        const double w = sums[i].weight;
        if (!(w > 0.0)) continue;
        Vector& p = points[i];
        p.x += sums[i].x / w * strength;
        p.y += sums[i].y / w * strength;
        p.z += sums[i].z / w * strength;
      }
    });
    if (!moved) return false;
  }
  return true;
}
