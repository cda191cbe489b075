// The stand-in host: the host application's services as far as the plug-in
// uses them, for the runner and the tests. Tests and the runner use this C++
// interface; the plug-in sees only the function table.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "HostTable.h"
#include "ParameterInfo.h"
#include "Sampling.h"

namespace standin {

// Parameter and setting ids of this host's own objects, tags and descriptions.
enum : Int32 {
  kInstanceLink = 1001,      // Oinstance: the linked object (LINK)
  kSplineClosed = 1002,      // Ospline: closed (BOOL)
  kSphereRadius = PRIM_SPHERE_RAD,    // Osphere: radius (REAL, default 100)
  kSphereSegments = PRIM_SPHERE_SUB,  // Osphere: segments around (LONG, default 24)
  kPhongLimit = 1000,        // Tphong: limit by angle (BOOL)
  kPhongAngle = 1001,        // Tphong: the angle (REAL, as given)
  kTextureMaterial = 1010,   // Ttexture: the material (LINK)
  kTextureMaterialName = 1011,  // Ttexture: the material's name (STRING)
  kTextureMatrix = 1020,     // Ttexture: placement relative to its object (MATRIX, default identity)
  kMaterialChannelShader = 2000,  // Mmaterial: + channel: its shader (LINK)
  kMaterialChannelOn = 2100,      // Mmaterial: + channel: the channel exists (BOOL; channel 0 by default)
  kMaterialChannelOffset = 2200,  // Mmaterial: + channel: the channel's texture offset (REAL)
  kShaderPattern = 1000,     // Xbase: kShaderUvw or kShaderChecker (LONG)
  kShaderTypeId = 1001,      // Xbase: the type id its channel reports (LONG, default Xbase)
  kShaderRefuse = 1002,      // Xbase: preparing it fails (BOOL)
  kShaderSquares = 1003,     // Xbase: checker squares per unit of u and v (LONG, default 8)
  kDescLabel = 1,            // description entry: label (STRING)
  kDescIdent = 2,            // description entry: identifier (STRING)
  kDescType = 3,             // description entry: type word (STRING)
  kDescHide = 15,            // description entry: hidden (BOOL)
};

// Types derived from a base type: the host answers "is of type" for the base as
// well, and they behave as the base does.
enum : Int32 {
  kSketchMaterial = 1012931,  // a material (Mmaterial) of its own kind
  kLayerShader = 1011123,     // a shader (Xbase) of its own kind
};

// Shader patterns: a shader's colour at a sample's UVW point p.
enum : Int32 {
  kShaderUvw = 0,      // colour (u, v, w)
  kShaderChecker = 1,  // squares of white (1, 1, 1) and grey (0.2, 0.2, 0.2); white where floor(u*n) + floor(v*n) is even
};
Vector ShaderColour(Int32 pattern, Int32 squares, const Vector& uvw);

// The console line kept in place of one that the host had no memory to keep
// (a failure report, as often as not): a fixed text, so that running out of
// memory is still seen as a failure.
inline constexpr char kLostLine[] = "host: out of memory; a console line was lost";

// ---------------------------------------------------------------------------
// The host process: function table, memory, console, clock, registrations.
// One per process; tests reset it between cases with Reset().
class Host {
 public:
  static Host& Get();

  // The table handed to c4d_main at system start.
  const HostFunctionTable* Table() const;

  // Forgets console lines, registrations, documents' caches, failure injection,
  // clock and memory settings; live blocks are kept (they are still live), and
  // so are refused registrations, libraries and the current document.
  void Reset();

  // Memory: blocks handed out by the table's alloc and not yet freed.
  Int64 LiveBlocks() const;
  // The allocation after the next n succeeds fails (n = 0: the next one fails);
  // only that one fails, later ones succeed again. -1: none fails.
  void FailAllocationAfter(Int64 n);
  // Polygon-object allocations and resizes fail likewise.
  void FailGeometryAfter(Int64 n);
  // The next n allocations succeed and every later one fails, memory blocks,
  // objects, copies, particles, polygon objects and resizes alike, until Reset
  // or n = -1 (none fails).
  void FailAllocationsFrom(Int64 n);
  // The allocations refused so far since the last FailAllocationsFrom: a
  // build that goes on asking after the first refusal shows here.
  Int64 RefusedAllocations() const;

