// The host's particles: emitters with their own particle chains, the
// document's particle system with its groups, the two function libraries that
// read them, and the calls by which tests and the runner make them.
//
// Worker threads read particles through the libraries while nothing changes
// them: every read checks its handle against the registry of live handles
// (which takes no shared lock) and bounds-checks the index, and takes no lock
// of its own.
#include "HostInternal.h"

namespace standin {

using namespace detail;

namespace {

// Resolves a particle handle for every emitter-library reader: the emitter must be a live object
// and the index must fall inside its `emitted` vector, otherwise null. With three particles, index
// 3 or -1 gives null, and the caller then returns its zero default instead of reading outside the
// vector.
const EmitterParticle* EmitterParticleOf(XpParticle particle) {
  const Object* o = AsObject(particle.emitter, "emitter library");
  if (!o || particle.index < 0 || static_cast<std::size_t>(particle.index) >= o->emitted.size()) return nullptr;
  return &o->emitted[static_cast<std::size_t>(particle.index)];
}

// Null both when the handle is not a live object and when the object carries no group record, as
// for emitters and the system hook.
const ParticleGroupRecord* GroupOf(const BaseObject* group) {
  const Object* o = AsObject(group, "particle library");
  return o ? o->particleGroup.get() : nullptr;
}

// Needs an object that owns a particle-system record. An index below zero is rejected before it is
// cast to an unsigned size for the range check.
const SystemParticle* SystemParticleOf(const BaseObject* system, Int32 index) {
  const Object* o = AsObject(system, "particle library");
  if (!o || !o->particleSystem || index < 0) return nullptr;
  const std::vector<SystemParticle>& particles = o->particleSystem->particles;
  return static_cast<std::size_t>(index) < particles.size() ? &particles[static_cast<std::size_t>(index)] : nullptr;
}

namespace xp {

// An emitter that does not resolve counts as empty, so `FirstParticle` then answers the end value.
Int32 ParticleCount(const BaseObject* emitter) noexcept {
  const Object* o = AsObject(emitter, "emitter library");
  return o ? static_cast<Int32>(o->emitted.size()) : 0;
}
// Index 0 when the emitter has at least one particle, else the default `XpParticle`, which ends
// iteration. The const_cast is needed only because `XpParticle` stores a non-const emitter
// pointer.
XpParticle FirstParticle(const BaseObject* emitter) noexcept {
  return ParticleCount(emitter) > 0 ? XpParticle{const_cast<BaseObject*>(emitter), 0} : XpParticle{};
}
// Steps the index by one and checks the new position against the emitter. With three particles,
// index 2 gives index 3, which fails the check and so returns the end value. A negative index
// never advances, so it cannot step onto particle 0.
XpParticle NextParticle(XpParticle particle) noexcept {
  const XpParticle next{particle.emitter, particle.index + 1};
  return particle.index >= 0 && EmitterParticleOf(next) ? next : XpParticle{};
}
// This reader and the ones down to `Id` follow one pattern: a handle that no longer resolves, or
// an index beyond a chain shortened by `SetEmitterParticles`, reads as zero or a default Vector,
// so a stale handle looks like a zeroed particle.
Int32 Flags(XpParticle particle) noexcept {
  const EmitterParticle* p = EmitterParticleOf(particle);
  return p ? p->flags : 0;
}
Vector Position(XpParticle particle) noexcept {
  const EmitterParticle* p = EmitterParticleOf(particle);
  return p ? p->position : Vector();
}
Vector Velocity(XpParticle particle) noexcept {
  const EmitterParticle* p = EmitterParticleOf(particle);
  return p ? p->velocity : Vector();
}
double Radius(XpParticle particle) noexcept {
  const EmitterParticle* p = EmitterParticleOf(particle);
  return p ? p->radius : 0.0;
}
UInt32 Id(XpParticle particle) noexcept {
  const EmitterParticle* p = EmitterParticleOf(particle);
  return p ? p->id : 0;
}

}  // namespace xp

namespace tp {

// Counts slots in the group's member list, not particles in the system; a handle that is not a
// group gives 0.
Int32 GroupParticleCount(const BaseObject* group) noexcept {
  const ParticleGroupRecord* g = GroupOf(group);
  return g ? static_cast<Int32>(g->members.size()) : 0;
}
// Slot 0 when the group has members, else the default `TpGroupMember`, which ends iteration.
TpGroupMember GroupFirstParticle(const BaseObject* group) noexcept {
  return GroupParticleCount(group) > 0 ? TpGroupMember{const_cast<BaseObject*>(group), 0} : TpGroupMember{};
}
// Walks slots of the group's member list. In a three-member group, slot 2 gives slot 3, which is
// past the end, so the end value comes back. A negative slot also ends the walk.
TpGroupMember NextParticle(TpGroupMember member) noexcept {
  const ParticleGroupRecord* g = GroupOf(member.group);
  const Int32 next = member.slot + 1;
  return g && member.slot >= 0 && static_cast<std::size_t>(next) < g->members.size() ? TpGroupMember{member.group, next}
                                                                                    : TpGroupMember{};
}
// Maps a group slot to the particle's index in the system's `particles` vector. Callers then pass
// that index, with the system handle, to `Alive`, `Position` and the other readers. An invalid
// slot gives -1, which those readers reject.
Int32 ParticleIndex(TpGroupMember member) noexcept {
  const ParticleGroupRecord* g = GroupOf(member.group);
  if (!g || member.slot < 0 || static_cast<std::size_t>(member.slot) >= g->members.size()) return -1;
  return g->members[static_cast<std::size_t>(member.slot)];
}
// False for an index that does not resolve as well as for a particle marked dead.
bool Alive(const BaseObject* system, Int32 index) noexcept {
  const SystemParticle* p = SystemParticleOf(system, index);
  return p && p->alive;
}
Vector Position(const BaseObject* system, Int32 index) noexcept {
  const SystemParticle* p = SystemParticleOf(system, index);
  return p ? p->position : Vector();
}
Vector Velocity(const BaseObject* system, Int32 index) noexcept {
  const SystemParticle* p = SystemParticleOf(system, index);
  return p ? p->velocity : Vector();
}
// Zero for an index that does not resolve, the same as a particle whose scale is really zero.
double VelocityScale(const BaseObject* system, Int32 index) noexcept {
  const SystemParticle* p = SystemParticleOf(system, index);
  return p ? p->velocityScale : 0.0;
}
double Size(const BaseObject* system, Int32 index) noexcept {
  const SystemParticle* p = SystemParticleOf(system, index);
  return p ? p->size : 0.0;
}

}  // namespace tp

// The table is built once, on first call, by a function-local static, which C++ initialises
// thread-safely. The same address is returned every time, so the pointer registered by
// `AddBuiltinLibraries` stays valid. Entries not assigned here stay value-initialised by `l{}`.
EmitterLibrary* TheEmitterLibrary() {
  static EmitterLibrary library = [] {
    EmitterLibrary l{};
    l.particleCount = &HostSide<&xp::ParticleCount>::Call;
    l.firstParticle = &HostSide<&xp::FirstParticle>::Call;
    l.nextParticle = &HostSide<&xp::NextParticle>::Call;
    l.flags = &HostSide<&xp::Flags>::Call;
    l.position = &HostSide<&xp::Position>::Call;
    l.velocity = &HostSide<&xp::Velocity>::Call;
    l.radius = &HostSide<&xp::Radius>::Call;
    l.id = &HostSide<&xp::Id>::Call;
    return l;
  }();
  return &library;
}

// Built like the emitter table. `AddParticleOutputEntries` adds its entries to the same table
// before the static is fixed.
ParticleLibrary* TheParticleLibrary() {
  static ParticleLibrary library = [] {
    ParticleLibrary l{};
    l.groupParticleCount = &HostSide<&tp::GroupParticleCount>::Call;
    l.groupFirstParticle = &HostSide<&tp::GroupFirstParticle>::Call;
    l.nextParticle = &HostSide<&tp::NextParticle>::Call;
    l.particleIndex = &HostSide<&tp::ParticleIndex>::Call;
    l.alive = &HostSide<&tp::Alive>::Call;
    l.position = &HostSide<&tp::Position>::Call;
    l.velocity = &HostSide<&tp::Velocity>::Call;
    l.velocityScale = &HostSide<&tp::VelocityScale>::Call;
    l.size = &HostSide<&tp::Size>::Call;
    AddParticleOutputEntries(l);
    return l;
  }();
  return &library;
}

// Goes through `ParticleSystemOf`, which creates the document's particle-system hook on first use.
// A valid document therefore always yields a record here; null comes only from a document or hook
// that does not resolve.
ParticleSystemRecord* SystemRecordOf(BaseDocument* document, const char* who) {
  const BaseObject* hook = ParticleSystemOf(document);
  Object* o = AsObject(hook, who);
  return o ? o->particleSystem.get() : nullptr;
}

}  // namespace

namespace table {

// Answers only the particle-system type, and only once the hook exists; unlike `ParticleSystemOf`,
// it never creates it.
BaseObject* FindDocumentHook(const BaseDocument* document, Int32 type) noexcept {
  const Document* d = AsDocument(document, "findDocumentHook");
  return d && type == ID_PARTICLE_SYSTEM && d->particleSystem ? Handle(d->particleSystem) : nullptr;
}

}  // namespace table

// Each table is registered with its byte size, so `FindLibrary` can refuse a caller that asks for
// a larger table. The particle library uses `ID_PARTICLE_SYSTEM`, the same id as the document
// hook's type.
void Host::AddBuiltinLibraries() {
  AddLibrary(ID_EMITTER_LIBRARY, TheEmitterLibrary(), static_cast<Int32>(sizeof(EmitterLibrary)));
  AddLibrary(ID_PARTICLE_SYSTEM, TheParticleLibrary(), static_cast<Int32>(sizeof(ParticleLibrary)));
}

// The particle chain is copied into the new emitter object.
BaseObject* NewEmitter(const std::vector<EmitterParticle>& particles, const std::string& name) {
  Object* o = MakeObject(Oemitter);
  o->name = name;
  o->emitted = particles;
  return Handle(o);
}

// Replaces the whole chain. Handles whose index lies beyond the new size then read as zero.
void SetEmitterParticles(BaseObject* emitter, const std::vector<EmitterParticle>& particles) {
  if (Object* o = AsObject(emitter, "SetEmitterParticles")) o->emitted = particles;
}

// Returns a copy, so later changes to the emitter do not affect it; a handle that does not resolve
// gives an empty vector.
std::vector<EmitterParticle> EmitterParticlesOf(const BaseObject* emitter) {
  const Object* o = AsObject(emitter, "EmitterParticlesOf");
  return o ? o->emitted : std::vector<EmitterParticle>();
}

// Creates the hook lazily: an object of type `ID_PARTICLE_SYSTEM` that points back to the document
// and owns an empty system record. Later calls return the same hook.
BaseObject* ParticleSystemOf(BaseDocument* document) {
  Document* d = AsDocument(document, "ParticleSystemOf");
  if (!d) return nullptr;
  if (!d->particleSystem) {
    Object* hook = MakeObject(ID_PARTICLE_SYSTEM);
    hook->name = "Particle System";
    hook->document = d;
    hook->particleSystem = std::make_unique<ParticleSystemRecord>();
    d->particleSystem = hook;
  }
  return Handle(d->particleSystem);
}

// A pure query: unlike `ParticleSystemOf`, it never creates the hook.
bool HasParticleSystem(const BaseDocument* document) {
  const Document* d = AsDocument(document, "HasParticleSystem");
  return d && d->particleSystem;
}

// Creates the document's particle system if needed. The group record is shared: the group object
// holds one pointer and the system's `groups` list the other, so the record lives as long as
// either holder.
BaseObject* NewParticleGroup(BaseDocument* document, const std::string& name) {
  ParticleSystemRecord* system = SystemRecordOf(document, "NewParticleGroup");
  if (!system) return nullptr;
  Object* o = MakeObject(Otpgroup);
  o->name = name;
  o->particleGroup = std::make_shared<ParticleGroupRecord>();
  system->groups.push_back(o->particleGroup);
  return Handle(o);
}

// Stores the group handle as a LINK value under `TP_GROUP_LINK` without checking that it is live;
// a null group stores a null link.
BaseObject* NewParticleGroupLink(BaseObject* group, const std::string& name) {
  Object* o = MakeObject(Otpgrouplink);
  o->name = name;
  HostValue v;
  v.type = HostValue::LINK;
  v.link = group ? reinterpret_cast<BaseList2D*>(group) : nullptr;
  SetValue(o->params, TP_GROUP_LINK, v);
  return Handle(o);
}

// The new particle's index is the old particle count. With five particles present, it becomes
// index 5, and 5 is appended to the group's member list. Returns -1 when the handle is not a
// group, and nothing is added then.
Int32 AddParticle(BaseDocument* document, BaseObject* group, const SystemParticle& particle) {
  ParticleSystemRecord* system = SystemRecordOf(document, "AddParticle");
  Object* g = AsObject(group, "AddParticle");
  if (!system || !g || !g->particleGroup) return -1;
  const Int32 index = static_cast<Int32>(system->particles.size());
  system->particles.push_back(particle);
  g->particleGroup->members.push_back(index);
  return index;
}

// Overwrites in place. An index out of range is ignored silently, and group membership is not
// touched.
void SetParticle(BaseDocument* document, Int32 index, const SystemParticle& particle) {
  ParticleSystemRecord* system = SystemRecordOf(document, "SetParticle");
  if (system && index >= 0 && static_cast<std::size_t>(index) < system->particles.size())
    system->particles[static_cast<std::size_t>(index)] = particle;
}

// An index out of range gives a default-constructed particle, so the caller cannot tell it from a
// real particle with default values.
SystemParticle ParticleOf(BaseDocument* document, Int32 index) {
  ParticleSystemRecord* system = SystemRecordOf(document, "ParticleOf");
  if (system && index >= 0 && static_cast<std::size_t>(index) < system->particles.size())
    return system->particles[static_cast<std::size_t>(index)];
  return SystemParticle();
}

// Not a pure query: through `SystemRecordOf` it creates the document's particle system when none
// exists yet.
Int32 ParticleCount(BaseDocument* document) {
  ParticleSystemRecord* system = SystemRecordOf(document, "ParticleCount");
  return system ? static_cast<Int32>(system->particles.size()) : 0;
}

// Returns a copy of the member indices, or an empty vector when the handle is not a group.
std::vector<Int32> GroupMembersOf(const BaseObject* group) {
  const ParticleGroupRecord* g = GroupOf(group);
  return g ? g->members : std::vector<Int32>();
}

}  // namespace standin
