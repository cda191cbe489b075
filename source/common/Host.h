// The plug-in's one door to the host: every host service is a Host... call
// through the function table that the host handed over at system start.
#pragma once

#include <cstdarg>

#include "HostTable.h"
#include "ParticleLibrary.h"

template <typename T>
class HostArray;
#include "Sampling.h"

// The stored table; null before system start and after the last end.
void HostSetTable(const HostFunctionTable* table);
const HostFunctionTable* HostGetTable();

// --- Memory -------------------------------------------------------------------
void* HostAlloc(std::size_t size, bool clear = false);  // null without a host or without memory
void HostFree(void* block);                            // ignores null
template <typename T>
void HostFreeAndNull(T*& block) {
  HostFree(block);
  block = nullptr;
}
double HostGetMilliseconds();
UInt64 HostGetTotalMemory();
void HostGetMemoryStats(BaseContainer* stats);
// Bytes free: the host's memory figure less the memory it reports in use.
// Throws std::bad_alloc when not even that report fits in memory.
double HostGetFreeMemory();

// --- Console and text -----------------------------------------------------------
void HostPrint(const String& line);
void HostPrintF(const char* format, ...) __attribute__((format(printf, 1, 2)));  // cut to 2047 characters
String HostStringFromCString(const char* text);
String HostStringFromLong(Int64 value);
// "text count": the text, one blank, the count in decimal.
String MakeCountMessage(const char* text, Int64 count);
String HostStringFromReal(double value, Int32 before, Int32 after, bool exponent = false, char fill = '0');
// Inserts text before the character at position (clamped to the string's ends).
void HostStringInsert(String& string, Int64 position, const String& text);
// The string as 8-bit text into buffer, cut to size - 1 bytes and ended by 0; nothing when size <= 0.
void HostStringToCString(const String& string, char* buffer, Int32 size);
Filename HostFilenameFromString(const String& path);
// A Filename on the host's heap, made empty; null without memory.
Filename* HostFilenameNew();
void HostFilenameDelete(Filename*& file);
BaseTime HostBaseTimeFromFraction(double numerator, double denominator);
void HostOpenUrl(const String& address);

// --- Resources, registration, libraries ----------------------------------------------
bool HostResourceInit(const Filename& pluginPath);
void HostResourceFree();
BaseBitmap* HostLoadIcon(const Filename& file);
void HostFreeIcon(BaseBitmap*& icon);
bool HostRegisterObject(Int32 id, const String& name, Int32 flags, NodeDataAllocator allocator,
                        const String& description, BaseBitmap* icon, Int32 diskLevel);
void* HostFindLibrary(Int32 id, Int32 minimumSize);

// --- Containers -------------------------------------------------------------------
// A parameter container, owned by whoever made it: a holder made with Alloc owns
// a new host container and frees it in Free; a holder over an object's container
// borrows it.
class HostContainer {
 public:
  HostContainer() = default;
  explicit HostContainer(BaseContainer* borrowed) : container_(borrowed) {}
  static HostContainer Alloc();  // a new, owned container (may be empty when no memory)
  bool Init();                   // frees what it owns and takes a new container; false without memory
  void Free();                   // frees an owned container
  BaseContainer* Get() const { return container_; }
  bool CopyFrom(const BaseContainer* source);  // replaces the values with source's; false without a container
  explicit operator bool() const { return container_ != nullptr; }

  bool GetBool(Int32 id, bool fallback = false) const;
  Int32 GetLong(Int32 id, Int32 fallback = 0) const;
  Int64 GetInt64(Int32 id, Int64 fallback = 0) const;
  double GetReal(Int32 id, double fallback = 0.0) const;
  Vector GetVector(Int32 id, const Vector& fallback = Vector()) const;
  String GetString(Int32 id, const String& fallback = String()) const;
  Matrix GetMatrix(Int32 id, const Matrix& fallback = Matrix()) const;
  BaseTime GetTime(Int32 id, const BaseTime& fallback = BaseTime()) const;
  Filename GetFilename(Int32 id, const Filename& fallback = Filename()) const;
  BaseObject* GetLinkedObject(Int32 id, BaseDocument* document) const;
  BaseList2D* GetLinkedElement(Int32 id, BaseDocument* document, Int32 type = 0) const;
  CustomData* GetTypedData(Int32 id, Int32 customType) const;
  bool GetValue(Int32 id, HostValue* value) const;

