/*
 * Drives the host's shader sampling for voxels. The constructor allocates a render context, a
 * texture record and an object record, fills their fields by byte offset and links the records
 * into the context. SetProjection copies a texture tag's projection, and Init or InitShader binds
 * a shader and prepares it through Prepare. SamplePolygon then finds a voxel's source polygon, the
 * point nearest the voxel and the UVW there, and ShadeAt feeds them to the shader. The records and
 * the bound shader are shared by every call, so colour is only sampled after a successful bind.
 */
#include "output/OPSampler.h"

#include <openvdb/math/Proximity.h>

#include <cstring>

#include "output/TextureProjection.h"

namespace {

// Field writes into the host's opaque records, by byte offset.
template <typename T>
void Put(void* record, std::size_t offset, const T& value) {
  // memcpy writes the bytes without needing the field's alignment or a typed object at that
  // address, as the records are only raw storage here.
  std::memcpy(static_cast<unsigned char*>(record) + offset, &value, sizeof value);
}

void PutDoubles(void* record, std::initializer_list<std::size_t> offsets, double value) {
  for (std::size_t offset : offsets) Put(record, offset, value);
}

constexpr std::size_t kContextTexture = 336;
constexpr std::size_t kContextObject = 576;
constexpr std::size_t kContextPosition = 136;
constexpr std::size_t kContextPositionAgain = 608;
// Compile-time checks that the second position field and the object record's field at 528 end
// inside their records.
static_assert(kContextPositionAgain + sizeof(Vector) <= RENDER_CONTEXT_BYTES, "the render context holds its fields");
static_assert(528 + sizeof(double) <= OBJECT_RECORD_BYTES, "the object record holds its fields");

// Start values for the render context, written once here; afterwards ShadeAt rewrites only the two
// position fields.
void SetUpRenderContext(RenderContext* context) {
  Put(context, 0, Int32(1012194));
  Put(context, 4, Int32(25));
  PutDoubles(context, {8, 16, 24}, 0.5);
  PutDoubles(context, {32, 120, 128, 160, 176, 184, 192, 208, 216, 232, 240, 256, 264, 304, 312, 320, 352, 360, 368,
                       384, 568, 632, 640, 648},
             0.0);
  PutDoubles(context, {168, 200, 224, 248, 272, 344, 376, 656}, 1.0);
  Put(context, 328, Int32(0));
  Put(context, 332, Int32(0));
}

void SetUpObjectRecord(ObjectRecord* record) {
  for (std::size_t offset : {104, 120, 184}) Put(record, offset, static_cast<void*>(nullptr));
  for (std::size_t offset : {112, 128, 144}) Put(record, offset, Int32(0));
  PutDoubles(record, {136, 152, 168, 528}, 0.0);
  Put(record, 88, 1.0);
}

bool IsUnsampledShader(Int32 id) {
  for (Int32 refused : kUnsampledShaderIds)
    if (id == refused) return true;
  return false;
}

openvdb::Vec3d ToVec(const MeshPoint& p) { return {p.x, p.y, p.z}; }

}  // namespace

OPSampler::OPSampler() {
  HostFilenameInit(&setup_.docpath);
  // The document path is initialised and set empty first, so the destructor's FreeRenderInit has
  // an initialised path even when an allocation below fails.
  HostFilenameAssign(&setup_.docpath, HostFilenameFromString(String()));

  context_ = HostAllocRenderContext();
  // A failed allocation stops construction with the later records unset, and Init and InitShader
  // then answer NO_RECORD.
  if (!context_) return;
  SetUpRenderContext(context_);
  sample_.vd = context_;

  texture_ = HostAllocTextureRecord();
  if (!texture_) {
    HostFreeRenderContext(context_);
    sample_.vd = nullptr;
    return;
  }
  HostInitTextureRecord(texture_);
  texture_->projection = PROJECTION_UVW;
  texture_->flags = kTile;
  texture_->lengthU = texture_->lengthV = 1.0;
  texture_->offsetU = texture_->offsetV = 0.0;
  // Links the texture record into the context at its offset, as the object record is linked below.
  Put(context_, kContextTexture, texture_);

  objectRecord_ = HostAllocObjectRecord();
  if (!objectRecord_) return;
  SetUpObjectRecord(objectRecord_);
  Put(context_, kContextObject, objectRecord_);
}

