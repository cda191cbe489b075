// The particle library's entries that make things: particles, groups and the
// values of data channels. Every call is logged, so that tests and the runner
// can see what the plug-in asked for. These run on the building thread only.
//
// The setters cannot tell the plug-in that they failed, so they are kept from
// needing memory: allocParticle makes room for everything the setters of one
// particle keep (their log lines, the particle's group, life and age, a value
// for each data channel, its place in a group), and memory that runs out is
// that allocation's to report.
#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string_view>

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
    bool given = false;  // a group, life or age was set
  };
  struct Value {  // a data channel's value, its text in valueTexts
    Int32 particle = 0, channel = 0;
    std::size_t at = 0, length = 0;
  };
  std::vector<Channel> channels;
  std::vector<Extra> extras;  // by particle index
  std::vector<Value> values;  // in call order: a particle's last for a channel holds
  std::string valueTexts;
  std::string log;  // a line per call, each ended by '\n'
};

}  // namespace detail

using namespace detail;

namespace {

// The setters a particle is made with, and the room each of their log lines
// and channel values is given: their numbers print in fewer bytes, and a long
// group name takes what the shorter lines leave.
constexpr std::size_t kSettersPerParticle = 8;
constexpr std::size_t kLineRoom = 96;
constexpr std::size_t kValueRoom = 64;

// Room for at least `more` elements past the end, growing as push_back does,
// so that making room a particle at a time stays linear.
template <typename C>
void MakeRoom(C& c, std::size_t more) {
  if (c.capacity() - c.size() >= more) return;
  c.reserve(std::max(c.size() + more, 2 * c.capacity()));
}

Object* SystemObject(const BaseList2D* system, const char* who) {
  Object* o = AsObject(reinterpret_cast<const BaseObject*>(system), who);
  return o && o->particleSystem ? o : nullptr;
}

ParticleOutputRecord* OutputOf(Object* system) {
  std::shared_ptr<ParticleOutputRecord>& output = system->particleSystem->output;
  if (!output) output = std::make_shared<ParticleOutputRecord>();
  return output.get();
}

// A value as the log and the data table show it, in a buffer of its own.
class Text {
 public:
  explicit Text(Int32 v) { Print("%d", int(v)); }
  explicit Text(double v) { Print("%g", v); }
  explicit Text(const Vector& v) { Print("(%g, %g, %g)", v.x, v.y, v.z); }
  explicit Text(const BaseTime& t) { Print("%g/%g", t.numerator, t.denominator); }
  std::string_view View() const { return std::string_view(text_, length_); }

 private:
  template <typename... A>
  void Print(const char* format, A... values) {
    const int n = std::snprintf(text_, sizeof text_, format, values...);
    length_ = n < 0 ? 0 : std::min(std::size_t(n), sizeof text_ - 1);
  }
  char text_[96];
  std::size_t length_ = 0;
};

std::string_view View(const String& s) { return std::string_view(s.CStr(), std::size_t(s.Length())); }

// Appends the line "who[ particle] part..." to the log.
void LogCall(ParticleOutputRecord& out, const char* who, const Int32* particle,
             std::initializer_list<std::string_view> parts) {
  out.log.append(who);
  if (particle) out.log.append(1, ' ').append(Text(*particle).View());
  for (std::string_view part : parts) out.log.append(1, ' ').append(part);
  out.log.append(1, '\n');
}

// Runs body on the system's record and the particle's index when both are
// there, and logs the call either way.
template <typename F>
void OnParticle(BaseList2D* system, Int32 particle, const char* who, std::initializer_list<std::string_view> parts,
                F&& body) {
  GuardedVoid(who, [&] {
    Object* s = SystemObject(system, who);
    if (!s) return;
    ParticleOutputRecord* out = OutputOf(s);
    LogCall(*out, who, &particle, parts);
    if (particle >= 0 && static_cast<std::size_t>(particle) < s->particleSystem->particles.size())
      body(*s->particleSystem, *out, static_cast<std::size_t>(particle));
  });
}

// The particle's group, life and age; a particle that the plug-in did not
// allocate (one the scene holds) gets its record here.
ParticleOutputRecord::Extra& ExtraOf(ParticleOutputRecord& out, std::size_t particle) {
  if (particle >= out.extras.size()) out.extras.resize(particle + 1);
  return out.extras[particle];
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
      if (channels[i].name == View(name->second.s) && channels[i].type == type->second.l) return static_cast<Int32>(i);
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
    // Room for the log's line and for the particle now being written to
    // take a value on the new channel.
    MakeRoom(out->log, kLineRoom + std::size_t(name.Length()));
    MakeRoom(out->values, 1);
    MakeRoom(out->valueTexts, kValueRoom);
    out->channels.push_back({name.Utf8(), type});
    LogCall(*out, "addChannel", nullptr, {View(name), Text(type).View()});
    return true;
  });
}

