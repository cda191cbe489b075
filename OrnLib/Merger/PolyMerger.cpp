/*
 * Merges many polygon shapes into one polygon object. Each add records a piece: a pointer to a
 * source holding the shape's point, polygon and UVW data and its axes, plus the matrix offset.
 * Sources and pieces sit in block arrays whose records never move, and running totals and a
 * same-topology flag grow with each piece. Join appends another merger's pieces by moving whole
 * blocks. CreatePolygonObject then sizes the target once from the totals and Fill writes every
 * piece into it, in parallel when all pieces share one point and polygon count; any failure to
 * record marks the merger incomplete, and an incomplete merger yields no object.
 */
#include "OrnLib/Merger/PolyMerger.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include <limits>

#include "OrnLib/Merger/ConvertedCopy.h"

namespace {

// UVW corners of a polygon whose piece has no UVW tag.
constexpr UVWStruct kDefaultUvw{Vector(0, 1, 0), Vector(0, 0, 0), Vector(1, 0, 0), Vector(1, 1, 0)};

// Point and polygon counts are Int32 in the host calls below, so merged totals above this are
// refused; the limit also keeps every corner index shifted in FillPiece within Int32.
constexpr Int64 kMaxHostCount = std::numeric_limits<Int32>::max();

}  // namespace

// The merged object's arrays, as the fill writes them.
struct PolyMerger::FillTarget {
  Vector* points = nullptr;
  CPolygon* polygons = nullptr;  // null when the merged object has none
  UVWStruct* uvw = nullptr;      // null without a UVW tag to fill
  Int64 uvwCount = 0;            // elements of the UVW tag
};

// Frees each converted copy this merger still holds; Join sets the copies it took over to null in
// the merger it drained.
PolyMerger::~PolyMerger() {
  for (BaseObject*& copy : copies_) HostFreeObject(copy);
}

// Called before pieceCount_ is raised, so pieceCount_ > 0 means earlier pieces exist: the first
// piece sets the reference counts, and a later piece with another point or polygon count clears
// kSameTopology, which nothing here sets again.
void PolyMerger::NoteTopology(Int32 points, Int32 polygons) {
  if (!SameTopology()) return;
  if (pieceCount_ > 0 && (points != topologyPoints_ || polygons != topologyPolygons_)) {
    flags_ &= ~kSameTopology;
    return;
  }
  topologyPoints_ = points;
  topologyPolygons_ = polygons;
}

// Keeps pointers into the object's tags, not copies, so the object must stay alive and unchanged
// until the merged object is filled. Fails only for a null or non-polygon object or a missing
// point array; missing polygons count as zero, and a missing UVW tag as zero elements. A texture
// tag that cannot be recorded marks the shape incomplete instead of failing the read.
bool PolyMerger::Shape::Read(const BaseObject* object) {
  if (!object || !HostIsOfType(object, Opolygon)) return false;
  Piece piece;
  piece.pointCount = HostTagElementCount(object, Tpoint);
  piece.points = static_cast<const Vector*>(HostTagDataRead(object, Tpoint));
  if (!piece.points || piece.pointCount < 0) return false;
  piece.polygons = static_cast<const CPolygon*>(HostTagDataRead(object, Tpolygon));
  piece.polygonCount = piece.polygons ? HostTagElementCount(object, Tpolygon) : 0;
  if (piece.polygonCount < 0) piece.polygonCount = 0;
  piece.uvwTag = HostGetTag(object, Tuvw, 0);
  piece.uvws = static_cast<const UVWStruct*>(HostTagRead(piece.uvwTag));
  piece.uvwElements = piece.uvws ? HostTagCount(piece.uvwTag) : 0;
  source_ = piece;
  textureTags_.Free();
  complete_ = true;
  // Texture tags are taken in index order until the host has none at the next index.
  for (Int32 j = 0;; ++j) {
    BaseTag* tag = HostGetTag(object, Ttexture, j);
    if (!tag) break;
    if (!textureTags_.Append(tag)) complete_ = false;
  }
  return true;
}

