// Meshes and a document for the voxelizer tests.
#pragma once

#include <vector>

#include "source/common/Host.h"
#include "StandinHost.h"

namespace fixture {

// A document with the given objects at its top level; frees them on exit.
struct DocumentScene {
  BaseDocument* document = standin::NewDocument();
  DocumentScene() = default;
  DocumentScene(const DocumentScene&) = delete;
  DocumentScene& operator=(const DocumentScene&) = delete;
  ~DocumentScene() { standin::FreeDocument(document); }
  BaseObject* Add(BaseObject* object, BaseObject* parent = nullptr) {
    standin::InsertObject(document, object, parent);
    return object;
  }
};

// count separate triangles over the points 3i, 3i + 1, 3i + 2.
std::vector<CPolygon> Triangles(int count);

// rows x columns quads (the poles as triangles) of the given radius around
// centre, in the caller's units.
void MakeSphere(int rows, int columns, double radius, const Vector& centre, std::vector<Vector>* points,
                std::vector<CPolygon>* polygons);

}  // namespace fixture
