// A stroke font read from a constant block (VectorFontData.h): it lays text
// out glyph by glyph and hands each stroke, in font units times the text
// size, to a sink. The font refers into the block without copying it, so the
// block must outlive it (the embedded one is program data).
#pragma once

#include <cstddef>
#include <new>

#include "source/common/Host.h"

namespace VECTOR_FONT {

// Receives the strokes of laid-out text. Not deleted through this base.
class VectorFontInterface {
 public:
  virtual void Begin(Int32 /*strokeCount*/) {}  // before a glyph with strokes
  virtual void DrawLine(float x0, float y0, float x1, float y1) = 0;
  virtual void DrawLines(const float* points, Int32 count) = 0;  // count points, taken in pairs
  virtual void End() {}  // after that glyph

 protected:
  ~VectorFontInterface() = default;
};

// One character code's glyph: the bounds of the points its strokes use, and
// where its index list sits in the block (indexCount 0 and null: no glyph).
struct GlyphSlot {
  float minX = 0, maxX = 0, minY = 0, maxY = 0;
  UInt32 indexCount = 0;
  const unsigned char* indices = nullptr;  // uint16 little-endian, unaligned
};

class VectorFont {
 public:
  virtual float LineHeight() const = 0;
  // matrix: 16 floats in column order, or null; only the x and y rows apply.
  virtual void DrawFormat(const float* matrix, float size, bool centre, const char* format, ...)
      __attribute__((format(printf, 5, 6))) = 0;
  virtual void DrawText(float size, bool centre, const char* text) = 0;
  virtual void DrawString(float size, bool centre, const String& text) = 0;
  virtual ~VectorFont() = default;

  // Fonts live in the host's memory.
  static void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return HostAlloc(size, true); }
  static void operator delete(void* block) noexcept { HostFree(block); }
  static void operator delete(void* block, const std::nothrow_t&) noexcept { HostFree(block); }
};

class MyVectorFont final : public VectorFont {
 public:
  // Reads size bytes of a block; a block that is not a version-1 font gives an
  // empty font (every character then only advances).
  MyVectorFont(VectorFontInterface* sink, const unsigned char* block, std::size_t size);
  ~MyVectorFont() override;

  float LineHeight() const override;
  void DrawFormat(const float* matrix, float size, bool centre, const char* format, ...) override
      __attribute__((format(printf, 5, 6)));
  void DrawText(float size, bool centre, const char* text) override;
  void DrawString(float size, bool centre, const String& text) override;

  // In font units: the pen's move past a character, and its height (0.1 for
  // a code without a glyph).
  float Advance(unsigned char code) const;
  float Height(unsigned char code) const;

  Int32 version = 0;
  Int32 pointCount = 0;
  Int32 glyphCount = 0;
  const unsigned char* points = nullptr;  // float32 (x, y) pairs, little-endian, unaligned
  Int32 indexCount = 0;
  GlyphSlot glyphs[256];
  VectorFontInterface* sink = nullptr;

 private:
  void Read(const unsigned char* block, std::size_t size);
  void Layout(const char* text, float size, bool centre, bool multiLine, const float* matrix);
  void Stroke(float x0, float y0, float x1, float y1, const float* matrix);
};

// A font over the embedded block, in host memory; null when there is no memory.
MyVectorFont* CreateVectorFont(VectorFontInterface* sink);
// The same over another block (size bytes).
MyVectorFont* CreateVectorFont(VectorFontInterface* sink, const unsigned char* block, std::size_t size);
void DeleteVectorFont(MyVectorFont* font);  // accepts null

}  // namespace VECTOR_FONT