bool PolyMerger::AddObject(const BaseObject* object, const Matrix& matrix) {
  // The shape read here dies with this call: the piece keeps a source of its own.
  Shape shape;
  return shape.Read(object) && AddShape(shape, matrix, true);
}

// Without a source of its own, a pure translation makes the piece point at shape's own Piece, so
// shape must outlive the fill.
bool PolyMerger::AddShape(const Shape& shape, const Matrix& matrix) { return AddShape(shape, matrix, false); }

// A failed append marks the merger incomplete, which later stops CreatePolygonObject.
bool PolyMerger::AppendPiece(const Piece* source, const Vector& offset) {
  if (pieces_.Append(PieceRecord{source, offset})) return true;
  flags_ |= kIncomplete;
  return false;
}

// Each piece keeps only the matrix offset; the axes live in its source. When the axes are the
// identity and the caller keeps the shape alive, the piece points straight at shape.source_.
// Otherwise a copy with the new axes goes into sources_, whose blocks keep its address fixed as
// more pieces come. Example: off (5,0,0) with identity axes adds one PieceRecord and no source.
bool PolyMerger::AddShape(const Shape& shape, const Matrix& matrix, bool ownSource) {
  const Matrix identity;
  const bool translation = matrix.v1 == identity.v1 && matrix.v2 == identity.v2 && matrix.v3 == identity.v3;
  const Piece* source = &shape.source_;
  if (ownSource || !translation) {
    Piece own = shape.source_;
    if (!translation) {
      own.matrix.v1 = matrix.v1;
      own.matrix.v2 = matrix.v2;
      own.matrix.v3 = matrix.v3;
    }
    if (!sources_.Append(own)) {
      flags_ |= kIncomplete;
      return false;
    }
    source = &sources_[sources_.Count() - 1];
  }
  const Piece& piece = *source;
  // Totals are raised only after the piece is recorded, so a failure leaves them matching the
  // recorded pieces.
  if (!AppendPiece(source, matrix.off)) return false;
  NoteTopology(piece.pointCount, piece.polygonCount);
  ++pieceCount_;
  pointCount_ += piece.pointCount;
  polygonCount_ += piece.polygonCount;
  // One UVW element per polygon, whether or not the piece has a UVW tag; FillPiece pads the
  // missing ones with kDefaultUvw.
  uvwCount_ += piece.polygonCount;
  if (!shape.complete_) flags_ |= kIncomplete;
  // Only the tags known before this shape are searched, so the shape's own tags are not checked
  // against each other.
  const Int64 known = textureTags_.Count();
  for (BaseTag* tag : shape.textureTags_)
    if (!AppendTextureTag(tag, known)) flags_ |= kIncomplete;
  return true;
}

// Linear search over the first known tags; a tag found there is not added again and counts as
// success.
bool PolyMerger::AppendTextureTag(BaseTag* tag, Int64 known) {
  for (Int64 k = 0; k < known; ++k)
    if (textureTags_[k] == tag) return true;
  return textureTags_.Append(tag);
}

// A non-polygon object is replaced by its converted copy, which stays in copies_ until destruction
// because the piece points into the copy's tags.
bool PolyMerger::AddObjectOrCopy(BaseObject* object, const Matrix& matrix) {
  if (!object) return false;
  if (HostIsOfType(object, Opolygon)) return AddObject(object, matrix);
  BaseObject* copy = MakeConvertedCopy(object);
  if (!copy) return false;
  // The slot is taken first so that a recorded piece always has its copy kept.
  if (!copies_.Append(copy)) {
    HostFreeObject(copy);
    flags_ |= kIncomplete;
    return false;
  }
  if (AddObject(copy, matrix)) return true;
  // Reading or recording failed, so no piece refers to the copy and its slot is dropped.
  copies_.Resize(copies_.Count() - 1);
  HostFreeObject(copy);
  return false;
}

