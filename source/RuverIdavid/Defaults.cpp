// The parameter defaults of a new generator, and the frame it starts at.
#include "source/common/DocumentFrame.h"
#include "source/RuverIdavid/Parameters.h"
#include "source/RuverIdavid/RuverIdavid.h"

namespace {

// An empty in/exclude list: the container keeps its own copy.
void SetEmptyInExclude(HostContainer& parameters) {
  CustomData* list = HostAllocCustomData(CUSTOMDATATYPE_INEXCLUDE_LIST);
  if (!list) return;
  parameters.SetCustomData(VOLUMECLONER_INEXCLUDE, CUSTOMDATATYPE_INEXCLUDE_LIST, list);
  HostFreeCustomData(list);
}

}  // namespace

bool BrickleObject::Init(BaseObject* node) {
  rebuildRequested = false;
  ring.cursor = 0;

  HostContainer parameters = HostGetParameterContainer(node);
  parameters.SetVector(VOLUMECLONER_VOXEL_SIZE, Vector(5.0));  // in world units
  parameters.SetVector(VOLUMECLONER_OFFSET, Vector(0.0));      // in world units
  parameters.SetVector(VOLUMECLONER_CLONE_SCALE, Vector(0.9));
  parameters.SetBool(VOLUMECLONER_UNIFORM_SIZE, true);
  parameters.SetBool(VOLUMECLONER_UNIFORM_SCALE, true);
  parameters.SetBool(VOLUMECLONER_EDGES_ONLY, false);
  parameters.SetBool(VOLUMECLONER_FLIP, false);
  parameters.SetReal(VOLUMECLONER_RADIUS, 0.8);  // in voxel units
  parameters.SetReal(VOLUMECLONER_THRESHOLD, 0.8);
  parameters.SetReal(VOLUMECLONER_UPPER, 0.5);
  parameters.SetReal(VOLUMECLONER_LOWER, -0.5);
  parameters.SetLong(VOLUMECLONER_COMBINE_FRAMES, 1);
  parameters.SetLong(VOLUMECLONER_INPUT_KIND, 0);
  parameters.SetLong(VOLUMECLONER_OUTPUT_MODE, 0);
  parameters.SetLong(VOLUMECLONER_THREADS, 0);
  parameters.SetLong(VOLUMECLONER_VOXELIZER, 4);
  parameters.SetLong(VOLUMECLONER_RELAX_ITERATIONS, 0);
  parameters.SetReal(VOLUMECLONER_RELAX_STRENGTH, 0.7);
  parameters.SetReal(VOLUMECLONER_RELAX_PASSBAND, 0.05);
  parameters.SetReal(VOLUMECLONER_RELAX_BORDER, 2.0);
  parameters.SetBool(VOLUMECLONER_SHOW_INFO, false);
  parameters.SetBool(VOLUMECLONER_CONSOLE_LOG, false);
  parameters.SetLong(VOLUMECLONER_TP_MODE, 0);
  parameters.SetReal(VOLUMECLONER_TP_LIFE, 90.0);  // in frames
  SetEmptyInExclude(parameters);
  parameters.SetLong(VOLUMECLONER_POINTS_PER_VOXEL, 1);
  parameters.SetVector(VOLUMECLONER_POINT_SPREAD, Vector(1.0));
  parameters.SetBool(VOLUMECLONER_PER_OBJECT, true);
  parameters.SetBool(VOLUMECLONER_MERGE_OBJECTS, false);
  parameters.SetBool(VOLUMECLONER_DATA_UVW, true);
  parameters.SetBool(VOLUMECLONER_DATA_POLYID, false);
  parameters.SetBool(VOLUMECLONER_DATA_VOXEL, false);

  // A new object counts the frame it was made at as already seen, so that its
  // first build there is not taken for a frame change.
  if (BaseDocument* document = HostGetCurrentDocument()) ring.lastFrame = DocumentFrame(document);
  return true;
}
