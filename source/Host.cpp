/*
 * Routes most host services through one function table that the host installs with HostSetTable.
 * Each wrapper reads the table with an acquire load, and a missing table or entry yields a
 * fallback instead of a call: null, zero, false, an empty String, a default Matrix or BaseTime, or
 * true for the cache and change queries. Most wrappers also answer the fallback for a null object,
 * tag or document argument without reaching the table. HostContainer wraps a container pointer,
 * converts between stored value kinds in its getters and tracks whether it owns the container. The
 * free wrappers take references and null them.
 */
#include "source/Host.h"

#include <atomic>
#include <cstdio>

namespace {

// The release store in HostSetTable pairs with the acquire loads here, so a thread that sees the
// table also sees its filled entries.
std::atomic<const HostFunctionTable*> g_table{nullptr};

// One call through the table; a missing table or entry answers the fallback.
template <typename R, typename... P, typename... A>
R Call(R (*HostFunctionTable::*entry)(P...), R fallback, A&&... args) {
  // The table is loaded once per call, so the entry test and the call use the same table even if
  // HostSetTable swaps it concurrently. The arguments are forwarded and converted to the entry's
  // parameter types.
  const HostFunctionTable* table = g_table.load(std::memory_order_acquire);
  if (!table || !(table->*entry)) return fallback;
  return (table->*entry)(std::forward<A>(args)...);
}

// The same as Call for entries that return nothing; a missing table or entry simply does nothing.
template <typename... P, typename... A>
void CallVoid(void (*HostFunctionTable::*entry)(P...), A&&... args) {
  const HostFunctionTable* table = g_table.load(std::memory_order_acquire);
  if (table && table->*entry) (table->*entry)(std::forward<A>(args)...);
}

}  // namespace

// Setting null turns every later call into its fallback.
void HostSetTable(const HostFunctionTable* table) { g_table.store(table, std::memory_order_release); }
const HostFunctionTable* HostGetTable() { return g_table.load(std::memory_order_acquire); }

// --- Memory ---
void* HostAlloc(std::size_t size, bool clear) { return Call(&HostFunctionTable::alloc, (void*)nullptr, size, clear); }
// A null block reaches no entry.
void HostFree(void* block) {
  if (block) CallVoid(&HostFunctionTable::free, block);
}
// Answers 0 when the host gives no clock.
double HostGetMilliseconds() { return Call(&HostFunctionTable::milliseconds, 0.0); }
UInt64 HostGetTotalMemory() { return Call(&HostFunctionTable::totalMemory, UInt64(0)); }
void HostGetMemoryStats(BaseContainer* stats) { CallVoid(&HostFunctionTable::memoryStats, stats); }

// --- Console and text ---
void HostPrint(const String& line) { CallVoid(&HostFunctionTable::print, line); }
// vsnprintf cuts longer text at 2047 characters plus the terminator, so the buffer bounds the
// line.
void HostPrintF(const char* format, ...) {
  char buffer[2048];  // the host's line limit: 2047 characters
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  HostPrint(String(buffer));
}
// These two conversions are built here without the table, so they work before HostSetTable.
String HostStringFromCString(const char* text) { return String(text); }
String HostStringFromLong(Int64 value) { return String(std::to_string(value)); }
// Answers an empty String without the entry.
String HostStringFromReal(double value, Int32 before, Int32 after, bool exponent, char fill) {
  return Call(&HostFunctionTable::realToString, String(), value, before, after, exponent, fill);
}
void HostOpenUrl(const String& address) { CallVoid(&HostFunctionTable::openUrl, address); }

