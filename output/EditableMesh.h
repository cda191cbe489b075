// The points and polygons of a host polygon object, as the smoothings read and
// move them in place.
#pragma once

#include "source/common/Host.h"

struct EditableMesh {
  Vector* points = nullptr;  // in the object's own space
  Int32 pointCount = 0;
  const CPolygon* polygons = nullptr;  // a triangle repeats c as d
  Int32 polygonCount = 0;
};

// False for a null object, no points, no polygons or a missing array.
bool OpenEditableMesh(BaseObject* object, EditableMesh* mesh);

// Whether every corner of the polygon names a point of the mesh.
inline bool CornersInRange(const CPolygon& p, Int32 pointCount) {
  auto in = [pointCount](Int32 i) { return i >= 0 && i < pointCount; };
  return in(p.a) && in(p.b) && in(p.c) && in(p.d);
}

// Per-point sums of the smoothings: a vector and a weight.
struct SmoothingAccumulator {
  double x, y, z, weight;
};
