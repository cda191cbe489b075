// Documents (scenes), their time, and the active document.
#include <cmath>
#include <limits>

#include "HostInternal.h"

namespace standin {

using namespace detail;

namespace {

// A non-finite fps, one that is zero or below, or one of 1e6 or more becomes 0. Others are rounded
// to the nearest whole number, so 29.97 gives 30.
Int32 FpsFrom(double fps) {
  return std::isfinite(fps) && fps > 0 && fps < 1e6 ? static_cast<Int32>(std::lround(fps)) : 0;
}

}  // namespace

namespace table {

BaseDocument* CurrentDocument() noexcept {
  HostState& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.currentDocument;
}

BaseTime DocumentTime(const BaseDocument* document) noexcept {
  const Document* d = AsDocument(document, "documentTime");
  // A handle that is not a live document gives a default BaseTime.
  return d ? d->time : BaseTime();
}

Int32 DocumentFps(const BaseDocument* document) noexcept {
  const Document* d = AsDocument(document, "documentFps");
  return d ? d->fps : 0;
}

// The frame a time falls in; a time at a frame's start (up to rounding) is in that frame.
Int32 TimeToFrame(const BaseTime& time, double fps) noexcept {
  const double seconds = time.Seconds();
  if (!std::isfinite(seconds) || !std::isfinite(fps) || fps <= 0) return 0;
  const double frames = seconds * fps;
  // The small nudge, proportional to the size with a floor of 1e-9 frames, makes a product such as
  // 2.9999999999 from rounding count as frame 3. Negative times floor downward, so -0.5 frames
  // gives -1.
  const double frame = std::floor(frames + 1e-9 * std::max(1.0, std::fabs(frames)));
  if (!std::isfinite(frame)) return 0;
  constexpr double lowest = std::numeric_limits<Int32>::min(), highest = std::numeric_limits<Int32>::max();
  // The value is clamped to the Int32 range before the cast, because the cast of an out-of-range
  // double is undefined.
  return static_cast<Int32>(std::clamp(frame, lowest, highest));
}

}  // namespace table

BaseDocument* NewDocument(double fps) {
  auto d = std::make_unique<Document>();
  d->fps = FpsFrom(fps);
  auto root = std::make_unique<Object>();
  // The document owns this root object. Only the document is registered with Live() here.
  root->type = Onull;
  root->isRoot = true;
  root->document = d.get();
  Live().Add(d.get(), Kind::Document);
  d->root = root.release();
  return Handle(d.release());
}

void FreeDocument(BaseDocument*& document) {
  // The guard marks the teardown as host work on this thread. The caller's handle is nulled even
  // when it was not a live document.
  HostWork work;
  Document* d = AsDocument(document, "FreeDocument");
  document = nullptr;
  if (!d) return;
  {
    HostState& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    // A document that is current stops being current before it is freed.
    if (s.currentDocument == Handle(d)) s.currentDocument = nullptr;
  }
  Live().Remove(d);
  if (d->particleSystem) DestroyTree(d->particleSystem);
  DestroyTree(d->root);
  delete d;
}

void SetDocumentFrame(BaseDocument* document, Int32 frame) {
  // With fps 0 the time falls back to the default BaseTime.
  if (Document* d = AsDocument(document, "SetDocumentFrame"))
    d->time = d->fps > 0 ? BaseTime{double(frame), double(d->fps)} : BaseTime();
}

void SetDocumentTime(BaseDocument* document, const BaseTime& time) {
  if (Document* d = AsDocument(document, "SetDocumentTime")) d->time = time;
}

void SetDocumentFps(BaseDocument* document, Int32 fps) {
  if (Document* d = AsDocument(document, "SetDocumentFps")) d->fps = FpsFrom(fps);
}

void SetCurrentDocument(BaseDocument* document) {
  // Null is allowed and clears the current document. A non-null handle that is not live is
  // ignored.
  if (document && !AsDocument(document, "SetCurrentDocument")) return;
  HostState& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.currentDocument = document;
}

void InsertObject(BaseDocument* document, BaseObject* object, BaseObject* parent) {
  Object* o = AsObject(object, "InsertObject");
  Document* d = AsDocument(document, "InsertObject");
  // Without a parent the object goes under the document's root object.
  Object* p = parent ? AsObject(parent, "InsertObject") : (d ? d->root : nullptr);
  if (!o || !p) {
    Say("InsertObject: needs a live object and a live document or parent");
    return;
  }
  // Refused when the target parent lies inside the object itself, which would make a cycle, or
  // when the object belongs to a generator's cache.
  if (IsInside(p, o) || o->cacheOwner) {
    Say("InsertObject: the object cannot go there (its own descendant, or a generator's cache)");
    return;
  }
  Detach(o);
  Attach(o, p, true);
}

}  // namespace standin
