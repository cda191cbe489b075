/*
 * Routes every host service through one function table that the host installs, so the plug-in
 * calls plain functions and never reads the table itself. Each wrapper loads the table atomically
 * and checks the entry and its pointer arguments. When any of these is missing it returns a fixed
 * fallback, so a call made before the table is set, or on a host without that entry, does nothing.
 * Particle calls go through libraries that are looked up by id on each call, and sampling calls go
 * through a second table that hangs off the first. Container, filename and UVW helpers add typed
 * access, ownership and bounds checks on top of the raw entries.
 */
#include "source/common/Host.h"

#include "source/common/HostArray.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cstdio>
#include <new>

namespace {

// The installed table. It stays null until HostSetTable, and any thread may read it, hence the
// atomic.
std::atomic<const HostFunctionTable*> g_table{nullptr};

// One call through the table; a missing table or entry answers the fallback.
template <typename R, typename... P, typename... A>
R Call(R (*HostFunctionTable::*entry)(P...), R fallback, A&&... args) {
  // This acquire load pairs with the release store in HostSetTable, so a table seen here is one
  // that was completely set up before it was installed.
  const HostFunctionTable* table = g_table.load(std::memory_order_acquire);
  if (!table || !(table->*entry)) return fallback;
  return (table->*entry)(std::forward<A>(args)...);
}

// The same for entries without a result: a missing table or entry makes the call do nothing.
template <typename... P, typename... A>
void CallVoid(void (*HostFunctionTable::*entry)(P...), A&&... args) {
  const HostFunctionTable* table = g_table.load(std::memory_order_acquire);
  if (table && table->*entry) (table->*entry)(std::forward<A>(args)...);
}

}  // namespace

// Installs the table, or removes it when given null; every wrapper sees the change on its next
// call.
void HostSetTable(const HostFunctionTable* table) { g_table.store(table, std::memory_order_release); }
const HostFunctionTable* HostGetTable() { return g_table.load(std::memory_order_acquire); }

// --- Memory ---
void* HostAlloc(std::size_t size, bool clear) { return Call(&HostFunctionTable::alloc, (void*)nullptr, size, clear); }
// HostAlloc gives null without a table, and HostFree passes only non-null blocks on to the host.
void HostFree(void* block) {
  if (block) CallVoid(&HostFunctionTable::free, block);
}
// Without a table, time reads as 0 ms and total memory as 0 bytes.
double HostGetMilliseconds() { return Call(&HostFunctionTable::milliseconds, 0.0); }
UInt64 HostGetTotalMemory() { return Call(&HostFunctionTable::totalMemory, UInt64(0)); }
void HostGetMemoryStats(BaseContainer* stats) { CallVoid(&HostFunctionTable::memoryStats, stats); }
// Free memory is the host's total minus the in-use figure from its memory statistics, clamped at
// 0, so a total of 8 GB with 9 GB in use reports 0. A statistics container that cannot be
// allocated throws std::bad_alloc instead of returning a figure.
double HostGetFreeMemory() {
  HostContainer stats = HostContainer::Alloc();
  if (!stats) throw std::bad_alloc();
  HostGetMemoryStats(stats.Get());
  const double inUse = double(stats.GetInt64(1, 0));
  stats.Free();
  return std::max(0.0, double(HostGetTotalMemory()) - inUse);
}

// --- Console and text ---
void HostPrint(const String& line) { CallVoid(&HostFunctionTable::print, line); }
// Formats into a fixed stack buffer. vsnprintf cuts longer output and still terminates it, so an
// over-long line prints shortened.
void HostPrintF(const char* format, ...) {
  char buffer[2048];  // the host's line limit: 2047 characters
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  HostPrint(String(buffer));
}
String HostStringFromCString(const char* text) { return String(text); }
// Uses std::to_string, so it needs no table: 12 gives "12".
String HostStringFromLong(Int64 value) { return String(std::to_string(value)); }
// Joins the text, one space and the count, so ("voxels", 12) gives "voxels 12".
String MakeCountMessage(const char* text, Int64 count) {
  return HostStringFromCString(text) + String(" ") + HostStringFromLong(count);
}
// The host does the formatting; without a table the result is an empty String.
String HostStringFromReal(double value, Int32 before, Int32 after, bool exponent, char fill) {
  return Call(&HostFunctionTable::realToString, String(), value, before, after, exponent, fill);
}
// Works on the UTF-8 bytes and clamps the position into the text. Inserting "X" into "abc" at -4
// gives "Xabc", and at 9 gives "abcX".
void HostStringInsert(String& string, Int64 position, const String& text) {
  std::string whole = string.Utf8();
  const Int64 at = position < 0 ? 0 : position > Int64(whole.size()) ? Int64(whole.size()) : position;
  whole.insert(static_cast<std::size_t>(at), text.Utf8());
  string = String(whole);
}
// Copies min(Length, size - 1) characters and terminates after them, so "hello" in a buffer of 4
// gives "hel". A null buffer or a size of 0 or less writes nothing.
void HostStringToCString(const String& string, char* buffer, Int32 size) {
  if (!buffer || size <= 0) return;
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(string.Length()), std::size_t(size) - 1);
  std::memcpy(buffer, string.CStr(), n);
  buffer[n] = '\0';
}
Filename HostFilenameFromString(const String& path) { return Filename(path.Utf8()); }
// Builds the Filename with placement new in memory from the host, and a failed allocation gives
// null. HostFilenameDelete undoes it: it runs the destructor, gives the block back to the host and
// nulls the caller's pointer.
Filename* HostFilenameNew() {
  void* block = HostAlloc(sizeof(Filename));
  return block ? new (block) Filename() : nullptr;
}
void HostFilenameDelete(Filename*& file) {
  if (!file) return;
  file->~Filename();
  HostFree(file);
  file = nullptr;
}
BaseTime HostBaseTimeFromFraction(double numerator, double denominator) { return BaseTime(numerator, denominator); }
void HostOpenUrl(const String& address) { CallVoid(&HostFunctionTable::openUrl, address); }

