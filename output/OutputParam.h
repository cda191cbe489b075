// What the build hands every output builder: the per-voxel settings, the
// surface settings and the objects to clone.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "source/common/BaseThreadInterrupter.h"
#include "source/common/Host.h"
#include "source/common/HostArray.h"

struct MeshInput;

// The Phong angle limit the builders give their meshes: 80 degrees, in radians.
constexpr double kPhongAngle = 1.3962634015954636;

// Bits of OutputParam::options.
enum : std::uint8_t {
  OUTPUT_PER_OBJECT = 1 << 0,     // one clone collector per input object
  OUTPUT_MERGE_OBJECTS = 1 << 1,  // merge the per-object results
  OUTPUT_DATA_POLYID = 1 << 2,    // per-clone data "PolyId"
  OUTPUT_DATA_UVW = 1 << 3,       // per-clone data "UVW"
  OUTPUT_DATA_VOXEL = 1 << 4,     // per-clone data "Voxel"
  OUTPUT_RANGE_TEST = 1 << 6,     // keep only voxels whose distance passes the range test
};

// Settings of the builders that walk the voxels; they only read it.
struct OutputParam {
  BaseDocument* doc = nullptr;
  BaseThread* thread = nullptr;
  BaseObject* op = nullptr;  // the generator object
  Int32 mode = 0;
  const MeshInput* meshInput = nullptr;
  BaseThreadInterrupter* interrupter = nullptr;  // may be null
  Vector voxelSize;     // world edge length of a voxel per axis, each at least 0.01
  Vector invVoxelSize;  // voxels per world unit per axis
  Vector offset;        // world position of voxel (0, 0, 0)
  Vector scale;         // piece scale
  Vector rowOffsetEven; // added to positions on rows of even y
  Vector rowOffsetOdd;  // added to positions on rows of odd y
  double rangeMax = 0.5;
  double rangeMin = -0.5;
  Int32 tpMode = 0;
  double tpLife = 0.0;  // seconds
  BaseList2D* tpGroup = nullptr;
  BaseList2D* sampler = nullptr;
  CustomData* inExclude = nullptr;
  Int32 pointsPerVoxel = 0;
  Vector pointSpread;   // amplitude of the random point offsets
  std::uint8_t options = OUTPUT_RANGE_TEST;

  // Whether a voxel of distance d is kept: the bounds compare as 32-bit floats,
  // and a distance that is not a number lies in no range.
  bool Keeps(float d) const {
    return (options & OUTPUT_RANGE_TEST) && d >= static_cast<float>(rangeMin) && d <= static_cast<float>(rangeMax);
  }
};

// Settings of the surface builders (the voxel size is passed beside it).
// Points land at index × voxel size + offset, as the voxels' clones do.
struct PolygonizeParam {
  double isoValue = 0.0;
  double adaptivity = 0.0;
  Int32 flip = 0;         // nonzero reverses every output polygon
  Int32 iterations = 0;   // smoothing iterations; 0: none
  double strength = 0.7;
  double passBand = 0.05;
  double borderFactor = 2.0;
  Vector offset;  // world position of voxel (0, 0, 0), added to every surface point
  BaseThreadInterrupter* interrupter = nullptr;  // the build's user-break test; may be null
};

// Whether the settings name the document and the generator that the cloning
// builders need; prints "param.doc!" or "param.op!" when one is missing.
inline bool HasDocumentAndGenerator(const OutputParam& param) {
  if (!param.doc) {
    HostPrint(String("param.doc!"));
    return false;
  }
  if (!param.op) {
    HostPrint(String("param.op!"));
    return false;
  }
  return true;
}

struct CloneSource {
  BaseObject* object = nullptr;  // may be null; not owned
  Matrix matrix;                 // the object's local matrix when gathered
  String name;
};

// The objects to clone; the build keeps at least one record in it.
class CloneSourceArray {
 public:
  Int64 Count() const { return records_.Count(); }
  const CloneSource& operator[](Int64 i) const { return records_[i]; }
  bool Append(CloneSource record) { return records_.Append(std::move(record)); }
  void Free() { records_.Free(); }

  // The record for voxel (x, y, z): |(x + y + z) rem count|, the sum in 64 bits.
  const CloneSource& ForVoxel(Int64 x, Int64 y, Int64 z) const { return records_[IndexForVoxel(x, y, z)]; }
  Int64 IndexForVoxel(Int64 x, Int64 y, Int64 z) const { return std::llabs((x + y + z) % records_.Count()); }

 private:
  HostArray<CloneSource> records_;
};
