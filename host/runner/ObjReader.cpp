// Reading Wavefront OBJ text into plain geometry, and making host objects of it.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <string_view>

#include "ObjFiles.h"
#include "TextLines.h"

namespace standin {

namespace {

// Host element counts are 32-bit.
constexpr std::size_t kMaxElements = INT32_MAX;

// Statements that carry nothing this reader makes an object of.
constexpr std::string_view kIgnored[] = {
    "vp",   "s",    "usemtl", "mtllib", "cstype", "deg",      "bmat",     "step",   "curv",       "curv2",
    "surf", "parm", "trim",   "hole",   "scrv",   "sp",       "end",      "con",    "mg",         "lod",
    "bevel", "c_interp", "d_interp", "usemap", "maplib", "shadow_obj", "trace_obj", "ctech", "stech"};

// Thrown for any rejected input. ReadObj catches it: a failure inside a statement is reported with
// that statement's first line number.
struct ReadFailure {
  std::string message;
};

// Splits on space, tab, form feed, vertical tab and carriage return, so CRLF files read like LF
// files. A NUL byte also counts as a separator, because strchr matches the string's terminator.
// Runs of separators yield no empty tokens.
std::vector<std::string_view> Tokens(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::strchr(" \t\f\v\r", text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !std::strchr(" \t\f\v\r", text[i])) ++i;
    if (i > start) tokens.push_back(text.substr(start, i - start));
  }
  return tokens;
}

// A token fit to quote in a message: short, and without control bytes.
std::string Quoted(std::string_view token) {
  // Keeps at most 40 bytes, so a long garbage token cannot swell the message.
  std::string out(token.substr(0, 40));
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return "'" + out + "'";
}

// from_chars takes no leading '+'.
std::string_view WithoutPlus(std::string_view token) {
  // A lone "+" and "+-1" keep their sign, so from_chars rejects them as malformed rather than
  // reading them as numbers.
  return token.size() > 1 && token[0] == '+' && token[1] != '-' ? token.substr(1) : token;
}

double Coordinate(std::string_view token) {
  const std::string_view digits = WithoutPlus(token);
  double value = 0.0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The whole token must parse, so "1.5x" fails. An out-of-range result passes here and is settled
  // below.
  if ((ec != std::errc() && ec != std::errc::result_out_of_range) || end != digits.data() + digits.size())
    throw ReadFailure{"malformed number " + Quoted(token)};
  if (ec == std::errc::result_out_of_range) {
    // Too small for a double is a number all the same: it reads as (nearly) zero; too large is not finite.
    value = std::strtod(std::string(digits).c_str(), nullptr);
  }
  // "1e999" reaches this line as infinity and fails. from_chars also accepts "inf" and "nan",
  // which fail here too.
  if (!std::isfinite(value)) throw ReadFailure{"non-finite coordinate " + Quoted(token)};
  return value;
}

struct ElementKind {
  const char* one;
  const char* many;
};
constexpr ElementKind kVertex{"vertex", "vertices"};
constexpr ElementKind kTexture{"texture coordinate", "texture coordinates"};
constexpr ElementKind kNormal{"normal", "normals"};

// A 1-based (or negative, counting back) reference to one of count earlier
// elements, as a 0-based index.
Int32 Resolve(std::string_view token, std::size_t count, const ElementKind& kind) {
  const std::string_view digits = WithoutPlus(token);
  Int64 value = 0;
  // A value beyond Int64 gives result_out_of_range, which is reported below as out of range rather
  // than as malformed.
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec == std::errc::invalid_argument || end != digits.data() + digits.size())
    throw ReadFailure{std::string("malformed ") + kind.one + " index " + Quoted(token)};
  const Int64 n = static_cast<Int64>(count);
  // Positive references count from 1 and negative ones count back from the newest. With 5 vertices
  // so far, "3" gives 2 and "-1" gives 4. Overflow yields -1 so that it fails.
  const Int64 index = ec == std::errc() ? (value > 0 ? value - 1 : n + value) : -1;
  // Zero is never a valid reference, and neither is anything at or past the count. The message
  // states how many elements existed at that point in the file.
  if (ec != std::errc() || value == 0 || index < 0 || index >= n)
    throw ReadFailure{std::string(kind.one) + " index " + std::string(token.substr(0, 40)) + " out of range (" +
                      std::to_string(n) + " " + (n == 1 ? kind.one : kind.many) + " so far)"};
  return static_cast<Int32>(index);
}

// What one group collects; indices are into the file's vertices.
struct Group {
  std::string name;
  std::vector<CPolygon> faces;
  std::vector<Int32> linePoints;
  std::vector<Segment> lines;
  std::vector<Int32> points;
  std::size_t firstVertex = 0, vertexEnd = 0;  // the vertices declared while it collected
  bool opened = false;                          // by an `o` or `g` statement
  bool chaining = false;                        // its last segment is made of two-point lines
  bool HasElements() const { return !faces.empty() || !lines.empty() || !points.empty(); }
  bool Empty() const { return !HasElements() && vertexEnd == firstVertex; }
};