  // Console: every line printed through the table, in order (thread-safe).
  // Where a line could not be kept for want of memory, kLostLine stands
  // instead, once.
  std::vector<std::string> Lines() const;
  // Whether a line of the record passes test; allocates nothing, so it holds
  // when memory has run out.
  bool AnyLine(bool (*test)(std::string_view line)) const;
  // Forgets the lines and the entry that ran out of memory.
  void ClearLines();
  // The name of the first table entry whose work ran out of memory since
  // ClearLines ("tagAdd"), or null. Such an entry answers its failure value
  // without a console line, as a host does: the plug-in's line, where it
  // prints one, is the failure's one line, and a reader of the record that
  // finds none can still name the cause.
  const char* OutOfMemoryEntry() const;
  void SetEcho(bool echo);  // also write each line to standard output

  // Clock and memory figures. A set clock answers the given milliseconds.
  void SetClock(double milliseconds);
  void UseRealClock();
  void SetMemoryInUse(Int64 bytes);    // entry 1 of the memory statistics
  void SetTotalMemory(UInt64 bytes);   // the host's memory figure

  // Stop requests: the building thread answers "stop" from the (k+1)-th poll
  // on (k = 0: at once); -1: never. Thread-safe. Polls are counted (StopPolls)
  // while k >= 0 only, so that the usual poll is a plain read.
  void StopAfterPolls(Int64 k);
  Int64 StopPolls() const;
  // Of the counted polls, those made on another thread than the one asked
  // about: the building thread's workers.
  Int64 StopPollsFromOtherThreads() const;

  // Addresses opened with the help button.
  std::vector<std::string> OpenedUrls() const;

  // Function libraries by id; FindLibrary answers null for an unknown id.
  // The host's own particle libraries (ID_EMITTER_LIBRARY, ID_PARTICLE_SYSTEM)
  // are there from the start; RemoveLibrary takes one away (a host without it),
  // AddBuiltinLibraries puts them back. At most 16 libraries.
  void AddLibrary(Int32 id, void* table, Int32 size);
  void RemoveLibrary(Int32 id);
  void AddBuiltinLibraries();

  // registerObject answers false (and records nothing) while refusing.
  void RefuseRegistrations(bool refuse);

  struct Registration {
    Int32 id = 0;
    std::string name;
    Int32 flags = 0;
    NodeDataAllocator allocator = nullptr;
    std::string description;
    bool hasIcon = false;
    Int32 diskLevel = 0;
  };
  // Registered object plug-ins, in order; null when the id is unknown.
  const Registration* FindRegistration(Int32 id) const;
  std::vector<Registration> Registrations() const;

  // The plug-in's resource folder after resourceInit (empty before).
  std::string ResourcePath() const;
  bool ResourceLoaded() const;

