// The host's function table: every service of the host that the plug-in uses
// is one entry here. The host hands the table to c4d_main at system start; its
// first field is the host's API version.
#pragma once

#include "HostTypes.h"
#include "PluginClasses.h"

constexpr Int32 HOST_API_VERSION = 14000;

// Host type, tag and message ids used across the boundary.
enum : Int32 {
  Opolygon = 5100,
  Ospline = 5101,
  Oinstance = 5126,
  Oline = 5137,
  Onull = 5140,
  Opoint = 5156,  // a point object: points only
  Ocube = 5159,
  Osphere = 5160,
  Tpoint = 5600,
  Tpolygon = 5604,
  Tphong = 5612,
  Ttexture = 5616,
  Tuvw = 5671,
  Tsegment = 5672,
  MSG_UPDATE = 5,
  MCOMMAND_CURRENTSTATETOOBJECT = 245,
  CUSTOMDATATYPE_INEXCLUDE_LIST = 1009290,
  PRIM_CUBE_LEN = 1100,
  PRIM_SPHERE_RAD = 1110,
  PRIM_SPHERE_SUB = 1111,
  PRIM_SPHERE_TYPE = 1112,
  LINK_ANY_OBJECT = -1,
  SPLINEOBJECT_TYPE = 1000,      // Ospline: the interpolation type (LONG; 0 linear)
  INSTANCEOBJECT_LINK = 1001,    // Oinstance: the linked object (LINK)
  INSTANCEOBJECT_RENDER = 1002,  // Oinstance: render as a real instance (BOOL)
};

// Made with copies so that links among the copied objects can be pointed at
// the copies afterwards; opaque to the plug-in.
struct LinkTranslator;

// The host's particles. Emitters (Oemitter) keep their own chain of particles,
// read through the emitter library; the particles of the particle system live
// in the document's particle-system hook, sorted into groups (Otpgroup), and
// are read through the particle library by their index in the system.
enum : Int32 {
  Otpgroup = 1001381,      // a particle group of the document's particle system
  Otpgrouplink = 1001414,  // an object that names a particle group (link under id 1001)
  Oemitter = 1027133,      // a particle emitter
  ID_PARTICLE_SYSTEM = 1001428,  // the particle system: the document hook's type and its library's id
  ID_EMITTER_LIBRARY = 1029633,
  TP_GROUP_LINK = 1001,          // Otpgrouplink: the group (LINK)
  XP_PARTICLE_ALIVE = 1,         // bit of an emitter particle's flags
};

// An emitter particle as the emitter library hands it out: the emitter and
// the particle's place in the emitter's chain. Plain data, so that any thread
// may hold and pass it; a handle without an emitter names no particle.
struct XpParticle {
  BaseObject* emitter = nullptr;
  Int32 index = 0;
  explicit operator bool() const { return emitter != nullptr; }
};

// A place in a particle group's list of particles, as the particle library
// walks a group; a handle without a group is past the end.
struct TpGroupMember {
  BaseObject* group = nullptr;
  Int32 slot = 0;
  explicit operator bool() const { return group != nullptr; }
};

// The emitter library (ID_EMITTER_LIBRARY). A handle that names no live
// particle answers 0, the zero vector or an empty handle.
struct EmitterLibrary {
  Int32 (*particleCount)(const BaseObject* emitter);
  XpParticle (*firstParticle)(const BaseObject* emitter);
  XpParticle (*nextParticle)(XpParticle particle);
  Int32 (*flags)(XpParticle particle);  // XP_PARTICLE_ALIVE while it lives
  Vector (*position)(XpParticle particle);  // world units
  Vector (*velocity)(XpParticle particle);  // world units per second
  double (*radius)(XpParticle particle);    // world units
  UInt32 (*id)(XpParticle particle);        // the emitter's own number for it
};

// The particle library (ID_PARTICLE_SYSTEM). Particles are named by their
// index in the system; an index or group that names nothing answers 0, false
// or the zero vector.
struct ParticleLibrary {
  Int32 (*groupParticleCount)(const BaseObject* group);
  TpGroupMember (*groupFirstParticle)(const BaseObject* group);
  TpGroupMember (*nextParticle)(TpGroupMember member);
  Int32 (*particleIndex)(TpGroupMember member);  // -1 past the end
  bool (*alive)(const BaseObject* system, Int32 particle);
  Vector (*position)(const BaseObject* system, Int32 particle);       // world units
  Vector (*velocity)(const BaseObject* system, Int32 particle);       // world units per second
  double (*velocityScale)(const BaseObject* system, Int32 particle);  // factor on the velocity
  double (*size)(const BaseObject* system, Int32 particle);           // radius, world units