// --- Resources, registration, libraries ---
bool HostResourceInit(const Filename& pluginPath) { return Call(&HostFunctionTable::resourceInit, false, pluginPath); }
void HostResourceFree() { CallVoid(&HostFunctionTable::resourceFree); }
BaseBitmap* HostLoadIcon(const Filename& file) {
  return Call(&HostFunctionTable::loadIcon, (BaseBitmap*)nullptr, file);
}
// The reference is nulled even when no call is made, so a second call does nothing.
void HostFreeIcon(BaseBitmap*& icon) {
  if (icon) CallVoid(&HostFunctionTable::freeIcon, icon);
  icon = nullptr;
}
bool HostRegisterObject(Int32 id, const String& name, Int32 flags, NodeDataAllocator allocator,
                        const String& description, BaseBitmap* icon, Int32 diskLevel) {
  // Registration answers false without a table.
  return Call(&HostFunctionTable::registerObject, false, id, name, flags, allocator, description, icon, diskLevel);
}
void* HostFindLibrary(Int32 id, Int32 minimumSize) {
  return Call(&HostFunctionTable::findLibrary, (void*)nullptr, id, minimumSize);
}

// --- Containers ---
HostContainer HostContainer::Alloc() {
  // Alloc is the only place shown that sets owned_ to true, and only when the host gave a
  // container.
  HostContainer holder(Call(&HostFunctionTable::containerAlloc, (BaseContainer*)nullptr));
  holder.owned_ = holder.container_ != nullptr;
  return holder;
}
void HostContainer::Free() {
  // Only an owned container goes back to the host; a wrapped one is just forgotten.
  if (owned_ && container_) CallVoid(&HostFunctionTable::containerFree, container_);
  container_ = nullptr;
  owned_ = false;
}
bool HostContainer::GetValue(Int32 id, HostValue* value) const {
  // A null container answers false without reaching the table.
  return container_ && Call(&HostFunctionTable::containerGet, false, (const BaseContainer*)container_, id, value);
}
bool HostContainer::GetBool(Int32 id, bool fallback) const {
  HostValue v;
  if (!GetValue(id, &v)) return fallback;
  switch (v.type) {
    case HostValue::BOOL: return v.b;
    // Integer kinds count as true when nonzero, so LONG 2 gives true. REAL, STRING and other kinds
    // give the fallback.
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
    // The narrowing wraps modulo 2^32 (guaranteed since C++20), so 2^32 + 5 reads as 5.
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
  switch (v.type) {
    // BOOL is not accepted here, unlike the integer getters, so a stored true answers the
    // fallback.
    case HostValue::REAL: return v.r;
    case HostValue::LONG: return v.l;
    case HostValue::INT64: return static_cast<double>(v.ll);
    default: return fallback;
  }
}
Vector HostContainer::GetVector(Int32 id, const Vector& fallback) const {
  HostValue v;
  // The vector and string getters accept only their exact kind, with no conversion.
  return GetValue(id, &v) && v.type == HostValue::VECTOR ? v.v : fallback;
}
String HostContainer::GetString(Int32 id, const String& fallback) const {
  HostValue v;
  return GetValue(id, &v) && v.type == HostValue::STRING ? v.s : fallback;
}
BaseList2D* HostContainer::GetLinkedElement(Int32 id, BaseDocument* document, Int32 type) const {
  HostValue v;
  // A link value that is null is answered as null before the host is asked to resolve it.
  if (!GetValue(id, &v) || v.type != HostValue::LINK || !v.link) return nullptr;
  return Call(&HostFunctionTable::linkResolve, (BaseList2D*)nullptr, v.link, document, type);
}
BaseObject* HostContainer::GetLinkedObject(Int32 id, BaseDocument* document) const {
  // The host filters by LINK_ANY_OBJECT, and the element is then reinterpreted as an object.
  return reinterpret_cast<BaseObject*>(GetLinkedElement(id, document, LINK_ANY_OBJECT));
}
CustomData* HostContainer::GetTypedData(Int32 id, Int32 customType) const {
  HostValue v;
  // The custom type must match exactly, otherwise the result is null.
  if (!GetValue(id, &v) || v.type != HostValue::CUSTOM || v.customType != customType) return nullptr;
  return v.custom;
}
void HostContainer::SetValue(Int32 id, const HostValue& value) {
  // Every setter below ends here, so a null container ignores writes.
  if (container_) CallVoid(&HostFunctionTable::containerSet, container_, id, value);
}
void HostContainer::SetBool(Int32 id, bool value) {
  HostValue v;
  v.type = HostValue::BOOL;
  v.b = value;
  SetValue(id, v);
}
void HostContainer::SetLong(Int32 id, Int32 value) {
  HostValue v;
  v.type = HostValue::LONG;
  v.l = value;
  SetValue(id, v);
}
void HostContainer::SetInt64(Int32 id, Int64 value) {
  HostValue v;
  v.type = HostValue::INT64;
  v.ll = value;
  SetValue(id, v);
}
void HostContainer::SetReal(Int32 id, double value) {
  HostValue v;
  v.type = HostValue::REAL;
  v.r = value;
  SetValue(id, v);
}
void HostContainer::SetVector(Int32 id, const Vector& value) {
  HostValue v;
  v.type = HostValue::VECTOR;
  v.v = value;
  SetValue(id, v);
}
void HostContainer::SetString(Int32 id, const String& value) {
  HostValue v;
  v.type = HostValue::STRING;
  v.s = value;
  SetValue(id, v);
}
void HostContainer::SetLink(Int32 id, BaseList2D* element) {
  HostValue v;
  v.type = HostValue::LINK;
  v.link = element;
  SetValue(id, v);
}
void HostContainer::SetCustomData(Int32 id, Int32 customType, const CustomData* value) {
  HostValue v;
  v.type = HostValue::CUSTOM;
  v.customType = customType;
  // HostValue holds a non-const pointer, and the setter itself writes nothing through it.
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
// Nulls the caller's pointer in every case.
void HostFreeObject(BaseObject*& object) {
  if (object) CallVoid(&HostFunctionTable::objectFree, object);
  object = nullptr;
}
// Gives 0 for a null object or a missing table alike.
Int32 HostGetType(const BaseObject* object) { return object ? Call(&HostFunctionTable::objectType, Int32(0), object) : 0; }
bool HostIsOfType(const BaseObject* object, Int32 type) {
  return object && Call(&HostFunctionTable::objectIsOfType, false, object, type);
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
// Both insertions use the same entry and differ only in the last flag: true here, false in
// HostInsertAsFirstChild.
void HostInsertAsChild(BaseObject* child, BaseObject* parent) {
  if (child && parent) CallVoid(&HostFunctionTable::objectInsertUnder, child, parent, true);
}
void HostInsertAsFirstChild(BaseObject* child, BaseObject* parent) {
  if (child && parent) CallVoid(&HostFunctionTable::objectInsertUnder, child, parent, false);
}
BaseDocument* HostGetDocument(const BaseObject* object) {
  return object ? Call(&HostFunctionTable::objectDocument, (BaseDocument*)nullptr, object) : nullptr;
}
HostContainer HostGetParameterContainer(BaseObject* object) {
  // A null object gives a null container, whose getters answer their fallbacks and whose setters
  // do nothing.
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
  // The settings pass as the raw container, which may be null.
  return Call(&HostFunctionTable::makePrimitive, (BaseObject*)nullptr, document, type,
              (const BaseContainer*)settings.Get(), lod, isoparm, thread);
}
CommandResult* HostRunObjectCommand(Int32 command, BaseDocument* document, BaseObject* object) {
  return Call(&HostFunctionTable::runObjectCommand, (CommandResult*)nullptr, command, document, object);
}
BaseObject* HostCommandResultAt(CommandResult* result, Int32 index) {
  // A null result answers null for any index.
  return result ? Call(&HostFunctionTable::commandResultAt, (BaseObject*)nullptr, result, index) : nullptr;
}
void HostFreeCommandResult(CommandResult*& result) {
  if (result) CallVoid(&HostFunctionTable::freeCommandResult, result);
  result = nullptr;
}

// --- Geometry and tags ---
BaseObject* HostAllocPolygonObject(Int32 points, Int32 polygons) {
  return Call(&HostFunctionTable::polygonObjectAlloc, (BaseObject*)nullptr, points, polygons);
}
bool HostResizeGeometry(BaseObject* object, Int32 points, Int32 polygons) {
  // Answers false for a null object, so callers can test a single result.
  return object && Call(&HostFunctionTable::resizeGeometry, false, object, points, polygons);
}
Int32 HostTagElementCount(const BaseObject* object, Int32 tagType) {
  return object ? Call(&HostFunctionTable::tagElementCount, Int32(0), object, tagType) : 0;
}
// Both tag data calls return untyped pointers, and the caller casts them to the tag's element
// type, as VoxelCubeMesh does for points and polygons.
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
// A null tag counts 0 elements.
Int32 HostTagCount(const BaseTag* tag) { return tag ? Call(&HostFunctionTable::tagCount, Int32(0), tag) : 0; }
const void* HostTagRead(const BaseTag* tag) {
  return tag ? Call(&HostFunctionTable::tagRead, (const void*)nullptr, tag) : nullptr;
}
void* HostTagWrite(BaseTag* tag) { return tag ? Call(&HostFunctionTable::tagWrite, (void*)nullptr, tag) : nullptr; }
bool HostCopyElement(const BaseTag* source, BaseTag* target) {
  // Both ends must be present, otherwise false with no call.
  return source && target && Call(&HostFunctionTable::tagCopy, false, source, target);
}
bool HostCopyTags(BaseObject* source, BaseObject* target, Int32 visible, Int32 variable, Int32 hierarchical) {
  return source && target && Call(&HostFunctionTable::copyTags, false, source, target, visible, variable, hierarchical);
}
// A null object is skipped.
void HostSetSmoothingTag(BaseObject* object, bool limit, double angle) {
  if (object) CallVoid(&HostFunctionTable::setSmoothingTag, object, limit, angle);
}

// --- Documents, time, threads ---
BaseDocument* HostGetCurrentDocument() { return Call(&HostFunctionTable::currentDocument, (BaseDocument*)nullptr); }
BaseTime HostGetDocumentTime(const BaseDocument* document) {
  return document ? Call(&HostFunctionTable::documentTime, BaseTime(), document) : BaseTime();
}
Int32 HostGetDocumentFps(const BaseDocument* document) {
  return document ? Call(&HostFunctionTable::documentFps, Int32(0), document) : 0;
}
// Answers frame 0 without the entry.
Int32 HostBaseTimeToFrame(const BaseTime& time, double fps) {
  return Call(&HostFunctionTable::timeToFrame, Int32(0), time, fps);
}
BaseDocument* HostGetHierarchyDocument(const HierarchyHelp* help) {
  return help ? Call(&HostFunctionTable::hierarchyDocument, (BaseDocument*)nullptr, help) : nullptr;
}
BaseThread* HostGetThread(const HierarchyHelp* help) {
  return help ? Call(&HostFunctionTable::hierarchyThread, (BaseThread*)nullptr, help) : nullptr;
}
// A null thread never reports a stop request.
bool HostThreadStopRequested(BaseThread* thread) {
  return thread && Call(&HostFunctionTable::threadStopRequested, false, thread);
}

// --- Generator evaluation ---
bool HostCacheInvalid(BaseObject* generator, HierarchyHelp* help) {
  // The fallback is true, so without a host the generator treats its cache as invalid and
  // rebuilds.
  return Call(&HostFunctionTable::cacheInvalid, true, generator, help);
}
// Also defaults to true, so a missing entry reads as a change.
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
  // False by default, so a missing entry again reads as a change.
  return Call(&HostFunctionTable::dependenciesUnchanged, false, generator);
}
void HostTouchDependencies(BaseObject* generator) { CallVoid(&HostFunctionTable::touchDependencies, generator); }
// Null when no cached result can be fetched.
BaseObject* HostGetCachedResult(BaseObject* generator, HierarchyHelp* help) {
  return Call(&HostFunctionTable::cachedResult, (BaseObject*)nullptr, generator, help);
}

// --- Descriptions ---
bool HostLoadTypeDescription(Description* description, Int32 type) {
  // A null description answers false without a call.
  return description && Call(&HostFunctionTable::loadTypeDescription, false, description, type);
}
bool HostDescriptionAfterLoad(Description* description) {
  return description && Call(&HostFunctionTable::descriptionAfterLoad, false, description);
}
BaseContainer* HostDescriptionGetEntry(Description* description, Int32 id) {
  // A null description or missing entry gives a null container.
  return description ? Call(&HostFunctionTable::descriptionEntry, (BaseContainer*)nullptr, description, id) : nullptr;
}
