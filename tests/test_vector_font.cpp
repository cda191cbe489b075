// The stroke font: the embedded block, reading it, laying text out, and the
// sink that puts strokes into a view.
#include <catch2/catch.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "source/common/BaseDrawInterface.h"
#include "source/common/VectorFont.h"
#include "source/common/VectorFontData.h"
#include "support/PluginFixture.h"

using namespace VECTOR_FONT;

namespace {

// The block read field by field, independently of the font's own reader.
struct BlockView {
  struct Glyph {
    int code;
    std::vector<int> indices;
  };
  int version = 0, points = 0, glyphs = 0, indexTotal = 0;
  std::vector<std::pair<float, float>> table;
  std::vector<Glyph> records;
  std::size_t end = 0;

  // A little-endian 32-bit read byte by byte, so any offset and alignment works; the top byte is
  // made unsigned before its shift so it never shifts into int's sign bit.
  static int Int(const unsigned char* p) { return int(p[0] | p[1] << 8 | p[2] << 16 | unsigned(p[3]) << 24); }
  // Reinterprets the same four bytes as a float through memcpy rather than a pointer cast.
  static float Float(const unsigned char* p) {
    const unsigned bits = unsigned(Int(p));
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
  }
  // The layout read here: the magic "FONT", then version, point count, glyph count and index total
  // at offsets 4, 8, 12 and 16; the point table of x, y float pairs from offset 20; then per glyph
  // a code byte, a 16-bit count and that many 16-bit indices.
  BlockView() {
    const unsigned char* b = VectorFontData;
    REQUIRE(std::memcmp(b, "FONT", 4) == 0);
    version = Int(b + 4);
    points = Int(b + 8);
    glyphs = Int(b + 12);
    indexTotal = Int(b + 16);
    for (int i = 0; i < points; ++i) table.emplace_back(Float(b + 20 + 8 * i), Float(b + 24 + 8 * i));
    std::size_t at = 20 + 8 * std::size_t(points);
    for (int g = 0; g < glyphs && at + 3 <= VECTOR_FONT_DATA_SIZE; ++g) {
      Glyph glyph{b[at], {}};
      const int n = b[at + 1] | b[at + 2] << 8;
      for (int k = 0; k < n; ++k) glyph.indices.push_back(b[at + 3 + 2 * k] | b[at + 4 + 2 * k] << 8);
      at += 3 + 2 * std::size_t(n);
      records.push_back(glyph);
    }
    end = at;
  }
  const Glyph& Of(char c) const {
    for (const Glyph& g : records)
      if (g.code == static_cast<unsigned char>(c)) return g;
    // FAIL aborts the test; the return that follows only satisfies the return type.
    FAIL("no glyph for " << c);
    return records.front();
  }
};

struct Line {
  float x0, y0, x1, y1;
  // Exact float comparison, because the layouts compared in these tests must come out bit for bit
  // the same.
  bool operator==(const Line& o) const { return x0 == o.x0 && y0 == o.y0 && x1 == o.x1 && y1 == o.y1; }
};

// Keeps every stroke, grouped by glyph (Begin to End).
struct RecordingSink final : VectorFontInterface {
  std::vector<std::vector<Line>> glyphs;
  std::vector<int> announced;
  // Set between Begin and End; a DrawLine outside such a pair opens a group of its own for that
  // one line.
  bool open = false;
  void Begin(Int32 strokes) override {
    announced.push_back(strokes);
    glyphs.emplace_back();
    open = true;
  }
  void DrawLine(float x0, float y0, float x1, float y1) override {
    if (!open) glyphs.emplace_back();
    glyphs.back().push_back({x0, y0, x1, y1});
  }
  // Ignored: only strokes sent through DrawLine are recorded and compared.
  void DrawLines(const float*, Int32) override {}
  void End() override { open = false; }
  std::vector<Line> All() const {
    std::vector<Line> all;
    for (const auto& g : glyphs) all.insert(all.end(), g.begin(), g.end());
    return all;
  }
};

// Owns one font: construction fails the test if creation returns null, and the destructor hands
// the font back to DeleteVectorFont.
struct Font {
  MyVectorFont* font;
  explicit Font(VectorFontInterface* sink) : font(CreateVectorFont(sink)) { REQUIRE(font); }
  Font(VectorFontInterface* sink, const unsigned char* block, std::size_t size)
      : font(CreateVectorFont(sink, block, size)) {
    REQUIRE(font);
  }
  ~Font() { DeleteVectorFont(font); }
  MyVectorFont* operator->() const { return font; }
};

}  // namespace