OPSampler::~OPSampler() {
  // The shader is released only after a successful Prepare; Init releases it itself on each of its
  // failures.
  if (shader_ && (flags_ & kPrepared)) HostShaderRelease(shader_);
  HostFreeTextureRecord(texture_);
  HostFreeRenderContext(context_);
  HostFreeObjectRecord(objectRecord_);
  flags_ &= ~kPrepared;
  FreeRenderInit();
}

void OPSampler::FreeRenderInit() { HostFilenameFree(&setup_.docpath); }

bool OPSampler::SetProjection(BaseTag* textureTag) {
  if (!textureTag || !texture_) return false;
  HostContainer settings = HostCopyParameterContainer(textureTag);
  // Tiling and seamless are cleared first, so a tag without them turns them off rather than
  // keeping earlier values.
  flags_ &= ~(kTile | kSeamless);
  if (settings.GetBool(TEXTURETAG_TILE, false)) flags_ |= kTile;
  if (settings.GetBool(TEXTURETAG_SEAMLESS, false)) flags_ |= kSeamless;
  offsetU_ = settings.GetReal(TEXTURETAG_OFFSET_U, 0.0);
  offsetV_ = settings.GetReal(TEXTURETAG_OFFSET_V, 0.0);
  lengthU_ = settings.GetReal(TEXTURETAG_LENGTH_U, 0.0);
  lengthV_ = settings.GetReal(TEXTURETAG_LENGTH_V, 0.0);

  texture_->m = HostTextureTagGetMatrix(textureTag);
  // This inverse is what ProjectUV hands to the projection.
  texture_->im = InverseOrIdentity(texture_->m);
  texture_->projection = static_cast<unsigned char>(settings.GetLong(TEXTURETAG_PROJECTION, 0));
  texture_->flags = flags_ & (kTile | kSeamless);
  texture_->side = static_cast<unsigned char>(settings.GetLong(TEXTURETAG_SIDE, 0));
  texture_->offsetU = offsetU_;
  texture_->offsetV = offsetV_;
  texture_->lengthU = lengthU_;
  texture_->lengthV = lengthV_;
  texture_->repetitionU = settings.GetReal(TEXTURETAG_REPETITION_U, 0.0);
  texture_->repetitionV = settings.GetReal(TEXTURETAG_REPETITION_V, 0.0);
  texture_->tag = textureTag;
  settings.Free();
  return true;
}

// Steps shared by both initialisations once the shader is known: the render
// set-up, the sample record, and the host's preparation.
Int32 OPSampler::Prepare(BaseDocument* document, double seconds, double channelOffset) {
  setup_.fps = HostGetDocumentFps(document);
  setup_.time = HostBaseTimeFromSeconds(seconds);
  setup_.doc = document;
  HostFilenameAssign(&setup_.docpath, HostGetDocumentPath(document));
  // The render set-up points at the same context, so preparation sees the fields set in the
  // constructor.
  setup_.vd = context_;

  sample_.off = channelOffset;
  sample_.scale = 0.0;
  sample_.d = Vector();
  sample_.n = Vector(0, 1, 0);
  // The flags are read as signed char, then widened; with the values 1 and 2 used here the result
  // is unchanged.
  sample_.texflag = static_cast<Int32>(static_cast<signed char>(texture_->flags));

  // kPrepared is set only when the host answers zero; the destructor and SamplePolygon depend on
  // it.
  if (HostShaderPrepare(shader_, &setup_) != 0) return NOT_PREPARED;
  flags_ |= kPrepared;
  return READY;
}

