// PNG pictures written as they stream: rows (filter type none) are deflated
// as they come, the compressed file is held back (in memory, then in a
// temporary file once it is large) until its length is known, and then
// saved whole through the platform's save, so an old file is replaced only
// by a complete new one and memory stays flat at any height.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

enum class PngColour : uint8_t {
    Rgb,      // colour type 2: three bytes a pixel
    Indexed,  // colour type 3: one byte a pixel, into the PLTE palette
};

struct PngState;  // zlib's stream and the held-back bytes

struct PngWriter {
    std::unique_ptr<PngState> state;
    PngWriter();
    ~PngWriter();
    PngWriter(const PngWriter&) = delete;
    PngWriter& operator=(const PngWriter&) = delete;
};

struct PngText {
    std::string keyword;  // 1 to 79 Latin-1 characters
    std::string text;
};

// Starts a picture of width x height pixels (both 1 to 2^31 - 1); palette
// (768 bytes: 256 colours of red, green, blue) for Indexed only. The texts
// become tEXt chunks ahead of the pixels.
bool PngBegin(PngWriter& png, int32_t width, int32_t height, PngColour colour, std::span<const uint8_t> palette,
              const std::vector<PngText>& texts, std::string& reason);

// The next whole rows, top first: a multiple of width (x 3 for Rgb) bytes.
bool PngRows(PngWriter& png, std::span<const uint8_t> rows, std::string& reason);

// After the last row: saves the picture as the whole content of path.
bool PngFinish(PngWriter& png, std::string_view path, std::string& reason);
