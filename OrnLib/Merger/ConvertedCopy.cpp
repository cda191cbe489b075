/*
 * Runs the host's current-state-to-object command on object and hands the caller the first object
 * it yields, freeing the command's result holder.
 */
#include "OrnLib/Merger/ConvertedCopy.h"

BaseObject* MakeConvertedCopy(BaseObject* object, BaseDocument* fallbackDocument) {
  if (!object) return nullptr;
  BaseDocument* document = HostGetDocument(object);
  if (!document) document = fallbackDocument;
  CommandResult* result = HostRunObjectCommand(MCOMMAND_CURRENTSTATETOOBJECT, document, object);
  if (!result) return nullptr;
  BaseObject* copy = HostCommandResultAt(result, 0);
  HostFreeCommandResult(result);
  return copy;
}
