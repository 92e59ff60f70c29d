// Decodes a PNG file with libpng, an independent reader, into its raw
// samples (no transformation: palette indices stay indices), its palette
// and its text chunks. Test support only.
#pragma once

#include <png.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

// The result of one decoding: good turns true only after the whole file was read, and otherwise
// error says why.
struct DecodedPng {
    bool good = false;
    std::string error;
    uint32_t width = 0, height = 0;
    int colourType = -1, bitDepth = 0, interlace = -1;
    std::vector<uint8_t> palette;  // red, green, blue per entry
    std::vector<uint8_t> samples;  // rows of width * channels bytes
    std::map<std::string, std::string> texts;
    int channels = 0;

    // Points at the first sample of a pixel, with one byte per sample and no bounds check. In an
    // RGB picture 256 wide, pixel (2, 1) starts at (1 * 256 + 2) * 3 = 774.
    const uint8_t* Pixel(uint32_t x, uint32_t y) const
    {
        return samples.data() + (static_cast<size_t>(y) * width + x) * static_cast<size_t>(channels);
    }
};

inline DecodedPng DecodePng(const std::string& path)
{
    DecodedPng decoded;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        decoded.error = "cannot open " + path;
        return decoded;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> rows;
    // libpng reports an error by jumping back here with a non-zero value. The half-filled result
    // is then replaced, so good is false and only error is set.
    if (setjmp(png_jmpbuf(png)) != 0) {
        decoded = DecodedPng{};
        decoded.error = "libpng refused " + path;
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        return decoded;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    decoded.width = png_get_image_width(png, info);
    decoded.height = png_get_image_height(png, info);
    decoded.colourType = png_get_color_type(png, info);
    decoded.bitDepth = png_get_bit_depth(png, info);
    decoded.interlace = png_get_interlace_type(png, info);
    decoded.channels = png_get_channels(png, info);
    png_colorp colours = nullptr;
    int count = 0;
    // Without a palette chunk the palette stays empty.
    if (png_get_PLTE(png, info, &colours, &count) != 0)
        for (int n = 0; n < count; ++n)
            decoded.palette.insert(decoded.palette.end(), {colours[n].red, colours[n].green, colours[n].blue});
    const size_t rowBytes = png_get_rowbytes(png, info);
    decoded.samples.resize(rowBytes * decoded.height);
    // The row pointers lead into samples, so samples must have its full size before this loop and
    // keep it until the image is read.
    for (uint32_t y = 0; y < decoded.height; ++y)
        rows.push_back(decoded.samples.data() + rowBytes * y);
    png_read_image(png, rows.data());
    // Reads the chunks after the image data, so text stored there is found too.
    png_read_end(png, info);
    png_textp texts = nullptr;
    int textCount = 0;
    png_get_text(png, info, &texts, &textCount);
    // The texts belong to info, so they are copied before it is destroyed; a repeated key keeps
    // its last text.
    for (int n = 0; n < textCount; ++n)
        decoded.texts[texts[n].key] = std::string(texts[n].text, texts[n].text_length);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    decoded.good = true;
    return decoded;
}
