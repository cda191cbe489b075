#include "voxelize/ClipPolygon.h"

namespace {

// The point on the edge from p to c (corner coordinates a and b on the axis)
// where the axis coordinate is 1. A corner lying on the plane is its own
// crossing point, bit for bit, so that the repeat is recognised and dropped.
void CrossingPoint(const float* p, const float* c, int axis, float* out) {
  const float a = p[axis], b = c[axis];
  if (b == 1.0f) {
    out[0] = c[0], out[1] = c[1], out[2] = c[2];
    return;
  }
  if (a == 1.0f) {
    out[0] = p[0], out[1] = p[1], out[2] = p[2];
    return;
  }
  float r = (1.0f - a) / (b - a);
  if (r < 0.0f || r > 1.0f) r = 0.5f;
  for (int i = 0; i < 3; ++i) out[i] = p[i] + (c[i] - p[i]) * r;
  out[axis] = 1.0f;
}

}  // namespace

void ClipPolygonAxis(const ClipPolygon& polygon, int axis, ClipPolygon* below, ClipPolygon* above) {
  below->Clear();
  above->Clear();
  const std::int32_t n = polygon.count;
  for (std::int32_t i = 0; i < n; ++i) {
    const float* c = polygon.v[i];
    const float* p = polygon.v[i == 0 ? n - 1 : i - 1];
    const bool cBelow = c[axis] < 1.0f;
    const bool pBelow = p[axis] < 1.0f;
    if (pBelow && cBelow) {
      below->Append(c);
    } else if (pBelow) {
      float x[3];
      CrossingPoint(p, c, axis, x);
      below->Append(x);
      above->Append(x);
      above->Append(c);
    } else if (cBelow) {
      float x[3];
      CrossingPoint(p, c, axis, x);
      below->Append(x);
      below->Append(c);
      above->Append(x);
    } else {
      above->Append(c);
    }
  }
  below->CloseRing();
  above->CloseRing();
  for (std::int32_t i = 0; i < above->count; ++i) above->v[i][axis] -= 1.0f;
}