TEST_CASE("the embedded font block has its counts, ranges and telling rows", "[font]") {
  const BlockView block;
  CHECK(VECTOR_FONT_DATA_SIZE == 6350);
  CHECK(block.version == 1);
  CHECK(block.points == 323);
  CHECK(block.glyphs == 94);
  CHECK(block.indexTotal == 1732);
  REQUIRE(block.records.size() == 94);
  CHECK(block.end == VECTOR_FONT_DATA_SIZE);

  std::size_t indices = 0;
  std::set<int> used;
  std::map<int, std::size_t> strokes;
  float widest = 0.0f;
  int widestCode = 0;
  for (std::size_t g = 0; g < block.records.size(); ++g) {
    const auto& r = block.records[g];
    INFO("glyph " << char(r.code));
    // Glyph codes run without gaps from 33 in record order, so the 94 records cover '!' to '~' and
    // g indexes them directly.
    CHECK(r.code == int(33 + g));
    CHECK(r.indices.size() % 2 == 0);
    indices += r.indices.size();
    strokes[r.code] = r.indices.size() / 2;
    float minX = 1, maxX = -1;
    for (int i : r.indices) {
      // Checked before the table lookup so a bad index stops the test instead of reading past the
      // table.
      REQUIRE(i < 323);
      used.insert(i);
      const auto [x, y] = block.table[std::size_t(i)];
      CHECK((x >= 0.0f && x <= 0.22f && y >= -0.07f && y <= 0.25f));
      minX = std::min(minX, x);
      maxX = std::max(maxX, x);
    }
    CHECK(minX == 0.0f);
    if (maxX > widest) widest = maxX, widestCode = r.code;
  }
  CHECK(indices == 1732);
  CHECK(used.size() == 321);
  CHECK_FALSE(used.count(321));
  CHECK_FALSE(used.count(322));
  CHECK(widestCode == 'm');
  CHECK(widest == 0.22f);
  CHECK(strokes['&'] == 30);
  std::string single;
  for (const auto& [code, n] : strokes) {
    CHECK(n >= 1);
    CHECK(n <= 30);
    // std::map iterates in code order, so the one-stroke glyphs come out sorted as '-', '/', 'I',
    // '|'.
    if (n == 1) single += char(code);
  }
  CHECK(single == "-/I|");

  // "!": a bar and a diamond for the dot, over points 0 to 5.
  CHECK(block.Of('!').indices == std::vector<int>{0, 1, 2, 3, 3, 4, 4, 5, 5, 2});
  const std::vector<std::pair<float, float>> bang = {{0.01f, 0.21f}, {0.01f, 0.07f}, {0.01f, 0.02f},
                                                    {0.0f, 0.01f},   {0.01f, 0.0f},  {0.02f, 0.01f}};
  CHECK(std::vector<std::pair<float, float>>(block.table.begin(), block.table.begin() + 6) == bang);
  auto strokeOf = [&](char c) {
    const auto& g = block.Of(c);
    // Only single-stroke glyphs are passed in, so the two indices are the stroke's two ends.
    REQUIRE(g.indices.size() == 2);
    return std::make_pair(block.table[std::size_t(g.indices[0])], block.table[std::size_t(g.indices[1])]);
  };
  CHECK(strokeOf('-') == std::make_pair(std::make_pair(0.0f, 0.09f), std::make_pair(0.18f, 0.09f)));
  CHECK(strokeOf('|') == std::make_pair(std::make_pair(0.0f, 0.25f), std::make_pair(0.0f, -0.07f)));
  const auto [top, bottom] = strokeOf('I');
  CHECK(top.first == bottom.first);
}