void SetParticleData(BaseList2D* system, Int32 particle, Int32 channel, const void* value, Int32 valueType) noexcept {
  std::optional<Text> number;
  std::string_view text = "?";
  switch (valueType) {
    case PARTICLE_VALUE_LONG: text = number.emplace(*static_cast<const Int32*>(value)).View(); break;
    case PARTICLE_VALUE_REAL: text = number.emplace(*static_cast<const double*>(value)).View(); break;
    case PARTICLE_VALUE_VECTOR: text = number.emplace(*static_cast<const Vector*>(value)).View(); break;
    case PARTICLE_VALUE_STRING: text = View(*static_cast<const String*>(value)); break;
    default: break;
  }
  OnParticle(system, particle, "setParticleData", {Text(channel).View(), text},
             [&](ParticleSystemRecord&, ParticleOutputRecord& out, std::size_t) {
               if (channel < 0 || static_cast<std::size_t>(channel) >= out.channels.size()) return;
               out.values.push_back({particle, channel, out.valueTexts.size(), text.size()});
               out.valueTexts.append(text);
             });
}

Int32 AllocParticle(BaseList2D* system) noexcept {
  return Guarded("allocParticle", -1, [&]() -> Int32 {
    Object* s = SystemObject(system, "allocParticle");
    if (!s || ShouldFailFrom(S().failFrom)) return -1;
    ParticleSystemRecord& record = *s->particleSystem;
    ParticleOutputRecord* out = OutputOf(s);
    const std::size_t channels = out->channels.size();
    // Everything first, so that a failure leaves no particle behind.
    MakeRoom(record.particles, 1);
    MakeRoom(out->extras, record.particles.size() + 1 - out->extras.size());  // never longer than particles
    MakeRoom(out->log, kLineRoom * (1 + kSettersPerParticle + channels));
    MakeRoom(out->values, channels);
    MakeRoom(out->valueTexts, kValueRoom * channels);
    for (const std::shared_ptr<ParticleGroupRecord>& group : record.groups) MakeRoom(group->members, 1);
    const Int32 index = static_cast<Int32>(record.particles.size());
    record.particles.push_back(SystemParticle());
    if (out->extras.size() < record.particles.size()) out->extras.resize(record.particles.size());
    LogCall(*out, "allocParticle", &index, {});
    return index;
  });
}

void SetParticleInt(BaseList2D* system, Int32 particle, Int32 value) noexcept {
  OnParticle(system, particle, "setParticleInt", {Text(value).View()},
             [](ParticleSystemRecord&, ParticleOutputRecord&, std::size_t) {});
}

void SetParticleGroup(BaseList2D* system, Int32 particle, BaseList2D* group) noexcept {
  Object* g = AsObject(reinterpret_cast<const BaseObject*>(group), "setParticleGroup");
  OnParticle(system, particle, "setParticleGroup", {g ? std::string_view(g->name) : std::string_view("none")},
             [&](ParticleSystemRecord&, ParticleOutputRecord& out, std::size_t i) {
               if (!g || !g->particleGroup) return;
               ParticleOutputRecord::Extra& extra = ExtraOf(out, i);
               g->particleGroup->members.push_back(particle);
               extra.group = g;
               extra.given = true;
             });
}

void SetParticleAxis(BaseList2D* system, Int32 particle, const Vector& axis) noexcept {
  OnParticle(system, particle, "setParticleAxis", {Text(axis).View()},
             [](ParticleSystemRecord&, ParticleOutputRecord&, std::size_t) {});
}

void SetParticlePosition(BaseList2D* system, Int32 particle, const Vector& position) noexcept {
  OnParticle(system, particle, "setParticlePosition", {Text(position).View()},
             [&](ParticleSystemRecord& s, ParticleOutputRecord&, std::size_t i) { s.particles[i].position = position; });
}

