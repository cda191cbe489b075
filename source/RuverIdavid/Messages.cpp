// The generator's messages: uniform vectors, its buttons, and the host's query
// for per-clone data.
#include "source/RuverIdavid/Parameters.h"
#include "source/RuverIdavid/RuverIdavid.h"
#include "source/common/Product.h"

namespace {

enum : Int32 {
  MSG_DESCRIPTION_COMMAND = 18,   // a button was pressed; data: DescriptionCommand
  MSG_DESCRIPTION_VALIDATE = 20,  // the user edited the parameters
  MSG_GET_MODATA = 1019522,
};

// Copies x into y and z when the switch is on. Applied on edit only: a
// container loaded non-uniform stays so until the next edit.
void MakeUniform(HostContainer& parameters, Int32 switchId, Int32 vectorId) {
  if (!parameters.GetBool(switchId, false)) return;
  const Vector v = parameters.GetVector(vectorId, Vector());
  parameters.SetVector(vectorId, Vector(v.x));
}

}  // namespace

bool BrickleObject::Message(BaseObject* node, Int32 type, void* data) {
  switch (type) {
    case MSG_DESCRIPTION_VALIDATE: {
      HostContainer parameters = HostGetParameterContainer(node);
      MakeUniform(parameters, VOLUMECLONER_UNIFORM_SIZE, VOLUMECLONER_VOXEL_SIZE);
      MakeUniform(parameters, VOLUMECLONER_UNIFORM_SCALE, VOLUMECLONER_CLONE_SCALE);
      return true;
    }
    case MSG_DESCRIPTION_COMMAND: {
      if (!data) return false;
      const Int32 button = static_cast<const DescriptionCommand*>(data)->id;
      if (button == VOLUMECLONER_HELP_MANUAL) HostOpenUrl(String(BRICKLES_HELP_URL));
      // The next build starts again from a fresh clone of the input.
      if (button == VOLUMECLONER_REBUILD) rebuildRequested = true;
      return true;
    }
    case MSG_GET_MODATA:
      HostPrint(String(" MSG_GET_MODATA "));
      return true;
    default:
      return true;
  }
}
