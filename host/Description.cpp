// Parameter descriptions: the registered description resource of an object
// type, loaded from the plug-in's res/description/<name>.res (format in
// DescriptionResource.h). A resource that cannot be read or parsed is reported
// on the console and leaves the description unloaded.
#include "DescriptionResource.h"
#include "HostInternal.h"

namespace standin {

namespace detail {

DescriptionRecord::~DescriptionRecord() {
  // The description owns its entry containers and frees them here.
  for (auto& [id, c] : entries) FreeContainer(c);
}

namespace {

DescriptionRecord* AsDescription(const Description* description, const char* who) {
  return static_cast<DescriptionRecord*>(Lookup(description, Kind::Description, who));
}

// The parameters that the description resource registered for a type
// declares; false with a console line when it cannot be had.
bool ReadDescription(Int32 type, const char* who, std::vector<ParameterInfo>* params) {
  Host::Registration registration;
  // A registration whose description name is empty counts as having no description.
  if (!RegistrationOf(type, &registration) || registration.description.empty()) {
    Say(std::string(who) + ": no description is registered for type " + std::to_string(type));
    return false;
  }
  std::string folder;
  {
    HostState& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    // The resource path is copied under the mutex, so the file is read without holding the lock.
    if (s.resourceLoaded) folder = s.resourcePath;
  }
  if (folder.empty()) {
    Say(std::string(who) + ": the plug-in's resources are not loaded");
    return false;
  }
  std::string error;
  // The file read is <resourcePath>/description/<name>.res.
  if (!LoadDescriptionResource(folder + "/description/" + registration.description + ".res", params, &error)) {
    Say(std::string(who) + ": description " + registration.description + " not loaded: " + error);
    return false;
  }
  return true;
}

void SetString(Container* c, Int32 id, const std::string& text) {
  HostValue v;
  v.type = HostValue::STRING;
  v.s = String(text);
  SetValue(c, id, v);
}

}  // namespace

}  // namespace detail

using namespace detail;

namespace table {

// Entries whose ids appear in the resource are replaced. Entries with other ids are kept.
bool LoadTypeDescription(Description* description, Int32 type) noexcept {
  return Guarded("loadTypeDescription", false, [&] {
    DescriptionRecord* d = AsDescription(description, "loadTypeDescription");
    if (!d) return false;
    std::vector<ParameterInfo> params;
    if (!ReadDescription(type, "loadTypeDescription", &params)) return false;

    // Build every entry before touching the description, so a failure leaves it as it was.
    std::map<Int32, std::unique_ptr<Container, void (*)(Container*)>> made;
    for (const ParameterInfo& param : params) {
      // FreeContainer is the deleter, so if a later step throws, every container made so far is
      // unregistered and freed. They are made non-standalone, so ContainerFree refuses them.
      std::unique_ptr<Container, void (*)(Container*)> c(NewContainer(false), &FreeContainer);
      SetString(c.get(), kDescLabel, param.label);
      SetString(c.get(), kDescIdent, param.name);
      SetString(c.get(), kDescType, ParameterTypeWord(param.type));
      HostValue hidden;
      hidden.type = HostValue::BOOL;
      // The hide flag is stored as a BOOL because Describe only counts a BOOL kDescHide as hidden.
      SetValue(c.get(), kDescHide, hidden);
      made.emplace(param.id, std::move(c));
    }
    for (auto& [id, c] : made) {
      // operator[] creates a null slot for a new id, so only a slot that already existed is freed.
      Container*& slot = d->entries[id];
      if (slot) FreeContainer(slot);
      slot = c.release();
    }
    return true;
  });
}

bool DescriptionAfterLoad(Description* description) noexcept {
  return AsDescription(description, "descriptionAfterLoad") != nullptr;
}

BaseContainer* DescriptionEntry(Description* description, Int32 id) noexcept {
  const DescriptionRecord* d = AsDescription(description, "descriptionEntry");
  if (!d) return nullptr;
  const auto it = d->entries.find(id);
  return it == d->entries.end() ? nullptr : Handle(it->second);
}

}  // namespace table

std::vector<ParameterInfo> DescribedParameters(Int32 pluginId) {
  std::vector<ParameterInfo> params;
  // A failed read gives an empty list.
  if (!ReadDescription(pluginId, "DescribedParameters", &params)) params.clear();
  return params;
}

bool Describe(BaseObject* object, std::vector<DescribedParameter>* entries, Int32* flags) {
  if (entries) entries->clear();
  if (flags) *flags = 0;
  Object* o = AsObject(object, "Describe");
  if (!o || !o->node) return false;
  // The description lives on the stack and is registered only while GetDDescription runs, so the
  // plug-in's handle checks out during the call. It is unregistered afterwards whether or not the
  // call threw.
  DescriptionRecord description;
  Live().Add(&description, Kind::Description);
  Int32 described = 0;
  bool answered = false;
  try {
    answered = o->node->GetDDescription(object, reinterpret_cast<Description*>(&description), described);
  } catch (...) {
    // After a throw, answered stays false, but any entries the plug-in added before throwing are
    // still reported.
    SayComposed("Describe: GetDDescription of \"%s\" threw", o->name.c_str());
  }
  Live().Remove(&description);
  if (flags) *flags = described;
  if (entries)
    for (const auto& [id, c] : description.entries) {
      const auto it = c->values.find(kDescHide);
      // An entry counts as hidden only if kDescHide is present, is a BOOL and is true.
      entries->push_back({id, it != c->values.end() && it->second.type == HostValue::BOOL && it->second.b});
    }
  return answered;
}

}  // namespace standin
