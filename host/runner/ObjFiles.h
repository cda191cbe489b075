// Wavefront OBJ files as the runner's scene input and output, and the
// runner's other scene helpers. Reading and writing work on plain geometry
// (ObjObject); making host objects of it and collecting a host hierarchy back
// into it are separate steps, so that each can be tested alone.
#pragma once

#include <cstdio>
#include <deque>
#include <functional>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "OutputFile.h"
#include "StandinHost.h"

namespace standin {

// One object's geometry, in the units of the file (world units).
struct ObjObject {
  std::string name;
  Int32 type = Opolygon;           // Opolygon (faces), Ospline (lines) or Opoint (points)
  std::vector<Vector> points;
  std::vector<CPolygon> polygons;  // Opolygon: a triangle repeats c as d
  std::vector<Segment> segments;   // Ospline: open segments over consecutive points
};

// Why reading stopped, and on which line (1-based; 0: the file as a whole).
struct ObjError {
  Int64 line = 0;
  std::string message;
  std::string Text(const std::string& fileName) const;  // "file:line: message"
};

enum class ObjGeometry { Required, Optional };

// Reads OBJ text. Per `o`/`g` group, faces (corners v, v/vt, v/vt/vn or v//vn;
// a negative index counts back from the latest vertex) make one polygon
// object holding only the vertices they use, in file order; faces of more
// than four corners are fanned into triangles. Each `l` line is one open
// segment of the group's spline, except that a two-point `l` that begins
// where the group's last line ended, that line having two points too,
// continues its segment (a polyline written edge by edge); each `p` is a
// point of its point object. A
// group without elements is a point object of the vertices declared in it
// that no element of the file uses. A file whose vertices no element uses
// and that has no such group is one point object of all of them.
// Objects before any group take defaultName. Nothing is sized from numbers
// in the file: every array grows with what was actually read. With
// ObjGeometry::Required a file without any geometry is an error.
bool ReadObj(std::istream& in, const std::string& defaultName, std::vector<ObjObject>* objects, ObjError* error,
             ObjGeometry geometry = ObjGeometry::Required);
// The same for a file; the error text names the file and the line.
bool ReadObjFile(const std::string& path, std::vector<ObjObject>* objects, std::string* error,
                 ObjGeometry geometry = ObjGeometry::Required);

// Host objects of what was read: the one object, or a null named name with
// one child per object. Null when the host cannot make them.
BaseObject* NewObjInput(const std::vector<ObjObject>& objects, const std::string& name);

// One object as the writer takes it: arrays owned elsewhere (by a host object
// or an ObjObject) and, when placed, the matrix that takes its points to world
// units as they are written.
struct GeometryView {
  std::string name;
  Int32 type = Opolygon;
  const Vector* points = nullptr;
  std::size_t pointCount = 0;
  const CPolygon* polygons = nullptr;
  std::size_t polygonCount = 0;
  const Segment* segments = nullptr;
  std::size_t segmentCount = 0;
  bool placed = false;
  Matrix place;
};
GeometryView ViewOf(const ObjObject& object);

// The geometry of a hierarchy as a viewer shows it, in world units: every
// object placed by its global matrix, splines as open segments (a closed one
// repeats its first point), cube and sphere primitives as polygons, and an
// instance as its linked object with that object's children, standing where
// the instance stands; an object that an instance of the hierarchy shows is
// drawn only there, not once more where it stands itself (the instanced
// source that a build keeps beside its instances). Objects without elements
// are left out. Elements that
// index past their object's points are dropped and counted in Dropped().
// Polygon and point objects are viewed in place, not copied; the hierarchy
// must outlive this and stay unchanged.
class DrawnGeometry {
 public:
  explicit DrawnGeometry(const BaseObject* top);
  const std::vector<GeometryView>& Views() const { return views_; }
  Int64 Dropped() const { return dropped_; }

 private:
  friend struct DrawnCollector;
  std::deque<ObjObject> owned_;  // what had to be made: splines, primitives, polygons with bad elements
  std::vector<GeometryView> views_;
  Int64 dropped_ = 0;
};
// The same geometry copied into plain objects.
std::vector<ObjObject> CollectDrawnGeometry(const BaseObject* top, Int64* dropped);

// Writes one `o` group per object: its vertices, then `f` (three corners when
// c == d) or, for every segment of a spline, one two-point `l` per edge, so
// that readers which keep only a line's first edge take the whole spline; a
// point object is its vertices alone, which readers take as points. Hands the text to sink in file order. Fails,
// writing nothing, on a non-finite coordinate or an element past its object's
// points (a placed view's coordinates are checked as they are written: the
// sink may then have taken the text before them); fails with the sink's
// reason when the sink fails.
using ObjSink = std::function<bool(const char* data, std::size_t size, std::string* error)>;
bool WriteObj(const std::vector<GeometryView>& objects, const ObjSink& sink, std::string* error);
bool WriteObj(std::ostream& out, const std::vector<ObjObject>& objects, std::string* error);
// Writes into a file opened beforehand and puts it in place; on failure the
// target is left as it was.
bool WriteObjFile(OutputFile& file, const std::vector<GeometryView>& objects, std::string* error);

// A text for the terminal: control bytes, bytes that are not well-formed UTF-8
// of a printable character, and backslashes escaped (\n, \x1b, \xff, \\).
std::string Printable(const std::string& text);

// One line per object of the hierarchy, depth first: depth, name, host type,
// point count, polygon count.
void PrintSceneTree(const BaseObject* top, std::FILE* out);

// The input used when the user gives none: a torus of 2048 quads, major
// radius 100 and tube radius 35 world units, named "Torus".
BaseObject* NewDefaultShape();

}  // namespace standin