TEST_CASE("the font reads the block in place, at any alignment", "[font]") {
  fixture::StartedPlugin plugin;
  RecordingSink sink;
  Font font(&sink);
  CHECK(font->version == 1);
  CHECK(font->pointCount == 323);
  CHECK(font->glyphCount == 94);
  CHECK(font->indexCount == 1732);
  // The point table is used in place at offset 20 of the embedded block, not copied.
  CHECK(font->points == VectorFontData + 20);
  CHECK(font->glyphs[' '].indexCount == 0);
  CHECK(font->glyphs['!'].indexCount == 10);
  CHECK(font->glyphs['!'].minX == 0.0f);
  CHECK(font->glyphs['!'].maxX == 0.02f);
  CHECK(font->Advance('!') == 0.02f + 0.05f);
  CHECK(font->Advance(' ') == 0.1f);
  CHECK(font->Advance('I') == 0.05f);
  CHECK(font->LineHeight() == Approx(0.37f));
  CHECK(font->LineHeight() == font->Height('|'));

  // A copy of the block one byte past an aligned address reads and draws the same.
  std::vector<unsigned char> shifted(VECTOR_FONT_DATA_SIZE + 8);
  // One byte past the vector's start, so the reads must be unaligned; the eight spare bytes leave
  // room for the shift.
  unsigned char* odd = shifted.data() + 1;
  std::memcpy(odd, VectorFontData, VECTOR_FONT_DATA_SIZE);
  RecordingSink oddSink;
  Font oddFont(&oddSink, odd, VECTOR_FONT_DATA_SIZE);
  for (int c = 0; c < 256; ++c) {
    CHECK(oddFont->glyphs[c].indexCount == font->glyphs[c].indexCount);
    CHECK(oddFont->Advance(static_cast<unsigned char>(c)) == font->Advance(static_cast<unsigned char>(c)));
  }
  const char* all = "!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~";
  font->DrawText(3.0f, false, all);
  oddFont->DrawText(3.0f, false, all);
  CHECK(oddSink.All() == sink.All());
  // 1732 indices taken in pairs make 866 strokes, so every stroke of every glyph is drawn exactly
  // once.
  CHECK(sink.All().size() == 866);
}

TEST_CASE("a block that is not a version-1 font gives an empty font", "[font]") {
  fixture::StartedPlugin plugin;
  struct Case {
    const char* what;
    std::size_t at;
    unsigned char value;
  } cases[] = {{"magic", 0, 'X'}, {"version", 4, 2}};
  for (const Case& c : cases) {
    INFO(c.what);
    std::vector<unsigned char> block(VectorFontData, VectorFontData + VECTOR_FONT_DATA_SIZE);
    block[c.at] = c.value;
    RecordingSink sink;
    Font font(&sink, block.data(), block.size());
    CHECK(font->pointCount == 0);
    // An empty font falls back to a line height of 0.1 and draws nothing, not even a Begin.
    CHECK(font->LineHeight() == 0.1f);
    font->DrawText(1.0f, false, "Brickles");
    CHECK(sink.glyphs.empty());
  }
}

