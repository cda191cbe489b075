// Writing plain geometry as Wavefront OBJ text. Large objects are cut into
// chunks that are formatted on worker threads and handed to the sink in file
// order, so the text is never held whole and nothing is copied first.
#include <tbb/parallel_for.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <memory>
#include <cmath>
#include <new>

#include "ObjFiles.h"

namespace standin {

namespace {

// Elements per chunk: a few megabytes of text, enough to keep a thread busy.
constexpr std::size_t kChunkElements = 1 << 15;

// A name on one line: line breaks and other control characters would end the statement.
std::string GroupName(const std::string& name) {
  std::string out = name.empty() ? "Object" : name;
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '#') c = '_';
  return out;
}

bool Finite(const Vector& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

Vector Placed(const GeometryView& o, std::size_t i) { return o.placed ? o.place * o.points[i] : o.points[i]; }

// Appends to text at *end, which the caller sized for the longest output.
// The shortest text that reads back as the same double.
inline char* Number(char* end, double value) {
  *end++ = ' ';
  return std::to_chars(end, end + 32, value).ptr;
}
inline char* Index(char* end, Int64 index) {
  *end++ = ' ';
  return std::to_chars(end, end + 24, index).ptr;
}

std::size_t ElementCount(const GeometryView& o) {
  switch (o.type) {
    case Opolygon: return o.polygonCount;
    case Ospline: return o.segmentCount;
    case Opoint: return o.pointCount;
    default: return 0;
  }
}

std::string NotFinite(const GeometryView& o) { return "non-finite coordinate in \"" + o.name + "\""; }

// Every coordinate finite and every element on its own object's points;
// anything else would make a file that no reader takes. Placed points are
// checked as they are formatted instead, which saves a pass over them.
bool Writable(const std::vector<GeometryView>& objects, std::string* error) {
  for (const GeometryView& o : objects) {
    std::atomic<bool> finite{true}, inside{true};
    const Int64 n = static_cast<Int64>(o.pointCount);
    auto in = [n](Int32 i) { return i >= 0 && i < n; };
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, std::max(o.pointCount, o.polygonCount), kChunkElements),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                        bool ok = true;
                        for (std::size_t i = r.begin(); !o.placed && i < std::min(r.end(), o.pointCount); ++i)
                          ok = ok && Finite(o.points[i]);
                        if (!ok) finite = false;
                        ok = true;
                        for (std::size_t i = r.begin(); i < std::min(r.end(), o.polygonCount); ++i) {
                          const CPolygon& f = o.polygons[i];
                          ok = ok && in(f.a) && in(f.b) && in(f.c) && in(f.d);
                        }
                        if (!ok) inside = false;
                      });
    if (!finite) {
      *error = NotFinite(o);
      return false;
    }
    Int64 used = 0;
    bool ok = inside;
    for (std::size_t s = 0; s < o.segmentCount; ++s) {
      ok = ok && o.segments[s].count >= 2;
      used += o.segments[s].count;
    }
    if (!ok || used > n) {
      *error = "\"" + o.name + "\" has elements past its points";
      return false;
    }
  }
  return true;
}

enum class Part { Text, Vertices, Faces, Lines };

// One piece of the file, in file order: a fixed text, or a range of one
// object's elements (of a spline: its points, each the start of an edge).
struct Chunk {
  Part part = Part::Text;
  std::string text;
  const GeometryView* object = nullptr;
  std::size_t begin = 0, end = 0;
  Int64 base = 1;  // the file index of the object's first point
  std::size_t segment = 0, segmentStart = 0;  // lines: the segment holding point begin, and its first point
};

std::vector<Chunk> Chunks(const std::vector<GeometryView>& objects) {
  std::vector<Chunk> chunks;
  chunks.push_back({Part::Text, "# Brickles output\n"});
  Int64 base = 1;  // OBJ indices count from 1 over the whole file
  auto ranges = [&](Part part, const GeometryView& o, std::size_t count, std::size_t step) {
    for (std::size_t i = 0; i < count; i += step) chunks.push_back({part, {}, &o, i, std::min(count, i + step), base});
  };
  for (const GeometryView& o : objects) {
    if (ElementCount(o) == 0) continue;
    chunks.push_back({Part::Text, "o " + GroupName(o.name) + "\n"});
    ranges(Part::Vertices, o, o.pointCount, kChunkElements);
    if (o.type == Opolygon) ranges(Part::Faces, o, o.polygonCount, kChunkElements);
    if (o.type == Ospline) {
      std::size_t used = 0, segment = 0, segmentStart = 0;
      for (std::size_t s = 0; s < o.segmentCount; ++s) used += static_cast<std::size_t>(o.segments[s].count);
      for (std::size_t i = 0; i < used; i += kChunkElements) {
        while (segmentStart + static_cast<std::size_t>(o.segments[segment].count) <= i)
          segmentStart += static_cast<std::size_t>(o.segments[segment++].count);
        chunks.push_back({Part::Lines, {}, &o, i, std::min(used, i + kChunkElements), base, segment, segmentStart});
      }
    }
    // A point object is its vertices alone: common readers skip `p` elements,
    // and take vertices that no element uses as points.
    base += static_cast<Int64>(o.pointCount);
  }
  return chunks;
}

