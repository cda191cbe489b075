// Writes the per-clone data of the attribute pack's current record onto a
// clone the collector made.
#pragma once

#include "OrnLib/AttributePack.h"

enum class CloneKind { Copy, Instance };

// Nothing for a null pack.
inline void ApplyCloneData(AttributePack* pack, BaseObject* clone, CloneKind kind) {
  if (!pack) return;
  if (kind == CloneKind::Copy)
    pack->ApplyToObject(&clone, &clone, &clone, &clone, &clone);
  else
    pack->ApplyToInstance(&clone, &clone, &clone, &clone, &clone);
}

inline void ApplyCloneData(AttributePack* pack, BaseList2D* particleSystem, Int32 particle) {
  if (!pack) return;
  const ParticleTarget target{particleSystem, particle};
  pack->ApplyToParticle(target, target, target, target, target);
}
