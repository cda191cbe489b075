// Where the particles of the input hierarchy come from: the emitters' chains
// (emitter library) and the groups of the document's particle system
// (particle library). Shared by the input gathering and the particle
// rasterizer, so that both take the same particles.
#pragma once

#include "source/common/Host.h"

// The document's particle system, when the document has one of the right
// type and the particle library is there; else null.
inline BaseObject* DocumentParticleSystem(BaseDocument* document) {
  if (!document || !HostFindLibrary(ID_PARTICLE_SYSTEM, 8)) return nullptr;
  BaseObject* system = HostFindDocumentHook(document, ID_PARTICLE_SYSTEM);
  return system && HostGetType(system) == ID_PARTICLE_SYSTEM ? system : nullptr;
}

// The particle group an object stands for: itself for a group, the group it
// links for a group link (only a link to a group counts); else null.
inline BaseObject* ParticleGroupOf(BaseObject* object, BaseDocument* document) {
  const Int32 type = HostGetType(object);
  if (type == Otpgroup) return object;
  if (type != Otpgrouplink) return nullptr;
  BaseList2D* linked = HostGetParameterContainer(object).GetLinkedElement(TP_GROUP_LINK, document, Otpgroup);
  return reinterpret_cast<BaseObject*>(linked);
}

// Calls visit(particle index) for every alive particle of the group, in group
// order; false as soon as visit answers false.
template <typename Visit>
bool ForEachAliveParticle(const BaseObject* system, const BaseObject* group, Visit&& visit) {
  for (TpGroupMember m = HostTpGroupFirstParticle(group); m; m = HostTpNextParticle(m)) {
    const Int32 index = HostTpParticleIndex(m);
    if (HostTpParticleAlive(system, index) && !visit(index)) return false;
  }
  return true;
}

// Calls visit(handle) for every alive particle of the emitter, in chain
// order; false as soon as visit answers false.
template <typename Visit>
bool ForEachAliveParticle(const BaseObject* emitter, Visit&& visit) {
  for (XpParticle p = HostXpFirstParticle(emitter); p; p = HostXpNextParticle(p))
    if ((HostXpParticleFlags(p) & XP_PARTICLE_ALIVE) && !visit(p)) return false;
  return true;
}
