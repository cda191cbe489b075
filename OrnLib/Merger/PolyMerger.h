// Merges many host polygon objects, each placed by its own matrix, into one
// polygon object: the points of every piece transformed into the merged
// object's space, the polygons with their corners shifted to the merged point
// list, UVW coordinates and one texture tag.
//
// Pieces are recorded by reference (the source object's own arrays), so the
// objects added must stay alive and unchanged until CreatePolygonObject has
// returned. Parallel producers each fill their own merger and Join them in the
// order of their work; the merged pieces then stand in that order.
#pragma once

#include <cstdint>

#include "OrnLib/Merger/HostBlockArray.h"
#include "source/common/BaseThreadInterrupter.h"
#include "source/common/Host.h"

class PolyMerger {
 public:
  // One added object as the fill reads it: its arrays are the source object's
  // own, not copies.
  struct Piece {
    Int32 pointCount = 0;
    const Vector* points = nullptr;
    Int32 polygonCount = 0;
    const CPolygon* polygons = nullptr;  // may be null
    BaseTag* uvwTag = nullptr;           // the source's first UVW tag, may be null
    const UVWStruct* uvws = nullptr;     // its elements as read with the tag
    Int32 uvwElements = 0;
    Matrix matrix;                       // placement of the piece in the merged object's space
  };

  // A polygon object read once (arrays, UVW tag, texture tags), so that it can
  // be added many times without asking the host again.
  class Shape {
   public:
    // False for a null object, one that is not a polygon object, or one
    // without a point array.
    bool Read(const BaseObject* object);
    Int32 PointCount() const { return source_.pointCount; }

   private:
    friend class PolyMerger;
    Piece source_;  // its matrix the identity
    HostArray<BaseTag*> textureTags_;
    bool complete_ = true;  // false: the host had no memory for every texture tag
  };

  // Above this many pieces of one shape the merged object is filled in parallel.
  static constexpr Int64 kParallelFillPieces = 1024;
  static constexpr std::size_t kFillGrain = 128;
  // Smoothing angle of the Phong tag a new merged object gets: 80 degrees.
  static constexpr double kPhongAngle = 1.3962634015954636;

  PolyMerger() = default;
  ~PolyMerger();
  PolyMerger(const PolyMerger&) = delete;
  PolyMerger& operator=(const PolyMerger&) = delete;

  // Adds a polygon object placed by matrix. False, with nothing added, for a
  // null object, one that is not a polygon object, one without a point array,
  // or when the host has no memory for the record.
  bool AddObject(const BaseObject* object, const Matrix& matrix);
  // Adds a shape read before; false, with nothing added, when the host has no
  // memory for the record. A shape placed by a translation alone is referred
  // to, not copied: it must stay alive until CreatePolygonObject has returned.
  bool AddShape(const Shape& shape, const Matrix& matrix);
  // Adds an object of any kind: polygon objects directly, others as a polygon
  // copy made by the host (see ConvertedCopy.h) that this merger keeps alive
  // until it is destroyed.
  bool AddObjectOrCopy(BaseObject* object, const Matrix& matrix);
  // Adds object (when includeSelf) and all its descendants, each at its global
  // matrix. False only for a null object.
  static bool AddHierarchy(BaseObject* object, PolyMerger& merger, bool includeSelf);

  // Appends other's pieces, texture tags not met yet and kept copies after this
  // merger's own, in their order, and leaves other empty. When the host has no
  // memory for the records, this merger is marked incomplete and builds nothing.
  void Join(PolyMerger& other);

  // The merged object, or null (see the lines printed below). existing: null
  // (a new object with a Phong tag), a polygon object to refill (kept, never
  // freed here), or another object whose tags the new object takes over.
  // withUvw: give the result a UVW tag. After a user break seen during the
  // fill, answers null: a new object is freed, a refilled one stays the
  // caller's. Leaves the merger unchanged.
  BaseObject* CreatePolygonObject(BaseObject* existing, bool withUvw) const;

  // False once a piece, texture tag or copy could not be recorded for want of
  // memory: CreatePolygonObject then builds nothing.
  bool Complete() const { return !(flags_ & kIncomplete); }
  Int64 PieceCount() const { return pieceCount_; }
  Int64 PointCount() const { return pointCount_; }
  Int64 PolygonCount() const { return polygonCount_; }
  Int64 UvwCount() const { return uvwCount_; }
  bool SameTopology() const { return (flags_ & kSameTopology) != 0; }
  Int32 TopologyPoints() const { return topologyPoints_; }
  Int32 TopologyPolygons() const { return topologyPolygons_; }
  Piece PieceAt(Int64 i) const;
  Int64 TextureTagCount() const { return textureTags_.Count(); }
  BaseTag* TextureTagAt(Int64 i) const { return textureTags_[i]; }
  // Whether CreatePolygonObject fills in parallel.
  bool FillsInParallel() const;

  // Consulted before each piece of the fill; may be null.
  BaseThreadInterrupter* interrupter = nullptr;

 private:
  enum : std::uint8_t { kSameTopology = 1 << 1, kIncomplete = 1 << 2 };
  // A piece as stored, one per clone: what it shows and where. Only a piece
  // placed with axes of its own has a source record of this merger's; clones
  // placed by a translation share their shape's.
  struct PieceRecord {
    const Piece* source;  // arrays and axes (the offset of source->matrix is unused)
    Vector offset;
  };
  struct FillTarget;
  class FillRange;

  void NoteTopology(Int32 points, Int32 polygons);
  // Appends tag unless it is among the first `known` tags; false without memory.
  bool AppendTextureTag(BaseTag* tag, Int64 known);
  // False when the fill stopped at a user break.
  bool Fill(const FillTarget& target) const;
  static void FillPiece(const PieceRecord& piece, Int64 pointBase, Int64 polygonBase, const FillTarget& target);
  bool AddShape(const Shape& shape, const Matrix& matrix, bool ownSource);
  // Records a piece showing source at offset; false without memory.
  bool AppendPiece(const Piece* source, const Vector& offset);

  Int64 pieceCount_ = 0;
  Int64 pointCount_ = 0;
  Int64 polygonCount_ = 0;
  Int64 uvwCount_ = 0;
  Int32 topologyPoints_ = -1;
  Int32 topologyPolygons_ = -1;
  HostBlockArray<PieceRecord> pieces_;
  HostBlockArray<Piece> sources_;  // sources of the pieces placed with axes of their own, or added as objects
  HostBlockArray<BaseTag*> textureTags_;
  HostArray<BaseObject*> copies_;  // converted copies the pieces refer to; freed with the merger
  std::uint8_t flags_ = kSameTopology;
};
