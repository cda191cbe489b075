// Colour and texture coordinates at points of the voxel volume.
//
// The sampler binds one shader to the host's sampling (the shader of a
// material channel, or a shader itself), keeps a texture tag's projection,
// and answers:
// - SamplePolygon: for a voxel, its source polygon, the polygon's point
//   nearest to the voxel, the UVW coordinates there and the shader's colour;
// - ProjectUV: the texture coordinates of any point under the projection.
//
// Positions handed in are world units, voxel coordinates voxel index units
// (the input record's points are in voxel index space). A sampler writes its
// sample record and the render context for every sample: one per thread.
#pragma once

#include "source/common/Host.h"
#include "source/common/MeshInput.h"

// Shader type ids that a material channel may hold but that cannot be sampled here.
constexpr Int32 kUnsampledShaderIds[] = {1005008, 1007539, 1009789};

class OPSampler {
 public:
  OPSampler();
  ~OPSampler();
  OPSampler(const OPSampler&) = delete;
  OPSampler& operator=(const OPSampler&) = delete;

  // Takes the tag's projection settings; false without a tag or texture record.
  bool SetProjection(BaseTag* textureTag);

  // Result codes of Init and InitShader.
  enum : Int32 {
    READY = 0,
    NO_INPUT = 1,          // no document, material or shader, or a channel outside 0 to 12
    NO_RECORD = 2,         // the host made no render context, texture record or object record
    NO_CHANNEL = 3,        // the material has no such channel
    NO_SHADER = 4,         // the channel has no shader, or one of kUnsampledShaderIds
    NOT_PREPARED = 5,      // the host did not prepare the shader
  };
  // Binds the shader of a material's channel at the time (seconds).
  Int32 Init(BaseList2D* material, Int32 channel, double seconds, BaseDocument* document);
  // Binds a shader itself.
  Int32 InitShader(BaseList2D* shader, double seconds, BaseDocument* document);

  // Texture coordinates of point (world units) into the sample record's p;
  // direction (world) picks a cubic projection's side. True when they lie in
  // the unit square or tiling is on.
  bool ProjectUV(const Vector& point, const Vector& direction);

  // For the voxel at index voxel[3] (voxel units) and position (world units)
  // whose value carries id: writes the source index at once, then the UVW
  // coordinates at the source polygon's point nearest to the voxel, then,
  // while status is 0, the shader's colour there. 0: no input record, or the
  // id or its corners lie outside the input; 1 otherwise (with what could be
  // written).
  Int32 SamplePolygon(const Int32 voxel[3], const Vector& position, Int32 id, Vector* colour, Int32* sourceIndex,
                      Vector* uvw);

  // The bound shader's colour at position (world units), the sample record's
  // UVW point starting at uvw and then projected; black without a shader.
  Vector ShadeAt(const Vector& position, const Vector& uvw);

  // Frees the render set-up's document path.
  void FreeRenderInit();

  // The sample record and the bound shader, for callers that sample the shader themselves.
  ChannelSample& Sample() { return sample_; }
  BaseList2D* Shader() const { return shader_; }
  const TextureRecord* Texture() const { return texture_; }

  // Set by the per-voxel builder: the initialisation code (-1 before any, or the
  // caller's own negative code; colour is sampled only while it is 0) and the
  // build's input record.
  Int32 status = -1;
  const MeshInput* input = nullptr;

 private:
  static constexpr unsigned char kTile = 1, kSeamless = 2, kPrepared = 4;
  Int32 Prepare(BaseDocument* document, double seconds, double channelOffset);

  ChannelSample sample_;
  RenderSetup setup_;
  BaseList2D* shader_ = nullptr;
  TextureRecord* texture_ = nullptr;
  ObjectRecord* objectRecord_ = nullptr;
  RenderContext* context_ = nullptr;
  double offsetU_ = 0.0, offsetV_ = 0.0;
  double lengthU_ = 1.0, lengthV_ = 1.0;
  unsigned char flags_ = 0;
};

// Codes of BindSampler beside Init's and InitShader's.
constexpr Int32 kSamplerNoMaterial = -3;   // a texture tag that names no material
constexpr Int32 kSamplerNotAShader = -10;  // neither a texture tag, a material nor a shader

// Binds the sampler to an element at the time (seconds): a texture tag (its
// material's first channel under the tag's projection), an element of the
// material type or one derived from it (its first channel), or of the shader
// type or one derived from it. Answers Init's or InitShader's code, or one of
// the two above.
Int32 BindSampler(OPSampler& sampler, BaseList2D* element, double seconds, BaseDocument* document);

// Binds the sampler to what the generator's sampler link names, at time 0.
// Without an element or a document nothing is bound and the status stays -1.
// The status is stored in the sampler and answered; any status but 0 prints
// " Sampler NOT Init !!! ".
Int32 SetUpSampler(OPSampler& sampler, BaseList2D* element, BaseDocument* document);