TEST_CASE("text is laid out glyph by glyph, centred by its last line", "[font]") {
  fixture::StartedPlugin plugin;
  RecordingSink sink;
  Font font(&sink);
  // Routes one layout into a fresh sink and puts the outer sink back, so each call's strokes stand
  // alone and later draws still reach sink.
  auto strokesOf = [&](const char* text, float size, bool centre) {
    RecordingSink s;
    font->sink = &s;
    font->DrawText(size, centre, text);
    font->sink = &sink;
    return s.glyphs;
  };
  auto shifted = [](std::vector<Line> lines, float dx, float dy) {
    for (Line& l : lines) l = {l.x0 + dx, l.y0 + dy, l.x1 + dx, l.y1 + dy};
    return lines;
  };

  SECTION("one line: each glyph one advance after the last, strokes times the size") {
    const auto ab = strokesOf("a b", 1.0f, false);
    REQUIRE(ab.size() == 2);
    CHECK(ab[0] == strokesOf("a", 1.0f, false)[0]);
    // The space makes no group but takes its 0.1 of room, so 'b' starts at Advance('a') + 0.1 on
    // the same baseline.
    CHECK(ab[1] == shifted(strokesOf("b", 1.0f, false)[0], font->Advance('a') + 0.1f, 0));
    const auto big = strokesOf("a", 45.0f, false)[0];
    const auto unit = strokesOf("a", 1.0f, false)[0];
    for (std::size_t i = 0; i < big.size(); ++i) CHECK(big[i].x1 == Approx(unit[i].x1 * 45.0f));
    // Every stroke went to the swapped-in sinks, so the outer one has seen nothing.
    CHECK(sink.announced.empty());
  }

  SECTION("centred over several lines: every line starts at the last line's centring") {
    const auto lines = strokesOf("ab\ncd", 1.0f, true);
    REQUIRE(lines.size() == 4);
    // The centring comes from the last line "cd" alone, so "ab" starts at the same x0 even when it
    // is wider.
    const float x0 = -0.5f * (font->Advance('c') + font->Advance('d'));
    // The line step is the tallest of the four glyphs, but never less than 0.1.
    float height = 0.1f;
    for (char c : std::string("abcd")) height = std::max(height, font->Height(static_cast<unsigned char>(c)));
    CHECK(lines[0] == shifted(strokesOf("a", 1.0f, false)[0], x0, 0));
    // As expected here, the second line's first glyph sits 0.1 right of x0, the same room a space
    // takes.
    CHECK(lines[2] == shifted(strokesOf("c", 1.0f, false)[0], x0 + 0.1f, -height));
    CHECK(lines[3] == shifted(strokesOf("d", 1.0f, false)[0], x0 + 0.1f + font->Advance('c'), -height));
  }

  SECTION("one-line layouts keep a newline on the line and centre on the whole text") {
    RecordingSink s;
    font->sink = &s;
    font->DrawFormat(nullptr, 1.0f, true, "%s", "ab\ncd");
    // Here the newline stays on the line and takes 0.1 like a space, so the whole of "ab\ncd" is
    // centred as one line.
    const float x0 = -0.5f * (font->Advance('a') + font->Advance('b') + 0.1f + font->Advance('c') + font->Advance('d'));
    REQUIRE(s.glyphs.size() == 4);
    CHECK(s.glyphs[0] == shifted(strokesOf("a", 1.0f, false)[0], x0, 0));
    // 'c' keeps the first line's height: no line step is taken.
    CHECK(s.glyphs[2][0].y0 == strokesOf("c", 1.0f, false)[0][0].y0);
    RecordingSink t;
    font->sink = &t;
    font->DrawString(1.0f, true, String("ab\ncd"));
    CHECK(t.glyphs == s.glyphs);
  }

  SECTION("bytes 128 to 255 draw nothing and take no room, also in the centring") {
    std::string high = "a";
    for (int c = 128; c < 256; ++c) high += char(c);
    high += "b\nc\xe9";
    // The 128 high bytes and the trailing 0xE9 are dropped everywhere, so the second line "c\xe9"
    // centres as "c".
    CHECK(strokesOf(high.c_str(), 2.0f, true) == strokesOf("ab\nc", 2.0f, true));
    RecordingSink s;
    font->sink = &s;
    font->DrawString(2.0f, true, String(high));
    RecordingSink t;
    font->sink = &t;
    font->DrawString(2.0f, true, String("ab\nc"));
    CHECK(s.glyphs == t.glyphs);
  }

  SECTION("Begin announces each glyph's stroke count") {
    RecordingSink s;
    font->sink = &s;
    font->DrawText(1.0f, false, "I!&");
    CHECK(s.announced == std::vector<int>{1, 5, 30});
  }
}

TEST_CASE("DrawFormat formats, cuts at 8191 characters and maps strokes by its matrix", "[font]") {
  fixture::StartedPlugin plugin;
  RecordingSink sink;
  Font font(&sink);
  font->DrawFormat(nullptr, 1.0f, false, "%s", std::string(9000, 'I').c_str());
  // Each 'I' is one stroke and so one group, so 8191 groups means exactly 8191 of the 9000
  // characters were laid out.
  CHECK(sink.glyphs.size() == 8191);

  // Column order: x' = m0 x + m4 y + m12, y' = m1 x + m5 y + m13.
  const float m[16] = {0, 2, 9, 9, -3, 0, 9, 9, 9, 9, 9, 9, 10, 20, 9, 1};
  RecordingSink plain, mapped;
  font->sink = &plain;
  font->DrawFormat(nullptr, 2.0f, false, "%c%d", '-', 7);
  font->sink = &mapped;
  // With m1 = 2, m4 = -3, m12 = 10 and m13 = 20, a point maps to x' = -3y + 10, y' = 2x + 20; the
  // 9s sit in entries the mapping must ignore, and m0 and m5 are zero.
  font->DrawFormat(m, 2.0f, false, "%c%d", '-', 7);
  const auto a = plain.All(), b = mapped.All();
  REQUIRE(a.size() == b.size());
  // '-' and '7' each make one group.
  REQUIRE(plain.glyphs.size() == 2);
  for (std::size_t i = 0; i < a.size(); ++i) {
    CHECK(b[i].x0 == Approx(-3 * a[i].y0 + 10));
    CHECK(b[i].y0 == Approx(2 * a[i].x0 + 20));
  }
}