// Adds every descendant with its global matrix, and object itself when includeSelf, into merger;
// the answers of single adds are ignored, so the result is false only for a null object. Recursion
// goes as deep as the hierarchy.
bool PolyMerger::AddHierarchy(BaseObject* object, PolyMerger& merger, bool includeSelf) {
  if (!object) return false;
  if (includeSelf) merger.AddObjectOrCopy(object, HostGetGlobalMatrix(object));
  for (BaseObject* child = HostFirstChild(object); child; child = HostNextSibling(child)) {
    merger.AddObjectOrCopy(child, HostGetGlobalMatrix(child));
    AddHierarchy(child, merger, false);
  }
  return true;
}

// Appends other's pieces after this merger's own and leaves other empty, but for copies it could
// not hand over. Example: pieces of 8 points and 6 polygons here and 8 points and 12 polygons in
// other clear kSameTopology; when this merger is empty, other's counts are simply adopted.
void PolyMerger::Join(PolyMerger& other) {
  if (other.flags_ & kIncomplete) flags_ |= kIncomplete;

  const bool bothHold = pieceCount_ > 0 && other.pieceCount_ > 0;
  const bool agree = !bothHold || (topologyPoints_ == other.topologyPoints_ &&
                                   topologyPolygons_ == other.topologyPolygons_);
  if (!(SameTopology() && other.SameTopology() && agree)) flags_ &= ~kSameTopology;
  // When both hold pieces they either agree or the flag is already cleared, so adopting other's
  // counts loses nothing.
  if (other.pieceCount_ > 0) {
    topologyPoints_ = other.topologyPoints_;
    topologyPolygons_ = other.topologyPolygons_;
  }

  // Whole blocks change hands: no record is copied, and every record keeps
  // its address, so the pieces' pointers to their sources stay valid.
  if (!sources_.Splice(other.sources_) || !pieces_.Splice(other.pieces_)) flags_ |= kIncomplete;
  // Totals are added even when a splice failed; kIncomplete then keeps CreatePolygonObject from
  // using them.
  pieceCount_ += other.pieceCount_;
  pointCount_ += other.pointCount_;
  polygonCount_ += other.polygonCount_;
  uvwCount_ += other.uvwCount_;

  // Tags in the order first met, as one merger fed serially would hold them.
  const Int64 known = textureTags_.Count();
  for (Int64 i = 0; i < other.textureTags_.Count(); ++i)
    if (!AppendTextureTag(other.textureTags_[i], known)) flags_ |= kIncomplete;

  for (BaseObject*& copy : other.copies_) {
    if (!copies_.Append(copy)) {
      // The pieces may still refer to it: keep the copy in other instead.
      flags_ |= kIncomplete;
      continue;
    }
    copy = nullptr;
  }

  // Left in other after a failed splice, the records are freed with it.
  other.textureTags_.Free();
  other.pieceCount_ = other.pointCount_ = other.polygonCount_ = other.uvwCount_ = 0;
  other.topologyPoints_ = other.topologyPolygons_ = -1;
  other.flags_ = kSameTopology;
}

// A full Piece for index i: the source's data and axes with this record's offset.
PolyMerger::Piece PolyMerger::PieceAt(Int64 i) const {
  const PieceRecord& record = pieces_[i];
  Piece piece = *record.source;
  piece.matrix.off = record.offset;
  return piece;
}

// The parallel fill places piece i at i times the shared counts, which holds only when every piece
// has those counts, so the first piece is checked against them too. Mergers of up to
// kParallelFillPieces pieces fill serially.
bool PolyMerger::FillsInParallel() const {
  return SameTopology() && pieceCount_ > kParallelFillPieces && pieces_[0].source->pointCount == topologyPoints_ &&
         pieces_[0].source->polygonCount == topologyPolygons_;
}