void SetParticleRealA(BaseList2D* system, Int32 particle, double value) noexcept {
  OnParticle(system, particle, "setParticleRealA", {Text(value).View()},
             [](ParticleSystemRecord&, ParticleOutputRecord&, std::size_t) {});
}

void SetParticleLife(BaseList2D* system, Int32 particle, const BaseTime& life) noexcept {
  OnParticle(system, particle, "setParticleLife", {Text(life).View()},
             [&](ParticleSystemRecord&, ParticleOutputRecord& out, std::size_t i) {
               ParticleOutputRecord::Extra& extra = ExtraOf(out, i);
               extra.life = life;
               extra.given = true;
             });
}

void SetParticleAge(BaseList2D* system, Int32 particle, const BaseTime& age) noexcept {
  OnParticle(system, particle, "setParticleAge", {Text(age).View()},
             [&](ParticleSystemRecord&, ParticleOutputRecord& out, std::size_t i) {
               ParticleOutputRecord::Extra& extra = ExtraOf(out, i);
               extra.age = age;
               extra.given = true;
             });
}

void SetParticleRealB(BaseList2D* system, Int32 particle, double value) noexcept {
  OnParticle(system, particle, "setParticleRealB", {Text(value).View()},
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
    ParticleOutputRecord* out = OutputOf(s);
    MakeRoom(out->log, kLineRoom);
    Object* g = MakeObject(Otpgroup);
    try {
      g->particleGroup = std::make_shared<ParticleGroupRecord>();
    } catch (...) {
      DestroyTree(g);
      throw;
    }
    LogCall(*out, "allocGroup", nullptr, {});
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
    ParticleOutputRecord* out = OutputOf(s);
    MakeRoom(out->log, kLineRoom + g->name.size());
    s->particleSystem->groups.push_back(g->particleGroup);
    Attach(g, s, true);  // the system owns it from now on
    LogCall(*out, "insertGroup", nullptr, {g->name, Text(mode).View()});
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
  std::vector<std::string> lines;
  const ParticleOutputRecord* out = OutputOfDocument(document, "ParticleCallLog");
  if (!out) return lines;
  std::istringstream log(out->log);
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  return lines;
}

void ClearParticleCallLog(BaseDocument* document) {
  if (ParticleOutputRecord* out = OutputOfDocument(document, "ClearParticleCallLog")) out->log.clear();
}

std::string ParticleDataTable(BaseDocument* document) {
  std::ostringstream table;
  table << "index\tgroup\tx\ty\tz\tlife\tage";
  const ParticleOutputRecord* out = OutputOfDocument(document, "ParticleDataTable");
  const std::size_t channels = out ? out->channels.size() : 0;
  for (std::size_t c = 0; c < channels; ++c) table << '\t' << out->channels[c].name;
  table << '\n';
  const Int32 count = ParticleCount(document);
  // Each particle's last value on each channel.
  std::vector<const ParticleOutputRecord::Value*> last(std::size_t(count) * channels, nullptr);
  if (out)
    for (const ParticleOutputRecord::Value& v : out->values)
      if (v.particle < count) last[std::size_t(v.particle) * channels + std::size_t(v.channel)] = &v;
  for (Int32 i = 0; i < count; ++i) {
    const SystemParticle p = ParticleOf(document, i);
    std::string group, life, age;
    if (out && std::size_t(i) < out->extras.size() && out->extras[std::size_t(i)].given) {
      const ParticleOutputRecord::Extra& e = out->extras[std::size_t(i)];
      if (e.group && Live().Is(e.group, Kind::Object)) group = e.group->name;
      life = std::string(Text(e.life.Seconds()).View());
      age = std::string(Text(e.age.Seconds()).View());
    }
    table << i << '\t' << group << '\t' << Text(p.position.x).View() << '\t' << Text(p.position.y).View() << '\t'
          << Text(p.position.z).View() << '\t' << life << '\t' << age;
    for (std::size_t c = 0; c < channels; ++c) {
      table << '\t';
      if (const ParticleOutputRecord::Value* v = last[std::size_t(i) * channels + c])
        table << std::string_view(out->valueTexts).substr(v->at, v->length);
    }
    table << '\n';
  }
  return table.str();
}

}  // namespace standin
