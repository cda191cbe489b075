// The host's shader sampling: materials and their channels, shaders, texture
// tags, and the records that a shader is prepared and sampled with. The byte
// layouts are the host's; the plug-in writes the fields named here.
#pragma once

#include <cstddef>

#include "HostTable.h"

struct BaseChannel;    // one channel of a material (colour, luminance, ...)
struct RenderContext;  // the host's per-sample context (positions, links to the records below)
struct ObjectRecord;   // the host's record of the object being sampled

enum : Int32 {
  Mmaterial = 5703,  // a material
  Xbase = 5707,      // a shader
  MATERIAL_CHANNEL_COUNT = 13,
};

// Ids of a texture tag's settings.
enum : Int32 {
  TEXTURETAG_OFFSET_U = 1000,  // REAL
  TEXTURETAG_OFFSET_V = 1001,  // REAL
  TEXTURETAG_LENGTH_U = 1002,  // REAL: tile length
  TEXTURETAG_LENGTH_V = 1003,  // REAL
  TEXTURETAG_PROJECTION = 1004,  // LONG, below
  TEXTURETAG_SIDE = 1005,      // LONG
  TEXTURETAG_TILE = 1007,      // BOOL
  TEXTURETAG_SEAMLESS = 1008,  // BOOL
  TEXTURETAG_REPETITION_U = 1201,  // REAL
  TEXTURETAG_REPETITION_V = 1202,  // REAL
  CHANNEL_TEXTURE_OFFSET = 1003,   // REAL in a channel's settings
};

// Texture projections.
enum : Int32 {
  PROJECTION_SPHERICAL = 0,
  PROJECTION_CYLINDRICAL = 1,
  PROJECTION_FLAT = 2,
  PROJECTION_CUBIC = 3,
  PROJECTION_FRONTAL = 4,
  PROJECTION_SPATIAL = 5,
  PROJECTION_UVW = 6,
  PROJECTION_SHRINKWRAP = 7,
  PROJECTION_CUBIC_2 = 8,
  PROJECTION_SPHERICAL_2 = 9,
  PROJECTION_TEXTURE_SPACE = 10,
  PROJECTION_CUBIC_3 = 11,
};

// Where a shader is sampled (handed to shaderSample).
struct ChannelSample {
  Vector p;                     // the UVW point
  Vector n;                     // normal
  Vector d;                     // delta
  double t = 0.0;               // time
  Int32 texflag = 0;            // the texture record's flag byte
  RenderContext* vd = nullptr;  // the render context
  double off = 0.0;             // the channel's texture offset
  double scale = 0.0;
};
static_assert(offsetof(ChannelSample, n) == 24 && offsetof(ChannelSample, d) == 48 &&
                  offsetof(ChannelSample, t) == 72 && offsetof(ChannelSample, texflag) == 80 &&
                  offsetof(ChannelSample, vd) == 88 && offsetof(ChannelSample, off) == 96 &&
                  offsetof(ChannelSample, scale) == 104,
              "the host's sample record layout");

// A Filename held in place inside a host record. Made by HostFilenameInit,
// freed by HostFilenameFree; a place never made holds zero bytes.
struct FilenamePlace {
  alignas(8) unsigned char bytes[40];
  Int64 made = 0;
};
static_assert(sizeof(FilenamePlace) == 48, "a file name's place in a host record");

// What a shader is prepared with (handed to shaderPrepare).
struct RenderSetup {
  Int32 version = 0;
  BaseTime time{0, 1};
  Int32 fps = 30;
  FilenamePlace docpath;
  Int64 reserved80 = 0;
  Int64 reserved88 = 0;
  RenderContext* vd = nullptr;
  BaseDocument* doc = nullptr;
  Int64 reserved112 = 0;
  Int32 one = 1;
  Int32 reserved124 = 0;
  Int32 reserved128 = 0;
};
static_assert(offsetof(RenderSetup, time) == 8 && offsetof(RenderSetup, fps) == 24 &&
                  offsetof(RenderSetup, docpath) == 32 && offsetof(RenderSetup, reserved80) == 80 &&
                  offsetof(RenderSetup, vd) == 96 && offsetof(RenderSetup, doc) == 104 &&
                  offsetof(RenderSetup, one) == 120 && offsetof(RenderSetup, reserved128) == 128,
              "the host's render set-up layout");

// A texture tag's projection as the host keeps it for sampling.
struct TextureRecord {
  Matrix m;                        // the tag's matrix
  Matrix im;                       // its inverse
  unsigned char flags = 0;         // bit 0: tile, bit 1: seamless
  unsigned char reserved193 = 0;
  unsigned char projection = 0;    // PROJECTION_...
  unsigned char side = 0;
  double offsetU = 0.0, offsetV = 0.0;
  double lengthU = 1.0, lengthV = 1.0;
  double repetitionU = 0.0, repetitionV = 0.0;
  BaseList2D* material = nullptr;
  unsigned char reserved256[24] = {};
  BaseTag* tag = nullptr;
  unsigned char hostOwn[32] = {};
};
static_assert(offsetof(TextureRecord, im) == 96 && offsetof(TextureRecord, flags) == 192 &&
                  offsetof(TextureRecord, projection) == 194 && offsetof(TextureRecord, side) == 195 &&
                  offsetof(TextureRecord, offsetU) == 200 && offsetof(TextureRecord, lengthU) == 216 &&
                  offsetof(TextureRecord, repetitionU) == 232 && offsetof(TextureRecord, material) == 248 &&
                  offsetof(TextureRecord, tag) == 280,
              "the host's texture record layout");

// Sizes of the host's opaque records: the plug-in writes only inside them.
constexpr std::size_t RENDER_CONTEXT_BYTES = 672;
constexpr std::size_t OBJECT_RECORD_BYTES = 544;

// The sampling entries of the host's function table.
struct HostSamplingTable {
  // The type id of any element: object, tag, material or shader; 0 when none.
  Int32 (*elementType)(const BaseList2D* element);
  BaseContainer* (*tagContainer)(BaseTag* tag);        // a tag's own settings
  Matrix (*textureTagMatrix)(const BaseTag* tag);      // in world space: the owner's matrix times the tag's
  BaseList2D* (*textureTagMaterial)(const BaseTag* tag);
  Filename (*documentPath)(const BaseDocument* document);

  RenderContext* (*allocRenderContext)();  // RENDER_CONTEXT_BYTES, zeroed
  void (*freeRenderContext)(RenderContext* context);
  TextureRecord* (*allocTextureRecord)();
  void (*initTextureRecord)(TextureRecord* record);
  void (*freeTextureRecord)(TextureRecord* record);
  ObjectRecord* (*allocObjectRecord)();  // OBJECT_RECORD_BYTES, zeroed
  void (*freeObjectRecord)(ObjectRecord* record);

  BaseChannel* (*materialChannel)(BaseList2D* material, Int32 channel);  // null: no such channel
  BaseList2D* (*channelShader)(BaseChannel* channel);
  Int32 (*channelShaderId)(BaseChannel* channel);
  void (*channelData)(BaseChannel* channel, BaseContainer* settings);  // copies the channel's settings

  Int32 (*shaderPrepare)(BaseList2D* shader, const RenderSetup* setup);  // 0: prepared
  void (*shaderRelease)(BaseList2D* shader);
  Vector (*shaderSample)(BaseList2D* shader, ChannelSample* sample);  // colour, r g b
};
