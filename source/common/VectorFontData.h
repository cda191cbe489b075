// The stroke font the overlay draws with, carried as constant data (made by
// tools/fontgen/MakeFontBlock from tools/fontgen/glyphs.txt).
//
// Layout, little-endian and packed (no field is aligned): "FONT", int32
// version (1), int32 point count, int32 glyph count, int32 total index count,
// the points as float32 (x, y) pairs in font units, then one record per glyph:
// uint8 character code, uint16 index count n, n uint16 point indices taken in
// pairs as straight strokes.
#pragma once

#include <cstddef>

constexpr std::size_t VECTOR_FONT_DATA_SIZE = 6350;
extern const unsigned char VectorFontData[VECTOR_FONT_DATA_SIZE];
