#include "support/GeneratorScene.h"

namespace fixture {

BaseObject* NewBox(double h, const std::string& name) {
  std::vector<Vector> points;
  for (int i = 0; i < 8; ++i) points.push_back(Vector(i & 1 ? h : -h, i & 2 ? h : -h, i & 4 ? h : -h));
  const std::vector<CPolygon> quads = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  return standin::NewPolygonObject(points, quads, name);
}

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