// --- Resources, registration, libraries ---
bool HostResourceInit(const Filename& pluginPath) { return Call(&HostFunctionTable::resourceInit, false, pluginPath); }
void HostResourceFree() { CallVoid(&HostFunctionTable::resourceFree); }
BaseBitmap* HostLoadIcon(const Filename& file) {
  return Call(&HostFunctionTable::loadIcon, (BaseBitmap*)nullptr, file);
}
// Like every wrapper here that takes a pointer by reference to free it, this nulls the caller's
// pointer even when no host entry ran.
void HostFreeIcon(BaseBitmap*& icon) {
  if (icon) CallVoid(&HostFunctionTable::freeIcon, icon);
  icon = nullptr;
}
bool HostRegisterObject(Int32 id, const String& name, Int32 flags, NodeDataAllocator allocator,
                        const String& description, BaseBitmap* icon, Int32 diskLevel) {
  // The registration goes through unchanged; without a table it reports failure.
  return Call(&HostFunctionTable::registerObject, false, id, name, flags, allocator, description, icon, diskLevel);
}
void* HostFindLibrary(Int32 id, Int32 minimumSize) {
  // The particle helpers below pass the size of the table type they will read as minimumSize.
  return Call(&HostFunctionTable::findLibrary, (void*)nullptr, id, minimumSize);
}

// --- Particles ---
namespace {

// The library's table, asked of the host on every call: the host keeps it, and
// a library that goes away is then no longer used.
template <typename Library>
const Library* FindParticleLibrary(Int32 id) {
  return static_cast<const Library*>(HostFindLibrary(id, static_cast<Int32>(sizeof(Library))));
}

template <typename R, typename... P, typename... A>
R CallEmitter(R (*EmitterLibrary::*entry)(P...), R fallback, A... args) {
  // Looks the emitter library up again on every call and falls back when the library or the entry
  // is missing. A missing library reads as no particles, empty handles and default vectors.
  const EmitterLibrary* library = FindParticleLibrary<EmitterLibrary>(ID_EMITTER_LIBRARY);
  return library && library->*entry ? (library->*entry)(args...) : fallback;
}

template <typename R, typename... P, typename... A>
R CallParticles(R (*ParticleLibrary::*entry)(P...), R fallback, A... args) {
  // The particle system library follows the same pattern. Index, lookup and allocation calls fall
  // back to -1 rather than 0.
  const ParticleLibrary* library = FindParticleLibrary<ParticleLibrary>(ID_PARTICLE_SYSTEM);
  return library && library->*entry ? (library->*entry)(args...) : fallback;
}

template <typename... P, typename... A>
void CallParticlesVoid(void (*ParticleLibrary::*entry)(P...), A... args) {
  const ParticleLibrary* library = FindParticleLibrary<ParticleLibrary>(ID_PARTICLE_SYSTEM);
  if (library && library->*entry) (library->*entry)(args...);
}

}  // namespace

BaseObject* HostFindDocumentHook(const BaseDocument* document, Int32 type) {
  return Call(&HostFunctionTable::findDocumentHook, (BaseObject*)nullptr, document, type);
}
Int32 HostXpParticleCount(const BaseObject* emitter) { return CallEmitter(&EmitterLibrary::particleCount, 0, emitter); }
XpParticle HostXpFirstParticle(const BaseObject* emitter) {
  return CallEmitter(&EmitterLibrary::firstParticle, XpParticle{}, emitter);
}
XpParticle HostXpNextParticle(XpParticle particle) {
  return CallEmitter(&EmitterLibrary::nextParticle, XpParticle{}, particle);
}
Int32 HostXpParticleFlags(XpParticle particle) { return CallEmitter(&EmitterLibrary::flags, 0, particle); }
Vector HostXpParticlePosition(XpParticle particle) {
  return CallEmitter(&EmitterLibrary::position, Vector(), particle);
}
Vector HostXpParticleVelocity(XpParticle particle) {
  return CallEmitter(&EmitterLibrary::velocity, Vector(), particle);
}
double HostXpParticleRadius(XpParticle particle) { return CallEmitter(&EmitterLibrary::radius, 0.0, particle); }
UInt32 HostXpParticleId(XpParticle particle) { return CallEmitter(&EmitterLibrary::id, UInt32(0), particle); }
Int32 HostTpGroupParticleCount(const BaseObject* group) {
  return CallParticles(&ParticleLibrary::groupParticleCount, 0, group);
}
TpGroupMember HostTpGroupFirstParticle(const BaseObject* group) {
  return CallParticles(&ParticleLibrary::groupFirstParticle, TpGroupMember{}, group);
}
TpGroupMember HostTpNextParticle(TpGroupMember member) {
  return CallParticles(&ParticleLibrary::nextParticle, TpGroupMember{}, member);
}
Int32 HostTpParticleIndex(TpGroupMember member) { return CallParticles(&ParticleLibrary::particleIndex, -1, member); }
bool HostTpParticleAlive(const BaseObject* system, Int32 particle) {
  return CallParticles(&ParticleLibrary::alive, false, system, particle);
}
Vector HostTpParticlePosition(const BaseObject* system, Int32 particle) {
  return CallParticles(&ParticleLibrary::position, Vector(), system, particle);
}
Vector HostTpParticleVelocity(const BaseObject* system, Int32 particle) {
  return CallParticles(&ParticleLibrary::velocity, Vector(), system, particle);
}
double HostTpParticleVelocityScale(const BaseObject* system, Int32 particle) {
  return CallParticles(&ParticleLibrary::velocityScale, 0.0, system, particle);
}
double HostTpParticleSize(const BaseObject* system, Int32 particle) {
  return CallParticles(&ParticleLibrary::size, 0.0, system, particle);
}

// --- Containers ---
namespace {

template <typename T, typename V>
HostValue Typed(HostValue::Type type, T HostValue::*field, const V& value) {
  // Builds a HostValue that carries the type tag and has value in the matching member.
  HostValue v;
  v.type = type;
  v.*field = value;
  return v;
}

// The entry's value when it holds that type, else the fallback.
template <typename T>
T TypedOr(const HostContainer& container, Int32 id, HostValue::Type type, T HostValue::*field, const T& fallback) {
  // Unlike the number getters, these accept only the exact type: a LONG entry read as a Vector
  // gives the fallback.
  HostValue v;
  return container.GetValue(id, &v) && v.type == type ? v.*field : fallback;
}

}  // namespace

