// A sheet of panels, three to a band, each under a caption, painted row by
// row into an 8-bit RGB PNG; the panels' places go into a tEXt chunk with
// the keyword "huecheck:layout", one line "NAME X Y WIDTH HEIGHT" a panel,
// so a program can find every panel.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

constexpr const char* kLayoutKeyword = "huecheck:layout";

// Fills panel row y (0 .. height - 1, asked in order) with width RGB pixels.
using PanelRows = std::function<bool(int32_t y, std::span<uint8_t> rgb, std::string& error)>;

struct SheetPanel {
    std::string name;                  // as in the layout chunk
    std::vector<std::string> caption;  // lines over the panel, cut to its width
    int32_t width = 256;               // at most 256
    int32_t height = 0;
    PanelRows rows;
    int32_t x = 0, y = 0;  // placed by SheetLayout
};

// Places the panels (x, y) and returns the layout chunk's text; width and
// height get the sheet's size.
std::string SheetLayout(std::vector<SheetPanel>& panels, int32_t& width, int32_t& height);

// Lays out, paints and saves the sheet as the whole content of path.
bool WriteSheet(std::vector<SheetPanel>& panels, std::string_view path, std::string& error);
