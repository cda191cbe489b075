// Parameter descriptions: the registered description resource of an object
// type, loaded from the plug-in's res/description/<name>.res.
//
// The resource format is still young; the loader knows one kind of line,
//   PARAM <id> <NAME> <TYPE> <label...>
// and passes over every other line.
#include <charconv>
#include <fstream>
#include <sstream>

#include "HostInternal.h"

namespace standin {

namespace detail {

DescriptionRecord::~DescriptionRecord() {
  for (auto& [id, c] : entries) FreeContainer(c);
}

namespace {

struct Param {
  std::string ident, type, label;
};

DescriptionRecord* AsDescription(const Description* description, const char* who) {
  return static_cast<DescriptionRecord*>(Lookup(description, Kind::Description, who));
}

std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Reads the PARAM lines of a file; false (with a console line) at the first bad one.
bool ReadParams(const std::string& file, std::map<Int32, Param>* params) {
  std::ifstream in(file);
  if (!in) {
    Say("loadTypeDescription: cannot read " + file);
    return false;
  }
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    std::istringstream words(line);
    std::string keyword, id;
    Param param;
    if (!(words >> keyword) || keyword != "PARAM") continue;
    words >> id >> param.ident >> param.type;
    std::getline(words, param.label);
    param.label = Trim(param.label);
    Int32 value = 0;
    const auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), value);
    const bool numeric = !id.empty() && error == std::errc() && end == id.data() + id.size();
    std::string problem;
    if (!numeric || param.type.empty())
      problem = "expected PARAM <id> <NAME> <TYPE> <label>";
    else if (params->count(value))
      problem = "id " + id + " is described twice";
    if (!problem.empty()) {
      Say(file + ":" + std::to_string(number) + ": malformed PARAM line (" + problem + "): " + Trim(line));
      return false;
    }
    if (param.label.empty()) param.label = param.ident;
    (*params)[value] = std::move(param);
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

bool LoadTypeDescription(Description* description, Int32 type) noexcept {
  return Guarded("loadTypeDescription", false, [&] {
    DescriptionRecord* d = AsDescription(description, "loadTypeDescription");
    if (!d) return false;
    Host::Registration registration;
    if (!RegistrationOf(type, &registration) || registration.description.empty()) {
      Say("loadTypeDescription: no description is registered for type " + std::to_string(type));
      return false;
    }
    std::string folder;
    {
      HostState& s = S();
      std::lock_guard<std::mutex> lock(s.mutex);
      if (s.resourceLoaded) folder = s.resourcePath;
    }
    if (folder.empty()) {
      Say("loadTypeDescription: the plug-in's resources are not loaded");
      return false;
    }
    std::map<Int32, Param> params;
    if (!ReadParams(folder + "/description/" + registration.description + ".res", &params)) return false;

    // Build every entry before touching the description, so a failure leaves it as it was.
    std::map<Int32, std::unique_ptr<Container, void (*)(Container*)>> made;
    for (const auto& [id, param] : params) {
      std::unique_ptr<Container, void (*)(Container*)> c(NewContainer(false), &FreeContainer);
      SetString(c.get(), kDescLabel, param.label);
      SetString(c.get(), kDescIdent, param.ident);
      SetString(c.get(), kDescType, param.type);
      HostValue hidden;
      hidden.type = HostValue::BOOL;
      SetValue(c.get(), kDescHide, hidden);
      made.emplace(id, std::move(c));
    }
    for (auto& [id, c] : made) {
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

bool Describe(BaseObject* object, std::vector<DescribedParameter>* entries, Int32* flags) {
  if (entries) entries->clear();
  if (flags) *flags = 0;
  Object* o = AsObject(object, "Describe");
  if (!o || !o->node) return false;
  DescriptionRecord description;
  Live().Add(&description, Kind::Description);
  Int32 described = 0;
  bool answered = false;
  try {
    answered = o->node->GetDDescription(object, reinterpret_cast<Description*>(&description), described);
  } catch (...) {
    Say("Describe: GetDDescription of \"" + o->name + "\" threw");
  }
  Live().Remove(&description);
  if (flags) *flags = described;
  if (entries)
    for (const auto& [id, c] : description.entries) {
      const auto it = c->values.find(kDescHide);
      entries->push_back({id, it != c->values.end() && it->second.type == HostValue::BOOL && it->second.b});
    }
  return answered;
}

}  // namespace standin
