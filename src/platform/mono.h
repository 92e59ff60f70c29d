// The monochrome adapter's text screen: 80 x 25 cells of 16 bits (character
// code in the low byte, attribute in the high byte), row after row.
// A modern machine has no second display, so once MonoShowAtExit() has been
// called the screen's final contents go to standard error when the process
// ends: each row as UTF-8 (code page 437 glyphs), trailing blanks removed,
// the rows after the last non-blank one left out, every row ending in "\n".
#pragma once

#include <cstdint>
#include <span>
#include <string>

inline constexpr int32_t kMonoColumns = 80;
inline constexpr int32_t kMonoRows = 25;
inline constexpr int32_t kMonoCellCount = kMonoColumns * kMonoRows;

// The 2,000 cells, all zero when the process starts; valid for the process.
uint16_t* MonoCells();

// Moves count cells from index source to index destination; the two ranges
// may overlap. A range reaching outside the 2,000 cells moves nothing and
// answers false.
bool MonoMoveCells(int32_t destination, int32_t source, int32_t count);

// The text that standard error receives for these cells at exit.
std::string MonoScreenText(std::span<const uint16_t, kMonoCellCount> cells);

// Arranges, once per process, for the screen to be written to standard error
// at exit; later calls do nothing.
void MonoShowAtExit();