HostContainer HostContainer::Alloc() {
  HostContainer holder(Call(&HostFunctionTable::containerAlloc, (BaseContainer*)nullptr));
  // The holder owns the container only when the host gave one, so Free deletes nothing after a
  // failed allocation.
  holder.owned_ = holder.container_ != nullptr;
  return holder;
}
bool HostContainer::Init() {
  // Drops any container the holder owned before and puts a fresh one in its place. The result
  // tells whether that allocation worked.
  Free();
  *this = Alloc();
  return owned_;
}
bool HostContainer::CopyFrom(const BaseContainer* source) {
  // False when either side is null; otherwise the host's copy entry fills this container from
  // source.
  if (!container_ || !source) return false;
  CallVoid(&HostFunctionTable::containerCopy, container_, source);
  return true;
}
void HostContainer::Free() {
  // Deletes only an owned container. In either case the holder ends empty and unowned, so a second
  // Free does nothing.
  if (owned_) HostContainerDelete(container_);
  container_ = nullptr;
  owned_ = false;
}
BaseContainer* HostContainerClone(const BaseContainer* source) {
  // Returns a new host container filled from source, or left empty when source is null; the new
  // container belongs to the caller.
  BaseContainer* copy = Call(&HostFunctionTable::containerAlloc, (BaseContainer*)nullptr);
  if (copy && source) CallVoid(&HostFunctionTable::containerCopy, copy, source);
  return copy;
}
void HostContainerDelete(BaseContainer*& container) {
  if (container) CallVoid(&HostFunctionTable::containerFree, container);
  container = nullptr;
}
bool HostContainer::GetValue(Int32 id, HostValue* value) const {
  // Every getter below starts here, so a holder without a container answers every read with its
  // fallback.
  return container_ && Call(&HostFunctionTable::containerGet, false, (const BaseContainer*)container_, id, value);
}
bool HostContainer::GetBool(Int32 id, bool fallback) const {
  HostValue v;
  if (!GetValue(id, &v)) return fallback;
  // BOOL, LONG and INT64 entries convert, with non-zero meaning true; any other type gives the
  // fallback.
  switch (v.type) {
    case HostValue::BOOL: return v.b;
    case HostValue::LONG: return v.l != 0;
    case HostValue::INT64: return v.ll != 0;
    default: return fallback;
  }
}
Int32 HostContainer::GetLong(Int32 id, Int32 fallback) const {
  HostValue v;
  if (!GetValue(id, &v)) return fallback;
  switch (v.type) {
    case HostValue::BOOL: return v.b ? 1 : 0;
    case HostValue::LONG: return v.l;
    // INT64 entries are narrowed by static_cast and keep their low 32 bits, so 4294967297 reads as
    // 1.
    case HostValue::INT64: return static_cast<Int32>(v.ll);
    default: return fallback;
  }
}
Int64 HostContainer::GetInt64(Int32 id, Int64 fallback) const {
  HostValue v;
  if (!GetValue(id, &v)) return fallback;
  switch (v.type) {
    case HostValue::BOOL: return v.b ? 1 : 0;
    case HostValue::LONG: return v.l;
    case HostValue::INT64: return v.ll;
    default: return fallback;
  }
}
double HostContainer::GetReal(Int32 id, double fallback) const {
  HostValue v;
  if (!GetValue(id, &v)) return fallback;
  // REAL, LONG and INT64 entries convert to double. A BOOL entry gives the fallback here, unlike
  // in the integer getters.
  switch (v.type) {
    case HostValue::REAL: return v.r;
    case HostValue::LONG: return v.l;
    case HostValue::INT64: return static_cast<double>(v.ll);
    default: return fallback;
  }
}
Vector HostContainer::GetVector(Int32 id, const Vector& fallback) const {
  return TypedOr(*this, id, HostValue::VECTOR, &HostValue::v, fallback);
}
String HostContainer::GetString(Int32 id, const String& fallback) const {
  return TypedOr(*this, id, HostValue::STRING, &HostValue::s, fallback);
}
Matrix HostContainer::GetMatrix(Int32 id, const Matrix& fallback) const {
  return TypedOr(*this, id, HostValue::MATRIX, &HostValue::m, fallback);
}
BaseTime HostContainer::GetTime(Int32 id, const BaseTime& fallback) const {
  return TypedOr(*this, id, HostValue::TIME, &HostValue::t, fallback);
}
Filename HostContainer::GetFilename(Int32 id, const Filename& fallback) const {
  return TypedOr(*this, id, HostValue::FILENAME, &HostValue::f, fallback);
}
BaseList2D* HostContainer::GetLinkedElement(Int32 id, BaseDocument* document, Int32 type) const {
  HostValue v;
  // A non-link entry or a null link gives null without a host call; otherwise the host resolves
  // the link in document, limited to type.
  if (!GetValue(id, &v) || v.type != HostValue::LINK || !v.link) return nullptr;
  return Call(&HostFunctionTable::linkResolve, (BaseList2D*)nullptr, v.link, document, type);
}
BaseObject* HostContainer::GetLinkedObject(Int32 id, BaseDocument* document) const {
  // Uses LINK_ANY_OBJECT as the type and reinterprets the element pointer as an object.
  return reinterpret_cast<BaseObject*>(GetLinkedElement(id, document, LINK_ANY_OBJECT));
}
CustomData* HostContainer::GetTypedData(Int32 id, Int32 customType) const {
  HostValue v;
  // The data comes back only when the entry's custom type id matches customType.
  if (!GetValue(id, &v) || v.type != HostValue::CUSTOM || v.customType != customType) return nullptr;
  return v.custom;
}
void HostContainer::SetValue(Int32 id, const HostValue& value) {
  // Writes are dropped while the holder has no container.
  if (container_) CallVoid(&HostFunctionTable::containerSet, container_, id, value);
}
void HostContainer::SetBool(Int32 id, bool value) { SetValue(id, Typed(HostValue::BOOL, &HostValue::b, value)); }
void HostContainer::SetLong(Int32 id, Int32 value) { SetValue(id, Typed(HostValue::LONG, &HostValue::l, value)); }
void HostContainer::SetInt64(Int32 id, Int64 value) { SetValue(id, Typed(HostValue::INT64, &HostValue::ll, value)); }
void HostContainer::SetReal(Int32 id, double value) { SetValue(id, Typed(HostValue::REAL, &HostValue::r, value)); }
void HostContainer::SetVector(Int32 id, const Vector& value) {
  SetValue(id, Typed(HostValue::VECTOR, &HostValue::v, value));
}
void HostContainer::SetString(Int32 id, const String& value) {
  SetValue(id, Typed(HostValue::STRING, &HostValue::s, value));
}
void HostContainer::SetMatrix(Int32 id, const Matrix& value) {
  SetValue(id, Typed(HostValue::MATRIX, &HostValue::m, value));
}
void HostContainer::SetTime(Int32 id, const BaseTime& value) {
  SetValue(id, Typed(HostValue::TIME, &HostValue::t, value));
}
void HostContainer::SetFilename(Int32 id, const Filename& value) {
  SetValue(id, Typed(HostValue::FILENAME, &HostValue::f, value));
}
void HostContainer::SetLink(Int32 id, BaseList2D* element) {
  HostValue v;
  // The pointer is stored as given, null included; GetLinkedElement then answers null for it.
  v.type = HostValue::LINK;
  v.link = element;
  SetValue(id, v);
}
void HostContainer::SetCustomData(Int32 id, Int32 customType, const CustomData* value) {
  HostValue v;
  v.type = HostValue::CUSTOM;
  v.customType = customType;
  // The host value holds a non-const pointer, hence the cast; nothing here changes the data.
  v.custom = const_cast<CustomData*>(value);
  SetValue(id, v);
}
CustomData* HostAllocCustomData(Int32 type) {
  return Call(&HostFunctionTable::customDataAlloc, (CustomData*)nullptr, type);
}
void HostFreeCustomData(CustomData*& data) {
  if (data) CallVoid(&HostFunctionTable::customDataFree, data);
  data = nullptr;
}

