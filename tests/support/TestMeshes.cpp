/*
 * Builds polygon index lists for test meshes: loose triangles, and a UV sphere whose points and
 * polygons are appended to the caller's vectors.
 */
#include "support/TestMeshes.h"

#include <cmath>

namespace fixture {

std::vector<CPolygon> Triangles(int count) {
  std::vector<CPolygon> polygons;
  // A triangle repeats its third index as the fourth, so a count of 2 gives {0,1,2,2} and
  // {3,4,5,5}.
  for (int i = 0; i < count; ++i) polygons.push_back({3 * i, 3 * i + 1, 3 * i + 2, 3 * i + 2});
  return polygons;
}

void MakeSphere(int rows, int columns, double radius, const Vector& centre, std::vector<Vector>* points,
                std::vector<CPolygon>* polygons) {
  const double pi = 3.14159265358979323846;
  points->push_back(centre + Vector(0, -radius, 0));
  for (int r = 1; r < rows; ++r) {
    // Ring r sits at polar angle pi*r/rows from the bottom pole at -y; with rows 4 the rings lie
    // at 45, 90 and 135 degrees, each with columns points.
    const double phi = pi * r / rows;
    for (int c = 0; c < columns; ++c) {
      const double theta = 2.0 * pi * c / columns;
      points->push_back(centre + Vector(radius * std::sin(phi) * std::cos(theta), -radius * std::cos(phi),
                                        radius * std::sin(phi) * std::sin(theta)));
    }
  }
  points->push_back(centre + Vector(0, radius, 0));
  const Int32 top = Int32(points->size()) - 1;
  // Indices count from 0, so they match the points only when points was empty on entry; c %
  // columns wraps the last column back to the first.
  auto ring = [columns](int r, int c) { return 1 + (r - 1) * columns + (c % columns); };
  // Bottom-cap triangles fan from the pole at index 0, each with its third index repeated.
  for (int c = 0; c < columns; ++c) polygons->push_back({0, ring(1, c + 1), ring(1, c), ring(1, c)});
  for (int r = 1; r < rows - 1; ++r)
    for (int c = 0; c < columns; ++c)
      polygons->push_back({ring(r, c), ring(r, c + 1), ring(r + 1, c + 1), ring(r + 1, c)});
  for (int c = 0; c < columns; ++c) polygons->push_back({ring(rows - 1, c), ring(rows - 1, c + 1), top, top});
}

}  // namespace fixture