 private:
  Host();
  struct State;
  std::unique_ptr<State> state_;
  friend struct HostAccess;
};

// ---------------------------------------------------------------------------
// Scenes. Objects and documents are host things; tests build them through
// these calls and hand them to the plug-in as opaque pointers.
BaseDocument* NewDocument(double fps = 30.0);
void FreeDocument(BaseDocument*& document);  // frees its objects too
void SetDocumentFrame(BaseDocument* document, Int32 frame);
void SetDocumentTime(BaseDocument* document, const BaseTime& time);
void SetDocumentFps(BaseDocument* document, Int32 fps);
void SetCurrentDocument(BaseDocument* document);  // the active document (may be null)
// Inserts an object at the end of the document's top level (parent null) or under a parent.
void InsertObject(BaseDocument* document, BaseObject* object, BaseObject* parent = nullptr);

BaseObject* NewObject(Int32 type, const std::string& name = std::string());
BaseObject* NewPolygonObject(const std::vector<Vector>& points, const std::vector<CPolygon>& polygons,
                             const std::string& name = "Polygon");
BaseObject* NewSplineObject(const std::vector<Vector>& points, const std::vector<Segment>& segments, bool closed,
                            Int32 type = Ospline, const std::string& name = "Spline");
BaseObject* NewPointObject(const std::vector<Vector>& points, const std::string& name = "Point");
void FreeObject(BaseObject*& object);
void SetLocalMatrix(BaseObject* object, const Matrix& matrix);
// Marks an object as edited, as a user's change would: the generators above it rebuild.
void Touch(BaseObject* object);

// ---------------------------------------------------------------------------
// Particles. An emitter keeps its own chain of particles; the particles of a
// document's particle system are sorted into groups. Positions are world
// units, velocities world units per second. Changing particles does not mark
// anything as edited: Touch what a generator should see changed.
struct EmitterParticle {
  Vector position;
  Vector velocity;
  double radius = 1.0;
  UInt32 id = 0;
  Int32 flags = XP_PARTICLE_ALIVE;
};
struct SystemParticle {
  Vector position;
  Vector velocity;
  double velocityScale = 1.0;
  double size = 1.0;  // radius
  bool alive = true;
};
BaseObject* NewEmitter(const std::vector<EmitterParticle>& particles, const std::string& name = "Emitter");
void SetEmitterParticles(BaseObject* emitter, const std::vector<EmitterParticle>& particles);
std::vector<EmitterParticle> EmitterParticlesOf(const BaseObject* emitter);
// The document's particle-system hook, made on first call; null for a document that is not live.
BaseObject* ParticleSystemOf(BaseDocument* document);
bool HasParticleSystem(const BaseDocument* document);
// A new group of the document's particle system, as a group object that no
// hierarchy holds yet (the caller inserts or frees it); its copies name the same group.
BaseObject* NewParticleGroup(BaseDocument* document, const std::string& name = "Group");
// An object of type Otpgrouplink that names the group (null: names none).
BaseObject* NewParticleGroupLink(BaseObject* group, const std::string& name = "Group Link");
// Adds a particle to the group's document's system and to the group; its index, or -1.
Int32 AddParticle(BaseDocument* document, BaseObject* group, const SystemParticle& particle);
void SetParticle(BaseDocument* document, Int32 index, const SystemParticle& particle);
SystemParticle ParticleOf(BaseDocument* document, Int32 index);
Int32 ParticleCount(BaseDocument* document);
std::vector<Int32> GroupMembersOf(const BaseObject* group);
// What the plug-in did through the particle library's making entries, one
// line per call ("allocParticle 0", "setParticlePosition 0 (1, 2, 3)", ...),
// since the document's particle system was made or the log was cleared.
std::vector<std::string> ParticleCallLog(BaseDocument* document);
void ClearParticleCallLog(BaseDocument* document);
// The particles' data, one tab-separated line per particle after a header:
// index, group, position x y z, life and age in seconds, then one column per
// data channel ("PolyId(Integer)", ...), empty where a particle has no value.
std::string ParticleDataTable(BaseDocument* document);

// Generator objects of a registered plug-in: the node data is made with the
// registered allocator and Init is called, as the host does when a user adds one.
BaseObject* NewPluginObject(Int32 pluginId, const std::string& name = std::string());
ObjectData* PluginData(BaseObject* object);
BaseContainer* Parameters(BaseObject* object);

// Evaluates a generator as the host does on a redraw: asks GetVirtualObjects
// and keeps what it answers as the generator's cache (returned pointer).
BaseObject* Evaluate(BaseObject* generator);
BaseObject* Cache(BaseObject* generator);
// The form (1 as is, 2 as polygons, 4 as lines) of the generator's last input clone; 0 before any.
Int32 LastCloneForm(BaseObject* generator);
// The objects of the generator's dependence list as its last evaluation left it.
std::vector<BaseObject*> DependenciesOf(BaseObject* generator);
// Describes a generator: GetDDescription into a fresh description; answers its entries by id.
struct DescribedParameter {
  Int32 id = 0;
  bool hidden = false;
};
bool Describe(BaseObject* object, std::vector<DescribedParameter>* entries, Int32* flags);
// The parameters that a registered plug-in's description resource declares, in
// the resource's order; empty (with a console line) when it cannot be loaded.
std::vector<ParameterInfo> DescribedParameters(Int32 pluginId);

// Read access for tests and the runner.
Int32 TypeOf(const BaseObject* object);
std::string NameOf(const BaseObject* object);
std::vector<BaseObject*> ChildrenOf(const BaseObject* object);
std::vector<Vector> PointsOf(const BaseObject* object);
std::vector<CPolygon> PolygonsOf(const BaseObject* object);
std::vector<Segment> SegmentsOf(const BaseObject* object);
BaseObject* InstanceLinkOf(const BaseObject* instance);  // null: not an instance, or no live link
Matrix GlobalMatrixOf(const BaseObject* object);
Matrix LocalMatrixOf(const BaseObject* object);
std::vector<Int32> TagTypesOf(const BaseObject* object);
Int32 LastMessageOf(const BaseObject* object);  // 0 before any
Int64 LiveObjectCount();                        // objects made and not yet freed
Int64 LiveContainerCount();                     // containers of every kind made and not yet freed
Int64 CommandRuns();                            // modelling commands run so far
BaseContainer* TagSettings(BaseTag* tag);       // phong, texture, ... settings
ObjectColorProperties DisplayColorOf(const BaseObject* object);
// Materials and shaders are free-standing objects of types Mmaterial and Xbase
// (NewObject, FreeObject). A channel of a material gets a shader:
void SetMaterialShader(BaseObject* material, Int32 channel, BaseObject* shader);
// A texture tag on the object that names the material, with a projection.
BaseTag* AddTextureTag(BaseObject* object, BaseObject* material, Int32 projection);
Int32 ShaderPreparedCount(const BaseObject* shader);  // preparations not yet released
Int64 ShaderReleaseCount(const BaseObject* shader);
void SetDocumentPath(BaseDocument* document, const std::string& path);
Int64 LivePoolCount();                          // memory pools made and not yet freed
Int64 PoolBlocksTaken(const MemoryPool* pool);  // blocks of the pool not yet released
// The calling thread's record, as a generator's evaluation hands it over.
BaseThread* ThreadRecord();

// Runs one piece on every worker thread of the task scheduler at once (each
// takes one allocation while all are held at a barrier), so that every worker
// is started, with its allocator's arena, before it returns.
void StartEveryWorker();
// The elements of an in/exclude list (custom data of CUSTOMDATATYPE_INEXCLUDE_LIST).
void SetInExcludeElements(CustomData* list, const std::vector<BaseList2D*>& elements);
std::vector<BaseList2D*> InExcludeElementsOf(const CustomData* list);

// ---------------------------------------------------------------------------
// Viewports. A View is a host view (BaseDraw) that keeps every draw call the
// plug-in makes into it, in order, with the matrix that places it.
struct DrawCall {
  enum Kind { SetMatrix, SetPen, SetParameter, SetPointSize, Points, Line3D, Line2D, Handles };
  Kind kind = SetMatrix;
  Matrix matrix;              // the placement in force (SetMatrix: the new one)
  Vector colour;              // the pen in force; SetPen: the new pen
  Vector start, end;          // Line3D and Line2D, as passed
  Int32 flags = 0;            // SetPen, Line3D: the flags; Points: colour components; Handles: the pass
  Int32 id = 0;               // SetParameter
  HostValue value;            // SetParameter
  double size = 0.0;          // SetPointSize
  std::vector<float> positions, colours;  // Points: count x 3 floats, count x components floats
  bool normals = false;       // Points: normals were passed
};

class View {
 public:
  View();
  ~View();
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  BaseDraw* Handle() const;
  // The cameras the view answers: the scene camera of any document (null: none),
  // and its own editor camera (null: none).
  void SetSceneCamera(BaseObject* camera);
  void SetEditorCamera(BaseObject* camera);
  // The break test answers nonzero from the (k+1)-th test on (k = 0: at once); -1: never.
  void BreakAfterTests(Int64 k);
  Int64 BreakTests() const;  // break tests asked so far
  // Draw parameters (real values). Id 1000 starts at 1.0.
  void SetParameter(Int32 id, double value);
  double Parameter(Int32 id) const;
  double PointSize() const;  // starts at 1.0