  // Data channels of the particles (ParticleLibrary.h: the description's ids
  // and the value types).
  Int32 (*findChannel)(BaseList2D* system, const BaseContainer* description);  // negative: none
  Int32 (*channelCount)(BaseList2D* system);
  bool (*addChannel)(BaseList2D* system, Int32 type, const String& name);
  void (*setParticleData)(BaseList2D* system, Int32 particle, Int32 channel, const void* value, Int32 valueType);

  // Making particles and groups. A new particle is alive, in no group, at the origin.
  Int32 (*allocParticle)(BaseList2D* system);  // its index, -1 when none is made
  void (*setParticleInt)(BaseList2D* system, Int32 particle, Int32 value);
  void (*setParticleGroup)(BaseList2D* system, Int32 particle, BaseList2D* group);
  void (*setParticleAxis)(BaseList2D* system, Int32 particle, const Vector& axis);
  void (*setParticlePosition)(BaseList2D* system, Int32 particle, const Vector& position);  // world units
  void (*setParticleRealA)(BaseList2D* system, Int32 particle, double value);
  void (*setParticleLife)(BaseList2D* system, Int32 particle, const BaseTime& life);
  void (*setParticleAge)(BaseList2D* system, Int32 particle, const BaseTime& age);
  void (*setParticleRealB)(BaseList2D* system, Int32 particle, double value);
  // The system's groups: up to capacity of them into groups; answers how many there are.
  Int32 (*listGroups)(BaseList2D* system, BaseList2D** groups, Int32 capacity);
  String (*groupName)(BaseList2D* group);
  BaseList2D* (*allocGroup)(BaseList2D* system);  // belongs to the caller until inserted
  void (*setGroupName)(BaseList2D* group, const String& name);
  bool (*insertGroup)(BaseList2D* system, BaseList2D* group, BaseList2D* parent, Int32 mode);
};

// Host data-type ids of typed values (per-clone data, particle channels).
enum : Int32 {
  DA_NIL = 0,
  DA_COLOR = 3,  // three doubles r, g, b
  DA_LONG = 15,
  DA_REAL = 19,
  DA_VECTOR = 23,
  DA_STRING = 130,
  DA_FILENAME = 131,
  DA_CONTAINER = 132,
};

// An object's display colour; mode 2 makes the viewport use the colour.
struct ObjectColorProperties {
  Vector color;
  Int32 usecolor = 0;
};

struct HostSamplingTable;  // materials, shaders and texture projections (Sampling.h)
struct MemoryPool;  // a host memory pool: blocks of many sizes, released back into it

// Polygon and segment records as the host stores them in its tags.
struct CPolygon {
  Int32 a = 0, b = 0, c = 0, d = 0;  // a triangle repeats c as d
};
struct Segment {
  Int32 count = 0;
  bool closed = false;
};
// One polygon's UVW coordinates.
struct UVWStruct {
  Vector a, b, c, d;
};

// A typed value of a container entry.
struct HostValue {
  enum Type : Int32 { NONE, BOOL, LONG, INT64, REAL, VECTOR, MATRIX, STRING, TIME, LINK, CUSTOM, FILENAME };
  Type type = NONE;
  bool b = false;
  Int32 l = 0;
  Int64 ll = 0;
  double r = 0.0;
  Vector v;
  Matrix m;
  String s;
  BaseTime t;
  Filename f;
  BaseList2D* link = nullptr;
  CustomData* custom = nullptr;  // owned by the container that holds the value
  Int32 customType = 0;
};

struct HostFunctionTable {
  Int32 apiVersion = HOST_API_VERSION;

  // Memory. A failed allocation answers null; free ignores null.
  void* (*alloc)(std::size_t size, bool clear);
  void (*free)(void* block);
  double (*milliseconds)();
  UInt64 (*totalMemory)();                         // bytes the host reports as its memory figure
  void (*memoryStats)(BaseContainer* stats);       // entry 1: bytes in use (INT64)

  // Console and text.
  void (*print)(const String& line);
  String (*realToString)(double value, Int32 before, Int32 after, bool exponent, char fill);
  void (*openUrl)(const String& address);