// --- Objects ---
BaseObject* HostAllocObject(Int32 type) { return Call(&HostFunctionTable::objectAlloc, (BaseObject*)nullptr, type); }
void HostFreeObject(BaseObject*& object) {
  if (object) CallVoid(&HostFunctionTable::objectFree, object);
  object = nullptr;
}
// A null object answers type 0 without asking the host.
Int32 HostGetType(const BaseObject* object) { return object ? Call(&HostFunctionTable::objectType, Int32(0), object) : 0; }
bool HostIsOfType(const BaseObject* object, Int32 type) {
  return object && Call(&HostFunctionTable::objectIsOfType, false, object, type);
}
bool HostIsOfType(const BaseList2D* element, Int32 type) {
  // An element is tested through the object entry by reinterpreting its pointer.
  return HostIsOfType(reinterpret_cast<const BaseObject*>(element), type);
}
String HostGetName(const BaseObject* object) { return object ? Call(&HostFunctionTable::objectName, String(), object) : String(); }
void HostSetName(BaseObject* object, const String& name) {
  if (object) CallVoid(&HostFunctionTable::objectSetName, object, name);
}
BaseObject* HostFirstChild(const BaseObject* object) {
  return object ? Call(&HostFunctionTable::objectFirstChild, (BaseObject*)nullptr, object) : nullptr;
}
BaseObject* HostNextSibling(const BaseObject* object) {
  return object ? Call(&HostFunctionTable::objectNextSibling, (BaseObject*)nullptr, object) : nullptr;
}
void HostInsertAsChild(BaseObject* child, BaseObject* parent) {
  // The entry's third argument picks the place among the children: true here, false in
  // HostInsertAsFirstChild.
  if (child && parent) CallVoid(&HostFunctionTable::objectInsertUnder, child, parent, true);
}
void HostInsertAsFirstChild(BaseObject* child, BaseObject* parent) {
  if (child && parent) CallVoid(&HostFunctionTable::objectInsertUnder, child, parent, false);
}
BaseDocument* HostGetDocument(const BaseObject* object) {
  return object ? Call(&HostFunctionTable::objectDocument, (BaseDocument*)nullptr, object) : nullptr;
}
HostContainer HostGetParameterContainer(BaseObject* object) {
  // Wraps the host's pointer to the object's parameters. A null object or a missing entry gives a
  // holder without a container, and every read from it gives the fallback.
  return HostContainer(object ? Call(&HostFunctionTable::objectContainer, (BaseContainer*)nullptr, object) : nullptr);
}
Matrix HostGetGlobalMatrix(const BaseObject* object) {
  return object ? Call(&HostFunctionTable::objectGlobalMatrix, Matrix(), object) : Matrix();
}
Matrix HostGetLocalMatrix(const BaseObject* object) {
  return object ? Call(&HostFunctionTable::objectLocalMatrix, Matrix(), object) : Matrix();
}
void HostSetGlobalMatrix(BaseObject* object, const Matrix& matrix) {
  if (object) CallVoid(&HostFunctionTable::objectSetGlobalMatrix, object, matrix);
}
Vector HostGetObjectVector(const BaseObject* object) {
  return object ? Call(&HostFunctionTable::objectVector, Vector(), object) : Vector();
}
void HostSendMessage(BaseObject* object, Int32 message) {
  if (object) CallVoid(&HostFunctionTable::objectMessage, object, message);
}
BaseObject* HostMakePrimitive(BaseDocument* document, Int32 type, const HostContainer& settings, double lod,
                              bool isoparm, BaseThread* thread) {
  // Settings without a container reach the host as a null pointer.
  return Call(&HostFunctionTable::makePrimitive, (BaseObject*)nullptr, document, type,
              (const BaseContainer*)settings.Get(), lod, isoparm, thread);
}
CommandResult* HostRunObjectCommand(Int32 command, BaseDocument* document, BaseObject* object) {
  // A command's result is read object by object with HostCommandResultAt and is released with
  // HostFreeCommandResult.
  return Call(&HostFunctionTable::runObjectCommand, (CommandResult*)nullptr, command, document, object);
}
BaseObject* HostCommandResultAt(CommandResult* result, Int32 index) {
  return result ? Call(&HostFunctionTable::commandResultAt, (BaseObject*)nullptr, result, index) : nullptr;
}
void HostFreeCommandResult(CommandResult*& result) {
  if (result) CallVoid(&HostFunctionTable::freeCommandResult, result);
  result = nullptr;
}
BaseObject* HostCloneElement(const BaseObject* object, Int32 flags, LinkTranslator* translator) {
  return object ? Call(&HostFunctionTable::objectCopy, (BaseObject*)nullptr, object, flags, translator) : nullptr;
}
LinkTranslator* HostAllocLinkTranslator() {
  // A translator is allocated here, bound to a document by HostLinkTranslatorInit, then run and
  // freed. Each step does nothing, or reports false, on a null translator.
  return Call(&HostFunctionTable::linkTranslatorAlloc, (LinkTranslator*)nullptr);
}
bool HostLinkTranslatorInit(LinkTranslator* translator, BaseDocument* document) {
  return translator && Call(&HostFunctionTable::linkTranslatorInit, false, translator, document);
}
void HostLinkTranslatorRun(LinkTranslator* translator, bool all) {
  if (translator) CallVoid(&HostFunctionTable::linkTranslatorRun, translator, all);
}
void HostFreeLinkTranslator(LinkTranslator*& translator) {
  if (translator) CallVoid(&HostFunctionTable::linkTranslatorFree, translator);
  translator = nullptr;
}

