// Code page 437, the PC's character set, as Unicode: every one of the 256
// codes has a glyph, the control range 0x01-0x1F and 0x7F included.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The code point of a CP437 code (0x00, an empty cell, shows as a blank).
char32_t Cp437ToUnicode(uint8_t code);

// The UTF-8 bytes of a CP437 code's glyph; the view stays valid for the process.
std::string_view Cp437Utf8(uint8_t code);

// A CP437 text as UTF-8, code by code.
std::string Cp437ToUtf8(std::string_view text);