  // The plug-in's resources and registration.
  bool (*resourceInit)(const Filename& pluginPath);
  void (*resourceFree)();
  BaseBitmap* (*loadIcon)(const Filename& file);
  void (*freeIcon)(BaseBitmap* icon);
  bool (*registerObject)(Int32 id, const String& name, Int32 flags, NodeDataAllocator allocator,
                         const String& description, BaseBitmap* icon, Int32 diskLevel);
  void* (*findLibrary)(Int32 id, Int32 minimumSize);  // minimumSize in bytes of the library's table

  // Containers.
  BaseContainer* (*containerAlloc)();
  void (*containerFree)(BaseContainer* container);
  bool (*containerGet)(const BaseContainer* container, Int32 id, HostValue* value);  // false: no entry
  void (*containerSet)(BaseContainer* container, Int32 id, const HostValue& value);
  void (*containerCopy)(BaseContainer* target, const BaseContainer* source);
  CustomData* (*customDataAlloc)(Int32 type);
  void (*customDataFree)(CustomData* data);
  // The element a link names, when it still exists and (type 0: any element;
  // LINK_ANY_OBJECT: any object; else that host type) is of the asked type.
  BaseList2D* (*linkResolve)(BaseList2D* link, BaseDocument* document, Int32 type);

  // Objects and their hierarchy.
  BaseObject* (*objectAlloc)(Int32 type);
  void (*objectFree)(BaseObject* object);  // removes it from its parent; frees its children too
  Int32 (*objectType)(const BaseObject* object);
  bool (*objectIsOfType)(const BaseObject* object, Int32 type);
  String (*objectName)(const BaseObject* object);
  void (*objectSetName)(BaseObject* object, const String& name);
  BaseObject* (*objectFirstChild)(const BaseObject* object);
  BaseObject* (*objectNextSibling)(const BaseObject* object);
  void (*objectInsertUnder)(BaseObject* child, BaseObject* parent, bool asLast);
  BaseDocument* (*objectDocument)(const BaseObject* object);
  BaseContainer* (*objectContainer)(BaseObject* object);
  Matrix (*objectGlobalMatrix)(const BaseObject* object);
  Matrix (*objectLocalMatrix)(const BaseObject* object);
  void (*objectSetGlobalMatrix)(BaseObject* object, const Matrix& matrix);
  Vector (*objectVector)(const BaseObject* object);  // the object's own scale
  void (*objectMessage)(BaseObject* object, Int32 message);
  BaseObject* (*makePrimitive)(BaseDocument* document, Int32 type, const BaseContainer* settings, double lod,
                               bool isoparm, BaseThread* thread);
  CommandResult* (*runObjectCommand)(Int32 command, BaseDocument* document, BaseObject* object);
  BaseObject* (*commandResultAt)(CommandResult* result, Int32 index);
  void (*freeCommandResult)(CommandResult* result);

  // Geometry: points (Tpoint, Vector), polygons (Tpolygon, CPolygon), segments (Tsegment, Segment).
  BaseObject* (*polygonObjectAlloc)(Int32 points, Int32 polygons);
  bool (*resizeGeometry)(BaseObject* object, Int32 points, Int32 polygons);
  Int32 (*tagElementCount)(const BaseObject* object, Int32 tagType);  // elements of the first tag of that type
  const void* (*tagDataRead)(const BaseObject* object, Int32 tagType);
  void* (*tagDataWrite)(BaseObject* object, Int32 tagType);
  bool (*splineIsClosed)(const BaseObject* spline);

  // Tags.
  BaseTag* (*tagGet)(const BaseObject* object, Int32 type, Int32 index);
  BaseTag* (*tagAdd)(BaseObject* object, Int32 type, Int32 count);
  Int32 (*tagCount)(const BaseTag* tag);
  const void* (*tagRead)(const BaseTag* tag);  // UVW tag: one UVWStruct per polygon
  void* (*tagWrite)(BaseTag* tag);
  bool (*tagCopy)(const BaseTag* source, BaseTag* target);
  bool (*copyTags)(BaseObject* source, BaseObject* target, Int32 visible, Int32 variable, Int32 hierarchical);
  void (*setSmoothingTag)(BaseObject* object, bool limit, double angle);

  // Documents and time.
  BaseDocument* (*currentDocument)();
  BaseTime (*documentTime)(const BaseDocument* document);
  Int32 (*documentFps)(const BaseDocument* document);
  Int32 (*timeToFrame)(const BaseTime& time, double fps);
  // The document's hook of that type (ID_PARTICLE_SYSTEM: its particle system), or null.
  BaseObject* (*findDocumentHook)(const BaseDocument* document, Int32 type);

