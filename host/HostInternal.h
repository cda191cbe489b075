// Shared internals of the stand-in host: the host-side records behind the
// opaque handles, the registry of live handles, and the table's entries.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "StandinHost.h"
#include "ZeroedBytes.h"

namespace standin {

// Marks the calling thread as doing the host's own work, or (PluginWork) as
// running the plug-in's code, for the scope's life; see InHostOwnWork.
class HostWork {
 public:
  HostWork();
  ~HostWork();
};
class PluginWork {
 public:
  PluginWork();
  ~PluginWork();

 private:
  int saved_;
};

// A function of the table, run as the host's own work.
template <auto F>
struct HostSide;
template <typename R, typename... A, bool NoExcept, R (*F)(A...) noexcept(NoExcept)>
struct HostSide<F> {
  static R Call(A... args) noexcept(NoExcept) {
    HostWork work;
    return F(args...);
  }
};

namespace detail {

// What a registered handle points at. A handle is the address of its record.
enum class Kind : std::uint8_t {
  Object, Tag, Document, Container, Custom, Bitmap, Description, Help, Thread, CommandResult, LinkTranslator,
  Pool, Channel, View, DrawHelp
};

struct Object;
struct Tag;
struct Document;

// Typed values under ids. A container owned by an object, a tag or a
// description dies with its owner; only free-standing ones may be freed.
struct Container {
  std::map<Int32, HostValue> values;
  Object* object = nullptr;  // the object whose data this is (edits raise it)
  Tag* tag = nullptr;        // or the tag whose settings these are
  bool standalone = false;
  ~Container();
};

// An in/exclude list, the one custom data type this host knows.
struct Custom {
  Int32 type = 0;
  std::vector<BaseList2D*> elements;
};

struct Bitmap {
  std::string file;
};

// A tag: an element array (points, polygons, segments, UVWs) and/or settings.
struct Tag {
  Int32 type = 0;
  Object* owner = nullptr;
  Int32 elementSize = 0;  // 0: a settings-only tag
  Int32 count = 0;
  ZeroedBytes bytes;
  Container* settings = nullptr;
};

// What a generator remembers between its builds.
struct GeneratorState {
  UInt64 builtData = 0;  // own data stamp when the cache was last set
  bool building = false;
  std::unordered_map<const Object*, UInt64> cloned;           // input -> hierarchy stamp, per finished build
  std::unordered_map<const Object*, UInt64> clonedThisBuild;  // committed when the build ends
  std::vector<Object*> dependencies;                          // the working list since begin
  std::vector<std::pair<const Object*, UInt64>> recorded;     // as of the last touch
  bool touched = false;
  Int32 lastCloneForm = 0;  // form of the last cloneInput
};

// A particle group of a document's particle system: the indices of its
// particles in the system, in group order. Group objects and their copies
// share one record, so that a copy names the same group.
struct ParticleGroupRecord {
  std::vector<Int32> members;
};

// A document's particle system, behind its hook object.
struct ParticleSystemRecord {
  std::vector<SystemParticle> particles;  // by index
  std::vector<std::shared_ptr<ParticleGroupRecord>> groups;
  std::shared_ptr<struct ParticleOutputRecord> output;  // what the plug-in wrote: channels, call log
};

struct Object {
  Int32 type = 0;
  std::string name;
  Matrix local;
  Object* parent = nullptr;
  Object* first = nullptr;
  Object* last = nullptr;
  Object* prev = nullptr;
  Object* next = nullptr;
  Document* document = nullptr;
  Container* params = nullptr;
  std::vector<Tag*> tags;
  NodeData* node = nullptr;
  bool isRoot = false;  // a document's hidden top
  bool switchedOff = false;  // the user's editor switch: a switched-off object is not drawn
  Int32 lastMessage = 0;
  // Dirty stamps from one process-wide counter: own data (parameters, name,
  // geometry, tags), own matrix, and anything in the subtree or its structure.
  UInt64 dataDirty = 0;
  UInt64 matrixDirty = 0;
  UInt64 hierarchyDirty = 0;
  Object* cache = nullptr;
  Object* cacheOwner = nullptr;
  ObjectColorProperties displayColor;
  std::vector<struct Channel*> channels;  // a material's channels, made with it
  Int32 shaderPrepared = 0;              // a shader's preparations not yet released
  Int64 shaderReleases = 0;
  std::unique_ptr<GeneratorState> generator;
  // Particles: an emitter's chain (copies take their own), the group a group
  // object stands for, the system behind a document's particle-system hook.
  std::vector<EmitterParticle> emitted;
  std::shared_ptr<ParticleGroupRecord> particleGroup;
  std::unique_ptr<ParticleSystemRecord> particleSystem;
};

struct Document {
  Object* root = nullptr;
  Object* particleSystem = nullptr;  // the hook (type ID_PARTICLE_SYSTEM), made on first use
  std::string path;
  Int32 fps = 30;
  BaseTime time;
};

struct ThreadEntry {
  ThreadEntry();
  ~ThreadEntry();
  // The thread whose record this is: a worker that asks about it is told
  // apart without a record of its own, which would outlive the registry.
  const std::thread::id owner = std::this_thread::get_id();
};

struct Help {
  Document* document = nullptr;
  ThreadEntry* thread = nullptr;
  Object* generator = nullptr;
};

struct CommandResultRecord {
  std::vector<Object*> objects;
};

struct DescriptionRecord {
  std::map<Int32, Container*> entries;
  ~DescriptionRecord();
};

// A reader-writer lock in one word, for sections of a few loads: readers
// count themselves in it, a writer marks it -1. Waiters spin briefly, then
// yield. Usable with std::unique_lock and std::shared_lock.
class WordLock {
 public:
  void lock();
  void unlock() { state_.store(0, std::memory_order_release); }
  void lock_shared();
  void unlock_shared() { state_.fetch_sub(1, std::memory_order_release); }

