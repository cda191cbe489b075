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

// One pass: every point's pulls summed from the positions `from` held before
// the pass, its terms in table order, and the moved position written to `to`.
template <typename FromT, typename ToT>
bool RelaxPass(const EdgeTable& table, const PointLists& pulls, Int32 pointCount, const FromT* from, ToT* to,
               double strength, double borderFactor, BaseThreadInterrupter* interrupter) {
  return PointLists::ForRanges(pointCount, interrupter, [&](Int64 begin, Int64 end) {
    for (Int64 i = begin; i < end; ++i) {
      double x = 0.0, y = 0.0, z = 0.0, w = 0.0;
      for (Int64 j = pulls.Begin(Int32(i)), last = pulls.End(Int32(i)); j < last; ++j) {
        const UInt32 key = pulls.Key(j);
        const EdgeRecord& edge = table.Edge(Int32(key >> 1));
        const FromT& a = from[edge.a];
        const FromT& b = from[edge.b];
        const Vector d(b.x - a.x, b.y - a.y, b.z - a.z);
        const double l = std::sqrt(Dot(d, d)) * (edge.polygon2 < 0 ? borderFactor : 1.0);
        if (key & 1)
          x -= d.x, y -= d.y, z -= d.z;
        else
          x += d.x, y += d.y, z += d.z;
        w += l;
      }
      double px = from[i].x, py = from[i].y, pz = from[i].z;
      if (w > 0.0) {
        px += x / w * strength;
        py += y / w * strength;
        pz += z / w * strength;
      }
      to[i].x = px, to[i].y = py, to[i].z = pz;
    }
  });
}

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

  // The accumulators hold the positions of every other pass, the object's
  // points the others; an odd count ends with a copy back.
  SmoothingAccumulator* other = acc.Data();
  for (Int32 it = 0; it < iterations; ++it) {
    const bool moved = it % 2 == 0 ? RelaxPass(table, pulls, mesh.pointCount, mesh.points, other, strength,
                                               borderFactor, interrupter)
                                   : RelaxPass(table, pulls, mesh.pointCount, other, mesh.points, strength,
                                               borderFactor, interrupter);
    if (!moved) return false;
  }
  if (iterations % 2 == 0) return true;
  return PointLists::ForRanges(mesh.pointCount, interrupter, [&](Int64 begin, Int64 end) {
    for (Int64 i = begin; i < end; ++i) mesh.points[i] = Vector(other[i].x, other[i].y, other[i].z);
  });
}
