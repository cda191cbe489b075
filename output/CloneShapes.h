// The polygon object placed for each clone source: the source itself when it
// is a polygon object, otherwise one polygon copy of it made up front, on the
// building thread, and shared by every voxel that picks that source.
#pragma once

#include "output/OutputParam.h"

class CloneShapes {
 public:
  CloneShapes() = default;
  ~CloneShapes();  // frees the copies made here
  CloneShapes(const CloneShapes&) = delete;
  CloneShapes& operator=(const CloneShapes&) = delete;

  // One shape per record of sources (null for a record without an object or
  // whose copy could not be made). document: where copies of sources outside
  // any document are made. False when the host has no memory for the table.
  bool Make(const CloneSourceArray& sources, BaseDocument* document);

  // The shape for voxel (x, y, z), picked as the clone source is picked.
  BaseObject* ForVoxel(Int64 x, Int64 y, Int64 z) const { return shapes_[sources_->IndexForVoxel(x, y, z)].object; }

 private:
  struct Shape {
    BaseObject* object = nullptr;
    bool owned = false;  // a copy made here
  };
  const CloneSourceArray* sources_ = nullptr;
  HostArray<Shape> shapes_;
};