 private:
  std::atomic<std::int32_t> state_{0};
};

// Every live handle the host handed out; a stale or foreign pointer is told
// apart from a live one here instead of being dereferenced.
//
// Handles are checked on every call and made and released by the million (a
// copy per voxel), from many worker threads at once: the set is split by
// handle into shards of their own lock, so a change locks one shard and
// threads that touch different handles rarely meet; each shard is one flat
// table, so that a look-up costs about one cache line and no allocation.
class Registry {
 public:
  void Add(const void* handle, Kind kind);
  void Remove(const void* handle);
  bool Is(const void* handle, Kind kind) const;
  bool Find(const void* handle, Kind* kind) const;
  std::vector<const void*> All(Kind kind) const;

 private:
  // Open addressing with linear probing; a zero word marks a free slot, and
  // a removal shifts the run behind it back instead of leaving a marker. A
  // slot is one word: the handle, with its kind in the top bits, which user
  // addresses never use (they stay below 2^57).
  class Table {
   public:
    Table() = default;
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;
    ~Table() { std::free(slots_); }
    // False when the handle is not there.
    bool Find(const void* handle, Kind* kind) const;
    // Throws std::bad_alloc, leaving the table as it was, when it cannot grow.
    void Set(const void* handle, Kind kind);
    void Erase(const void* handle);
    template <typename F>
    void ForEach(F&& f) const {
      for (std::size_t i = 0; i < Capacity(); ++i)
        if (slots_[i]) f(HandleOf(slots_[i]), KindOf(slots_[i]));
    }

   private:
    static constexpr int kKindShift = 59;
    static constexpr std::uintptr_t kHandleBits = (std::uintptr_t(1) << kKindShift) - 1;
    static const void* HandleOf(std::uintptr_t slot) { return reinterpret_cast<const void*>(slot & kHandleBits); }
    static Kind KindOf(std::uintptr_t slot) { return Kind(slot >> kKindShift); }
    std::size_t Capacity() const { return bits_ ? std::size_t(1) << bits_ : 0; }
    std::size_t Home(const void* handle) const;
    void Grow();

    std::uintptr_t* slots_ = nullptr;  // Capacity() of them, zeroed when made
    std::size_t count_ = 0;
    int bits_ = 0;
  };
  static constexpr int kShardBits = 6;
  struct alignas(64) Shard {
    mutable WordLock lock;
    Table table;
  };
  static std::uint64_t Mix(const void* handle);
  Shard& ShardOf(const void* handle) { return shards_[Mix(handle) >> (64 - kShardBits)]; }
  const Shard& ShardOf(const void* handle) const { return shards_[Mix(handle) >> (64 - kShardBits)]; }

