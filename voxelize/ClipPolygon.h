// Polygons in flight in the clip voxelizer, and their split at the middle
// plane of a cell whose coordinates run from 0 to 2 on the split axis.
#pragma once

#include <cstdint>

// A convex polygon piece in a cell's local coordinates.
//
// A triangle clipped to an axis-aligned box keeps at most 9 corners. The clip
// never stores a corner twice in a row (a corner lying exactly on a split plane
// would otherwise come back once as the crossing point and once as itself), and
// the buffer leaves room for the few extra corners that rounding of crossing
// points near a plane can make; corners beyond it are dropped, never written
// past the end.
struct ClipPolygon {
  static constexpr std::int32_t kCapacity = 16;

  std::int32_t count = 0;
  float v[kCapacity][3];

  void Clear() { count = 0; }
  // Appends p unless it repeats the last corner or the buffer is full.
  void Append(const float* p) {
    if (count > 0 && v[count - 1][0] == p[0] && v[count - 1][1] == p[1] && v[count - 1][2] == p[2]) return;
    if (count == kCapacity) return;
    v[count][0] = p[0];
    v[count][1] = p[1];
    v[count][2] = p[2];
    ++count;
  }
  // Drops a last corner equal to the first (the walk closes the ring).
  void CloseRing() {
    while (count > 1 && v[count - 1][0] == v[0][0] && v[count - 1][1] == v[0][1] && v[count - 1][2] == v[0][2])
      --count;
  }
};

// Splits the polygon at coordinate 1 of the axis (0 x, 1 y, 2 z) into the part
// below and the part above, the latter shifted down by 1 on that axis. A corner
// at 1 or above (or NaN) counts as above. An empty polygon gives two empty parts.
void ClipPolygonAxis(const ClipPolygon& polygon, int axis, ClipPolygon* below, ClipPolygon* above);

inline void ClipPolygonX(const ClipPolygon& polygon, ClipPolygon* below, ClipPolygon* above) {
  ClipPolygonAxis(polygon, 0, below, above);
}
inline void ClipPolygonY(const ClipPolygon& polygon, ClipPolygon* below, ClipPolygon* above) {
  ClipPolygonAxis(polygon, 1, below, above);
}
inline void ClipPolygonZ(const ClipPolygon& polygon, ClipPolygon* below, ClipPolygon* above) {
  ClipPolygonAxis(polygon, 2, below, above);
}
