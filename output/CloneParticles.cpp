// Mode 4 of the clone collector: one particle of the document's particle
// system per clone, in a group named after the generator unless one is given.
#include <cmath>

#include "output/CloneCollector.h"
#include "output/CloneData.h"

namespace {

constexpr Int32 kParticleInt = 1235;
constexpr Int32 kInsertGroupMode = 2;

// The last of the system's groups that bears name, or null.
BaseList2D* GroupNamed(BaseList2D* system, const String& name) {
  HostArray<BaseList2D*> groups;
  BaseList2D* found = nullptr;
  if (HostTpListGroups(system, &groups))
    for (BaseList2D* group : groups)
      if (HostTpGroupGetName(group) == name) found = group;
  return found;
}

}  // namespace

void CloneCollector::InitParticles(BaseList2D* group) {
  BaseObject* hook = HostFindDocumentHook(doc, ID_PARTICLE_SYSTEM);
  if (!hook || HostGetType(hook) != ID_PARTICLE_SYSTEM) {
    error = kNoParticleSystem;
    return;
  }
  if (!HostFindLibrary(ID_PARTICLE_SYSTEM, 8)) {
    error = kNoParticleLibrary;
    return;
  }
  particleSystem = HostAsElement(hook);
  if (group && HostIsOfType(reinterpret_cast<BaseObject*>(group), Otpgroup)) {
    particleGroup = group;
    return;
  }
  particleGroup = GroupNamed(particleSystem, name);
  if (particleGroup) return;
  particleGroup = HostTpAllocGroup(particleSystem);
  HostTpGroupSetName(particleGroup, name);
  HostTpInsertGroup(particleSystem, particleGroup, nullptr, kInsertGroupMode);
}

bool CloneCollector::EmitParticle(const Matrix& m, AttributePack* pack) {
  // Without a particle system (or its library) no particle is asked for.
  if (!particleSystem) return true;
  if (tpMode == 0) {
    // Particle mode 0 emits at its start frame only.
    const BaseTime now = HostGetDocumentTime(doc);
    const double denominator = std::floor(now.denominator);
    const double frame = denominator != 0.0 ? std::floor(fps * now.numerator) / denominator : 0.0;
    if (!(std::trunc(frame) == startFrame)) return true;
  }
  const Int32 p = HostTpAllocParticle(particleSystem);
  if (p == -1) return false;
  HostTpSetParticleInt(particleSystem, p, kParticleInt);
  HostTpSetParticleGroup(particleSystem, p, particleGroup);
  HostTpSetParticleAxis(particleSystem, p, m.v2);
  HostTpSetParticlePosition(particleSystem, p, m.off);
  HostTpSetParticleRealA(particleSystem, p, 1.0);
  const BaseTime life = tpMode == 2 ? HostBaseTimeFromFraction(1, fps) : HostBaseTimeFromSeconds(tpLife);
  HostTpSetParticleLife(particleSystem, p, life);
  HostTpSetParticleAge(particleSystem, p, HostBaseTimeFromSeconds(0));
  HostTpSetParticleRealB(particleSystem, p, 1.0);
  ++count;
  ApplyCloneData(pack, particleSystem, p);
  return true;
}
