// Materials, their channels, shaders and texture tags, and the records a
// shader is prepared and sampled with.
//
// A material is a free-standing object of type Mmaterial whose settings say
// which channels it has and which shader each one links. A shader is an
// object of type Xbase with a procedural pattern: its colour depends only on
// the sample's UVW point, so tests can predict every sampled colour. Sampling
// runs once per voxel: it reads the shader's settings without taking a lock
// of its own.
#include <cmath>

#include "HostInternal.h"

namespace standin {

namespace detail {

// Creates `MATERIAL_CHANNEL_COUNT` channels, each registered as live and owned by the material
// through a raw pointer. Reserving first means `push_back` does not reallocate inside the loop, so
// a channel released from its `unique_ptr` is not lost to a failing push. Only channel 0 is
// switched on.
void MakeChannels(Object* material) {
  material->channels.reserve(MATERIAL_CHANNEL_COUNT);
  for (Int32 c = 0; c < MATERIAL_CHANNEL_COUNT; ++c) {
    auto channel = std::make_unique<Channel>();
    channel->material = material;
    channel->index = c;
    Live().Add(channel.get(), Kind::Channel);
    material->channels.push_back(channel.release());
  }
  HostValue on;
  on.type = HostValue::BOOL;
  on.b = true;
  SetValue(material->params, kMaterialChannelOn, on);  // the colour channel
}

// Each channel leaves the live registry before it is deleted, so later lookups of its handle fail.
void FreeChannels(Object* material) {
  for (Channel* channel : material->channels) {
    Live().Remove(channel);
    delete channel;
  }
  material->channels.clear();
}

// Defaults: UVW projection, side 0, offsets 0, lengths and repetitions 1, tiling on, seamless off,
// and a default-constructed MATRIX under `kTextureMatrix`.
void SetTextureTagDefaults(Container* settings) {
  HostValue v;
  v.type = HostValue::LONG;
  v.l = PROJECTION_UVW;
  SetValue(settings, TEXTURETAG_PROJECTION, v);
  v.l = 0;
  SetValue(settings, TEXTURETAG_SIDE, v);
  v.type = HostValue::REAL;
  v.r = 0.0;
  SetValue(settings, TEXTURETAG_OFFSET_U, v);
  SetValue(settings, TEXTURETAG_OFFSET_V, v);
  v.r = 1.0;
  SetValue(settings, TEXTURETAG_LENGTH_U, v);
  SetValue(settings, TEXTURETAG_LENGTH_V, v);
  SetValue(settings, TEXTURETAG_REPETITION_U, v);
  SetValue(settings, TEXTURETAG_REPETITION_V, v);
  v.type = HostValue::BOOL;
  v.b = true;
  SetValue(settings, TEXTURETAG_TILE, v);
  v.b = false;
  SetValue(settings, TEXTURETAG_SEAMLESS, v);
  v = HostValue();
  v.type = HostValue::MATRIX;
  SetValue(settings, kTextureMatrix, v);
}

namespace {

// A value of the wrong type is treated as absent, so the callers below fall back to their
// defaults.
const HostValue* Find(const Container* c, Int32 id, HostValue::Type type) {
  if (!c) return nullptr;
  const auto it = c->values.find(id);
  return it != c->values.end() && it->second.type == type ? &it->second : nullptr;
}

Int32 LongOf(const Container* c, Int32 id, Int32 fallback) {
  const HostValue* v = Find(c, id, HostValue::LONG);
  return v ? v->l : fallback;
}

bool BoolOf(const Container* c, Int32 id) {
  const HostValue* v = Find(c, id, HostValue::BOOL);
  return v && v->b;
}

// A live object of the type, else null (reported under who when not live at all).
Object* ObjectOfType(const void* element, Int32 type, const char* who) {
  // Null both for handles that are not live objects and for live objects of another type; only the
  // first case is reported under `who`.
  Object* o = static_cast<Object*>(Lookup(element, Kind::Object, who));
  return o && TypeIs(o->type, type) ? o : nullptr;
}

Channel* AsChannel(const BaseChannel* h, const char* who) {
  return static_cast<Channel*>(Lookup(h, Kind::Channel, who));
}

// The channel's settings as the material holds them; null when it has no such channel.
Channel* ExistingChannel(BaseChannel* h, const char* who) {
  // A channel counts as existing only while its on-flag, at `kMaterialChannelOn` plus its index,
  // holds BOOL true.
  Channel* channel = AsChannel(h, who);
  return channel && BoolOf(channel->material->params, kMaterialChannelOn + channel->index) ? channel : nullptr;
}

// The shader link lives in the material's settings at `kMaterialChannelShader` plus the channel
// index, and is resolved only as an `Xbase` object.
Object* ChannelShader(const Channel* channel) {
  const HostValue* link = Find(channel->material->params, kMaterialChannelShader + channel->index, HostValue::LINK);
  if (!link || !link->link) return nullptr;
  return reinterpret_cast<Object*>(table::LinkResolve(link->link, nullptr, Xbase));
}

}  // namespace
}  // namespace detail

using namespace detail;

// Checker: n squares per unit (8 when `squares` is 0 or less), coloured by the parity of
// floor(u·n)+floor(v·n). (0.1,0.3) gives 0+2 = 2, which is white (1.0); (0.2,0.3) gives 1+2 = 3,
// which is 0.2. `fabs` makes -1 count as odd, and sums that are not finite give 0.2. Any other
// pattern returns the UVW point itself as the colour.
Vector ShaderColour(Int32 pattern, Int32 squares, const Vector& uvw) {
  if (pattern == kShaderChecker) {
    const double n = squares > 0 ? squares : 8;
    const double cells = std::floor(uvw.x * n) + std::floor(uvw.y * n);
    if (!std::isfinite(cells)) return Vector(0.2);
    return std::fmod(std::fabs(cells), 2.0) == 0.0 ? Vector(1.0) : Vector(0.2);
  }
  return uvw;
}

namespace table {
namespace {

// Only objects and tags have a type here; other live kinds, and handles that are not live, give 0.
Int32 ElementType(const BaseList2D* element) noexcept {
  Kind kind;
  if (!element || !Live().Find(element, &kind)) return 0;
  switch (kind) {
    case Kind::Object: return reinterpret_cast<const Object*>(element)->type;
    case Kind::Tag: return reinterpret_cast<const Tag*>(element)->type;
    default: return 0;
  }
}

BaseContainer* TagContainer(BaseTag* tag) noexcept {
  Tag* t = AsTag(tag, "tagContainer");
  return t ? Handle(t->settings) : nullptr;
}

// A tag that is not a texture tag gives a default Matrix. The tag's own matrix is put in world
// space by multiplying with the owner's global matrix; a tag without an owner gives just its own
// matrix.
Matrix TextureTagMatrix(const BaseTag* tag) noexcept {
  const Tag* t = AsTag(tag, "textureTagMatrix");
  if (!t || t->type != Ttexture) return Matrix();
  const HostValue* own = Find(t->settings, kTextureMatrix, HostValue::MATRIX);
  const Matrix local = own ? own->m : Matrix();
  return t->owner ? GlobalMatrix(t->owner) * local : local;
}

// Null unless the tag is a texture tag whose material link is set and resolves as `Mmaterial`.
BaseList2D* TextureTagMaterial(const BaseTag* tag) noexcept {
  const Tag* t = AsTag(tag, "textureTagMaterial");
  const HostValue* link = t && t->type == Ttexture ? Find(t->settings, kTextureMaterial, HostValue::LINK) : nullptr;
  return link && link->link ? LinkResolve(link->link, nullptr, Mmaterial) : nullptr;
}

// A handle that does not resolve as a document gives an empty Filename.
Filename DocumentPath(const BaseDocument* document) noexcept {
  return Guarded("documentPath", Filename(), [&] {
    const Document* d = AsDocument(document, "documentPath");
    return d ? Filename(d->path) : Filename();
  });
}

// The records are plain host memory, counted and failing on demand like any block.
RenderContext* AllocRenderContext() noexcept { return static_cast<RenderContext*>(Alloc(RENDER_CONTEXT_BYTES, true)); }
// Goes back through the counted allocator, which also received the block.
void FreeRenderContext(RenderContext* context) noexcept { Free(context); }

// The block comes from the counted, zero-filled allocator, and the record is constructed in place;
// allocation failure gives null.
TextureRecord* AllocTextureRecord() noexcept {
  void* block = Alloc(sizeof(TextureRecord), true);
  return block ? new (block) TextureRecord() : nullptr;
}
// Resets both matrices to a default Matrix; a null record is ignored.
void InitTextureRecord(TextureRecord* record) noexcept {
  if (!record) return;
  record->m = Matrix();
  record->im = Matrix();
}
void FreeTextureRecord(TextureRecord* record) noexcept { Free(record); }

// A zero-filled counted block of `OBJECT_RECORD_BYTES`; null when the allocation fails.
ObjectRecord* AllocObjectRecord() noexcept { return static_cast<ObjectRecord*>(Alloc(OBJECT_RECORD_BYTES, true)); }
void FreeObjectRecord(ObjectRecord* record) noexcept { Free(record); }

// The index must lie within the material's channels and the channel must be switched on; otherwise
// null.
BaseChannel* MaterialChannel(BaseList2D* material, Int32 index) noexcept {
  Object* m = ObjectOfType(material, Mmaterial, "materialChannel");
  if (!m || index < 0 || index >= static_cast<Int32>(m->channels.size())) return nullptr;
  if (!BoolOf(m->params, kMaterialChannelOn + index)) return nullptr;
  return reinterpret_cast<BaseChannel*>(m->channels[static_cast<std::size_t>(index)]);
}

BaseList2D* ChannelShaderOf(BaseChannel* channel) noexcept {
  Channel* c = ExistingChannel(channel, "channelShader");
  return c ? reinterpret_cast<BaseList2D*>(ChannelShader(c)) : nullptr;
}

// The shader's `kShaderTypeId` LONG setting, or `Xbase` when it has none; 0 when the channel or
// the shader is missing.
Int32 ChannelShaderId(BaseChannel* channel) noexcept {
  Channel* c = ExistingChannel(channel, "channelShaderId");
  const Object* shader = c ? ChannelShader(c) : nullptr;
  return shader ? LongOf(shader->params, kShaderTypeId, Xbase) : 0;
}

// Writes the channel's offset as a REAL under `CHANNEL_TEXTURE_OFFSET`. When the material holds no
// REAL offset for the channel, the default-constructed value is written.
void ChannelData(BaseChannel* channel, BaseContainer* settings) noexcept {
  GuardedVoid("channelData", [&] {
    Channel* c = ExistingChannel(channel, "channelData");
    Container* out = AsContainer(settings, "channelData");
    if (!c || !out) return;
    HostValue offset;
    offset.type = HostValue::REAL;
    if (const HostValue* v = Find(c->material->params, kMaterialChannelOffset + c->index, HostValue::REAL))
      offset.r = v->r;
    SetValue(out, CHANNEL_TEXTURE_OFFSET, offset);
  });
}

// Returns 1 for a handle that is not a shader, 2 when the setup lacks a document or `vd`, and 3
// when `kShaderRefuse` is set. Only 0 raises the prepared count, so prepares nest.
Int32 ShaderPrepare(BaseList2D* shader, const RenderSetup* setup) noexcept {
  Object* s = ObjectOfType(shader, Xbase, "shaderPrepare");
  if (!s) return 1;
  if (!setup || !setup->doc || !setup->vd) return 2;
  if (BoolOf(s->params, kShaderRefuse)) return 3;
  ++s->shaderPrepared;
  return 0;
}

// The prepared count never drops below zero, but every call on a shader is counted as a release.
void ShaderRelease(BaseList2D* shader) noexcept {
  Object* s = ObjectOfType(shader, Xbase, "shaderRelease");
  if (!s) return;
  if (s->shaderPrepared > 0) --s->shaderPrepared;
  ++s->shaderReleases;
}

// Sampling needs a prepared count above zero. The colour comes from the sample's `p` as the UVW
// point, with the pattern defaulting to `kShaderUvw` and the squares to 8.
Vector ShaderSample(BaseList2D* shader, ChannelSample* sample) noexcept {
  const Object* s = ObjectOfType(shader, Xbase, "shaderSample");
  if (!s || !sample) return Vector();
  if (s->shaderPrepared <= 0) {
    Say("shaderSample: the shader is not prepared");
    return Vector();
  }
  return ShaderColour(LongOf(s->params, kShaderPattern, kShaderUvw), LongOf(s->params, kShaderSquares, 8), sample->p);
}

}  // namespace

// Built once, on first call, and returned at the same address every time.
const HostSamplingTable* SamplingTable() {
  static const HostSamplingTable functions = [] {
    HostSamplingTable t{};
    t.elementType = &HostSide<&ElementType>::Call;
    t.tagContainer = &HostSide<&TagContainer>::Call;
    t.textureTagMatrix = &HostSide<&TextureTagMatrix>::Call;
    t.textureTagMaterial = &HostSide<&TextureTagMaterial>::Call;
    t.documentPath = &HostSide<&DocumentPath>::Call;
    t.allocRenderContext = &HostSide<&AllocRenderContext>::Call;
    t.freeRenderContext = &HostSide<&FreeRenderContext>::Call;
    t.allocTextureRecord = &HostSide<&AllocTextureRecord>::Call;
    t.initTextureRecord = &HostSide<&InitTextureRecord>::Call;
    t.freeTextureRecord = &HostSide<&FreeTextureRecord>::Call;
    t.allocObjectRecord = &HostSide<&AllocObjectRecord>::Call;
    t.freeObjectRecord = &HostSide<&FreeObjectRecord>::Call;
    t.materialChannel = &HostSide<&MaterialChannel>::Call;
    t.channelShader = &HostSide<&ChannelShaderOf>::Call;
    t.channelShaderId = &HostSide<&ChannelShaderId>::Call;
    t.channelData = &HostSide<&ChannelData>::Call;
    t.shaderPrepare = &HostSide<&ShaderPrepare>::Call;
    t.shaderRelease = &HostSide<&ShaderRelease>::Call;
    t.shaderSample = &HostSide<&ShaderSample>::Call;
    return t;
  }();
  return &functions;
}

}  // namespace table

// Switches the channel on and links the shader; the shader handle is stored as given, without
// being checked.
void SetMaterialShader(BaseObject* material, Int32 channel, BaseObject* shader) {
  Object* m = ObjectOfType(material, Mmaterial, "SetMaterialShader");
  if (!m || channel < 0 || channel >= MATERIAL_CHANNEL_COUNT) return;
  HostValue v;
  v.type = HostValue::BOOL;
  v.b = true;
  SetValue(m->params, kMaterialChannelOn + channel, v);
  v = HostValue();
  v.type = HostValue::LINK;
  v.link = reinterpret_cast<BaseList2D*>(shader);
  SetValue(m->params, kMaterialChannelShader + channel, v);
}

// Links the material and sets the projection on a new texture tag; the other texture settings are
// left as `AddTag` set them.
BaseTag* AddTextureTag(BaseObject* object, BaseObject* material, Int32 projection) {
  Object* o = AsObject(object, "AddTextureTag");
  if (!o) return nullptr;
  Tag* t = AddTag(o, Ttexture, 0);
  HostValue v;
  v.type = HostValue::LINK;
  v.link = reinterpret_cast<BaseList2D*>(material);
  SetValue(t->settings, kTextureMaterial, v);
  v = HostValue();
  v.type = HostValue::LONG;
  v.l = projection;
  SetValue(t->settings, TEXTURETAG_PROJECTION, v);
  return Handle(t);
}

// Zero both for handles that are not shaders and for shaders never prepared.
Int32 ShaderPreparedCount(const BaseObject* shader) {
  const Object* s = ObjectOfType(shader, Xbase, "ShaderPreparedCount");
  return s ? s->shaderPrepared : 0;
}

// Counts every `ShaderRelease` call on the shader, including those made while it was not prepared.
Int64 ShaderReleaseCount(const BaseObject* shader) {
  const Object* s = ObjectOfType(shader, Xbase, "ShaderReleaseCount");
  return s ? s->shaderReleases : 0;
}

// A handle that does not resolve as a document is ignored.
void SetDocumentPath(BaseDocument* document, const std::string& path) {
  if (Document* d = AsDocument(document, "SetDocumentPath")) d->path = path;
}

}  // namespace standin