template <typename T>
void Push(std::vector<T>& list, const T& element, const char* what) {
  // Counts in the host are 32-bit, so a list is refused before it passes INT32_MAX entries.
  if (list.size() >= kMaxElements) throw ReadFailure{std::string("too many ") + what + " for one object"};
  list.push_back(element);
}

class Reader {
 public:
  explicit Reader(const std::string& defaultName) : defaultName_(defaultName) {
    // Statements before any o or g land in this group. It stays unopened, which matters for the
    // loose-vertex rule in Finish.
    groups_.push_back({defaultName, {}, {}, {}, {}});
  }

  // t is never empty: ReadObj skips statements with no tokens.
  void Statement(const std::vector<std::string_view>& t) {
    const std::string_view keyword = t[0];
    if (keyword == "v") {
      if (t.size() < 4) throw ReadFailure{"malformed vertex: needs 3 coordinates"};
      const Vector v(Coordinate(t[1]), Coordinate(t[2]), Coordinate(t[3]));
      for (std::size_t i = 4; i < t.size(); ++i) Coordinate(t[i]);  // weight or colour: checked, not kept
      Push(vertices_, v, "vertices");
      // vertexEnd records the range of vertices declared while this group collects, which Finish
      // uses for vertex-only groups.
      groups_.back().vertexEnd = vertices_.size();
    } else if (keyword == "vt" || keyword == "vn") {
      // vt needs at least one value and vn needs three. Only counts are kept, so that Corner can
      // check texture and normal references.
      if (t.size() < (keyword == "vt" ? 2u : 4u)) throw ReadFailure{"malformed " + std::string(keyword) + " line"};
      for (std::size_t i = 1; i < t.size(); ++i) Coordinate(t[i]);
      ++(keyword == "vt" ? textureCount_ : normalCount_);
    } else if (keyword == "f") {
      Face(t);
    } else if (keyword == "l") {
      if (t.size() < 3) throw ReadFailure{"malformed line element: needs at least 2 points"};
      Group& g = groups_.back();
      // Two-point lines that go on where the last one ended are one polyline
      // written edge by edge (as readers that keep only a line's first edge
      // need it): they make one segment again. Longer lines stay segments.
      const bool edge = t.size() == 3;
      const Int32 first = Corner(t[1], false);
      // chaining implies at least one earlier point, so back() is valid. For example, "l 1 2" then
      // "l 2 3" give points 0,1,2 in one segment of count 3.
      if (edge && g.chaining && first == g.linePoints.back()) {
        Push(g.linePoints, Corner(t[2], false), "line points");
        ++g.lines.back().count;
      } else {
        Push(g.linePoints, first, "line points");
        for (std::size_t i = 2; i < t.size(); ++i) Push(g.linePoints, Corner(t[i], false), "line points");
        // The segment's count is its number of points, one fewer than the token count.
        Push(g.lines, Segment{static_cast<Int32>(t.size() - 1), false}, "lines");
      }
      // Any line longer than two points ends the chain, so a following two-point line starts a new
      // segment.
      g.chaining = edge;
    } else if (keyword == "p") {
      if (t.size() < 2) throw ReadFailure{"malformed point element: needs at least 1 point"};
      // Point references allow no slashes, unlike face and line corners.
      for (std::size_t i = 1; i < t.size(); ++i) Push(groups_.back().points, Resolve(t[i], vertices_.size(), kVertex), "points");
    } else if (keyword == "o" || keyword == "g") {
      std::string name;
      // Multi-word names are rejoined with single spaces. A bare "o" or "g" takes the default
      // name.
      for (std::size_t i = 1; i < t.size(); ++i) name += (i > 1 ? " " : "") + std::string(t[i]);
      // An empty current group is reused rather than left behind, so "g a" immediately followed by
      // "g b" yields only group b.
      if (!groups_.back().Empty()) groups_.push_back({});
      groups_.back().name = name.empty() ? defaultName_ : name;
      // Vertices declared before this statement belong to no range of this group.
      groups_.back().firstVertex = groups_.back().vertexEnd = vertices_.size();
      groups_.back().opened = true;
    } else if (std::find(std::begin(kIgnored), std::end(kIgnored), keyword) == std::end(kIgnored)) {
      throw ReadFailure{"malformed line: unknown statement " + Quoted(keyword)};
    }
  }