// Writes one piece at the given bases: points moved by its axes and offset, polygons with each
// corner raised by pointBase, and one UVW per polygon. Example: with pointBase 8, corner 3 becomes
// 11.
void PolyMerger::FillPiece(const PieceRecord& record, Int64 pointBase, Int64 polygonBase,
                           const FillTarget& target) {
  const Piece& piece = *record.source;
  Matrix m = piece.matrix;
  m.off = record.offset;
  Vector* points = target.points + pointBase;
  for (Int32 j = 0; j < piece.pointCount; ++j) points[j] = m * piece.points[j];

  // A piece without polygons writes none; its polygonCount is zero, so later bases stay right.
  if (piece.polygons && target.polygons) {
    CPolygon* polygons = target.polygons + polygonBase;
    auto shifted = [pointBase](Int32 corner) { return static_cast<Int32>(corner + pointBase); };
    for (Int32 j = 0; j < piece.polygonCount; ++j) {
      const CPolygon& p = piece.polygons[j];
      polygons[j] = CPolygon{shifted(p.a), shifted(p.b), shifted(p.c), shifted(p.d)};
    }
  }

  if (target.uvw) {
    // A reused UVW tag may be shorter than the polygon total, so writing stops at its end, and
    // with no room left nothing is written. Example: uvwCount 10, polygonBase 8 and four polygons
    // write two UVWs.
    const Int64 room = target.uvwCount - polygonBase;
    const Int64 count = room < piece.polygonCount ? room : piece.polygonCount;
    UVWStruct* uvw = target.uvw + polygonBase;
    for (Int64 j = 0; j < count; ++j) uvw[j] = j < piece.uvwElements ? piece.uvws[j] : kDefaultUvw;
  }
}

// The parallel fill's body: pieces of one shape, so every piece's place in the
// merged arrays follows from its index alone.
class PolyMerger::FillRange {
 public:
  FillRange(const PolyMerger& merger, const FillTarget& target) : merger_(merger), target_(target) {}

  // Once this chunk sees an interruption it skips the rest of its pieces; other chunks test for
  // themselves.
  void operator()(const tbb::blocked_range<Int64>& range) const {
    const Int64 points = merger_.topologyPoints_;
    const Int64 polygons = merger_.topologyPolygons_;
    BaseThreadInterrupter* interrupter = merger_.interrupter;
    bool stopped = false;
    merger_.pieces_.ForEach(range.begin(), range.end(), [&](Int64 i, const PieceRecord& piece) {
      if (stopped || (interrupter && interrupter->wasInterrupted())) {
        stopped = true;
        return;
      }
      FillPiece(piece, i * points, i * polygons, target_);
    });
  }

 private:
  const PolyMerger& merger_;
  const FillTarget& target_;
};

// False when the serial fill broke off or the interrupter reports a stop; the parallel fill is
// judged only by that last Stopped test. The task_group_context gives parallel_for a context of
// its own.
bool PolyMerger::Fill(const FillTarget& target) const {
  if (FillsInParallel()) {
    tbb::task_group_context context;
    tbb::parallel_for(tbb::blocked_range<Int64>(0, pieceCount_, kFillGrain), FillRange(*this, target),
                      tbb::auto_partitioner(), context);
  } else {
    // The serial fill makes the same break test, so a break never leaves
    // a result that depends on which fill ran.
    Int64 pointBase = 0, polygonBase = 0;
    bool stopped = false;
    pieces_.ForEach(0, pieceCount_, [&](Int64, const PieceRecord& piece) {
      if (stopped || (interrupter && interrupter->wasInterrupted())) {
        stopped = true;
        return;
      }
      FillPiece(piece, pointBase, polygonBase, target);
      // Bases grow by each piece's own counts, so pieces of any size pack one after another.
      pointBase += piece.source->pointCount;
      polygonBase += piece.source->polygonCount;
    });
    if (stopped) return false;
  }
  return !(interrupter && interrupter->Stopped());
}