// --- Geometry and tags ---
BaseObject* HostAllocPolygonObject(Int32 points, Int32 polygons) {
  // Polygon objects come straight from the host with both sizes; splines are built below from a
  // generic object.
  return Call(&HostFunctionTable::polygonObjectAlloc, (BaseObject*)nullptr, points, polygons);
}
BaseObject* HostAllocSplineObject(Int32 points, Int32 type) {
  // A spline is an Ospline object resized to the given points and no polygons. When the resize
  // fails the new object is freed and null comes back, so the caller gets either a resized spline
  // or nothing.
  BaseObject* spline = HostAllocObject(Ospline);
  if (!spline) return nullptr;
  if (!HostResizeGeometry(spline, points, 0)) {
    HostFreeObject(spline);
    return nullptr;
  }
  HostGetParameterContainer(spline).SetLong(SPLINEOBJECT_TYPE, type);
  return spline;
}
bool HostResizeGeometry(BaseObject* object, Int32 points, Int32 polygons) {
  // Points and polygons change in one host call; false without an object or entry.
  return object && Call(&HostFunctionTable::resizeGeometry, false, object, points, polygons);
}
Int32 HostTagElementCount(const BaseObject* object, Int32 tagType) {
  return object ? Call(&HostFunctionTable::tagElementCount, Int32(0), object, tagType) : 0;
}
const void* HostTagDataRead(const BaseObject* object, Int32 tagType) {
  return object ? Call(&HostFunctionTable::tagDataRead, (const void*)nullptr, object, tagType) : nullptr;
}
void* HostTagDataWrite(BaseObject* object, Int32 tagType) {
  return object ? Call(&HostFunctionTable::tagDataWrite, (void*)nullptr, object, tagType) : nullptr;
}
bool HostSplineIsClosed(const BaseObject* spline) {
  return spline && Call(&HostFunctionTable::splineIsClosed, false, spline);
}
BaseTag* HostGetTag(const BaseObject* object, Int32 type, Int32 index) {
  return object ? Call(&HostFunctionTable::tagGet, (BaseTag*)nullptr, object, type, index) : nullptr;
}
BaseTag* HostAddTag(BaseObject* object, Int32 type, Int32 count) {
  return object ? Call(&HostFunctionTable::tagAdd, (BaseTag*)nullptr, object, type, count) : nullptr;
}
// Tag-level access reports count 0 and null data for a null tag.
Int32 HostTagCount(const BaseTag* tag) { return tag ? Call(&HostFunctionTable::tagCount, Int32(0), tag) : 0; }
const void* HostTagRead(const BaseTag* tag) {
  return tag ? Call(&HostFunctionTable::tagRead, (const void*)nullptr, tag) : nullptr;
}
void* HostTagWrite(BaseTag* tag) { return tag ? Call(&HostFunctionTable::tagWrite, (void*)nullptr, tag) : nullptr; }
bool HostCopyElement(const BaseTag* source, BaseTag* target) {
  return source && target && Call(&HostFunctionTable::tagCopy, false, source, target);
}
bool HostCopyTags(BaseObject* source, BaseObject* target, Int32 visible, Int32 variable, Int32 hierarchical) {
  return source && target && Call(&HostFunctionTable::copyTags, false, source, target, visible, variable, hierarchical);
}
void HostSetSmoothingTag(BaseObject* object, bool limit, double angle) {
  if (object) CallVoid(&HostFunctionTable::setSmoothingTag, object, limit, angle);
}

// --- Documents, time, threads ---
BaseDocument* HostGetCurrentDocument() { return Call(&HostFunctionTable::currentDocument, (BaseDocument*)nullptr); }
BaseTime HostGetDocumentTime(const BaseDocument* document) {
  // A null document reads as a default BaseTime and 0 frames per second.
  return document ? Call(&HostFunctionTable::documentTime, BaseTime(), document) : BaseTime();
}
Int32 HostGetDocumentFps(const BaseDocument* document) {
  return document ? Call(&HostFunctionTable::documentFps, Int32(0), document) : 0;
}
Int32 HostBaseTimeToFrame(const BaseTime& time, double fps) {
  // The host does the conversion; without a table every time is frame 0.
  return Call(&HostFunctionTable::timeToFrame, Int32(0), time, fps);
}
BaseDocument* HostGetHierarchyDocument(const HierarchyHelp* help) {
  return help ? Call(&HostFunctionTable::hierarchyDocument, (BaseDocument*)nullptr, help) : nullptr;
}
BaseThread* HostGetThread(const HierarchyHelp* help) {
  return help ? Call(&HostFunctionTable::hierarchyThread, (BaseThread*)nullptr, help) : nullptr;
}
bool HostThreadStopRequested(BaseThread* thread) {
  // A null thread never reports a stop request.
  return thread && Call(&HostFunctionTable::threadStopRequested, false, thread);
}

