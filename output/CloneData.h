// Writes the per-clone data of the attribute pack's current record onto a
// clone the collector made.
#pragma once

#include "source/Host.h"

class AttributePack;

enum class CloneKind { Copy, Instance };

// Nothing for a null pack.
inline void ApplyCloneData(const AttributePack* pack, BaseObject* clone, CloneKind kind) {}