  // Generator evaluation.
  BaseDocument* (*hierarchyDocument)(const HierarchyHelp* help);
  BaseThread* (*hierarchyThread)(const HierarchyHelp* help);
  bool (*threadStopRequested)(BaseThread* thread);
  bool (*cacheInvalid)(BaseObject* generator, HierarchyHelp* help);
  bool (*isChanged)(BaseObject* object, Int32 flags);
  BaseObject* (*cloneInput)(BaseObject* generator, HierarchyHelp* help, BaseObject* input, Int32 form,
                            bool* changed);
  void (*beginDependencies)(BaseObject* generator);
  void (*addDependency)(BaseObject* generator, HierarchyHelp* help, BaseObject* object);
  bool (*dependenciesUnchanged)(BaseObject* generator);
  void (*touchDependencies)(BaseObject* generator);
  BaseObject* (*cachedResult)(BaseObject* generator, HierarchyHelp* help);

  // Descriptions.
  bool (*loadTypeDescription)(Description* description, Int32 type);
  bool (*descriptionAfterLoad)(Description* description);
  BaseContainer* (*descriptionEntry)(Description* description, Int32 id);

  // Copies. A copy of an object with its children and tags; with a link
  // translator, links inside copies made with it that name objects copied
  // with it are pointed at those copies when the translator runs.
  BaseObject* (*objectCopy)(const BaseObject* object, Int32 flags, LinkTranslator* translator);
  LinkTranslator* (*linkTranslatorAlloc)();
  bool (*linkTranslatorInit)(LinkTranslator* translator, BaseDocument* document);
  void (*linkTranslatorRun)(LinkTranslator* translator, bool all);
  void (*linkTranslatorFree)(LinkTranslator* translator);

  // Memory pools. chunkSize is the host's grain for the pool's own chunks.
  MemoryPool* (*poolNew)(Int32 chunkSize);
  void (*poolFree)(MemoryPool* pool);  // releases every block still taken
  void* (*poolAlloc)(MemoryPool* pool, std::size_t size, bool clear);
  void (*poolRelease)(MemoryPool* pool, void* block, std::size_t size);

  // Display colours of objects.
  void (*getDisplayColor)(const BaseObject* object, ObjectColorProperties* properties);
  void (*setDisplayColor)(BaseObject* object, const ObjectColorProperties& properties);

  // Materials, shaders and texture tags; null when the host samples no shaders.
  const HostSamplingTable* sampling;

  // Viewport drawing. Lines and points are placed by the matrix last given to
  // drawSetMatrix; drawGetParameter answers false for an unknown id.
  bool (*objectMode)(const BaseObject* object, Int32 mode);  // mode 2: false while the object is switched off
  Matrix (*drawHelpMatrix)(const BaseDrawHelp* help);         // the matrix the object is drawn with
  BaseDocument* (*drawHelpDocument)(const BaseDrawHelp* help);
  void (*drawSetMatrix)(BaseDraw* view, BaseObject* object, const Matrix& matrix);
  BaseObject* (*drawSceneCamera)(BaseDraw* view, BaseDocument* document);  // null: the view uses its own
  BaseObject* (*drawEditorCamera)(BaseDraw* view);
  bool (*drawGetParameter)(BaseDraw* view, Int32 id, HostValue* value);
  void (*drawSetParameter)(BaseDraw* view, Int32 id, const HostValue& value);
  void (*drawSetPen)(BaseDraw* view, const Vector& colour, Int32 flags);
  Int32 (*drawTestBreak)(BaseDraw* view);  // nonzero: stop drawing now
  void (*drawSetPointSize)(BaseDraw* view, double size);
  // count points of float (x, y, z) positions, each in its own colour (colourComponents floats each).
  void (*drawPoints)(BaseDraw* view, Int32 count, const float* positions, const float* colours,
                     Int32 colourComponents, const float* normals);
  void (*drawLine3D)(BaseDraw* view, const Vector& start, const Vector& end, Int32 flags);
  void (*drawLine2D)(BaseDraw* view, const Vector& start, const Vector& end);  // screen coordinates
  Int32 (*drawHandles)(BaseObject* object, Int32 pass, BaseDraw* view, BaseDrawHelp* help);  // default drawing
};