  void Finish(std::vector<ObjObject>* objects) const {
    objects->clear();
    // Marks are gathered across all groups, because an element can refer to vertices declared
    // under any group.
    std::vector<bool> used(vertices_.size(), false);
    for (const Group& g : groups_) {
      for (const CPolygon& f : g.faces)
        for (Int32 i : {f.a, f.b, f.c, f.d}) used[static_cast<std::size_t>(i)] = true;
      for (Int32 i : g.linePoints) used[static_cast<std::size_t>(i)] = true;
      for (Int32 i : g.points) used[static_cast<std::size_t>(i)] = true;
    }
    bool anyElement = false;
    for (const Group& g : groups_) {
      anyElement = anyElement || g.HasElements();
      // One group can yield up to three objects (polygons, lines, points), all under the group's
      // name.
      if (!g.faces.empty()) objects->push_back(PolygonObject(g));
      if (!g.lines.empty()) {
        ObjObject o{g.name, Ospline, Positions(g.linePoints), {}, g.lines};
        objects->push_back(std::move(o));
      }
      if (!g.points.empty()) objects->push_back({g.name, Opoint, Positions(g.points), {}, {}});
      // A group of vertices alone is a point object of those that no element
      // uses; loose vertices before any group are not.
      if (g.opened && !g.HasElements()) {
        ObjObject o{g.name, Opoint, {}, {}, {}};
        for (std::size_t i = g.firstVertex; i < g.vertexEnd; ++i)
          if (!used[i]) o.points.push_back(vertices_[i]);
        if (!o.points.empty()) objects->push_back(std::move(o));
      }
    }
    // A file with vertices only, and no opened group keeping any of them, becomes one point object
    // holding every vertex.
    if (!anyElement && !vertices_.empty() && objects->empty())
      objects->push_back({groups_.front().name, Opoint, vertices_, {}, {}});
  }

 private:
  // One corner of a face or line: v, v/vt, v/vt/vn or v//vn (v//vn and the normal only on faces).
  Int32 Corner(std::string_view token, bool face) const {
    std::string_view parts[3];
    std::size_t n = 0, start = 0;
    // Running to i == size flushes the last part. "1//3" yields three parts with an empty middle.
    for (std::size_t i = 0; i <= token.size(); ++i) {
      if (i < token.size() && token[i] != '/') continue;
      // A fourth part, as in "1/2/3/4", is rejected as soon as its slash is reached.
      if (n == 3) throw ReadFailure{"malformed corner " + Quoted(token)};
      parts[n++] = token.substr(start, i - start);
      start = i + 1;
    }
    const bool wellFormed = !parts[0].empty() && (n == 1 || (n == 2 && !parts[1].empty()) ||
                                                  (n == 3 && face && !parts[2].empty()));
    if (!wellFormed) throw ReadFailure{"malformed corner " + Quoted(token)};
    // Texture and normal references are checked but not kept. An empty middle (v//vn) skips the
    // texture check.
    if (n >= 2 && !parts[1].empty()) Resolve(parts[1], textureCount_, kTexture);
    if (n == 3) Resolve(parts[2], normalCount_, kNormal);
    return Resolve(parts[0], vertices_.size(), kVertex);
  }

  void Face(const std::vector<std::string_view>& t) {
    if (t.size() < 4) throw ReadFailure{"malformed face: needs at least 3 corners"};
    std::vector<Int32> corners;
    // Every corner is resolved before anything is pushed, so a bad corner leaves the group
    // unchanged.
    for (std::size_t i = 1; i < t.size(); ++i) corners.push_back(Corner(t[i], true));
    std::vector<CPolygon>& faces = groups_.back().faces;
    // A quad is kept whole. A triangle repeats its last corner as d.
    if (corners.size() == 4) {
      Push(faces, CPolygon{corners[0], corners[1], corners[2], corners[3]}, "polygons");
      return;
    }
    // A triangle, or a fan of triangles around the first corner.
    for (std::size_t i = 1; i + 1 < corners.size(); ++i)
      Push(faces, CPolygon{corners[0], corners[i], corners[i + 1], corners[i + 1]}, "polygons");
  }

  std::vector<Vector> Positions(const std::vector<Int32>& indices) const {
    std::vector<Vector> out;
    out.reserve(indices.size());
    for (Int32 i : indices) out.push_back(vertices_[i]);
    return out;
  }

  // Only the vertices the faces use, in file order.
  ObjObject PolygonObject(const Group& g) const {
    std::vector<Int32> used;
    // All four indices are collected. A triangle's repeated d adds nothing after the duplicates
    // are removed.
    for (const CPolygon& f : g.faces) used.insert(used.end(), {f.a, f.b, f.c, f.d});
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());
    // used is sorted and unique, so the position found here is the new index. With used {3,7,9},
    // vertex 7 maps to 1.
    auto local = [&](Int32 i) { return static_cast<Int32>(std::lower_bound(used.begin(), used.end(), i) - used.begin()); };
    ObjObject o{g.name, Opolygon, Positions(used), {}, {}};
    o.polygons.reserve(g.faces.size());
    for (const CPolygon& f : g.faces) o.polygons.push_back({local(f.a), local(f.b), local(f.c), local(f.d)});
    return o;
  }

  std::string defaultName_;
  std::vector<Group> groups_;  // the last one collects
  std::vector<Vector> vertices_;
  std::size_t textureCount_ = 0;
  std::size_t normalCount_ = 0;
};

}  // namespace

