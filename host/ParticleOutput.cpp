// The particle library's entries that make things: particles, groups and the
// values of data channels. Every call is logged, so that tests and the runner
// can see what the plug-in asked for. These run on the building thread only.
#include <cstdio>
#include <sstream>

#include "HostInternal.h"
#include "ParticleLibrary.h"

namespace standin {

namespace detail {

struct ParticleOutputRecord {
  struct Channel {
    std::string name;
    Int32 type = 0;
  };
  struct Extra {  // what the particle's own record does not hold
    Object* group = nullptr;
    BaseTime life, age;
  };
  std::vector<Channel> channels;
  std::map<std::pair<Int32, Int32>, std::string> values;  // (particle, channel) -> value as text
  std::map<Int32, Extra> extras;
  std::vector<std::string> log;
};

}  // namespace detail

using namespace detail;

namespace {

Object* SystemObject(const BaseList2D* system, const char* who) {
  Object* o = AsObject(reinterpret_cast<const BaseObject*>(system), who);
  return o && o->particleSystem ? o : nullptr;
}

ParticleOutputRecord* OutputOf(Object* system) {
  std::shared_ptr<ParticleOutputRecord>& output = system->particleSystem->output;
  if (!output) output = std::make_shared<ParticleOutputRecord>();
  return output.get();
}

std::string Text(const Vector& v) {
  char text[128];
  std::snprintf(text, sizeof text, "(%g, %g, %g)", v.x, v.y, v.z);
  return text;
}
std::string Text(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}
std::string Text(const BaseTime& t) { return Text(t.numerator) + "/" + Text(t.denominator); }

// Runs body on the system's record and the particle's index when both are
// there, and logs the call either way.
template <typename F>
void OnParticle(BaseList2D* system, Int32 particle, const char* who, const std::string& argument, F&& body) {
  GuardedVoid(who, [&] {
    Object* s = SystemObject(system, who);
    if (!s) return;
    ParticleOutputRecord* out = OutputOf(s);
    out->log.push_back(std::string(who) + " " + std::to_string(particle) + (argument.empty() ? "" : " " + argument));
    if (particle >= 0 && static_cast<std::size_t>(particle) < s->particleSystem->particles.size())
      body(*s->particleSystem, *out, static_cast<std::size_t>(particle));
  });
}

Int32 FindChannel(BaseList2D* system, const BaseContainer* description) noexcept {
  return Guarded("findChannel", -1, [&]() -> Int32 {
    Object* s = SystemObject(system, "findChannel");
    const Container* c = AsContainer(description, "findChannel");
    if (!s || !c) return -1;
    const auto name = c->values.find(PARTICLE_CHANNEL_NAME);
    const auto type = c->values.find(PARTICLE_CHANNEL_TYPE);
    if (name == c->values.end() || type == c->values.end()) return -1;
    const std::vector<ParticleOutputRecord::Channel>& channels = OutputOf(s)->channels;
    for (std::size_t i = 0; i < channels.size(); ++i)
      if (channels[i].name == name->second.s.Utf8() && channels[i].type == type->second.l) return static_cast<Int32>(i);
    return -1;
  });
}

Int32 ChannelCount(BaseList2D* system) noexcept {
  Object* s = SystemObject(system, "channelCount");
  return s && s->particleSystem->output ? static_cast<Int32>(s->particleSystem->output->channels.size()) : 0;
}

bool AddChannel(BaseList2D* system, Int32 type, const String& name) noexcept {
  return Guarded("addChannel", false, [&] {
    Object* s = SystemObject(system, "addChannel");
    if (!s) return false;
    ParticleOutputRecord* out = OutputOf(s);
    out->log.push_back("addChannel " + name.Utf8() + " " + std::to_string(type));
    out->channels.push_back({name.Utf8(), type});
    return true;
  });
}

void SetParticleData(BaseList2D* system, Int32 particle, Int32 channel, const void* value, Int32 valueType) noexcept {
  std::string text;
  switch (valueType) {
    case PARTICLE_VALUE_LONG: text = std::to_string(*static_cast<const Int32*>(value)); break;
    case PARTICLE_VALUE_REAL: text = Text(*static_cast<const double*>(value)); break;
    case PARTICLE_VALUE_VECTOR: text = Text(*static_cast<const Vector*>(value)); break;
    case PARTICLE_VALUE_STRING: text = static_cast<const String*>(value)->Utf8(); break;
    default: text = "?"; break;
  }
  OnParticle(system, particle, "setParticleData", std::to_string(channel) + " " + text,
             [&](ParticleSystemRecord&, ParticleOutputRecord& out, std::size_t) {
               if (channel >= 0 && static_cast<std::size_t>(channel) < out.channels.size())
                 out.values[{particle, channel}] = text;
             });
}

Int32 AllocParticle(BaseList2D* system) noexcept {
  return Guarded("allocParticle", -1, [&]() -> Int32 {
    Object* s = SystemObject(system, "allocParticle");
    if (!s || ShouldFailFrom(S().failFrom)) return -1;
    std::vector<SystemParticle>& particles = s->particleSystem->particles;
    const Int32 index = static_cast<Int32>(particles.size());
    particles.push_back(SystemParticle());
    OutputOf(s)->log.push_back("allocParticle " + std::to_string(index));
    return index;
  });
}

void SetParticleInt(BaseList2D* system, Int32 particle, Int32 value) noexcept {
  OnParticle(system, particle, "setParticleInt", std::to_string(value),
             [](ParticleSystemRecord&, ParticleOutputRecord&, std::size_t) {});
}

void SetParticleGroup(BaseList2D* system, Int32 particle, BaseList2D* group) noexcept {
  Object* g = AsObject(reinterpret_cast<const BaseObject*>(group), "setParticleGroup");
  OnParticle(system, particle, "setParticleGroup", g ? g->name : "none",
             [&](ParticleSystemRecord&, ParticleOutputRecord& out, std::size_t) {
               if (!g || !g->particleGroup) return;
               g->particleGroup->members.push_back(particle);
               out.extras[particle].group = g;
             });
}

void SetParticleAxis(BaseList2D* system, Int32 particle, const Vector& axis) noexcept {
  OnParticle(system, particle, "setParticleAxis", Text(axis),
             [](ParticleSystemRecord&, ParticleOutputRecord&, std::size_t) {});
}

void SetParticlePosition(BaseList2D* system, Int32 particle, const Vector& position) noexcept {
  OnParticle(system, particle, "setParticlePosition", Text(position),
             [&](ParticleSystemRecord& s, ParticleOutputRecord&, std::size_t i) { s.particles[i].position = position; });
}

void SetParticleRealA(BaseList2D* system, Int32 particle, double value) noexcept {
  OnParticle(system, particle, "setParticleRealA", Text(value),
             [](ParticleSystemRecord&, ParticleOutputRecord&, std::size_t) {});
}

void SetParticleLife(BaseList2D* system, Int32 particle, const BaseTime& life) noexcept {
  OnParticle(system, particle, "setParticleLife", Text(life),
             [&](ParticleSystemRecord&, ParticleOutputRecord& out, std::size_t) { out.extras[particle].life = life; });
}

void SetParticleAge(BaseList2D* system, Int32 particle, const BaseTime& age) noexcept {
  OnParticle(system, particle, "setParticleAge", Text(age),
             [&](ParticleSystemRecord&, ParticleOutputRecord& out, std::size_t) { out.extras[particle].age = age; });
}

void SetParticleRealB(BaseList2D* system, Int32 particle, double value) noexcept {
  OnParticle(system, particle, "setParticleRealB", Text(value),
             [](ParticleSystemRecord&, ParticleOutputRecord&, std::size_t) {});
}

// The groups of a system are the group objects inserted under its hook.
Int32 ListGroups(BaseList2D* system, BaseList2D** groups, Int32 capacity) noexcept {
  Object* s = SystemObject(system, "listGroups");
  if (!s) return 0;
  Int32 n = 0;
  for (Object* c = s->first; c; c = c->next) {
    if (c->type != Otpgroup) continue;
    if (groups && n < capacity) groups[n] = reinterpret_cast<BaseList2D*>(c);
    ++n;
  }
  return n;
}

String GroupName(BaseList2D* group) noexcept {
  return Guarded("groupName", String(), [&] {
    const Object* g = AsObject(reinterpret_cast<const BaseObject*>(group), "groupName");
    return g ? String(g->name) : String();
  });
}

BaseList2D* AllocGroup(BaseList2D* system) noexcept {
  return Guarded("allocGroup", static_cast<BaseList2D*>(nullptr), [&]() -> BaseList2D* {
    Object* s = SystemObject(system, "allocGroup");
    if (!s) return nullptr;
    Object* g = MakeObject(Otpgroup);
    g->particleGroup = std::make_shared<ParticleGroupRecord>();
    OutputOf(s)->log.push_back("allocGroup");
    return reinterpret_cast<BaseList2D*>(g);
  });
}

void SetGroupName(BaseList2D* group, const String& name) noexcept {
  GuardedVoid("setGroupName", [&] {
    if (Object* g = AsObject(reinterpret_cast<const BaseObject*>(group), "setGroupName")) g->name = name.Utf8();
  });
}

bool InsertGroup(BaseList2D* system, BaseList2D* group, BaseList2D* /*parent*/, Int32 mode) noexcept {
  return Guarded("insertGroup", false, [&] {
    Object* s = SystemObject(system, "insertGroup");
    Object* g = AsObject(reinterpret_cast<const BaseObject*>(group), "insertGroup");
    if (!s || !g || g->type != Otpgroup || g->parent) return false;
    s->particleSystem->groups.push_back(g->particleGroup);
    Attach(g, s, true);  // the system owns it from now on
    OutputOf(s)->log.push_back("insertGroup " + g->name + " " + std::to_string(mode));
    return true;
  });
}

ParticleOutputRecord* OutputOfDocument(BaseDocument* document, const char* who) {
  if (!AsDocument(document, who) || !HasParticleSystem(document)) return nullptr;
  Object* s = SystemObject(reinterpret_cast<BaseList2D*>(ParticleSystemOf(document)), who);
  return s ? OutputOf(s) : nullptr;
}

}  // namespace

void AddParticleOutputEntries(ParticleLibrary& l) {
  l.findChannel = &HostSide<&FindChannel>::Call;
  l.channelCount = &HostSide<&ChannelCount>::Call;
  l.addChannel = &HostSide<&AddChannel>::Call;
  l.setParticleData = &HostSide<&SetParticleData>::Call;
  l.allocParticle = &HostSide<&AllocParticle>::Call;
  l.setParticleInt = &HostSide<&SetParticleInt>::Call;
  l.setParticleGroup = &HostSide<&SetParticleGroup>::Call;
  l.setParticleAxis = &HostSide<&SetParticleAxis>::Call;
  l.setParticlePosition = &HostSide<&SetParticlePosition>::Call;
  l.setParticleRealA = &HostSide<&SetParticleRealA>::Call;
  l.setParticleLife = &HostSide<&SetParticleLife>::Call;
  l.setParticleAge = &HostSide<&SetParticleAge>::Call;
  l.setParticleRealB = &HostSide<&SetParticleRealB>::Call;
  l.listGroups = &HostSide<&ListGroups>::Call;
  l.groupName = &HostSide<&GroupName>::Call;
  l.allocGroup = &HostSide<&AllocGroup>::Call;
  l.setGroupName = &HostSide<&SetGroupName>::Call;
  l.insertGroup = &HostSide<&InsertGroup>::Call;
}

std::vector<std::string> ParticleCallLog(BaseDocument* document) {
  const ParticleOutputRecord* out = OutputOfDocument(document, "ParticleCallLog");
  return out ? out->log : std::vector<std::string>();
}

void ClearParticleCallLog(BaseDocument* document) {
  if (ParticleOutputRecord* out = OutputOfDocument(document, "ClearParticleCallLog")) out->log.clear();
}

std::string ParticleDataTable(BaseDocument* document) {
  std::ostringstream table;
  table << "index\tgroup\tx\ty\tz\tlife\tage";
  const ParticleOutputRecord* out = OutputOfDocument(document, "ParticleDataTable");
  if (out)
    for (const ParticleOutputRecord::Channel& c : out->channels) table << '\t' << c.name;
  table << '\n';
  const Int32 count = ParticleCount(document);
  for (Int32 i = 0; i < count; ++i) {
    const SystemParticle p = ParticleOf(document, i);
    std::string group, life, age;
    if (out)
      if (const auto e = out->extras.find(i); e != out->extras.end()) {
        if (e->second.group && Live().Is(e->second.group, Kind::Object)) group = e->second.group->name;
        life = Text(e->second.life.Seconds());
        age = Text(e->second.age.Seconds());
      }
    table << i << '\t' << group << '\t' << Text(p.position.x) << '\t' << Text(p.position.y) << '\t'
          << Text(p.position.z) << '\t' << life << '\t' << age;
    if (out)
      for (std::size_t c = 0; c < out->channels.size(); ++c) {
        const auto v = out->values.find({i, static_cast<Int32>(c)});
        table << '\t' << (v != out->values.end() ? v->second : std::string());
      }
    table << '\n';
  }
  return table.str();
}

}  // namespace standin
