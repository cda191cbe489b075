// The edges of a polygon mesh with the one or two polygons on each, found
// through per-point chains: every edge hangs in the chain of its lower point.
#pragma once

#include "KaLib2007/SIMD/MemorySIMD.h"
#include "source/common/BaseThreadInterrupter.h"
#include "source/common/Host.h"

struct EdgeRecord {
  Int32 a;          // lower point index
  Int32 b;          // higher point index
  Int32 polygon1;   // first polygon on the edge
  Int32 polygon2;   // second polygon; -1 while the edge is a border edge
  Int32 opposite1;  // a further corner of the first polygon
  Int32 opposite2;  // a further corner of the second polygon, or -1
  Int32 next;       // next edge in the chain of point a; negative at the end
};

class EdgeTable {
 public:
  // heads entries: the newest edge whose lower end is the point, or one of these.
  static constexpr Int32 kNoEdge = -1;
  static constexpr Int32 kHigherEndOnly = -2;  // the point's edges all have it as higher end

  // Collects the edges of the polygons (a triangle repeats c as d). Polygons
  // with a corner outside the points are left out. False when there are no
  // points or no polygons, or no memory for the table. No per-point polygon
  // lists are kept, whatever `perPointLists` asks. Also false after a user
  // break, tested on interrupter (when given) every kBreakTestPolygons polygons.
  bool Build(Int32 pointCount, const Vector* points, Int32 polygonCount, const CPolygon* polygons,
             bool perPointLists, BaseThreadInterrupter* interrupter = nullptr);
  static constexpr Int32 kBreakTestPolygons = 65536;
  // Records that `polygon` has the edge (u, v), `further` being another of its corners.
  void AddEdge(Int32 polygon, Int32 u, Int32 v, Int32 further);

  Int32 EdgeCount() const { return edges.count; }
  const EdgeRecord& Edge(Int32 i) const { return edges[i]; }

  Int32 polygonCount = 0;
  const CPolygon* polygons = nullptr;
  Int32 pointCount = 0;
  const Vector* points = nullptr;
  SimdArray<Int32> heads;
  SimdArray<EdgeRecord> edges;
  Int32 invalidEdgeCount = 0;  // edges met by a third polygon
};