  const std::vector<DrawCall>& Calls() const;
  void ClearCalls();

  struct Record;

 private:
  std::unique_ptr<Record> record_;
};

// Draws an object into a view as the host does: one call of its Draw for the
// pass, with a draw-help that carries the object's document and global matrix.
// Answers what Draw answered (-1 when the object has no node data).
Int32 DrawObject(View& view, BaseObject* object, Int32 pass);
// The user's editor switch of an object (on by default); Draw sees it as mode 2.
void SetSwitchedOff(BaseObject* object, bool off);

// ---------------------------------------------------------------------------
// The plug-in module, opened and driven as the host drives it.
class PluginModule {
 public:
  PluginModule() = default;
  ~PluginModule();  // ends and closes what is still open
  PluginModule(const PluginModule&) = delete;
  PluginModule& operator=(const PluginModule&) = delete;

  // Opens the module file; false (with Error()) when it cannot be opened or has no c4d_main.
  bool Open(const std::string& modulePath);
  const std::string& Error() const { return error_; }
  // The action of c4d_main, as the host calls it.
  Int32 Call(Int32 action, void* p1, void* p2, void* p3);
  // The host's start sequence: system start (action 1: p1 the table, p3 the
  // module's folder as a C string), message 1 (resources: action 6 with p1 = 1),
  // start (action 2), message 1000 (start of activity). False when system start
  // is refused; the module is then left unstarted.
  bool Start();
  // The host's end sequence: message 1001, then end (action 3).
  void End();
  void Close();

 private:
  void* handle_ = nullptr;
  Int32 (*main_)(Int32, void*, void*, void*) = nullptr;
  std::string path_;
  std::string error_;
  bool started_ = false;
};

// True on a thread while it runs the host's own work (a call of the function
// table, the host's side of an evaluation), false while it runs the plug-in's
// code. In the real host the two have separate memory: test programs that make
// the C++ allocator fail leave the host's own allocations alone.
bool InHostOwnWork();

}  // namespace standin
