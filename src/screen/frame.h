// Rectangle fills and framed boxes on the status screen. They write cells
// only: the window, its cursor, textAttribute and the hardware cursor stay.
//
// Beyond the screen: every fill and frame is clipped to the screen's cells.
// A fill with bottom < top or right < left writes nothing. A frame needs at
// least two rows and two columns and a style of 0, 1 or 2, else it draws
// nothing.
#pragma once

#include <array>
#include <cstdint>

// Selects a frame set: 0 single line, 1 double line, 2 solid block.
using FrameStyle = uint8_t;

// Nine CP437 characters and a NUL, a 3 x 3 picture of a box read row by
// row: corners, edges and the centre (never drawn by ScreenFrame).
extern const std::array<std::array<char, 10>, 3> FrameSets;

void ScreenFill(int32_t top, int32_t left, int32_t bottom, int32_t right, uint8_t character,
                uint8_t attribute);
// Characters only: the attributes stay.
void ScreenFillChar(int32_t top, int32_t left, int32_t bottom, int32_t right, uint8_t character);
// Attributes only: the characters stay.
void ScreenFillAttribute(int32_t top, int32_t left, int32_t bottom, int32_t right, uint8_t attribute);
// The frame's outline in the set of style, each cell in attribute; the cells
// inside keep what they hold.
void ScreenFrame(int32_t top, int32_t left, int32_t bottom, int32_t right, FrameStyle style,
                 uint8_t attribute);
