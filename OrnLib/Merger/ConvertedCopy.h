// A polygon copy of an object that is not a polygon object (a primitive, a
// generator), made by the host's current-state-to-object command.
#pragma once

#include "source/common/Host.h"

// The first object the command yields for object, or null when the command
// fails or yields nothing. The copy belongs to the caller (free it with
// HostFreeObject). The command runs in the object's own document, or in
// fallbackDocument when the object is in none.
BaseObject* MakeConvertedCopy(BaseObject* object, BaseDocument* fallbackDocument = nullptr);
