// A host hierarchy's geometry as a viewer shows it, in world units.
#include <algorithm>

#include "InstancePlacement.h"
#include "ObjFiles.h"

namespace standin {

namespace {

struct Collector {
  std::vector<ObjObject>* out;
  Int64* dropped;
  std::vector<const BaseObject*> linksOpen;  // instances being followed: a link back to one is a cycle

  static std::vector<Vector> Placed(const std::vector<Vector>& points, const Matrix& place) {
    std::vector<Vector> placed;
    placed.reserve(points.size());
    for (const Vector& p : points) placed.push_back(place * p);
    return placed;
  }

  void Polygons(const BaseObject* o, const Matrix& place, const std::string& name) {
    ObjObject result{name, Opolygon, Placed(PointsOf(o), place), {}, {}};
    const Int64 n = static_cast<Int64>(result.points.size());
    auto inside = [n](Int32 i) { return i >= 0 && i < n; };
    for (const CPolygon& p : PolygonsOf(o)) {
      if (inside(p.a) && inside(p.b) && inside(p.c) && inside(p.d)) {
        result.polygons.push_back(p);
      } else {
        ++*dropped;
      }
    }
    if (!result.polygons.empty()) out->push_back(std::move(result));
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
    if (!result.segments.empty()) out->push_back(std::move(result));
  }

  void Primitive(const BaseObject* o, const Matrix& place, const std::string& name) {
    const HostFunctionTable* table = Host::Get().Table();
    CommandResult* made = table->runObjectCommand(MCOMMAND_CURRENTSTATETOOBJECT, nullptr, const_cast<BaseObject*>(o));
    if (!made) return;
    BaseObject* polygons = table->commandResultAt(made, 0);
    table->freeCommandResult(made);
    if (!polygons) return;
    Polygons(polygons, place, name);  // the made object stands at the origin
    FreeObject(polygons);
  }

  void Object(const BaseObject* o, const Matrix& place, const std::string& name) {
    switch (TypeOf(o)) {
      case Opolygon: Polygons(o, place, name); break;
      case Ospline: case Oline: Spline(o, place, name); break;
      case Ocube: case Osphere: Primitive(o, place, name); break;
      case Opoint: {
        ObjObject result{name, Opoint, Placed(PointsOf(o), place), {}, {}};
        if (!result.points.empty()) out->push_back(std::move(result));
        break;
      }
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
    for (const BaseObject* child : ChildrenOf(o)) Object(child, place * LocalMatrixOf(child), NameOf(child));
  }
};

}  // namespace

std::vector<ObjObject> CollectDrawnGeometry(const BaseObject* top, Int64* dropped) {
  std::vector<ObjObject> out;
  Int64 ignored = 0;
  Collector collector{&out, dropped ? dropped : &ignored, {}};
  if (top) collector.Object(top, GlobalMatrixOf(top), NameOf(top));
  return out;
}

}  // namespace standin
