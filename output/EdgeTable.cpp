/*
 * Builds the edge table of a polygon mesh. Build resets the per-point chain heads, sizes the edge
 * array, then hands each polygon's sides to AddEdge. AddEdge either gives an existing edge its
 * second polygon or puts a new record at the head of its lower point's chain. The table keeps the
 * caller's point and polygon pointers, so those arrays must outlive it.
 */
#include "output/EdgeTable.h"

#include <algorithm>

#include "output/EditableMesh.h"

bool EdgeTable::Build(Int32 pointCount_, const Vector* points_, Int32 polygonCount_, const CPolygon* polygons_,
                      bool /*perPointLists*/, BaseThreadInterrupter* interrupter) {
  if (pointCount_ <= 0 || polygonCount_ <= 0 || !polygons_) return false;
  pointCount = pointCount_;
  points = points_;
  polygonCount = polygonCount_;
  polygons = polygons_;

  if (!AllocMem(heads, pointCount)) return false;
  heads.count = pointCount;
  std::fill(heads.Data(), heads.Data() + pointCount, kNoEdge);

  // Enough for meshes of usual topology; 4 per polygon is the most there can be.
  const Int64 most = 4 * Int64(polygonCount);
  // First guess, with 1000 points and 2000 polygons: usual = 1000 + 2000 + 1000 + 4 = 4004 against
  // most = 8000, so 4004 records are reserved and AddEdge grows the array to most only if needed.
  const Int64 usual = Int64(pointCount) + polygonCount + std::min<Int64>(pointCount, 1024) + 4;
  if (!AllocMem(edges, std::min(usual, most))) {
    FreeSSE(heads);
    return false;
  }
  edges.count = 0;
  invalidEdgeCount = 0;

  for (Int32 i = 0; i < polygonCount; ++i) {
    if (i % kBreakTestPolygons == 0 && interrupter && interrupter->wasInterrupted()) return false;
    const CPolygon& p = polygons[i];
    if (!CornersInRange(p, pointCount)) continue;
    // A triangle stores c twice, so it gets three sides; each side passes a corner not on it as
    // further.
    if (p.c == p.d) {
      AddEdge(i, p.a, p.b, p.c);
      AddEdge(i, p.b, p.c, p.a);
      AddEdge(i, p.c, p.a, p.b);
    } else {
      AddEdge(i, p.a, p.b, p.c);
      AddEdge(i, p.b, p.c, p.a);
      AddEdge(i, p.c, p.d, p.a);
      AddEdge(i, p.d, p.a, p.c);
    }
  }
  return true;
}

void EdgeTable::AddEdge(Int32 polygon, Int32 u, Int32 v, Int32 further) {
  const Int32 a = std::min(u, v);
  const Int32 b = std::max(u, v);
  if (a < 0 || b >= pointCount) return;
  // A record in the lower end's chain with the same higher end is the shared edge. A third polygon
  // overwrites its second slot and is counted, but only the first 99 are printed.
  for (Int32 e = heads[a]; e >= 0; e = edges[e].next) {
    EdgeRecord& edge = edges[e];
    if (edge.b != b) continue;
    if (edge.polygon2 >= 0) {
      ++invalidEdgeCount;
      if (invalidEdgeCount < 100) HostPrintF("Invalid Edge:  %d %d", a, b);
    }
    edge.polygon2 = polygon;
    edge.opposite2 = further;
    return;
  }

  if (heads[b] == kNoEdge) heads[b] = kHigherEndOnly;
  if (edges.count >= edges.capacity) {
    const Int64 most = 4 * Int64(polygonCount);
    // Past the first guess the array grows once to the hard maximum; when that is reached or
    // cannot be reserved, the edge is not recorded.
    if (most <= edges.capacity) return;
    HostPrintF("## Resize  %d %lld", edges.capacity, static_cast<long long>(most));
    if (!edges.Reserve(most)) return;
  }
  // Each new record links to the former head, so a chain lists edges newest first.
  const Int32 previousHead = heads[a];
  if (!edges.Append(EdgeRecord{a, b, polygon, -1, further, -1, previousHead})) return;
  heads[a] = edges.count - 1;
}
