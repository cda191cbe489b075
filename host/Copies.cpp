// Copies of objects made by the plug-in, and the link translators that point
// links among copied objects at the copies.
#include "HostInternal.h"

namespace standin {

namespace detail {

namespace {

// What one translator has seen: every copied object with its copy.
struct TranslatorRecord {
  bool initialised = false;
  std::vector<std::pair<const Object*, Object*>> copies;
};

TranslatorRecord* AsTranslator(const LinkTranslator* h, const char* who) {
  return static_cast<TranslatorRecord*>(Lookup(h, Kind::LinkTranslator, who));
}

// Pairs each object of the source tree with its counterpart in the copy. A
// plug-in object's copy holds its cache instead of its children, so its
// subtree is not followed.
void PairCopies(const Object* source, Object* copy, std::vector<std::pair<const Object*, Object*>>* pairs) {
  std::vector<std::pair<const Object*, Object*>> stack{{source, copy}};
  while (!stack.empty()) {
    const auto [from, to] = stack.back();
    stack.pop_back();
    pairs->push_back({from, to});
    if (from->node) continue;
    const Object* f = from->first;
    Object* t = to->first;
    for (; f && t; f = f->next, t = t->next) stack.push_back({f, t});
  }
}

void Retarget(Container* c, const std::vector<std::pair<const Object*, Object*>>& copies) {
  if (!c) return;
  for (auto& [id, value] : c->values) {
    if (value.type != HostValue::LINK || !value.link) continue;
    for (const auto& [original, copy] : copies)
      if (value.link == reinterpret_cast<const BaseList2D*>(original)) {
        value.link = reinterpret_cast<BaseList2D*>(copy);
        break;
      }
  }
}

}  // namespace

}  // namespace detail

using namespace detail;

namespace table {

BaseObject* ObjectCopy(const BaseObject* object, Int32 /*flags*/, LinkTranslator* translator) noexcept {
  return Guarded("objectCopy", static_cast<BaseObject*>(nullptr), [&]() -> BaseObject* {
    const Object* o = AsObject(object, "objectCopy");
    if (!o) return nullptr;
    TranslatorRecord* record = translator ? AsTranslator(translator, "objectCopy") : nullptr;
    if (ShouldFailFrom(S().failFrom)) return nullptr;
    Object* copy = CopyTree(o, FORM_AS_IS, true);
    if (record) {
      try {
        PairCopies(o, copy, &record->copies);
      } catch (...) {
        DestroyTree(copy);
        throw;
      }
    }
    return Handle(copy);
  });
}

LinkTranslator* LinkTranslatorAlloc() noexcept {
  return Guarded("linkTranslatorAlloc", static_cast<LinkTranslator*>(nullptr), []() -> LinkTranslator* {
    if (ShouldFailFrom(S().failFrom)) return nullptr;
    auto record = std::make_unique<TranslatorRecord>();
    Live().Add(record.get(), Kind::LinkTranslator);
    return reinterpret_cast<LinkTranslator*>(record.release());
  });
}

bool LinkTranslatorInit(LinkTranslator* translator, BaseDocument* document) noexcept {
  TranslatorRecord* record = AsTranslator(translator, "linkTranslatorInit");
  if (!record) return false;
  record->copies.clear();
  record->initialised = true;
  return true;
}

void LinkTranslatorRun(LinkTranslator* translator, bool /*all*/) noexcept {
  GuardedVoid("linkTranslatorRun", [&] {
    TranslatorRecord* record = AsTranslator(translator, "linkTranslatorRun");
    if (!record || !record->initialised) return;
    for (const auto& pair : record->copies) {
      Object* copy = pair.second;
      if (!Live().Is(copy, Kind::Object)) continue;  // freed since it was made
      Retarget(copy->params, record->copies);
      for (Tag* t : copy->tags) Retarget(t->settings, record->copies);
    }
  });
}

void LinkTranslatorFree(LinkTranslator* translator) noexcept {
  if (TranslatorRecord* record = AsTranslator(translator, "linkTranslatorFree")) {
    Live().Remove(record);
    delete record;
  }
}

}  // namespace table

}  // namespace standin