Int32 OPSampler::Init(BaseList2D* material, Int32 channel, double seconds, BaseDocument* document) {
  if (!document || !material || channel < 0 || channel > 12) return NO_INPUT;
  if (!context_ || !texture_ || !objectRecord_) return NO_RECORD;
  // Cleared before any host call, so a failed bind leaves the sampler unprepared and no colour is
  // sampled.
  flags_ &= ~kPrepared;

  BaseChannel* bound = HostGetMaterialChannel(material, channel);
  if (!bound) return NO_CHANNEL;
  shader_ = HostChannelGetShader(bound);
  if (!shader_) return NO_SHADER;
  // A refused shader type is released at once and the sampler stays unbound.
  if (IsUnsampledShader(HostChannelGetShaderId(bound))) {
    HostShaderRelease(shader_);
    shader_ = nullptr;
    HostPrintF(" OPSampler::Init <<< ");
    return NO_SHADER;
  }
  texture_->material = material;

  HostContainer channelSettings = HostContainer::Alloc();
  HostChannelGetData(bound, channelSettings);
  const double offset = channelSettings.GetReal(CHANNEL_TEXTURE_OFFSET, 0.0);
  channelSettings.Free();

  const Int32 code = Prepare(document, seconds, offset);
  if (code != READY) {
    HostShaderRelease(shader_);
    shader_ = nullptr;
    HostPrintF(" OPSampler::Init <<< ");
  }
  return code;
}

Int32 OPSampler::InitShader(BaseList2D* shader, double seconds, BaseDocument* document) {
  if (!document || !shader) return NO_INPUT;
  if (!context_ || !texture_ || !objectRecord_) return NO_RECORD;
  flags_ &= ~kPrepared;
  // Bound directly: no material in the texture record and a channel offset of 0.
  shader_ = shader;
  texture_->material = nullptr;
  return Prepare(document, seconds, 0.0);
}

bool OPSampler::ProjectUV(const Vector& point, const Vector& direction) {
  if (!texture_) return false;
  TextureProjection projection;
  projection.inverse = texture_->im;
  projection.type = texture_->projection;
  projection.tile = (texture_->flags & kTile) != 0;
  projection.offsetU = texture_->offsetU;
  projection.offsetV = texture_->offsetV;
  projection.lengthU = texture_->lengthU;
  projection.lengthV = texture_->lengthV;
  // ProjectTextureUV writes into sample_.p, which ShadeAt then passes to the shader.
  return ProjectTextureUV(projection, point, direction, sample_.p);
}

Int32 OPSampler::SamplePolygon(const Int32 voxel[3], const Vector& position, Int32 id, Vector* colour,
                               Int32* sourceIndex, Vector* uvw) {
  if (!input) return 0;
  MeshInputSource source;
  const Int32 found = input->FindSource(id, &source);
  if (sourceIndex) *sourceIndex = found;
  // sourceIndex is already written; a source that is not a polygon object answers 1 with nothing
  // else written.
  if (found < 0 || !source.object || !HostIsOfType(source.object, Opolygon)) return 1;

  const Matrix m = HostGetGlobalMatrix(source.object);
  // Index inside the source object: id 1050 with firstPolygon 1000 gives 50.
  const Int64 local = Int64(id) - source.firstPolygon;

  // Corners in voxel index units. Ids come from whichever voxelizer filled the
  // grid (combined frames keep ids of other inputs), so every index is checked
  // before it is read.
  openvdb::Vec3d corner[4];
  bool quad = false;
  // When the input record holds polygons, it is indexed by the global id and its points are
  // already in voxel space. Otherwise the object's own tags are read with the local index, and
  // each corner goes to world space by the global matrix and then into voxel space.
  if (input->polygons.Count() > 0) {
    if (id < 0 || id >= input->polygons.Count()) return 0;
    const MeshPolygon& record = input->polygons[id];
    const std::uint32_t index[4] = {record.a, record.b, record.c, record.d};
    // Here a valid fourth index marks a quad, whereas the host's own polygons below repeat c as d
    // for a triangle.
    quad = record.d != INVALID_IDX;
    // A segment (third corner missing) has no surface to sample.
    if (record.c == INVALID_IDX) return 0;
    for (int k = 0; k < (quad ? 4 : 3); ++k) {
      if (Int64(index[k]) >= input->points.Count()) return 0;
      corner[k] = ToVec(input->points[index[k]]);
    }
  } else {
    const Int32 polygonCount = HostTagElementCount(source.object, Tpolygon);
    if (local < 0 || local >= polygonCount) return 0;
    const auto* polygons = static_cast<const CPolygon*>(HostTagDataRead(source.object, Tpolygon));
    const auto* points = static_cast<const Vector*>(HostTagDataRead(source.object, Tpoint));
    const Int32 pointCount = HostTagElementCount(source.object, Tpoint);
    if (!polygons || !points) return 0;
    const CPolygon& polygon = polygons[local];
    const Int32 index[4] = {polygon.a, polygon.b, polygon.c, polygon.d};
    quad = polygon.c != polygon.d;
    for (int k = 0; k < (quad ? 4 : 3); ++k) {
      if (index[k] < 0 || index[k] >= pointCount) return 0;
      const Vector world = m * points[index[k]];
      corner[k] = ToVec(input->ToVoxelSpace(world));
    }
  }

  // The polygon's point nearest to the voxel, as weights of its corners.
  const openvdb::Vec3d at(voxel[0], voxel[1], voxel[2]);
  openvdb::Vec3d weights;
  const openvdb::Vec3d nearest = openvdb::math::closestPointOnTriangleToPoint(corner[0], corner[1], corner[2], at, weights);
  bool second = false;
  if (quad) {
    openvdb::Vec3d weights2;
    const openvdb::Vec3d nearest2 =
        openvdb::math::closestPointOnTriangleToPoint(corner[2], corner[3], corner[0], at, weights2);
    // A quad is split into (a, b, c) and (c, d, a), and the triangle with the closer nearest point
    // wins. second records which one won, so the weights meet the matching UVW corners.
    if ((at - nearest2).lengthSqr() < (at - nearest).lengthSqr()) {
      weights = weights2;
      second = true;
    }
  }

  BaseTag* uvwTag = HostGetTag(source.object, Tuvw, 0);
  if (!uvwTag) return 1;
  UVWStruct corners;
  // A UVW tag shorter than the polygons has no record for this one.
  if (!HostUvwReadRecord(HostUvwTagReadHandle(uvwTag), static_cast<Int32>(local), &corners)) return 1;
  // The weights belong to the triangle's first and second corners, and the third takes the rest:
  // weights (0.2, 0.3) on the second triangle give 0.2 c + 0.3 d + 0.5 a.
  const double w0 = weights[0], w1 = weights[1], w2 = 1.0 - w0 - w1;
  const Vector at_uvw = second ? corners.c * w0 + corners.d * w1 + corners.a * w2
                               : corners.a * w0 + corners.b * w1 + corners.c * w2;
  if (uvw) *uvw = at_uvw;

  // UVW is reported even when no colour is sampled, since colour needs status 0, a prepared shader
  // and a context.
  if (status != 0 || !(flags_ & kPrepared) || !shader_ || !context_) return 1;
  const Vector sampled = ShadeAt(position, at_uvw);
  if (colour) *colour = sampled;
  return 1;
}