// Text space that is kept from chunk to chunk: a fresh block per chunk would
// cost a page fault per page.
struct Buffer {
  std::unique_ptr<char[]> data;
  std::size_t capacity = 0;
  std::size_t size = 0;
  bool finite = true;  // false: a point of the chunk is not, and nothing of it may be written
  char* Reserve(std::size_t bytes) {
    if (bytes > capacity) {
      data.reset(new char[bytes]);
      capacity = bytes;
    }
    return data.get();
  }
};

// The text of one chunk. Each line's longest form is reserved before it is written.
void Format(const Chunk& c, Buffer& text) {
  text.finite = true;
  if (c.part == Part::Text) {
    std::copy(c.text.begin(), c.text.end(), text.Reserve(c.text.size()));
    text.size = c.text.size();
    return;
  }
  const GeometryView& o = *c.object;
  std::size_t longest = 0;  // bytes per element at most
  switch (c.part) {
    case Part::Vertices: longest = 2 + 3 * 33; break;
    case Part::Faces: longest = 2 + 4 * 25; break;
    default: longest = 2 + 2 * 25;
  }
  char* const start = text.Reserve((c.end - c.begin) * longest + 1);
  char* end = start;
  switch (c.part) {
    case Part::Vertices:
      for (std::size_t i = c.begin; i < c.end; ++i) {
        const Vector p = Placed(o, i);
        if (!Finite(p)) text.finite = false;
        *end++ = 'v';
        end = Number(Number(Number(end, p.x), p.y), p.z);
        *end++ = '\n';
      }
      break;
    case Part::Faces:
      for (std::size_t i = c.begin; i < c.end; ++i) {
        const CPolygon& f = o.polygons[i];
        *end++ = 'f';
        end = Index(Index(Index(end, c.base + f.a), c.base + f.b), c.base + f.c);
        if (f.d != f.c) end = Index(end, c.base + f.d);
        *end++ = '\n';
      }
      break;
    default: {
      // A segment as its edges, one two-point `l` each: Blender 3.4 keeps
      // only the first edge of a longer `l`. The reader joins them back.
      std::size_t segment = c.segment, next = c.segmentStart + static_cast<std::size_t>(o.segments[segment].count);
      for (std::size_t i = c.begin; i < c.end; ++i) {
        while (i >= next) next += static_cast<std::size_t>(o.segments[++segment].count);
        if (i + 1 == next) continue;  // the segment's last point starts no edge
        *end++ = 'l';
        end = Index(Index(end, c.base + static_cast<Int64>(i)), c.base + static_cast<Int64>(i) + 1);
        *end++ = '\n';
      }
      break;
    }
  }
  text.size = static_cast<std::size_t>(end - start);
}

}  // namespace

GeometryView ViewOf(const ObjObject& o) {
  GeometryView view;
  view.name = o.name;
  view.type = o.type;
  view.points = o.points.data();
  view.pointCount = o.points.size();
  view.polygons = o.polygons.data();
  view.polygonCount = o.polygons.size();
  view.segments = o.segments.data();
  view.segmentCount = o.segments.size();
  return view;
}

bool WriteObj(const std::vector<GeometryView>& objects, const ObjSink& sink, std::string* error) {
  try {
    if (!Writable(objects, error)) return false;
    const std::vector<Chunk> chunks = Chunks(objects);
    std::size_t next = 0;
    bool written = true;
    // A few chunks per thread in flight bound the text held at once. Chunks
    // leave the last stage in order, so chunk i's buffer is free again once
    // chunk i + inFlight enters.
    const std::size_t inFlight = 4 * static_cast<std::size_t>(tbb::this_task_arena::max_concurrency());
    std::vector<Buffer> buffers(inFlight);
    tbb::parallel_pipeline(
        inFlight,
        tbb::make_filter<void, std::size_t>(tbb::filter_mode::serial_in_order,
                                            [&](tbb::flow_control& flow) -> std::size_t {
                                              if (next == chunks.size() || !written) flow.stop();
                                              return next++;
                                            }) &
            tbb::make_filter<std::size_t, std::size_t>(tbb::filter_mode::parallel,
                                                        [&](std::size_t c) {
                                                          Format(chunks[c], buffers[c % inFlight]);
                                                          return c;
                                                        }) &
            tbb::make_filter<std::size_t, void>(tbb::filter_mode::serial_in_order, [&](std::size_t c) {
              const Buffer& text = buffers[c % inFlight];
              if (written && !text.finite) *error = NotFinite(*chunks[c].object), written = false;
              if (written && !sink(text.data.get(), text.size, error)) written = false;
            }));
    return written;
  } catch (const std::bad_alloc&) {
    *error = "out of memory";
    return false;
  } catch (const std::length_error&) {
    *error = "out of memory";
    return false;
  }
}

bool WriteObj(std::ostream& out, const std::vector<ObjObject>& objects, std::string* error) {
  std::vector<GeometryView> views;
  for (const ObjObject& o : objects) views.push_back(ViewOf(o));
  return WriteObj(views, [&out](const char* data, std::size_t size, std::string* why) {
    if (out.write(data, static_cast<std::streamsize>(size))) return true;
    *why = "write failed";
    return false;
  }, error);
}

}  // namespace standin

namespace standin {

bool WriteObjFile(OutputFile& file, const std::vector<GeometryView>& objects, std::string* error) {
  const bool written = WriteObj(objects, [&file](const char* data, std::size_t size, std::string* why) {
    return file.Write(data, size, why);
  }, error);
  if (!written) file.Discard();
  return written && file.Commit(error);
}

}  // namespace standin
