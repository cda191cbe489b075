// The runner's built-in input, made in code.
#include <cmath>

#include "ObjFiles.h"

namespace standin {

BaseObject* NewDefaultShape() {
  constexpr double kPi = 3.14159265358979323846;
  constexpr Int32 kAround = 64, kTube = 32;      // 2048 quads
  constexpr double kMajor = 100.0, kMinor = 35.0;  // in world units
  std::vector<Vector> points;
  points.reserve(kAround * kTube);
  for (Int32 i = 0; i < kAround; ++i) {
    const double u = 2 * kPi * i / kAround;
    for (Int32 j = 0; j < kTube; ++j) {
      const double v = 2 * kPi * j / kTube;
      const double r = kMajor + kMinor * std::cos(v);
      points.push_back({r * std::cos(u), kMinor * std::sin(v), r * std::sin(u)});
    }
  }
  auto at = [](Int32 i, Int32 j) { return (i % kAround) * kTube + (j % kTube); };
  std::vector<CPolygon> polygons;
  polygons.reserve(kAround * kTube);
  // Wound so that cross(b - a, c - a) points out of the tube.
  for (Int32 i = 0; i < kAround; ++i)
    for (Int32 j = 0; j < kTube; ++j) polygons.push_back({at(i, j), at(i, j + 1), at(i + 1, j + 1), at(i + 1, j)});
  return NewPolygonObject(points, polygons, "Torus");
}

}  // namespace standin