// --- Generator evaluation ---
bool HostCacheInvalid(BaseObject* generator, HierarchyHelp* help) {
  // Without a table the cache counts as invalid and objects as changed, so a caller rebuilds
  // instead of reusing an old result.
  return Call(&HostFunctionTable::cacheInvalid, true, generator, help);
}
bool HostIsChanged(BaseObject* object, Int32 flags) { return Call(&HostFunctionTable::isChanged, true, object, flags); }
BaseObject* HostCloneInput(BaseObject* generator, HierarchyHelp* help, BaseObject* input, Int32 form,
                           bool* changed) {
  return Call(&HostFunctionTable::cloneInput, (BaseObject*)nullptr, generator, help, input, form, changed);
}
void HostBeginDependencies(BaseObject* generator) { CallVoid(&HostFunctionTable::beginDependencies, generator); }
void HostAddDependency(BaseObject* generator, HierarchyHelp* help, BaseObject* object) {
  CallVoid(&HostFunctionTable::addDependency, generator, help, object);
}
bool HostDependenciesUnchanged(BaseObject* generator) {
  // False without a table, in line with the fallbacks above that lead to a rebuild.
  return Call(&HostFunctionTable::dependenciesUnchanged, false, generator);
}
void HostTouchDependencies(BaseObject* generator) { CallVoid(&HostFunctionTable::touchDependencies, generator); }
BaseObject* HostGetCachedResult(BaseObject* generator, HierarchyHelp* help) {
  return Call(&HostFunctionTable::cachedResult, (BaseObject*)nullptr, generator, help);
}

// --- Descriptions ---
bool HostLoadTypeDescription(Description* description, Int32 type) {
  return description && Call(&HostFunctionTable::loadTypeDescription, false, description, type);
}
bool HostDescriptionAfterLoad(Description* description) {
  return description && Call(&HostFunctionTable::descriptionAfterLoad, false, description);
}
BaseContainer* HostDescriptionGetEntry(Description* description, Int32 id) {
  return description ? Call(&HostFunctionTable::descriptionEntry, (BaseContainer*)nullptr, description, id) : nullptr;
}

// --- Memory pools ---
MemoryPool* HostPoolNew(Int32 chunkSize) { return Call(&HostFunctionTable::poolNew, (MemoryPool*)nullptr, chunkSize); }
void HostPoolFree(MemoryPool*& pool) {
  // HostPoolAlloc gives null without a pool, HostPoolRelease takes the block's size along, and
  // HostPoolFree nulls the caller's pointer.
  if (pool) CallVoid(&HostFunctionTable::poolFree, pool);
  pool = nullptr;
}
void* HostPoolAlloc(MemoryPool* pool, std::size_t size, bool clear) {
  return pool ? Call(&HostFunctionTable::poolAlloc, (void*)nullptr, pool, size, clear) : nullptr;
}
void HostPoolRelease(MemoryPool* pool, void* block, std::size_t size) {
  if (pool && block) CallVoid(&HostFunctionTable::poolRelease, pool, block, size);
}

// --- Display colours and UVW data ---
ObjectColorProperties HostGetDisplayColor(const BaseObject* object) {
  // The host fills a default-constructed record; a null object or a missing entry returns the
  // defaults unchanged.
  ObjectColorProperties properties;
  if (object) CallVoid(&HostFunctionTable::getDisplayColor, object, &properties);
  return properties;
}
void HostSetDisplayColor(BaseObject* object, const ObjectColorProperties& properties) {
  if (object) CallVoid(&HostFunctionTable::setDisplayColor, object, properties);
}
UvwHandle HostUvwTagReadHandle(BaseTag* tag) {
  UvwHandle handle;
  handle.tag = tag;
  // The count is taken once, when the handle is made. It is zero for a null tag or a tag without
  // data, and then every later read and write through the handle refuses.
  handle.count = tag && HostTagRead(tag) ? HostTagCount(tag) : 0;
  return handle;
}
bool HostUvwReadRecord(const UvwHandle& handle, Int32 polygon, UVWStruct* record) {
  // The polygon must lie within both the handle's count and the tag's current count: with a handle
  // of 10 and a tag now holding 6, polygon 7 is refused.
  if (!record || polygon < 0 || polygon >= handle.count) return false;
  // The tag may have been shortened since the handle was taken.
  if (polygon >= HostTagCount(handle.tag)) return false;
  const auto* records = static_cast<const UVWStruct*>(HostTagRead(handle.tag));
  if (!records) return false;
  *record = records[polygon];
  return true;
}
bool HostUvwTagSetPolygon(const UvwHandle& handle, Int32 polygon, const UVWStruct& record) {
  // Writes check the same two bounds and then store the record in place through the tag's writable
  // data.
  if (polygon < 0 || polygon >= handle.count || polygon >= HostTagCount(handle.tag)) return false;
  auto* records = static_cast<UVWStruct*>(HostTagWrite(handle.tag));
  if (!records) return false;
  records[polygon] = record;
  return true;
}

// --- Particle library: data channels, and making particles and groups ---
Int32 HostTpFindChannel(BaseList2D* system, const HostContainer& description) {
  // The description goes to the library as the raw host container; the result is -1 without a
  // system or library.
  return system ? CallParticles(&ParticleLibrary::findChannel, Int32(-1), system,
                                static_cast<const BaseContainer*>(description.Get()))
                : -1;
}
Int32 HostTpChannelCount(BaseList2D* system) {
  return system ? CallParticles(&ParticleLibrary::channelCount, Int32(0), system) : 0;
}
bool HostTpAddChannel(BaseList2D* system, Int32 type, const String& name) {
  return system && CallParticles(&ParticleLibrary::addChannel, false, system, type, name);
}
void HostTpSetParticleData(BaseList2D* system, Int32 particle, Int32 channel, const void* value, Int32 valueType) {
  if (system) CallParticlesVoid(&ParticleLibrary::setParticleData, system, particle, channel, value, valueType);
}