  Shard shards_[std::size_t(1) << kShardBits];
};
Registry& Live();

const char* KindName(Kind kind);

// The record behind a handle, or null when the handle is null or not live (the
// latter is reported on the console under the caller's name).
void* Lookup(const void* handle, Kind kind, const char* who);
inline Object* AsObject(const BaseObject* h, const char* who) {
  return static_cast<Object*>(Lookup(h, Kind::Object, who));
}
inline Tag* AsTag(const BaseTag* h, const char* who) { return static_cast<Tag*>(Lookup(h, Kind::Tag, who)); }
inline Document* AsDocument(const BaseDocument* h, const char* who) {
  return static_cast<Document*>(Lookup(h, Kind::Document, who));
}
inline Container* AsContainer(const BaseContainer* h, const char* who) {
  return static_cast<Container*>(Lookup(h, Kind::Container, who));
}
inline BaseObject* Handle(Object* o) { return reinterpret_cast<BaseObject*>(o); }
inline BaseTag* Handle(Tag* t) { return reinterpret_cast<BaseTag*>(t); }
inline BaseDocument* Handle(Document* d) { return reinterpret_cast<BaseDocument*>(d); }
inline BaseContainer* Handle(Container* c) { return reinterpret_cast<BaseContainer*>(c); }

// A console line, from the host itself or printed by the plug-in; never
// throws. A line that cannot be kept for want of memory is still echoed, and
// the record shows kLostLine in its place.
void Say(std::string_view line) noexcept;
// Say of a line composed in a fixed buffer (cut at 255 bytes), for the ways
// out of a failure, where memory may have run out.
void SayComposed(const char* format, ...) noexcept __attribute__((format(printf, 1, 2)));

// Runs a table entry's body; the entry answers the fallback instead of
// unwinding into the plug-in. Memory that runs out is reported by that
// fallback alone (a null, false or -1), as by a host: the plug-in says the
// failure in its own line, and a line here would be a second one; the entry
// is noted for the runner. Whatever else the body throws is reported.
void ReportFailure(const char* who, const char* what) noexcept;
// Keeps who (a literal) as the entry that ran out of memory, unless one did
// before (Host::OutOfMemoryEntry).
void NoteOutOfMemory(const char* who) noexcept;
template <typename R, typename F>
R Guarded(const char* who, R fallback, F&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    NoteOutOfMemory(who);
  } catch (const std::exception& e) {
    ReportFailure(who, e.what());
  } catch (...) {
    ReportFailure(who, "unknown exception");
  }
  return fallback;
}
template <typename F>
void GuardedVoid(const char* who, F&& body) noexcept {
  Guarded(who, 0, [&] {
    body();
    return 0;
  });
}

// Failure injection: a counter of successes still allowed (-1: unlimited).
// The one failing call resets it to -1.
bool ShouldFail(std::atomic<Int64>& counter);
bool ShouldFailFrom(std::atomic<Int64>& counter);

// --- Containers ---
Container* NewContainer(bool standalone);  // registered
void FreeContainer(Container* c);          // unregisters and deletes
void CopyValues(Container* target, const Container& source);
void SetValue(Container* c, Int32 id, const HostValue& value);  // copies custom data
Custom* CopyCustom(const Custom& source);
void FreeCustom(Custom* custom);

// --- Objects ---
UInt64 NextStamp();
void RaiseData(Object* o);
void RaiseMatrix(Object* o);
void RaiseHierarchy(Object* from, UInt64 stamp);
bool KnownObjectType(Int32 type);
// The type is base or derived from it (kSketchMaterial, kLayerShader).
bool TypeIs(Int32 type, Int32 base);
std::string DefaultName(Int32 type);
Object* MakeObject(Int32 type);          // registered, with the type's default parameters
void DestroyTree(Object* o);             // detaches and frees o, its subtree, tags and caches
void Detach(Object* o);
void Attach(Object* child, Object* parent, bool asLast);
bool IsInside(const Object* o, const Object* ancestor);
Matrix GlobalMatrix(const Object* o);
Matrix Inverse(const Matrix& m, bool* ok);

// Deep copies. Form 1: as is; form 2: primitives become polygon objects.
enum : Int32 { FORM_AS_IS = 1, FORM_POLYGONS = 2, FORM_LINES = 4 };
Object* CopyTree(const Object* source, Int32 form, bool withChildren);

// --- Tags and geometry ---
Int32 ElementSize(Int32 tagType);  // 0 for settings-only tags, -1 for unknown types
bool IsGeometryTag(Int32 tagType);
Tag* FirstTag(const Object* o, Int32 type);
Tag* AddTag(Object* o, Int32 type, Int32 count);  // registered; null for an unknown type
void FreeTag(Tag* t);
bool ResizeTag(Tag* t, Int32 count);
void CopyTagContents(Tag* target, const Tag& source);
const void* TagData(const Tag* t);

// --- Materials and shaders ---
struct Channel {
  Object* material = nullptr;
  Int32 index = 0;
};
void MakeChannels(Object* material);  // registered
void FreeChannels(Object* material);
void SetTextureTagDefaults(Container* settings);

// --- Primitives ---
Object* BuildPrimitive(Int32 type, const Container* settings);  // null: not a primitive

// --- Generators ---
GeneratorState& StateOf(Object* generator);
ThreadEntry* CurrentThread();

// --- Registrations ---
// The registration of a plug-in id (copied out), false when unknown.
bool RegistrationOf(Int32 id, Host::Registration* out);
// Drops the registrations whose allocator lives in the module loaded at base.
void ForgetRegistrationsOf(const void* moduleBase);
NodeData* MakeNodeData(Int32 pluginId, std::string* name);  // null when unknown or refused

}  // namespace detail

