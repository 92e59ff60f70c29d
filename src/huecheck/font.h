// A 5 x 7 pixel font for the captions of the pictures: upper-case letters
// (lower case is shown as upper), digits and the punctuation of the
// captions; any other character is a box.
#pragma once

#include <cstdint>

constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 7;
constexpr int kGlyphAdvance = 6;  // a blank column between letters

// Row `row` (0 top) of the glyph: bit 4 is the leftmost pixel.
uint8_t GlyphRow(char character, int row);