Int32 HostTpAllocParticle(BaseList2D* system) {
  return system ? CallParticles(&ParticleLibrary::allocParticle, -1, system) : -1;
}
void HostTpSetParticleInt(BaseList2D* system, Int32 particle, Int32 value) {
  CallParticlesVoid(&ParticleLibrary::setParticleInt, system, particle, value);
}
void HostTpSetParticleGroup(BaseList2D* system, Int32 particle, BaseList2D* group) {
  CallParticlesVoid(&ParticleLibrary::setParticleGroup, system, particle, group);
}
void HostTpSetParticleAxis(BaseList2D* system, Int32 particle, const Vector& axis) {
  CallParticlesVoid(&ParticleLibrary::setParticleAxis, system, particle, axis);
}
void HostTpSetParticlePosition(BaseList2D* system, Int32 particle, const Vector& position) {
  CallParticlesVoid(&ParticleLibrary::setParticlePosition, system, particle, position);
}
void HostTpSetParticleRealA(BaseList2D* system, Int32 particle, double value) {
  CallParticlesVoid(&ParticleLibrary::setParticleRealA, system, particle, value);
}
void HostTpSetParticleLife(BaseList2D* system, Int32 particle, const BaseTime& life) {
  CallParticlesVoid(&ParticleLibrary::setParticleLife, system, particle, life);
}
void HostTpSetParticleAge(BaseList2D* system, Int32 particle, const BaseTime& age) {
  CallParticlesVoid(&ParticleLibrary::setParticleAge, system, particle, age);
}
void HostTpSetParticleRealB(BaseList2D* system, Int32 particle, double value) {
  CallParticlesVoid(&ParticleLibrary::setParticleRealB, system, particle, value);
}
bool HostTpListGroups(BaseList2D* system, HostArray<BaseList2D*>* groups) {
  // Asks twice: first with no buffer to get the count, then into the resized array, which is
  // shrunk afterwards to the number actually listed. A count of 3 followed by a listing of 2
  // leaves 2 groups, and a count of 0 or less empties the array.
  const Int32 count = CallParticles(&ParticleLibrary::listGroups, 0, system, (BaseList2D**)nullptr, 0);
  if (count <= 0) return groups->Resize(0);
  if (!groups->Resize(count)) return false;
  const Int32 listed = CallParticles(&ParticleLibrary::listGroups, 0, system, groups->Data(), count);
  return groups->Resize(listed < count ? listed : count);
}
String HostTpGroupGetName(BaseList2D* group) {
  return group ? CallParticles(&ParticleLibrary::groupName, String(), group) : String();
}
BaseList2D* HostTpAllocGroup(BaseList2D* system) {
  return system ? CallParticles(&ParticleLibrary::allocGroup, (BaseList2D*)nullptr, system) : nullptr;
}
void HostTpGroupSetName(BaseList2D* group, const String& name) {
  if (group) CallParticlesVoid(&ParticleLibrary::setGroupName, group, name);
}
bool HostTpInsertGroup(BaseList2D* system, BaseList2D* group, BaseList2D* parent, Int32 mode) {
  return system && group && CallParticles(&ParticleLibrary::insertGroup, false, system, group, parent, mode);
}

// --- Materials, shaders, texture tags ---
namespace {

// One call through the sampling entries; without them the fallback.
template <typename R, typename... P, typename... A>
R Sampling(R (*HostSamplingTable::*entry)(P...), R fallback, A&&... args) {
  const HostFunctionTable* table = g_table.load(std::memory_order_acquire);
  // The sampling entries hang off the main table and may be missing as a whole, which also gives
  // the fallback.
  const HostSamplingTable* sampling = table ? table->sampling : nullptr;
  if (!sampling || !(sampling->*entry)) return fallback;
  return (sampling->*entry)(std::forward<A>(args)...);
}

template <typename... P, typename... A>
void SamplingVoid(void (*HostSamplingTable::*entry)(P...), A&&... args) {
  const HostFunctionTable* table = g_table.load(std::memory_order_acquire);
  const HostSamplingTable* sampling = table ? table->sampling : nullptr;
  if (sampling && sampling->*entry) (sampling->*entry)(std::forward<A>(args)...);
}

}  // namespace

Int32 HostGetElementType(const BaseList2D* element) {
  // Without the sampling table every element reads as type 0.
  return element ? Sampling(&HostSamplingTable::elementType, Int32(0), element) : 0;
}
bool HostIsElementOfType(const BaseList2D* element, Int32 type) {
  return element && HostGetElementType(element) == type;
}
HostContainer HostCopyParameterContainer(BaseTag* tag) {
  // Returns a new holder each time, owned when the host allocated one. It stays empty when there
  // is no tag or the tag gives no container to copy.
  HostContainer copy = HostContainer::Alloc();
  if (tag) copy.CopyFrom(Sampling(&HostSamplingTable::tagContainer, (BaseContainer*)nullptr, tag));
  return copy;
}
Matrix HostTextureTagGetMatrix(const BaseTag* tag) {
  return tag ? Sampling(&HostSamplingTable::textureTagMatrix, Matrix(), tag) : Matrix();
}
BaseList2D* HostTextureTagGetMaterial(const BaseTag* tag) {
  return tag ? Sampling(&HostSamplingTable::textureTagMaterial, (BaseList2D*)nullptr, tag) : nullptr;
}
Filename HostGetDocumentPath(const BaseDocument* document) {
  return document ? Sampling(&HostSamplingTable::documentPath, Filename(), document) : Filename();
}
// Seconds become a fraction over 1, so 2.5 gives BaseTime(2.5, 1).
BaseTime HostBaseTimeFromSeconds(double seconds) { return BaseTime(seconds, 1.0); }

// A FilenamePlace is raw storage inside a host record, and its made flag tells whether a Filename
// currently lives in it.
static_assert(sizeof(Filename) <= sizeof(FilenamePlace::bytes) && alignof(Filename) <= 8,
              "a Filename fits its place in a host record");
void HostFilenameInit(FilenamePlace* place) {
  // Constructs the Filename at most once; a place already made is left as it is.
  if (!place || place->made) return;
  new (place->bytes) Filename();
  place->made = 1;
}
void HostFilenameAssign(FilenamePlace* place, const Filename& file) {
  // Makes the place first when needed, so the assignment always targets a live Filename.
  if (!place) return;
  HostFilenameInit(place);
  *std::launder(reinterpret_cast<Filename*>(place->bytes)) = file;
}
void HostFilenameFree(FilenamePlace* place) {
  // Runs the destructor only for a made place and clears the flag, so a second Free, or a Free
  // before Init, does nothing.
  if (!place || !place->made) return;
  std::launder(reinterpret_cast<Filename*>(place->bytes))->~Filename();
  place->made = 0;
}
const Filename* HostFilenameIn(const FilenamePlace* place) {
  // std::launder is used because the object was created by placement new in a byte array; a place
  // never made gives null.
  return place && place->made ? std::launder(reinterpret_cast<const Filename*>(place->bytes)) : nullptr;
}