struct Host::State {
  // Memory.
  std::atomic<Int64> liveBlocks{0};
  std::atomic<Int64> liveBytes{0};
  std::atomic<Int64> failAllocation{-1};
  std::atomic<Int64> failGeometry{-1};
  std::atomic<Int64> failFrom{-1};  // successes left before every allocation fails
  std::atomic<Int64> refusedFrom{0};  // allocations failFrom has refused since it was set
  std::atomic<const char*> outOfMemoryEntry{nullptr};  // the first entry whose work ran out since ClearLines
  std::atomic<Int64> memoryInUse{-1};  // -1: the live bytes
  std::atomic<UInt64> totalMemory{UInt64(16384) << 20};

  // Console.
  mutable std::mutex consoleMutex;
  static constexpr std::size_t kNoLostLine = std::size_t(-1);
  std::vector<std::string> lines;
  std::size_t lostAt = kNoLostLine;  // where the first line that could not be kept stood
  std::atomic<bool> echo{false};

  // Clock.
  const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::atomic<bool> clockSet{false};
  std::atomic<double> clock{0.0};

  // Stop requests.
  std::atomic<Int64> stopAfter{-1};
  std::atomic<Int64> polls{0};
  std::atomic<Int64> otherThreadPolls{0};  // of the polls, those not made on the thread asked about

  // Modelling commands run (the tests count conversions).
  std::atomic<Int64> commandRuns{0};

  // Everything else, under one lock.
  mutable std::mutex mutex;
  std::vector<std::string> urls;
  // Function libraries: few and set rarely, but looked up on every call of a
  // library wrapper from any thread, so they are read without a lock.
  struct LibrarySlot {
    std::atomic<Int32> id{0};
    std::atomic<void*> table{nullptr};  // null: removed
    std::atomic<Int32> size{0};
  };
  static constexpr int kLibrarySlots = 16;
  LibrarySlot libraries[kLibrarySlots];
  std::vector<std::unique_ptr<Registration>> registrations;
  bool refuseRegistrations = false;
  std::string resourcePath;
  bool resourceLoaded = false;
  BaseDocument* currentDocument = nullptr;
};

struct HostAccess {
  using State = Host::State;
  static State& Of(Host& host) { return *host.state_; }
};
using HostState = HostAccess::State;

namespace detail {
inline HostState& S() { return HostAccess::Of(Host::Get()); }
}  // namespace detail

// The table's entries, grouped as in the table.
// Under an address-space limit, keeps the C library's allocator to one arena
// and starts every worker thread of the task scheduler, so that their stacks
// count as in use.
void StartWorkersUnderLimit();