// Refills existing when it is a polygon object, resized to the totals; otherwise allocates one,
// copying existing's tags onto it, or adding a smoothing tag when there is none. Null for nothing
// to merge, an incomplete merger, too many points or polygons, or any failed step; a refilled
// object stays in place, possibly resized or partly written.
BaseObject* PolyMerger::CreatePolygonObject(BaseObject* existing, bool withUvw) const {
  if ((pointCount_ <= 0 && polygonCount_ <= 0) || pieceCount_ <= 0) return nullptr;
  if (flags_ & kIncomplete) {
    // Some pieces could not be recorded: a merged object would miss them.
    HostPrint(String("Error: Can not Alloc PolygonObject !!!"));
    return nullptr;
  }
  if (pointCount_ > kMaxHostCount || polygonCount_ > kMaxHostCount) {
    HostPrintF("Error: Too many points or polygons for a PolygonObject (%lld, %lld) !!!",
               static_cast<long long>(pointCount_), static_cast<long long>(polygonCount_));
    return nullptr;
  }
  const Int32 pointCount = static_cast<Int32>(pointCount_);
  const Int32 polygonCount = static_cast<Int32>(polygonCount_);

  BaseObject* target = nullptr;
  const bool refill = existing && HostIsOfType(existing, Opolygon);
  if (refill) {
    if (!HostResizeGeometry(existing, pointCount, polygonCount)) {
      HostPrint(String("Error: Can not Resize PolygonObject !!!"));
      return nullptr;
    }
    target = existing;
  } else {
    target = HostAllocPolygonObject(pointCount, polygonCount);
    if (!target) {
      HostPrint(String("Error: Can not Alloc PolygonObject !!!"));
      return nullptr;
    }
    if (existing)
      HostCopyTags(existing, target, 1, 0, 0);
    else
      HostSetSmoothingTag(target, true, kPhongAngle);
  }
  // Gives up on the target: an object made here is freed, a refilled one stays the caller's.
  auto fail = [&](const char* line) -> BaseObject* {
    if (line) HostPrint(String(line));
    if (!refill) HostFreeObject(target);
    return nullptr;
  };

  FillTarget fill;
  // A null point array is accepted only for zero points; polygons may be null, and FillPiece then
  // skips them. The element counts must match what was asked, since the fill writes by the totals.
  fill.points = static_cast<Vector*>(HostTagDataWrite(target, Tpoint));
  if (!fill.points && pointCount > 0) return fail("Error: 2");
  fill.polygons = static_cast<CPolygon*>(HostTagDataWrite(target, Tpolygon));
  if (HostTagElementCount(target, Tpoint) != pointCount) return fail("Error: 4");
  if (HostTagElementCount(target, Tpolygon) != polygonCount) return fail("Error: 5");

  if (withUvw) {
    BaseTag* uvwTag = HostGetTag(target, Tuvw, 0);
    // An existing UVW tag is reused whatever its count; a new one gets one element per polygon.
    if (!uvwTag) uvwTag = HostAddTag(target, Tuvw, static_cast<Int32>(uvwCount_));
    fill.uvw = uvwTag ? static_cast<UVWStruct*>(HostTagWrite(uvwTag)) : nullptr;
    if (!uvwTag || (!fill.uvw && uvwCount_ > 0)) return fail("Error: Can not create UVW Tag !!!");
    fill.uvwCount = fill.uvw ? HostTagCount(uvwTag) : 0;
  }

  // An interrupted fill gives up the target like any failed step, but prints nothing.
  if (!Fill(fill)) return fail(nullptr);

  // The last copy wins: the result holds the first texture tag met.
  for (Int64 i = textureTags_.Count() - 1; i >= 0; --i) {
    // Every pass writes the target's first texture tag, adding one only when it has none.
    BaseTag* tag = HostGetTag(target, Ttexture, 0);
    if (!tag) tag = HostAddTag(target, Ttexture, 0);
    if (tag) HostCopyElement(textureTags_[i], tag);
  }
  HostSendMessage(target, MSG_UPDATE);
  return target;
}