  void SetBool(Int32 id, bool value);
  void SetLong(Int32 id, Int32 value);
  void SetInt64(Int32 id, Int64 value);
  void SetReal(Int32 id, double value);
  void SetVector(Int32 id, const Vector& value);
  void SetString(Int32 id, const String& value);
  void SetMatrix(Int32 id, const Matrix& value);
  void SetTime(Int32 id, const BaseTime& value);
  void SetFilename(Int32 id, const Filename& value);
  void SetLink(Int32 id, BaseList2D* element);
  void SetCustomData(Int32 id, Int32 customType, const CustomData* value);  // stores a copy
  void SetValue(Int32 id, const HostValue& value);

 private:
  BaseContainer* container_ = nullptr;
  bool owned_ = false;
};
// A free-standing container with a copy of source's values; null without memory.
BaseContainer* HostContainerClone(const BaseContainer* source);
void HostContainerDelete(BaseContainer*& container);  // a free-standing container
CustomData* HostAllocCustomData(Int32 type);
void HostFreeCustomData(CustomData*& data);

// --- Objects --------------------------------------------------------------------------
BaseObject* HostAllocObject(Int32 type);
void HostFreeObject(BaseObject*& object);
Int32 HostGetType(const BaseObject* object);
bool HostIsOfType(const BaseObject* object, Int32 type);
// The same for any element (a material, a shader, a tag): its type or one derived from it.
bool HostIsOfType(const BaseList2D* element, Int32 type);
String HostGetName(const BaseObject* object);
void HostSetName(BaseObject* object, const String& name);
BaseObject* HostFirstChild(const BaseObject* object);
BaseObject* HostNextSibling(const BaseObject* object);
void HostInsertAsChild(BaseObject* child, BaseObject* parent);       // as the last child
void HostInsertAsFirstChild(BaseObject* child, BaseObject* parent);
BaseDocument* HostGetDocument(const BaseObject* object);
HostContainer HostGetParameterContainer(BaseObject* object);
Matrix HostGetGlobalMatrix(const BaseObject* object);
Matrix HostGetLocalMatrix(const BaseObject* object);
inline Matrix HostGetObjectMatrix(const BaseObject* object) { return HostGetLocalMatrix(object); }
void HostSetGlobalMatrix(BaseObject* object, const Matrix& matrix);
Vector HostGetObjectVector(const BaseObject* object);
void HostSendMessage(BaseObject* object, Int32 message);
BaseObject* HostMakePrimitive(BaseDocument* document, Int32 type, const HostContainer& settings, double lod,
                              bool isoparm, BaseThread* thread);
CommandResult* HostRunObjectCommand(Int32 command, BaseDocument* document, BaseObject* object);
BaseObject* HostCommandResultAt(CommandResult* result, Int32 index);
void HostFreeCommandResult(CommandResult*& result);
inline BaseList2D* HostAsElement(BaseObject* object) { return reinterpret_cast<BaseList2D*>(object); }
// A copy of object with its children and tags, or null; translator may be null.
BaseObject* HostCloneElement(const BaseObject* object, Int32 flags, LinkTranslator* translator);
LinkTranslator* HostAllocLinkTranslator();
bool HostLinkTranslatorInit(LinkTranslator* translator, BaseDocument* document);
void HostLinkTranslatorRun(LinkTranslator* translator, bool all);
void HostFreeLinkTranslator(LinkTranslator*& translator);  // ignores null

// --- Geometry and tags ---------------------------------------------------------------------
BaseObject* HostAllocPolygonObject(Int32 points, Int32 polygons);
// A spline object of the interpolation type with room for points (and no segment); null when none is made.
BaseObject* HostAllocSplineObject(Int32 points, Int32 type);
bool HostResizeGeometry(BaseObject* object, Int32 points, Int32 polygons);
Int32 HostTagElementCount(const BaseObject* object, Int32 tagType);
const void* HostTagDataRead(const BaseObject* object, Int32 tagType);
void* HostTagDataWrite(BaseObject* object, Int32 tagType);
bool HostSplineIsClosed(const BaseObject* spline);
BaseTag* HostGetTag(const BaseObject* object, Int32 type, Int32 index = 0);
BaseTag* HostAddTag(BaseObject* object, Int32 type, Int32 count);
Int32 HostTagCount(const BaseTag* tag);
const void* HostTagRead(const BaseTag* tag);
void* HostTagWrite(BaseTag* tag);
bool HostCopyElement(const BaseTag* source, BaseTag* target);
bool HostCopyTags(BaseObject* source, BaseObject* target, Int32 visible, Int32 variable, Int32 hierarchical);
void HostSetSmoothingTag(BaseObject* object, bool limit, double angle);

