// The generator's description: which parameters the user sees for the chosen
// output mode and input kind, and which of them can be edited.
#include "source/RuverIdavid/BuiltModes.h"
#include "source/RuverIdavid/Parameters.h"
#include "source/RuverIdavid/RuverIdavid.h"

namespace {

using namespace built_modes;

constexpr Int32 DESC_HIDE = 15;  // bool in a parameter's description container

// Pairs a parameter with a test of the current output mode and input kind; when the test returns
// true, that parameter is hidden.
struct HidingRule {
  Int32 id;
  bool (*hidden)(Int32 outputMode, Int32 inputKind);
};

// Each test ignores the argument it does not name.
bool NotParticles(Int32 out, Int32) { return out != kOutputParticles; }
// Points per voxel and point spread show only for particle and point output.
bool NotPoints(Int32 out, Int32) { return out != kOutputParticles && out != kOutputPoints; }
bool Surface(Int32 out, Int32) { return out == kOutputRelaxedSurface || out == kOutputSmoothedSurface; }
bool NotSurface(Int32 out, Int32) { return !Surface(out, 0); }
// Flip and the relax settings show only for voxel cubes and the two surface outputs.
bool NotMeshOutput(Int32 out, Int32) { return out != kOutputVoxelCubes && !Surface(out, 0); }
bool NotPerVoxel(Int32 out, Int32) { return out != kOutputCopies && out != kOutputInstances; }
// Kind 3 is the input that ReadBuildSettings maps to the shader voxelizer, so the texture link
// shows only with it.
bool NotShaderInput(Int32, Int32 kind) { return kind != 3; }

// In the order the parameters are hidden.
constexpr HidingRule HIDING_RULES[] = {
    {VOLUMECLONER_TP_MODE, NotParticles},
    {VOLUMECLONER_TP_LIFE, NotParticles},
    {VOLUMECLONER_TP_GROUP, NotParticles},
    {VOLUMECLONER_POINTS_PER_VOXEL, NotPoints},
    {VOLUMECLONER_POINT_SPREAD, NotPoints},
    // A surface has no pieces to scale.
    {VOLUMECLONER_UNIFORM_SCALE, Surface},
    {VOLUMECLONER_CLONE_SCALE, Surface},
    {VOLUMECLONER_ADAPTIVITY, NotSurface},
    {VOLUMECLONER_FLIP, NotMeshOutput},
    {VOLUMECLONER_RELAX_ITERATIONS, NotMeshOutput},
    {VOLUMECLONER_RELAX_STRENGTH, NotMeshOutput},
    {VOLUMECLONER_RELAX_PASSBAND, NotMeshOutput},
    {VOLUMECLONER_RELAX_BORDER, NotMeshOutput},
    {VOLUMECLONER_PER_OBJECT, NotPerVoxel},
    {VOLUMECLONER_DATA_POLYID, NotPerVoxel},
    {VOLUMECLONER_DATA_UVW, NotPerVoxel},
    {VOLUMECLONER_DATA_VOXEL, NotPerVoxel},
    {VOLUMECLONER_MERGE_OBJECTS, NotPerVoxel},
    {VOLUMECLONER_TEXTURE_LINK, NotShaderInput},
};

}  // namespace

// Loads the type's description, then hides parameters by the rule table. Returns false when the
// description is null or fails to load, when the node is in no document, or when it has no
// parameters.
bool BrickleObject::GetDDescription(BaseObject* node, Description* description, Int32& flags) {
  if (!description || !HostLoadTypeDescription(description, HostGetType(node))) return false;
  HostDescriptionAfterLoad(description);

  // Outside a document there is nothing to adapt the description to.
  if (!HostGetDocument(node)) return false;
  const HostContainer parameters = HostGetParameterContainer(node);
  if (!parameters) return false;
  const Int32 inputKind = parameters.GetLong(VOLUMECLONER_INPUT_KIND, 0);
  const Int32 outputMode = parameters.GetLong(VOLUMECLONER_OUTPUT_MODE, 0);

  // Rules are checked one by one, and this loop only sets the hide flag, never clears it. A
  // parameter whose entry the description lacks is skipped.
  for (const HidingRule& rule : HIDING_RULES) {
    if (!rule.hidden(outputMode, inputKind)) continue;
    HostContainer entry(HostDescriptionGetEntry(description, rule.id));
    if (entry) entry.SetBool(DESC_HIDE, true);
  }

  // The loaded flag is set before the base class sees the description.
  flags |= DESCFLAGS_DESC_LOADED;
  return ObjectData::GetDDescription(node, description, flags);
}

bool BrickleObject::GetDEnabling(BaseObject* node, Int32 id, const HostValue* value, Int32 flags,
                                 const BaseContainer* itemDescription) {
  switch (id) {
    case VOLUMECLONER_RELAX_STRENGTH:
    case VOLUMECLONER_RELAX_PASSBAND:
    case VOLUMECLONER_RELAX_BORDER:
      // Strength, passband and border are greyed out while relax iterations is 0 or less, since no
      // relax pass runs then.
      return HostGetParameterContainer(node).GetLong(VOLUMECLONER_RELAX_ITERATIONS, 0) > 0;
    default:
      return ObjectData::GetDEnabling(node, id, value, flags, itemDescription);
  }
}
