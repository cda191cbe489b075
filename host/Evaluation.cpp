// Generator objects and their evaluation: caches, dirty checks, input clones,
// dependence lists, thread records and stop requests.
#include <algorithm>

#include "HostInternal.h"

namespace standin {

namespace detail {

// Registering makes the record's address pass Lookup as a Thread handle.
ThreadEntry::ThreadEntry() { Live().Add(this, Kind::Thread); }
ThreadEntry::~ThreadEntry() { Live().Remove(this); }

// One record per thread, made on the thread's first call and destroyed when it exits.
// HierarchyThread and ThreadRecord hand out its address.
ThreadEntry* CurrentThread() {
  thread_local ThreadEntry record;
  return &record;
}

// Made on demand. Read-only queries such as LastCloneForm and DependenciesOf check
// generator->generator instead, so that they do not create one.
GeneratorState& StateOf(Object* generator) {
  if (!generator->generator) generator->generator = std::make_unique<GeneratorState>();
  return *generator->generator;
}

namespace {

Help* AsHelp(const HierarchyHelp* help, const char* who) {
  return static_cast<Help*>(Lookup(help, Kind::Help, who));
}

// The set of live objects as a sorted list without repeats.
std::vector<const Object*> SetOf(const std::vector<Object*>& list) {
  // DependenciesUnchanged and TouchDependencies both use this, so recorded and the fresh set line
  // up index by index. For example, {b, a, b} becomes {a, b} in address order.
  std::vector<const Object*> set(list.begin(), list.end());
  std::sort(set.begin(), set.end());
  set.erase(std::unique(set.begin(), set.end()), set.end());
  return set;
}

// Keeps a help registered for exactly the duration of one evaluation.
struct HelpScope {
  Help help;
  explicit HelpScope(Object* generator) {
    help.document = generator->document;
    help.thread = CurrentThread();
    help.generator = generator;
    // Registered so that the hierarchy queries accept the help while GetVirtualObjects runs.
    Live().Add(&help, Kind::Help);
  }
  ~HelpScope() { Live().Remove(&help); }
};

}  // namespace

}  // namespace detail

using namespace detail;

namespace table {

BaseDocument* HierarchyDocument(const HierarchyHelp* help) noexcept {
  const Help* h = AsHelp(help, "hierarchyDocument");
  return h ? Handle(h->document) : nullptr;
}

BaseThread* HierarchyThread(const HierarchyHelp* help) noexcept {
  const Help* h = AsHelp(help, "hierarchyThread");
  return h ? reinterpret_cast<BaseThread*>(h->thread) : nullptr;
}

bool ThreadStopRequested(BaseThread* thread) noexcept {
  // An unregistered thread handle never stops.
  if (!Lookup(thread, Kind::Thread, "threadStopRequested")) return false;
  // Asked before every piece by every worker: a plain atomic read unless a
  // test counts the polls.
  HostState& s = S();
  const Int64 after = s.stopAfter.load(std::memory_order_relaxed);
  // A negative limit means no test counts polls, so nothing is incremented.
  if (after < 0) return false;
  // Lookup above confirmed a registered ThreadEntry. Polls made on a thread other than the one
  // asked about are counted apart.
  if (reinterpret_cast<ThreadEntry*>(thread)->owner != std::this_thread::get_id()) s.otherThreadPolls.fetch_add(1);
  // The count before the increment is compared: with a limit of 2, the third poll and every later
  // one answer true.
  return s.polls.fetch_add(1) >= after;
}

bool CacheInvalid(BaseObject* generator, HierarchyHelp* /*help*/) noexcept {
  const Object* g = AsObject(generator, "cacheInvalid");
  // True for a handle that is not live, or for a generator with no cache.
  return !g || !g->cache;
}

bool IsChanged(BaseObject* object, Int32 flags) noexcept {
  Object* o = AsObject(object, "isChanged");
  if (!o || flags != 4 || !o->generator) return true;  // unknown questions answer "changed": a rebuild is safe
  // Evaluate sets builtData to dataDirty when it finishes, so this is true only once the
  // generator's own data was raised after that.
  return o->dataDirty != o->generator->builtData;
}

BaseObject* CloneInput(BaseObject* generator, HierarchyHelp* /*help*/, BaseObject* input, Int32 form,
                       bool* changed) noexcept {
  return Guarded("cloneInput", static_cast<BaseObject*>(nullptr), [&]() -> BaseObject* {
    if (changed) *changed = false;
    Object* g = AsObject(generator, "cloneInput");
    const Object* in = AsObject(input, "cloneInput");
    if (!g || !in) return nullptr;
    // Lines (form 4) are not made yet: those inputs come as they are.
    Object* copy = CopyTree(in, form == FORM_POLYGONS ? FORM_POLYGONS : FORM_AS_IS, true);
    GeneratorState& state = StateOf(g);
    state.lastCloneForm = form;
    const UInt64 now = in->hierarchyDirty;
    // Compared against finished builds only, so cloning the same input twice in one build answers
    // the same both times: true if never cloned before, or if its hierarchy stamp moved.
    if (changed) {
      const auto it = state.cloned.find(in);
      *changed = it == state.cloned.end() || it->second != now;
    }
    // If recording runs out of memory, the copy is destroyed before rethrowing, and Guarded then
    // answers null.
    try {
      (state.building ? state.clonedThisBuild : state.cloned)[in] = now;
      // Every cloned input also becomes a dependency.
      state.dependencies.push_back(const_cast<Object*>(in));
    } catch (...) {
      DestroyTree(copy);
      throw;
    }
    return Handle(copy);
  });
}

void BeginDependencies(BaseObject* generator) noexcept {
  GuardedVoid("beginDependencies", [&] {
    // Clears only the working list. recorded and touched stay, so DependenciesUnchanged compares
    // the new list against the last touch.
    if (Object* g = AsObject(generator, "beginDependencies")) StateOf(g).dependencies.clear();
  });
}

void AddDependency(BaseObject* generator, HierarchyHelp* /*help*/, BaseObject* object) noexcept {
  GuardedVoid("addDependency", [&] {
    Object* g = AsObject(generator, "addDependency");
    Object* o = AsObject(object, "addDependency");
    if (g && o) StateOf(g).dependencies.push_back(o);
  });
}

// An object counts as changed when it or anything below it changed.
bool DependenciesUnchanged(BaseObject* generator) noexcept {
  return Guarded("dependenciesUnchanged", false, [&] {
    Object* g = AsObject(generator, "dependenciesUnchanged");
    // False until TouchDependencies has run at least once.
    if (!g || !g->generator || !g->generator->touched) return false;
    const GeneratorState& state = *g->generator;
    const std::vector<const Object*> now = SetOf(state.dependencies);
    // Objects dead at the last touch were left out of recorded, so such a list differs in size
    // here and counts as changed.
    if (now.size() != state.recorded.size()) return false;
    for (std::size_t i = 0; i < now.size(); ++i) {
      const auto& [object, stamp] = state.recorded[i];
      if (now[i] != object || !Live().Is(object, Kind::Object) || object->hierarchyDirty != stamp) return false;
    }
    return true;
  });
}

void TouchDependencies(BaseObject* generator) noexcept {
  GuardedVoid("touchDependencies", [&] {
    Object* g = AsObject(generator, "touchDependencies");
    if (!g) return;
    GeneratorState& state = StateOf(g);
    std::vector<std::pair<const Object*, UInt64>> recorded;
    for (const Object* o : SetOf(state.dependencies))
      if (Live().Is(o, Kind::Object)) recorded.emplace_back(o, o->hierarchyDirty);
    state.recorded.swap(recorded);
    state.touched = true;
  });
}

BaseObject* CachedResult(BaseObject* generator, HierarchyHelp* /*help*/) noexcept {
  const Object* g = AsObject(generator, "cachedResult");
  return g ? Handle(g->cache) : nullptr;
}

}  // namespace table

BaseObject* NewPluginObject(Int32 pluginId, const std::string& name) {
  std::string registeredName;
  NodeData* data = MakeNodeData(pluginId, &registeredName);
  if (!data) {
    Say("NewPluginObject: plug-in " + std::to_string(pluginId) + " made no object");
    return nullptr;
  }
  Object* o = nullptr;
  try {
    o = MakeObject(pluginId);
  } catch (...) {
    // The object does not hold the data yet, so the data is destroyed here before the rethrow.
    data->Destroy(1);
    throw;
  }
  o->node = data;
  // An empty name takes the name the plug-in was registered under.
  o->name = name.empty() ? registeredName : name;
  bool initialised = false;
  try {
    // A throwing Init counts as a failed Init.
    initialised = data->Init(Handle(o));
  } catch (...) {
  }
  // A failed Init destroys the new object and returns null.
  if (!initialised) {
    Say("NewPluginObject: Init of plug-in " + std::to_string(pluginId) + " failed");
    DestroyTree(o);
    return nullptr;
  }
  return Handle(o);
}

ObjectData* PluginData(BaseObject* object) {
  const Object* o = AsObject(object, "PluginData");
  return o && o->node ? static_cast<ObjectData*>(o->node) : nullptr;
}

BaseContainer* Parameters(BaseObject* object) { return table::ObjectContainer(object); }

BaseObject* Cache(BaseObject* generator) { return table::CachedResult(generator, nullptr); }

Int32 LastCloneForm(BaseObject* generator) {
  Object* g = AsObject(generator, "LastCloneForm");
  // 0 for an object that was never a generator.
  return g && g->generator ? g->generator->lastCloneForm : 0;
}

std::vector<BaseObject*> DependenciesOf(BaseObject* generator) {
  Object* g = AsObject(generator, "DependenciesOf");
  std::vector<BaseObject*> out;
  if (g && g->generator)
    for (Object* o : g->generator->dependencies) out.push_back(Handle(o));
  return out;
}

BaseObject* Evaluate(BaseObject* generator) {
  HostWork work;
  Object* g = AsObject(generator, "Evaluate");
  if (!g) return nullptr;
  if (!g->node) {
    Say("Evaluate: \"" + g->name + "\" is not a generator");
    return nullptr;
  }
  GeneratorState& state = StateOf(g);
  BaseObject* answer = nullptr;
  bool failed = false;
  {
    HelpScope scope(g);
    // Set before the plug-in runs so that CloneInput defers its stamps to clonedThisBuild.
    state.building = true;
    state.clonedThisBuild.clear();
    try {
      PluginWork plugin;
      answer = static_cast<ObjectData*>(g->node)->GetVirtualObjects(generator, reinterpret_cast<HierarchyHelp*>(&scope.help));
    } catch (const std::exception& e) {
      SayComposed("Evaluate: the generator \"%s\" threw: %s", g->name.c_str(), e.what());
      failed = true;
    } catch (...) {
      SayComposed("Evaluate: the generator \"%s\" threw", g->name.c_str());
      failed = true;
    }
    // Deferred stamps are committed even when the build threw.
    state.building = false;
    for (const auto& [input, stamp] : state.clonedThisBuild) state.cloned[input] = stamp;
    state.clonedThisBuild.clear();
  }

  // A failed build answers null, which below destroys the old cache and leaves none.
  Object* result = failed ? nullptr : AsObject(answer, "Evaluate");
  if (result && IsInside(g, result)) {
    Say("Evaluate: the generator answered itself or an object above it; no cache kept");
    result = nullptr;
  }
  // Answering the current cache again keeps it untouched.
  if (result != g->cache) {
    if (result) {
      // An object taken from another generator's cache is dropped from that generator, so no two
      // generators hold one cache.
      if (result->cacheOwner) result->cacheOwner->cache = nullptr;
      if (result->parent) {
        Say("Evaluate: the generator answered an object of a hierarchy; it was taken out of it");
        Detach(result);
      }
    }
    // The links are cleared before DestroyTree, so neither object points at a freed one.
    if (Object* old = g->cache) {
      g->cache = nullptr;
      old->cacheOwner = nullptr;
      DestroyTree(old);
    }
    g->cache = result;
    if (result) result->cacheOwner = g;
  }
  // Set even after a failed build, so IsChanged with flags 4 answers unchanged until the data is
  // raised again.
  state.builtData = g->dataDirty;
  return Handle(g->cache);
}

BaseThread* ThreadRecord() { return reinterpret_cast<BaseThread*>(CurrentThread()); }

void Host::StopAfterPolls(Int64 k) {
  // Any negative k disables stopping. Both poll counters restart from zero.
  state_->stopAfter = k < 0 ? -1 : k;
  state_->polls = 0;
  state_->otherThreadPolls = 0;
}

Int64 Host::StopPolls() const { return state_->polls.load(); }

Int64 Host::StopPollsFromOtherThreads() const { return state_->otherThreadPolls.load(); }

}  // namespace standin
