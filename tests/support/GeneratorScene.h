// A document with one Brickles generator and a mesh under it, for tests of
// the build.
#pragma once

#include "source/RuverIdavid/Parameters.h"
#include "source/RuverIdavid/RuverIdavid.h"
#include "support/PluginFixture.h"

namespace fixture {

// A closed box of 8 points and 6 quads, half-size h, centred at the origin.
BaseObject* NewBox(double h, const std::string& name = "Box");

// A torus of rings x segments quads around the y axis, each quad split into
// two triangles; radii and centre in world units.
BaseObject* NewTorus(int rings, int segments, double major, double minor, const Vector& centre);

struct GeneratorScene {
  StartedPlugin plugin;
  BaseDocument* doc = nullptr;
  BaseObject* generator = nullptr;
  BaseObject* input = nullptr;

  // frame: the document's frame at 30 fps when the generator is made.
  explicit GeneratorScene(Int32 frame = 0, BaseObject* inputObject = NewBox(10.0));
  ~GeneratorScene();

  BrickleObject& Data() const { return *static_cast<BrickleObject*>(standin::PluginData(generator)); }
  HostContainer Params() const { return HostContainer(standin::Parameters(generator)); }
  BaseObject* Evaluate() const { return standin::Evaluate(generator); }
  void SetFrame(Int32 frame) const { standin::SetDocumentFrame(doc, frame); }
};

}  // namespace fixture
