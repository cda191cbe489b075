// A host hierarchy's geometry as a viewer shows it, in world units.
#include <algorithm>
#include <iterator>

#include "InstancePlacement.h"
#include "ObjFiles.h"

namespace standin {

struct DrawnCollector {
  DrawnGeometry* out;
  Int64* dropped;
  std::vector<const BaseObject*> linksOpen;  // instances being followed: a link back to one is a cycle
  // Objects of the hierarchy that its instances show: they are drawn where
  // the instances stand, not once more where they stand themselves.
  std::vector<const BaseObject*> prototypes;

  void FindPrototypes(const BaseObject* o, const BaseObject* top) {
    if (const BaseObject* linked = InstanceLinkOf(o))
      if (linked != top) prototypes.push_back(linked);
    for (const BaseObject* child : ChildrenOf(o)) FindPrototypes(child, top);
  }
  bool Prototype(const BaseObject* o) const {
    return std::binary_search(prototypes.begin(), prototypes.end(), o);
  }

  void Keep(ObjObject&& made) {
    out->owned_.push_back(std::move(made));
    out->views_.push_back(ViewOf(out->owned_.back()));
  }

  // The host object's own arrays, placed as they are written.
  void View(const BaseObject* o, Int32 type, const Matrix& place, const std::string& name) {
    const HostFunctionTable* table = Host::Get().Table();
    GeometryView view;
    view.name = name;
    view.type = type;
    view.points = static_cast<const Vector*>(table->tagDataRead(o, Tpoint));
    view.pointCount = view.points ? static_cast<std::size_t>(std::max(0, table->tagElementCount(o, Tpoint))) : 0;
    if (type == Opolygon) {
      view.polygons = static_cast<const CPolygon*>(table->tagDataRead(o, Tpolygon));
      view.polygonCount = view.polygons ? static_cast<std::size_t>(std::max(0, table->tagElementCount(o, Tpolygon))) : 0;
    }
    view.placed = true;
    view.place = place;
    out->views_.push_back(std::move(view));
  }

  static std::vector<Vector> Placed(const std::vector<Vector>& points, const Matrix& place) {
    std::vector<Vector> placed;
    placed.reserve(points.size());
    for (const Vector& p : points) placed.push_back(place * p);
    return placed;
  }

  // Polygons past the object's points are dropped; only then is the object copied.
  void Polygons(const BaseObject* o, const Matrix& place, const std::string& name, bool viewable) {
    const HostFunctionTable* table = Host::Get().Table();
    const Int64 n = std::max(0, table->tagElementCount(o, Tpoint));
    auto inside = [n](const CPolygon& p) {
      auto in = [n](Int32 i) { return i >= 0 && i < n; };
      return in(p.a) && in(p.b) && in(p.c) && in(p.d);
    };
    const auto* polygons = static_cast<const CPolygon*>(table->tagDataRead(o, Tpolygon));
    const Int64 count = polygons ? std::max(0, table->tagElementCount(o, Tpolygon)) : 0;
    const Int64 kept = std::count_if(polygons, polygons + count, inside);
    *dropped += count - kept;
    // A polygon object without polygons (the points output) is its points.
    if (count == 0 && n > 0) return View(o, Opoint, place, name);
    if (kept == 0) return;
    if (viewable && kept == count) return View(o, Opolygon, place, name);
    ObjObject result{name, Opolygon, Placed(PointsOf(o), place), {}, {}};
    result.polygons.reserve(static_cast<std::size_t>(kept));
    std::copy_if(polygons, polygons + count, std::back_inserter(result.polygons), inside);
    Keep(std::move(result));
  }