std::string ObjError::Text(const std::string& fileName) const {
  return line > 0 ? fileName + ":" + std::to_string(line) + ": " + message : fileName + ": " + message;
}

bool ReadObj(std::istream& in, const std::string& defaultName, std::vector<ObjObject>* objects, ObjError* error,
             ObjGeometry geometry) {
  Int64 lineNumber = 0;
  try {
    Reader reader(defaultName);
    LineSource lines(in);
    std::string line, statement;
    bool comment = false;
    // A statement ends at its line's end, or at the comment on it; a
    // backslash that ends a line (outside a comment) continues it.
    auto next = [&] {
      const LineSource::Read read = lines.Next(line);
      if (read == LineSource::Read::TooLong) {
        *error = {lineNumber + 1, LineTooLong() + ": not OBJ text"};
        throw ReadFailure{error->message};
      }
      if (read == LineSource::Read::End) return false;
      ++lineNumber;
      // A '#' anywhere ends the statement's text, including inside a name.
      const std::size_t hash = line.find('#');
      comment = hash != std::string::npos;
      // A line with a comment never continues, even if its text before '#' ends in a backslash.
      if (comment) line.resize(hash);
      return true;
    };
    while (next()) {
      const Int64 first = lineNumber;
      statement.assign(line);
      while (!comment && !statement.empty() && statement.back() == '\\') {
        // The backslash becomes a space so that the last token of one line and the first of the
        // next stay separate.
        statement.back() = ' ';
        // At end of input after a backslash, the statement is read as it stands.
        if (!next()) break;
        statement += line;
      }
      const std::vector<std::string_view> tokens = Tokens(statement);
      if (tokens.empty()) continue;
      try {
        reader.Statement(tokens);
      } catch (const ReadFailure& failure) {
        *error = {first, failure.message};
        return false;
      }
    }
    reader.Finish(objects);
  } catch (const ReadFailure&) {
    return false;  // the line source's failure, already in *error
  } catch (const std::bad_alloc&) {
    *error = {lineNumber, "out of memory"};
    return false;
  } catch (const std::length_error&) {
    *error = {lineNumber, "out of memory"};
    return false;
  }
  // An empty result counts as success unless geometry is required.
  if (geometry == ObjGeometry::Required && objects->empty()) {
    *error = {0, "no geometry (no vertices)"};
    return false;
  }
  return true;
}

bool ReadObjFile(const std::string& path, std::vector<ObjObject>* objects, std::string* error,
                 ObjGeometry geometry) {
  std::error_code ec;
  // An error from the check is ignored, and opening below reports the problem instead.
  if (std::filesystem::is_directory(path, ec)) {
    *error = "cannot read '" + path + "': it is a folder";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot open '" + path + "': " + std::strerror(errno);
    return false;
  }
  ObjError failure;
  const std::string stem = std::filesystem::path(path).stem().string();
  // The file's stem names unnamed groups, for example "cube" for "models/cube.obj".
  if (ReadObj(in, stem.empty() ? "Object" : stem, objects, &failure, geometry)) return true;
  *error = failure.Text(path);
  return false;
}

BaseObject* NewObjInput(const std::vector<ObjObject>& objects, const std::string& name) {
  std::vector<BaseObject*> made;
  for (const ObjObject& o : objects) {
    // Any type other than spline or point is built as a polygon object.
    BaseObject* object = o.type == Ospline   ? NewSplineObject(o.points, o.segments, false, Ospline, o.name)
                         : o.type == Opoint  ? NewPointObject(o.points, o.name)
                                             : NewPolygonObject(o.points, o.polygons, o.name);
    if (!object) {
      // A failure frees the objects made so far and returns null, so the caller gets all of them
      // or none.
      for (BaseObject* m : made) FreeObject(m);
      return nullptr;
    }
    made.push_back(object);
  }
  // A single object is returned as is, without a holder.
  if (made.size() == 1) return made.front();
  BaseObject* holder = NewObject(Onull, name);
  for (BaseObject* m : made) {
    // If the holder could not be made, each object is freed instead and null is returned.
    if (holder) {
      InsertObject(nullptr, m, holder);
    } else {
      FreeObject(m);
    }
  }
  return holder;
}

}  // namespace standin