RenderContext* HostAllocRenderContext() {
  // Each Alloc gives null without its sampling entry, and each Free nulls the caller's pointer.
  return Sampling(&HostSamplingTable::allocRenderContext, (RenderContext*)nullptr);
}
void HostFreeRenderContext(RenderContext*& context) {
  if (context) SamplingVoid(&HostSamplingTable::freeRenderContext, context);
  context = nullptr;
}
TextureRecord* HostAllocTextureRecord() {
  return Sampling(&HostSamplingTable::allocTextureRecord, (TextureRecord*)nullptr);
}
void HostInitTextureRecord(TextureRecord* record) {
  if (record) SamplingVoid(&HostSamplingTable::initTextureRecord, record);
}
void HostFreeTextureRecord(TextureRecord*& record) {
  if (record) SamplingVoid(&HostSamplingTable::freeTextureRecord, record);
  record = nullptr;
}
ObjectRecord* HostAllocObjectRecord() {
  return Sampling(&HostSamplingTable::allocObjectRecord, (ObjectRecord*)nullptr);
}
void HostFreeObjectRecord(ObjectRecord*& record) {
  if (record) SamplingVoid(&HostSamplingTable::freeObjectRecord, record);
  record = nullptr;
}

BaseChannel* HostGetMaterialChannel(BaseList2D* material, Int32 channel) {
  // Material lookups chain: a material gives a channel, and a channel gives its shader, shader id
  // and settings. Each step answers null, 0 or nothing for a null input.
  return material ? Sampling(&HostSamplingTable::materialChannel, (BaseChannel*)nullptr, material, channel) : nullptr;
}
BaseList2D* HostChannelGetShader(BaseChannel* channel) {
  return channel ? Sampling(&HostSamplingTable::channelShader, (BaseList2D*)nullptr, channel) : nullptr;
}
Int32 HostChannelGetShaderId(BaseChannel* channel) {
  return channel ? Sampling(&HostSamplingTable::channelShaderId, Int32(0), channel) : 0;
}
void HostChannelGetData(BaseChannel* channel, HostContainer& settings) {
  if (channel && settings) SamplingVoid(&HostSamplingTable::channelData, channel, settings.Get());
}
Int32 HostShaderPrepare(BaseList2D* shader, const RenderSetup* setup) {
  return shader ? Sampling(&HostSamplingTable::shaderPrepare, Int32(1), shader, setup) : 1;
}
void HostShaderRelease(BaseList2D* shader) {
  if (shader) SamplingVoid(&HostSamplingTable::shaderRelease, shader);
}
Vector HostShaderSample(BaseList2D* shader, ChannelSample* sample) {
  // A null shader or sample, or a missing entry, gives a default Vector.
  return shader && sample ? Sampling(&HostSamplingTable::shaderSample, Vector(), shader, sample) : Vector();
}

// --- Viewport drawing ---
bool HostGetObjectMode(const BaseObject* object, Int32 mode) {
  return object && Call(&HostFunctionTable::objectMode, false, object, mode);
}
Matrix HostDrawHelpGetMatrix(const BaseDrawHelp* help) {
  return help ? Call(&HostFunctionTable::drawHelpMatrix, Matrix(), help) : Matrix();
}
BaseDocument* HostDrawHelpGetDocument(const BaseDrawHelp* help) {
  return help ? Call(&HostFunctionTable::drawHelpDocument, (BaseDocument*)nullptr, help) : nullptr;
}
void HostDrawSetMatrix(BaseDraw* view, BaseObject* object, const Matrix& matrix) {
  if (view) CallVoid(&HostFunctionTable::drawSetMatrix, view, object, matrix);
}
BaseObject* HostDrawGetSceneCamera(BaseDraw* view, BaseDocument* document) {
  return view ? Call(&HostFunctionTable::drawSceneCamera, (BaseObject*)nullptr, view, document) : nullptr;
}
BaseObject* HostDrawGetEditorCamera(BaseDraw* view) {
  return view ? Call(&HostFunctionTable::drawEditorCamera, (BaseObject*)nullptr, view) : nullptr;
}
HostValue HostDrawGetParameter(BaseDraw* view, Int32 id) {
  HostValue value;
  // When the read fails, value is reset to a default HostValue, so anything the host wrote before
  // failing is discarded.
  if (!view || !Call(&HostFunctionTable::drawGetParameter, false, view, id, &value)) value = HostValue();
  return value;
}
void HostDrawSetParameter(BaseDraw* view, Int32 id, const HostValue& value) {
  if (view) CallVoid(&HostFunctionTable::drawSetParameter, view, id, value);
}
void HostDrawSetPen(BaseDraw* view, const Vector& colour, Int32 flags) {
  if (view) CallVoid(&HostFunctionTable::drawSetPen, view, colour, flags);
}
// Without a view or entry no break is reported, so the caller goes on drawing.
Int32 HostDrawTestBreak(BaseDraw* view) { return view ? Call(&HostFunctionTable::drawTestBreak, Int32(0), view) : 0; }
void HostDrawSetPointSize(BaseDraw* view, double size) {
  if (view) CallVoid(&HostFunctionTable::drawSetPointSize, view, size);
}
void HostDrawPoints(BaseDraw* view, Int32 count, const float* positions, const float* colours, Int32 colourComponents,
                    const float* normals) {
  if (view) CallVoid(&HostFunctionTable::drawPoints, view, count, positions, colours, colourComponents, normals);
}
void HostDrawLine3D(BaseDraw* view, const Vector& start, const Vector& end, Int32 flags) {
  if (view) CallVoid(&HostFunctionTable::drawLine3D, view, start, end, flags);
}
void HostDrawLine2D(BaseDraw* view, const Vector& start, const Vector& end) {
  if (view) CallVoid(&HostFunctionTable::drawLine2D, view, start, end);
}
Int32 HostDrawHandles(BaseObject* object, Int32 pass, BaseDraw* view, BaseDrawHelp* help) {
  // Unlike the other drawing calls, this one reaches the host even with null pointers, and a
  // missing entry reports DRAWRESULT_ERROR.
  return Call(&HostFunctionTable::drawHandles, Int32(DRAWRESULT_ERROR), object, pass, view, help);
}