// --- Documents, time, threads -----------------------------------------------------------
BaseDocument* HostGetCurrentDocument();
BaseTime HostGetDocumentTime(const BaseDocument* document);
Int32 HostGetDocumentFps(const BaseDocument* document);
Int32 HostBaseTimeToFrame(const BaseTime& time, double fps);
BaseDocument* HostGetHierarchyDocument(const HierarchyHelp* help);
BaseThread* HostGetThread(const HierarchyHelp* help);
bool HostThreadStopRequested(BaseThread* thread);

// --- Particles ---------------------------------------------------------------------------
// The document's hook of that type (ID_PARTICLE_SYSTEM: its particle system), or null.
BaseObject* HostFindDocumentHook(const BaseDocument* document, Int32 type);
// The emitter library. Without it (or for a handle that names no particle)
// each call answers 0, an empty handle or the zero vector. Safe on worker threads.
Int32 HostXpParticleCount(const BaseObject* emitter);
XpParticle HostXpFirstParticle(const BaseObject* emitter);
XpParticle HostXpNextParticle(XpParticle particle);
Int32 HostXpParticleFlags(XpParticle particle);
Vector HostXpParticlePosition(XpParticle particle);
Vector HostXpParticleVelocity(XpParticle particle);
double HostXpParticleRadius(XpParticle particle);
UInt32 HostXpParticleId(XpParticle particle);
// The particle library, over particles named by their index in the system;
// without it each call answers 0, false, an empty handle or the zero vector.
Int32 HostTpGroupParticleCount(const BaseObject* group);
TpGroupMember HostTpGroupFirstParticle(const BaseObject* group);
TpGroupMember HostTpNextParticle(TpGroupMember member);
Int32 HostTpParticleIndex(TpGroupMember member);
bool HostTpParticleAlive(const BaseObject* system, Int32 particle);
Vector HostTpParticlePosition(const BaseObject* system, Int32 particle);
Vector HostTpParticleVelocity(const BaseObject* system, Int32 particle);
double HostTpParticleVelocityScale(const BaseObject* system, Int32 particle);
double HostTpParticleSize(const BaseObject* system, Int32 particle);

// --- Generator evaluation ----------------------------------------------------------------
bool HostCacheInvalid(BaseObject* generator, HierarchyHelp* help);
bool HostIsChanged(BaseObject* object, Int32 flags);
BaseObject* HostCloneInput(BaseObject* generator, HierarchyHelp* help, BaseObject* input, Int32 form,
                           bool* changed);
void HostBeginDependencies(BaseObject* generator);
void HostAddDependency(BaseObject* generator, HierarchyHelp* help, BaseObject* object);
bool HostDependenciesUnchanged(BaseObject* generator);
void HostTouchDependencies(BaseObject* generator);
BaseObject* HostGetCachedResult(BaseObject* generator, HierarchyHelp* help);

// --- Descriptions --------------------------------------------------------------------------
bool HostLoadTypeDescription(Description* description, Int32 type);
bool HostDescriptionAfterLoad(Description* description);
BaseContainer* HostDescriptionGetEntry(Description* description, Int32 id);

// --- Memory pools ------------------------------------------------------------------------
MemoryPool* HostPoolNew(Int32 chunkSize);  // null without memory
void HostPoolFree(MemoryPool*& pool);
void* HostPoolAlloc(MemoryPool* pool, std::size_t size, bool clear);  // null without a pool or memory
void HostPoolRelease(MemoryPool* pool, void* block, std::size_t size);

// --- Display colours and UVW data ---------------------------------------------------------
ObjectColorProperties HostGetDisplayColor(const BaseObject* object);
void HostSetDisplayColor(BaseObject* object, const ObjectColorProperties& properties);
// Access to a UVW tag's records, one per polygon. A handle of a missing tag
// holds no records; reads and writes past its count do nothing.
struct UvwHandle {
  BaseTag* tag = nullptr;
  Int32 count = 0;
};
UvwHandle HostUvwTagReadHandle(BaseTag* tag);
bool HostUvwReadRecord(const UvwHandle& handle, Int32 polygon, UVWStruct* record);  // false: no such record
bool HostUvwTagSetPolygon(const UvwHandle& handle, Int32 polygon, const UVWStruct& record);