Vector OPSampler::ShadeAt(const Vector& position, const Vector& uvw) {
  if (!context_ || !shader_) return Vector();
  sample_.t = 0.0;
  // The context is reused for every voxel, so both position fields are rewritten before each
  // sample.
  Put(context_, kContextPosition, position);
  Put(context_, kContextPositionAgain, position);
  sample_.p = uvw;
  // sample_.p starts as the interpolated UVW and is then overwritten by the projection's
  // coordinates.
  ProjectUV(position, Vector(0, 1, 0));  // the coordinates are the projection's, in or out of its square
  return HostShaderSample(shader_, &sample_);
}

Int32 BindSampler(OPSampler& sampler, BaseList2D* element, double seconds, BaseDocument* document) {
  // SetProjection runs before Init because Prepare copies the texture flags it sets into the
  // sample record.
  if (HostGetElementType(element) == Ttexture) {
    BaseTag* tag = reinterpret_cast<BaseTag*>(element);
    BaseList2D* material = HostTextureTagGetMaterial(tag);
    if (!material) return kSamplerNoMaterial;
    sampler.SetProjection(tag);
    return sampler.Init(material, 0, seconds, document);
  }
  // The material type is tested before the shader type, so an element matching both is bound
  // through its first channel.
  if (HostIsOfType(element, Mmaterial)) return sampler.Init(element, 0, seconds, document);
  if (HostIsOfType(element, Xbase)) return sampler.InitShader(element, seconds, document);
  return kSamplerNotAShader;
}

Int32 SetUpSampler(OPSampler& sampler, BaseList2D* element, BaseDocument* document) {
  // Without an element or a document the stored status is answered unchanged.
  if (!element || !document) return sampler.status;
  sampler.status = BindSampler(sampler, element, 0.0, document);
  if (sampler.status != 0) HostPrint(String(" Sampler NOT Init !!! "));
  return sampler.status;
}
