// The stroke font: reading the block and laying text out.
//
// Units: the block's points are in font units (capitals about 0.21 high); a
// text drawn with size s reaches the sink with every coordinate times s.
// Layout: characters are bytes; 1 to 127 select a glyph slot, 128 to 255 are
// skipped outright (no strokes, no room). A code without a glyph (space,
// newline) moves the pen by 0.1. Centred text starts at -half its width;
// centred DrawText breaks lines at newlines, each line one text height lower.
#include "source/common/VectorFont.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "source/common/VectorFontData.h"

namespace VECTOR_FONT {

namespace {

constexpr std::size_t kHeaderSize = 20;
constexpr std::size_t kTextBufferSize = 8192;
constexpr float kGlyphGap = 0.05f;      // added to a glyph's width and height
constexpr float kEmptyAdvance = 0.1f;   // a code without a glyph

// The block is packed: every field is read byte by byte, whatever its alignment.
UInt32 ReadUInt32(const unsigned char* p) {
  return UInt32(p[0]) | UInt32(p[1]) << 8 | UInt32(p[2]) << 16 | UInt32(p[3]) << 24;
}
Int32 ReadInt32(const unsigned char* p) {
  const UInt32 bits = ReadUInt32(p);
  Int32 value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}
UInt32 ReadUInt16(const unsigned char* p) { return UInt32(p[0]) | UInt32(p[1]) << 8; }
float ReadFloat(const unsigned char* p) {
  const UInt32 bits = ReadUInt32(p);
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace

MyVectorFont::MyVectorFont(VectorFontInterface* fontSink, const unsigned char* block, std::size_t size)
    : sink(fontSink) {
  Read(block, size);
}

MyVectorFont::~MyVectorFont() {
  version = 0;
  pointCount = 0;
  glyphCount = 0;
  points = nullptr;
}

void MyVectorFont::Read(const unsigned char* block, std::size_t size) {
  if (!block || size < 8 || std::memcmp(block, "FONT", 4) != 0) return;
  version = ReadInt32(block + 4);
  if (version != 1 || size < kHeaderSize) return;
  const Int32 declaredPoints = ReadInt32(block + 8);
  const Int32 declaredGlyphs = ReadInt32(block + 12);
  if (declaredPoints < 0 || declaredGlyphs < 0 || std::size_t(declaredPoints) > (size - kHeaderSize) / 8) return;
  pointCount = declaredPoints;
  glyphCount = declaredGlyphs;
  points = block + kHeaderSize;
  indexCount = ReadInt32(block + 16);

  // A record that would run past the block ends the reading; one that names a
  // point outside the table keeps its slot empty.
  std::size_t at = kHeaderSize + std::size_t(pointCount) * 8;
  for (Int32 g = 0; g < glyphCount && at + 3 <= size; ++g) {
    const unsigned char code = block[at];
    const UInt32 n = ReadUInt16(block + at + 1);
    const unsigned char* indices = block + at + 3;
    if (at + 3 + 2 * std::size_t(n) > size) break;
    at += 3 + 2 * std::size_t(n);
    GlyphSlot slot;
    bool inside = true;
    for (UInt32 k = 0; k < n && inside; ++k) {
      const UInt32 i = ReadUInt16(indices + 2 * k);
      if (i >= UInt32(pointCount)) {
        inside = false;
        break;
      }
      const float x = ReadFloat(points + 8 * i), y = ReadFloat(points + 8 * i + 4);
      if (k == 0) {
        slot.minX = slot.maxX = x;
        slot.minY = slot.maxY = y;
      } else {
        slot.minX = std::min(slot.minX, x);
        slot.maxX = std::max(slot.maxX, x);
        slot.minY = std::min(slot.minY, y);
        slot.maxY = std::max(slot.maxY, y);
      }
    }
    if (!inside) continue;
    slot.indexCount = n;
    slot.indices = indices;
    glyphs[code] = slot;
  }
}

float MyVectorFont::Advance(unsigned char code) const {
  const GlyphSlot& g = glyphs[code];
  return g.indexCount > 0 && g.indices ? g.maxX + kGlyphGap - g.minX : kEmptyAdvance;
}

float MyVectorFont::Height(unsigned char code) const {
  const GlyphSlot& g = glyphs[code];
  return g.indexCount > 0 && g.indices ? g.maxY + kGlyphGap - g.minY : kEmptyAdvance;
}

float MyVectorFont::LineHeight() const {
  float tallest = 0.0f;
  for (int code = 1; code <= 254; ++code) tallest = std::max(tallest, Height(static_cast<unsigned char>(code)));
  return tallest;
}

void MyVectorFont::Stroke(float x0, float y0, float x1, float y1, const float* m) {
  if (m) {
    const float tx0 = m[0] * x0 + m[4] * y0 + m[12], ty0 = m[1] * x0 + m[5] * y0 + m[13];
    const float tx1 = m[0] * x1 + m[4] * y1 + m[12], ty1 = m[1] * x1 + m[5] * y1 + m[13];
    sink->DrawLine(tx0, ty0, tx1, ty1);
  } else {
    sink->DrawLine(x0, y0, x1, y1);
  }
}

void MyVectorFont::Layout(const char* text, float size, bool centre, bool multiLine, const float* matrix) {
  if (!text) return;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  float x0 = 0.0f, lineStep = 0.0f;
  if (centre) {
    // Every line is centred by the width of the last one.
    float width = 0.0f;
    for (const unsigned char* c = bytes; *c; ++c) {
      if (*c >= 128) continue;
      width += Advance(*c);
      if (multiLine) {
        if (*c == '\n') width = 0.0f;
        lineStep = std::max(lineStep, Height(*c));
      }
    }
    x0 = -0.5f * width;
  }
  float penX = x0, penY = 0.0f;
  for (const unsigned char* c = bytes; *c; ++c) {
    if (*c >= 128) continue;
    if (multiLine && centre && *c == '\n') {
      penX = x0;
      penY -= lineStep;
    }
    const GlyphSlot& g = glyphs[*c];
    if (g.indexCount == 0 || !g.indices || !sink) {
      penX += Advance(*c);
      continue;
    }
    sink->Begin(Int32(g.indexCount / 2));
    for (UInt32 k = 0; k + 1 < g.indexCount; k += 2) {
      const unsigned char* p = points + 8 * ReadUInt16(g.indices + 2 * k);
      const unsigned char* q = points + 8 * ReadUInt16(g.indices + 2 * k + 2);
      Stroke((penX + ReadFloat(p)) * size, (penY + ReadFloat(p + 4)) * size, (penX + ReadFloat(q)) * size,
             (penY + ReadFloat(q + 4)) * size, matrix);
    }
    sink->End();
    penX += Advance(*c);
  }
}

void MyVectorFont::DrawFormat(const float* matrix, float size, bool centre, const char* format, ...) {
  if (!format) return;
  char buffer[kTextBufferSize];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  Layout(buffer, size, centre, false, matrix);
}

void MyVectorFont::DrawText(float size, bool centre, const char* text) { Layout(text, size, centre, centre, nullptr); }

void MyVectorFont::DrawString(float size, bool centre, const String& text) {
  char buffer[kTextBufferSize];
  buffer[kTextBufferSize - 1] = '\0';
  HostStringToCString(text, buffer, Int32(kTextBufferSize));
  Layout(buffer, size, centre, false, nullptr);
}

MyVectorFont* CreateVectorFont(VectorFontInterface* sink, const unsigned char* block, std::size_t size) {
  return new (std::nothrow) MyVectorFont(sink, block, size);
}

MyVectorFont* CreateVectorFont(VectorFontInterface* sink) {
  return CreateVectorFont(sink, VectorFontData, VECTOR_FONT_DATA_SIZE);
}

void DeleteVectorFont(MyVectorFont* font) { delete font; }

}  // namespace VECTOR_FONT
