// Viewports: a view that keeps every draw call the plug-in makes into it, the
// draw-help of one object's drawing, and the objects' editor switch.
#include <algorithm>

#include "HostInternal.h"

namespace standin {

// The state behind a view handle, whose address is the handle itself (see View::Handle). The
// current matrix and pen are copied into each call recorded after them.
struct View::Record {
  BaseObject* sceneCamera = nullptr;
  BaseObject* editorCamera = nullptr;
  // -1 means DrawTestBreak never asks to stop. breakTests counts every DrawTestBreak call,
  // whatever it answers.
  Int64 breakAfter = -1;
  Int64 breakTests = 0;
  std::map<Int32, HostValue> parameters;
  double pointSize = 1.0;
  Matrix matrix;
  Vector pen{1, 1, 1};
  std::vector<DrawCall> calls;

  // Stamps the new call with the current matrix and pen, so a setter must change its state before
  // calling Add to have the new value recorded. The reference returned is good only until the next
  // Add, since the vector may reallocate.
  DrawCall& Add(DrawCall::Kind kind) {
    calls.emplace_back();
    DrawCall& call = calls.back();
    call.kind = kind;
    call.matrix = matrix;
    call.colour = pen;
    return call;
  }
};

namespace detail {
namespace {

// Lives on DrawObject's stack and is registered only while one Draw call runs.
struct DrawHelpRecord {
  Document* document = nullptr;
  Matrix matrix;
};

// Returns null, and reports under who, for any handle not registered as a view, including one
// whose View was destroyed.
View::Record* AsView(const BaseDraw* handle, const char* who) {
  return static_cast<View::Record*>(Lookup(handle, Kind::View, who));
}
DrawHelpRecord* AsDrawHelp(const BaseDrawHelp* handle, const char* who) {
  return static_cast<DrawHelpRecord*>(Lookup(handle, Kind::DrawHelp, who));
}
// A camera that was freed since it was given is no camera.
BaseObject* LiveCamera(BaseObject* camera) { return camera && Live().Is(camera, Kind::Object) ? camera : nullptr; }

}  // namespace
}  // namespace detail

// Parameter 1000 starts as the real 1.0, so DrawGetParameter finds it before anything sets it.
// Registering the record is what lets its handle pass AsView.
View::View() : record_(std::make_unique<Record>()) {
  HostValue scale;
  scale.type = HostValue::REAL;
  scale.r = 1.0;
  record_->parameters[1000] = scale;
  detail::Live().Add(record_.get(), detail::Kind::View);
}
// After this, calls made with the old handle are reported and do nothing.
View::~View() { detail::Live().Remove(record_.get()); }
BaseDraw* View::Handle() const { return reinterpret_cast<BaseDraw*>(record_.get()); }
void View::SetSceneCamera(BaseObject* camera) { record_->sceneCamera = camera; }
void View::SetEditorCamera(BaseObject* camera) { record_->editorCamera = camera; }
// Any negative k becomes -1. With k = 2, the first two polls answer 0 and the third and later ones
// answer 1.
void View::BreakAfterTests(Int64 k) { record_->breakAfter = k < 0 ? -1 : k; }
Int64 View::BreakTests() const { return record_->breakTests; }
void View::SetParameter(Int32 id, double value) {
  HostValue v;
  v.type = HostValue::REAL;
  v.r = value;
  record_->parameters[id] = v;
}
// A missing id gives 0.0. A stored value's r is read whatever its type.
double View::Parameter(Int32 id) const {
  const auto found = record_->parameters.find(id);
  return found == record_->parameters.end() ? 0.0 : found->second.r;
}
double View::PointSize() const { return record_->pointSize; }
const std::vector<DrawCall>& View::Calls() const { return record_->calls; }
// Only the log is emptied: the matrix, pen, point size, parameters and break counter stay as they
// were.
void View::ClearCalls() { record_->calls.clear(); }

// Returns -1 when the object is not live, has no plug-in node, or its Draw throws; otherwise it
// returns Draw's own answer.
Int32 DrawObject(View& view, BaseObject* object, Int32 pass) {
  HostWork work;
  detail::Object* o = detail::AsObject(object, "DrawObject");
  if (!o || !o->node) return -1;
  detail::DrawHelpRecord help;
  help.document = o->document;
  help.matrix = detail::GlobalMatrix(o);
  // The help is registered before Draw so DrawHelpMatrix and DrawHelpDocument accept it. Since the
  // catch swallows any throw, the Remove below runs on both paths.
  detail::Live().Add(&help, detail::Kind::DrawHelp);
  Int32 answer = -1;
  try {
    // Only the Draw call itself is marked as plug-in work. The outer HostWork covers the rest.
    PluginWork plugin;
    answer = static_cast<ObjectData*>(o->node)->Draw(object, pass, view.Handle(), reinterpret_cast<BaseDrawHelp*>(&help));
  } catch (...) {
    detail::SayComposed("DrawObject: the object \"%s\" threw while drawing", o->name.c_str());
  }
  detail::Live().Remove(&help);
  return answer;
}

// Only the flag changes. ObjectMode reads it for mode 2.
void SetSwitchedOff(BaseObject* object, bool off) {
  if (detail::Object* o = detail::AsObject(object, "SetSwitchedOff")) o->switchedOff = off;
}

namespace table {
using namespace detail;

// Mode 2 is false for a switched-off object. Any other mode is true for any live object. A handle
// that is not live gives false.
bool ObjectMode(const BaseObject* object, Int32 mode) noexcept {
  const Object* o = AsObject(object, "objectMode");
  return o && (mode != 2 || !o->switchedOff);
}

Matrix DrawHelpMatrix(const BaseDrawHelp* help) noexcept {
  const DrawHelpRecord* h = AsDrawHelp(help, "drawHelpMatrix");
  return h ? h->matrix : Matrix();
}

BaseDocument* DrawHelpDocument(const BaseDrawHelp* help) noexcept {
  const DrawHelpRecord* h = AsDrawHelp(help, "drawHelpDocument");
  return h && h->document ? Handle(h->document) : nullptr;
}

void DrawSetMatrix(BaseDraw* view, BaseObject* /*object*/, const Matrix& matrix) noexcept {
  GuardedVoid("drawSetMatrix", [&] {
    if (View::Record* v = AsView(view, "drawSetMatrix")) {
      v->matrix = matrix;
      // v->matrix was set just above, so the SetMatrix call carries the new matrix.
      v->Add(DrawCall::SetMatrix);
    }
  });
}

// A camera freed since it was set answers null rather than a stale pointer.
BaseObject* DrawSceneCamera(BaseDraw* view, BaseDocument* /*document*/) noexcept {
  const View::Record* v = AsView(view, "drawSceneCamera");
  return v ? LiveCamera(v->sceneCamera) : nullptr;
}

BaseObject* DrawEditorCamera(BaseDraw* view) noexcept {
  const View::Record* v = AsView(view, "drawEditorCamera");
  return v ? LiveCamera(v->editorCamera) : nullptr;
}

// False, leaving *value untouched, for an id never set; only 1000 exists from the start.
bool DrawGetParameter(BaseDraw* view, Int32 id, HostValue* value) noexcept {
  return Guarded("drawGetParameter", false, [&] {
    const View::Record* v = AsView(view, "drawGetParameter");
    if (!v || !value) return false;
    const auto found = v->parameters.find(id);
    if (found == v->parameters.end()) return false;
    *value = found->second;
    return true;
  });
}

void DrawSetParameter(BaseDraw* view, Int32 id, const HostValue& value) noexcept {
  GuardedVoid("drawSetParameter", [&] {
    if (View::Record* v = AsView(view, "drawSetParameter")) {
      // Any HostValue type is stored here, while View::SetParameter stores only reals and
      // View::Parameter reads only r.
      v->parameters[id] = value;
      DrawCall& call = v->Add(DrawCall::SetParameter);
      call.id = id;
      call.value = value;
    }
  });
}

void DrawSetPen(BaseDraw* view, const Vector& colour, Int32 flags) noexcept {
  GuardedVoid("drawSetPen", [&] {
    if (View::Record* v = AsView(view, "drawSetPen")) {
      v->pen = colour;
      // The pen is set first, so the SetPen call records the new colour as well as the flags.
      v->Add(DrawCall::SetPen).flags = flags;
    }
  });
}

Int32 DrawTestBreak(BaseDraw* view) noexcept {
  View::Record* v = AsView(view, "drawTestBreak");
  if (!v) return 0;
  // The count before the increment is compared. With breakAfter 0, the very first call answers 1.
  const Int64 asked = v->breakTests++;
  return v->breakAfter >= 0 && asked >= v->breakAfter ? 1 : 0;
}

void DrawSetPointSize(BaseDraw* view, double size) noexcept {
  GuardedVoid("drawSetPointSize", [&] {
    if (View::Record* v = AsView(view, "drawSetPointSize")) {
      v->pointSize = size;
      v->Add(DrawCall::SetPointSize).size = size;
    }
  });
}

void DrawPoints(BaseDraw* view, Int32 count, const float* positions, const float* colours, Int32 colourComponents,
                const float* normals) noexcept {
  GuardedVoid("drawPoints", [&] {
    View::Record* v = AsView(view, "drawPoints");
    if (!v) return;
    // The call is recorded even for a zero count or null positions, then with empty arrays. Only
    // whether normals were given is kept, not the normals themselves.
    DrawCall& call = v->Add(DrawCall::Points);
    call.flags = colourComponents;
    call.normals = normals != nullptr;
    if (count <= 0 || !positions) return;
    // Three floats per point, with the count widened before multiplying: count 2 copies 6 floats.
    call.positions.assign(positions, positions + std::size_t(count) * 3);
    if (colours && colourComponents > 0)
      call.colours.assign(colours, colours + std::size_t(count) * std::size_t(colourComponents));
  });
}

void DrawLine3D(BaseDraw* view, const Vector& start, const Vector& end, Int32 flags) noexcept {
  GuardedVoid("drawLine3D", [&] {
    if (View::Record* v = AsView(view, "drawLine3D")) {
      DrawCall& call = v->Add(DrawCall::Line3D);
      call.start = start;
      call.end = end;
      call.flags = flags;
    }
  });
}

void DrawLine2D(BaseDraw* view, const Vector& start, const Vector& end) noexcept {
  GuardedVoid("drawLine2D", [&] {
    if (View::Record* v = AsView(view, "drawLine2D")) {
      DrawCall& call = v->Add(DrawCall::Line2D);
      call.start = start;
      call.end = end;
    }
  });
}

// DRAWRESULT_ERROR when any of the three handles is not live or the body throws. Otherwise a
// Handles call is recorded with the pass in flags.
Int32 DrawHandles(BaseObject* object, Int32 pass, BaseDraw* view, BaseDrawHelp* help) noexcept {
  return Guarded("drawHandles", Int32(DRAWRESULT_ERROR), [&] {
    View::Record* v = AsView(view, "drawHandles");
    if (!v || !AsObject(object, "drawHandles") || !AsDrawHelp(help, "drawHandles")) return Int32(DRAWRESULT_ERROR);
    v->Add(DrawCall::Handles).flags = pass;
    return Int32(DRAWRESULT_OK);
  });
}

}  // namespace table
}  // namespace standin