TEST_CASE("FrameFromDirection turns the third axis along the direction", "[font]") {
  struct Case {
    const char* what;
    Vector direction, v1, v2, v3;
  } cases[] = {
      {"along z", {0, 0, 5}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
      {"straight up: up is z", {0, 3, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
      {"straight down: up is z", {0, -0.5, 0}, {1, 0, 0}, {0, 0, 1}, {0, -1, 0}},
      {"the eye at the anchor: identity", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
  };
  for (const Case& c : cases) {
    INFO(c.what);
    const Matrix m = FrameFromDirection(c.direction);
    CHECK(m.off == Vector());
    CHECK(m.v1 == c.v1);
    CHECK(m.v2 == c.v2);
    CHECK(m.v3 == c.v3);
  }
  const Matrix m = FrameFromDirection(Vector(3, -4, 12));
  // (3, -4, 12) has length 13, so the normalised third axis has x = 3/13.
  CHECK(m.v3.x == Approx(3.0 / 13));
  CHECK(Dot(m.v1, m.v1) == Approx(1));
  CHECK(Dot(m.v2, m.v2) == Approx(1));
  CHECK(Dot(m.v1, m.v2) == Approx(0).margin(1e-12));
  CHECK(Dot(m.v1, m.v3) == Approx(0).margin(1e-12));
  CHECK(m.v1.y == 0.0);  // level: no roll
}

TEST_CASE("the view sink places strokes in 3D or on the screen, and drops them without a view", "[font]") {
  fixture::StartedPlugin plugin;
  const Int64 blocks = standin::Host::Get().LiveBlocks();
  standin::View view;
  {
    BaseDrawInterface sink;
    REQUIRE(sink.font);
    CHECK(sink.use3D);
    CHECK(sink.depth == 0.0);
    sink.DrawLine(1, 2, 3, 4);  // no view yet
    CHECK(view.Calls().empty());

    sink.view = view.Handle();
    sink.worldMatrix = Matrix(Vector(10, 20, 30), Vector(0, 1, 0), Vector(-1, 0, 0), Vector(0, 0, 2));
    sink.depth = -10;
    sink.lineFlags = 7;
    sink.DrawLine(1, 2, 3, 4);
    sink.use3D = false;
    sink.screenMatrix = Matrix(Vector(100, 50, 0));
    const float pair[] = {1, 2, 3, 4, 5, 6};
    sink.DrawLines(pair, 3);  // an odd last point makes no line
    // A null array draws nothing, so the whole block leaves exactly two calls.
    sink.DrawLines(nullptr, 2);

    const auto& calls = view.Calls();
    REQUIRE(calls.size() == 2);
    CHECK(calls[0].kind == standin::DrawCall::Line3D);
    CHECK(calls[0].start == Vector(10 - 2, 20 + 1, 30 - 20));
    CHECK(calls[0].end == Vector(10 - 4, 20 + 3, 30 - 20));
    CHECK(calls[0].flags == 7);
    CHECK(calls[1].kind == standin::DrawCall::Line2D);
    CHECK(calls[1].start == Vector(101, 48, -10));
    CHECK(calls[1].end == Vector(103, 46, -10));

    // The font is freed once, whether or not it was released before the sink goes.
    sink.ReleaseFont();
    CHECK(sink.font == nullptr);
  }
  { BaseDrawInterface kept; }
  CHECK(standin::Host::Get().LiveBlocks() == blocks);
  for (const std::string& line : fixture::Lines()) CHECK(line.find("not a live block") == std::string::npos);
}