namespace table {
// Memory.
void* Alloc(std::size_t size, bool clear) noexcept;
void Free(void* block) noexcept;
double Milliseconds() noexcept;
UInt64 TotalMemory() noexcept;
void MemoryStats(BaseContainer* stats) noexcept;
// Console.
void Print(const String& line) noexcept;
String RealToString(double value, Int32 before, Int32 after, bool exponent, char fill) noexcept;
void OpenUrl(const String& address) noexcept;
// Resources and registration.
bool ResourceInit(const Filename& pluginPath) noexcept;
void ResourceFree() noexcept;
BaseBitmap* LoadIcon(const Filename& file) noexcept;
void FreeIcon(BaseBitmap* icon) noexcept;
bool RegisterObject(Int32 id, const String& name, Int32 flags, NodeDataAllocator allocator,
                    const String& description, BaseBitmap* icon, Int32 diskLevel) noexcept;
void* FindLibrary(Int32 id, Int32 minimumSize) noexcept;
// Containers.
BaseContainer* ContainerAlloc() noexcept;
void ContainerFree(BaseContainer* container) noexcept;
bool ContainerGet(const BaseContainer* container, Int32 id, HostValue* value) noexcept;
void ContainerSet(BaseContainer* container, Int32 id, const HostValue& value) noexcept;
void ContainerCopy(BaseContainer* target, const BaseContainer* source) noexcept;
CustomData* CustomDataAlloc(Int32 type) noexcept;
void CustomDataFree(CustomData* data) noexcept;
BaseList2D* LinkResolve(BaseList2D* link, BaseDocument* document, Int32 type) noexcept;
// Objects.
BaseObject* ObjectAlloc(Int32 type) noexcept;
void ObjectFree(BaseObject* object) noexcept;
Int32 ObjectType(const BaseObject* object) noexcept;
bool ObjectIsOfType(const BaseObject* object, Int32 type) noexcept;
String ObjectName(const BaseObject* object) noexcept;
void ObjectSetName(BaseObject* object, const String& name) noexcept;
BaseObject* ObjectFirstChild(const BaseObject* object) noexcept;
BaseObject* ObjectNextSibling(const BaseObject* object) noexcept;
void ObjectInsertUnder(BaseObject* child, BaseObject* parent, bool asLast) noexcept;
BaseDocument* ObjectDocument(const BaseObject* object) noexcept;
BaseContainer* ObjectContainer(BaseObject* object) noexcept;
Matrix ObjectGlobalMatrix(const BaseObject* object) noexcept;
Matrix ObjectLocalMatrix(const BaseObject* object) noexcept;
void ObjectSetGlobalMatrix(BaseObject* object, const Matrix& matrix) noexcept;
Vector ObjectVector(const BaseObject* object) noexcept;
void ObjectMessage(BaseObject* object, Int32 message) noexcept;
BaseObject* MakePrimitive(BaseDocument* document, Int32 type, const BaseContainer* settings, double lod,
                          bool isoparm, BaseThread* thread) noexcept;
CommandResult* RunObjectCommand(Int32 command, BaseDocument* document, BaseObject* object) noexcept;
BaseObject* CommandResultAt(CommandResult* result, Int32 index) noexcept;
void FreeCommandResult(CommandResult* result) noexcept;
// Geometry.
BaseObject* PolygonObjectAlloc(Int32 points, Int32 polygons) noexcept;
bool ResizeGeometry(BaseObject* object, Int32 points, Int32 polygons) noexcept;
Int32 TagElementCount(const BaseObject* object, Int32 tagType) noexcept;
const void* TagDataRead(const BaseObject* object, Int32 tagType) noexcept;
void* TagDataWrite(BaseObject* object, Int32 tagType) noexcept;
bool SplineIsClosed(const BaseObject* spline) noexcept;
// Tags.
BaseTag* TagGet(const BaseObject* object, Int32 type, Int32 index) noexcept;
BaseTag* TagAdd(BaseObject* object, Int32 type, Int32 count) noexcept;
Int32 TagCount(const BaseTag* tag) noexcept;
const void* TagRead(const BaseTag* tag) noexcept;
void* TagWrite(BaseTag* tag) noexcept;
bool TagCopy(const BaseTag* source, BaseTag* target) noexcept;
bool CopyTags(BaseObject* source, BaseObject* target, Int32 visible, Int32 variable, Int32 hierarchical) noexcept;
void SetSmoothingTag(BaseObject* object, bool limit, double angle) noexcept;
// Documents.
BaseDocument* CurrentDocument() noexcept;
BaseTime DocumentTime(const BaseDocument* document) noexcept;
Int32 DocumentFps(const BaseDocument* document) noexcept;
Int32 TimeToFrame(const BaseTime& time, double fps) noexcept;
BaseObject* FindDocumentHook(const BaseDocument* document, Int32 type) noexcept;
// Evaluation.
BaseDocument* HierarchyDocument(const HierarchyHelp* help) noexcept;
BaseThread* HierarchyThread(const HierarchyHelp* help) noexcept;
bool ThreadStopRequested(BaseThread* thread) noexcept;
bool CacheInvalid(BaseObject* generator, HierarchyHelp* help) noexcept;
bool IsChanged(BaseObject* object, Int32 flags) noexcept;
BaseObject* CloneInput(BaseObject* generator, HierarchyHelp* help, BaseObject* input, Int32 form,
                       bool* changed) noexcept;
void BeginDependencies(BaseObject* generator) noexcept;
void AddDependency(BaseObject* generator, HierarchyHelp* help, BaseObject* object) noexcept;
bool DependenciesUnchanged(BaseObject* generator) noexcept;
void TouchDependencies(BaseObject* generator) noexcept;
BaseObject* CachedResult(BaseObject* generator, HierarchyHelp* help) noexcept;
// Descriptions.
bool LoadTypeDescription(Description* description, Int32 type) noexcept;
bool DescriptionAfterLoad(Description* description) noexcept;
BaseContainer* DescriptionEntry(Description* description, Int32 id) noexcept;
// Copies.
BaseObject* ObjectCopy(const BaseObject* object, Int32 flags, LinkTranslator* translator) noexcept;
LinkTranslator* LinkTranslatorAlloc() noexcept;
bool LinkTranslatorInit(LinkTranslator* translator, BaseDocument* document) noexcept;
void LinkTranslatorRun(LinkTranslator* translator, bool all) noexcept;
void LinkTranslatorFree(LinkTranslator* translator) noexcept;
// Memory pools.
MemoryPool* PoolNew(Int32 chunkSize) noexcept;
void PoolFree(MemoryPool* pool) noexcept;
void* PoolAlloc(MemoryPool* pool, std::size_t size, bool clear) noexcept;
void PoolRelease(MemoryPool* pool, void* block, std::size_t size) noexcept;
// Sampling.
const HostSamplingTable* SamplingTable();
// Display colours.
void GetDisplayColor(const BaseObject* object, ObjectColorProperties* properties) noexcept;
void SetDisplayColor(BaseObject* object, const ObjectColorProperties& properties) noexcept;
// Viewport drawing.
bool ObjectMode(const BaseObject* object, Int32 mode) noexcept;
Matrix DrawHelpMatrix(const BaseDrawHelp* help) noexcept;
BaseDocument* DrawHelpDocument(const BaseDrawHelp* help) noexcept;
void DrawSetMatrix(BaseDraw* view, BaseObject* object, const Matrix& matrix) noexcept;
BaseObject* DrawSceneCamera(BaseDraw* view, BaseDocument* document) noexcept;
BaseObject* DrawEditorCamera(BaseDraw* view) noexcept;
bool DrawGetParameter(BaseDraw* view, Int32 id, HostValue* value) noexcept;
void DrawSetParameter(BaseDraw* view, Int32 id, const HostValue& value) noexcept;
void DrawSetPen(BaseDraw* view, const Vector& colour, Int32 flags) noexcept;
Int32 DrawTestBreak(BaseDraw* view) noexcept;
void DrawSetPointSize(BaseDraw* view, double size) noexcept;
void DrawPoints(BaseDraw* view, Int32 count, const float* positions, const float* colours, Int32 colourComponents,
                const float* normals) noexcept;
void DrawLine3D(BaseDraw* view, const Vector& start, const Vector& end, Int32 flags) noexcept;
void DrawLine2D(BaseDraw* view, const Vector& start, const Vector& end) noexcept;
Int32 DrawHandles(BaseObject* object, Int32 pass, BaseDraw* view, BaseDrawHelp* help) noexcept;
}  // namespace table

// The particle library's entries that make particles, groups and channel data.
void AddParticleOutputEntries(ParticleLibrary& library);

}  // namespace standin
