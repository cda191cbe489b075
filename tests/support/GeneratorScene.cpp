#include "support/GeneratorScene.h"

#include <cmath>

namespace fixture {

BaseObject* NewBox(double h, const std::string& name) {
  std::vector<Vector> points;
  // Bits 0, 1 and 2 of i pick the sign of x, y and z: i = 6 gives (-h, h, h).
  for (int i = 0; i < 8; ++i) points.push_back(Vector(i & 1 ? h : -h, i & 2 ? h : -h, i & 4 ? h : -h));
  const std::vector<CPolygon> quads = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  return standin::NewPolygonObject(points, quads, name);
}

BaseObject* NewTorus(int rings, int segments, double major, double minor, const Vector& centre) {
  constexpr double kPi = 3.14159265358979323846;
  std::vector<Vector> points;
  std::vector<CPolygon> triangles;
  for (int i = 0; i < rings; ++i)
    for (int j = 0; j < segments; ++j) {
      const double u = 2.0 * kPi * i / rings, v = 2.0 * kPi * j / segments;
      const double w = major + minor * std::cos(v);
      points.push_back(centre + Vector(w * std::cos(u), minor * std::sin(v), w * std::sin(u)));
    }
  // The modulo wraps the last ring and segment onto the first, closing the surface.
  auto at = [&](int i, int j) { return Int32((i % rings) * segments + (j % segments)); };
  for (int i = 0; i < rings; ++i)
    for (int j = 0; j < segments; ++j) {
      // Repeating the third index as d marks a triangle, which AppendTriangles reads as one
      // triangle.
      triangles.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i + 1, j + 1)});
      triangles.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1), at(i, j + 1)});
    }
  return standin::NewPolygonObject(points, triangles, "Torus");
}

// Frame and current document are set before the generator is created; a null input leaves the
// generator without a child.
GeneratorScene::GeneratorScene(Int32 frame, BaseObject* inputObject) : doc(standin::NewDocument(30.0)) {
  standin::SetDocumentFrame(doc, frame);
  standin::SetCurrentDocument(doc);
  generator = standin::NewPluginObject(ID_BRICKLES);
  standin::InsertObject(doc, generator);
  input = inputObject;
  if (input) standin::InsertObject(doc, input, generator);
}

GeneratorScene::~GeneratorScene() {
  standin::SetCurrentDocument(nullptr);
  standin::FreeDocument(doc);
}

}  // namespace fixture