  // Segments take the object's points in order, as the host reads them; a
  // closed spline's segment repeats its first point to close it in the file.
  void Spline(const BaseObject* o, const Matrix& place, const std::string& name) {
    const std::vector<Vector> points = PointsOf(o);
    std::vector<Segment> segments = SegmentsOf(o);
    const Int64 pointCount = static_cast<Int64>(points.size());
    if (segments.empty()) segments.push_back({static_cast<Int32>(pointCount), false});
    const bool closed = Host::Get().Table()->splineIsClosed(o);
    ObjObject result{name, Ospline, {}, {}, {}};
    Int64 start = 0;
    for (std::size_t s = 0; s < segments.size(); ++s) {
      if (start >= pointCount) {
        *dropped += static_cast<Int64>(segments.size() - s);
        break;
      }
      const Int64 k = std::min<Int64>(segments[s].count, pointCount - start);
      if (k <= 0) continue;  // an empty segment takes no points, as the plug-in reads it
      if (k >= 2) {
        for (Int64 i = 0; i < k; ++i) result.points.push_back(place * points[start + i]);
        if (closed && k >= 3) result.points.push_back(place * points[start]);
        result.segments.push_back({static_cast<Int32>(k + (closed && k >= 3 ? 1 : 0)), false});
      }
      start += k;
    }
    if (!result.segments.empty()) Keep(std::move(result));
  }

  void Primitive(const BaseObject* o, const Matrix& place, const std::string& name) {
    const HostFunctionTable* table = Host::Get().Table();
    CommandResult* made = table->runObjectCommand(MCOMMAND_CURRENTSTATETOOBJECT, nullptr, const_cast<BaseObject*>(o));
    if (!made) return;
    BaseObject* polygons = table->commandResultAt(made, 0);
    table->freeCommandResult(made);
    if (!polygons) return;
    Polygons(polygons, place, name, false);  // the made object stands at the origin; it is freed below
    FreeObject(polygons);
  }

  void Object(const BaseObject* o, const Matrix& place, const std::string& name) {
    switch (TypeOf(o)) {
      case Opolygon: Polygons(o, place, name, true); break;
      case Ospline: case Oline: Spline(o, place, name); break;
      case Ocube: case Osphere: Primitive(o, place, name); break;
      case Opoint:
        if (Host::Get().Table()->tagElementCount(o, Tpoint) > 0) View(o, Opoint, place, name);
        break;
      case Oinstance: {
        const BaseObject* linked = InstanceLinkOf(o);
        if (linked && std::find(linksOpen.begin(), linksOpen.end(), linked) == linksOpen.end()) {
          // The linked object with its children, placed as the plug-in gathers it.
          linksOpen.push_back(linked);
          Object(linked, InstancePlacement(place, LocalMatrixOf(linked)), name);
          linksOpen.pop_back();
        }
        break;
      }
      default:
        break;
    }
    for (const BaseObject* child : ChildrenOf(o))
      if (!Prototype(child)) Object(child, place * LocalMatrixOf(child), NameOf(child));
  }
};

DrawnGeometry::DrawnGeometry(const BaseObject* top) {
  DrawnCollector collector{this, &dropped_, {}, {}};
  if (!top) return;
  collector.FindPrototypes(top, top);
  std::sort(collector.prototypes.begin(), collector.prototypes.end());
  collector.Object(top, GlobalMatrixOf(top), NameOf(top));
}

std::vector<ObjObject> CollectDrawnGeometry(const BaseObject* top, Int64* dropped) {
  const DrawnGeometry drawn(top);
  if (dropped) *dropped = drawn.Dropped();
  std::vector<ObjObject> out;
  for (const GeometryView& v : drawn.Views()) {
    ObjObject o{v.name, v.type, {}, {v.polygons, v.polygons + v.polygonCount}, {v.segments, v.segments + v.segmentCount}};
    o.points.reserve(v.pointCount);
    for (std::size_t i = 0; i < v.pointCount; ++i) o.points.push_back(v.placed ? v.place * v.points[i] : v.points[i]);
    out.push_back(std::move(o));
  }
  return out;
}

}  // namespace standin
