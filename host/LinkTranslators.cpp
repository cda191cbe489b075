// Copies of objects, and link translators: a translator remembers which
// original each copy made through it came from, and when it runs it turns the
// links inside those copies (object settings and tag settings) that name a
// copied original to that original's copy.
#include "HostInternal.h"

namespace standin {

namespace detail {
namespace {

struct Translator {
  Document* document = nullptr;
  bool ready = false;
  std::vector<std::pair<const Object*, Object*>> copies;  // original, copy
};

Translator* AsTranslator(const LinkTranslator* h, const char* who) {
  return static_cast<Translator*>(Lookup(h, Kind::Translator, who));
}

// Pairs every object of the copied hierarchy with its original. The copy
// mirrors the original's children in order, except under a generator, whose
// copy holds its cache instead.
void RecordCopies(Translator* t, const Object* original, Object* copy) {
  std::vector<std::pair<const Object*, Object*>> stack{{original, copy}};
  while (!stack.empty()) {
    const auto [from, to] = stack.back();
    stack.pop_back();
    t->copies.emplace_back(from, to);
    if (from->node) continue;
    const Object* child = from->first;
    Object* childCopy = to->first;
    for (; child && childCopy; child = child->next, childCopy = childCopy->next) stack.push_back({child, childCopy});
  }
}

void TranslateLinks(Container* c, const std::unordered_map<const void*, Object*>& copyOf) {
  if (!c) return;
  for (auto& entry : c->values) {
    HostValue& v = entry.second;
    if (v.type != HostValue::LINK || !v.link) continue;
    const auto it = copyOf.find(v.link);
    if (it != copyOf.end()) v.link = reinterpret_cast<BaseList2D*>(it->second);
  }
}

}  // namespace
}  // namespace detail

using namespace detail;

namespace table {

BaseObject* ObjectClone(const BaseObject* object, Int32 /*flags*/, LinkTranslator* translator) noexcept {
  return Guarded("objectClone", static_cast<BaseObject*>(nullptr), [&]() -> BaseObject* {
    const Object* o = AsObject(object, "objectClone");
    if (!o) return nullptr;
    if (ShouldFail(S().failAllocation) || ShouldFailFrom(S().failFrom)) return nullptr;
    Translator* t = translator ? AsTranslator(translator, "objectClone") : nullptr;
    Object* copy = CopyTree(o, FORM_AS_IS, true);
    if (t) {
      try {
        RecordCopies(t, o, copy);
      } catch (...) {
        DestroyTree(copy);
        throw;
      }
    }
    return Handle(copy);
  });
}

LinkTranslator* LinkTranslatorAlloc() noexcept {
  return Guarded("linkTranslatorAlloc", static_cast<LinkTranslator*>(nullptr), [&]() -> LinkTranslator* {
    if (ShouldFail(S().failAllocation) || ShouldFailFrom(S().failFrom)) return nullptr;
    auto t = std::make_unique<Translator>();
    Live().Add(t.get(), Kind::Translator);
    return reinterpret_cast<LinkTranslator*>(t.release());
  });
}

bool LinkTranslatorInit(LinkTranslator* translator, BaseDocument* document) noexcept {
  Translator* t = AsTranslator(translator, "linkTranslatorInit");
  Document* d = AsDocument(document, "linkTranslatorInit");
  if (!t || !d) return false;
  t->document = d;
  t->ready = true;
  return true;
}

void LinkTranslatorRun(LinkTranslator* translator, bool translateLinks) noexcept {
  GuardedVoid("linkTranslatorRun", [&] {
    Translator* t = AsTranslator(translator, "linkTranslatorRun");
    if (!t) return;
    if (translateLinks) {
      std::unordered_map<const void*, Object*> copyOf;
      for (const auto& pair : t->copies)
        if (Live().Is(pair.first, Kind::Object) && Live().Is(pair.second, Kind::Object))
          copyOf.emplace(pair.first, pair.second);
      for (const auto& pair : t->copies) {
        if (!Live().Is(pair.second, Kind::Object)) continue;  // a copy freed since
        TranslateLinks(pair.second->params, copyOf);
        for (Tag* tag : pair.second->tags) TranslateLinks(tag->settings, copyOf);
      }
    }
    t->copies.clear();
  });
}

void LinkTranslatorFree(LinkTranslator* translator) noexcept {
  if (Translator* t = AsTranslator(translator, "linkTranslatorFree")) {
    Live().Remove(t);
    delete t;
  }
}

}  // namespace table

}  // namespace standin