// --- Particle library (1001428) ------------------------------------------------------------
// Without the library every call answers 0 or false and does nothing.
Int32 HostTpFindChannel(BaseList2D* system, const HostContainer& description);
Int32 HostTpChannelCount(BaseList2D* system);
bool HostTpAddChannel(BaseList2D* system, Int32 type, const String& name);
void HostTpSetParticleData(BaseList2D* system, Int32 particle, Int32 channel, const void* value, Int32 valueType);
// Making particles and groups; without the library nothing is made (-1, null, false).
Int32 HostTpAllocParticle(BaseList2D* system);
void HostTpSetParticleInt(BaseList2D* system, Int32 particle, Int32 value);
void HostTpSetParticleGroup(BaseList2D* system, Int32 particle, BaseList2D* group);
void HostTpSetParticleAxis(BaseList2D* system, Int32 particle, const Vector& axis);
void HostTpSetParticlePosition(BaseList2D* system, Int32 particle, const Vector& position);
void HostTpSetParticleRealA(BaseList2D* system, Int32 particle, double value);
void HostTpSetParticleLife(BaseList2D* system, Int32 particle, const BaseTime& life);
void HostTpSetParticleAge(BaseList2D* system, Int32 particle, const BaseTime& age);
void HostTpSetParticleRealB(BaseList2D* system, Int32 particle, double value);
// The system's groups in order; false when the list could not be made.
bool HostTpListGroups(BaseList2D* system, HostArray<BaseList2D*>* groups);
String HostTpGroupGetName(BaseList2D* group);
BaseList2D* HostTpAllocGroup(BaseList2D* system);
void HostTpGroupSetName(BaseList2D* group, const String& name);
bool HostTpInsertGroup(BaseList2D* system, BaseList2D* group, BaseList2D* parent, Int32 mode);

// --- Materials, shaders, texture tags -------------------------------------------------------
Int32 HostGetElementType(const BaseList2D* element);  // 0 for null
bool HostIsElementOfType(const BaseList2D* element, Int32 type);
// An owned copy of a tag's settings (empty without memory).
HostContainer HostCopyParameterContainer(BaseTag* tag);
Matrix HostTextureTagGetMatrix(const BaseTag* tag);
BaseList2D* HostTextureTagGetMaterial(const BaseTag* tag);
Filename HostGetDocumentPath(const BaseDocument* document);
BaseTime HostBaseTimeFromSeconds(double seconds);
void HostFilenameInit(FilenamePlace* place);  // an empty Filename in place
void HostFilenameAssign(FilenamePlace* place, const Filename& file);
void HostFilenameFree(FilenamePlace* place);  // ignores a place never made
const Filename* HostFilenameIn(const FilenamePlace* place);  // null for a place never made

RenderContext* HostAllocRenderContext();
void HostFreeRenderContext(RenderContext*& context);
TextureRecord* HostAllocTextureRecord();
void HostInitTextureRecord(TextureRecord* record);
void HostFreeTextureRecord(TextureRecord*& record);
ObjectRecord* HostAllocObjectRecord();
void HostFreeObjectRecord(ObjectRecord*& record);

BaseChannel* HostGetMaterialChannel(BaseList2D* material, Int32 channel);
BaseList2D* HostChannelGetShader(BaseChannel* channel);
Int32 HostChannelGetShaderId(BaseChannel* channel);
void HostChannelGetData(BaseChannel* channel, HostContainer& settings);
Int32 HostShaderPrepare(BaseList2D* shader, const RenderSetup* setup);  // 0: prepared; without a host 1
void HostShaderRelease(BaseList2D* shader);
Vector HostShaderSample(BaseList2D* shader, ChannelSample* sample);

// --- Viewport drawing ----------------------------------------------------------------------
bool HostGetObjectMode(const BaseObject* object, Int32 mode);
Matrix HostDrawHelpGetMatrix(const BaseDrawHelp* help);
BaseDocument* HostDrawHelpGetDocument(const BaseDrawHelp* help);
void HostDrawSetMatrix(BaseDraw* view, BaseObject* object, const Matrix& matrix);
BaseObject* HostDrawGetSceneCamera(BaseDraw* view, BaseDocument* document);
BaseObject* HostDrawGetEditorCamera(BaseDraw* view);
// The view's draw parameter; a HostValue of type NONE when the view has none under that id.
HostValue HostDrawGetParameter(BaseDraw* view, Int32 id);
void HostDrawSetParameter(BaseDraw* view, Int32 id, const HostValue& value);
void HostDrawSetPen(BaseDraw* view, const Vector& colour, Int32 flags = 0);
Int32 HostDrawTestBreak(BaseDraw* view);
void HostDrawSetPointSize(BaseDraw* view, double size);
void HostDrawPoints(BaseDraw* view, Int32 count, const float* positions, const float* colours, Int32 colourComponents,
                    const float* normals);
void HostDrawLine3D(BaseDraw* view, const Vector& start, const Vector& end, Int32 flags);
void HostDrawLine2D(BaseDraw* view, const Vector& start, const Vector& end);
Int32 HostDrawHandles(BaseObject* object, Int32 pass, BaseDraw* view, BaseDrawHelp* help);
