/*
 * Places panels in bands of three and paints the sheet from top to bottom in batches of 64 rows,
 * so the pixel buffer does not grow with the height. WriteSheet runs SheetLayout first, because
 * PngBegin needs the size and the layout text ahead of the pixels. Each sheet row then gets its
 * background, the captions and the panels' own pixels, and each batch goes to PngRows. PngFinish
 * comes last, so a panel that fails ends the run before anything is saved to path.
 */
#include "huecheck/sheet.h"

#include <algorithm>
#include <array>

#include "huecheck/font.h"
#include "huecheck/png_writer.h"

namespace {

constexpr int32_t kMargin = 8;
constexpr int32_t kCell = 256;  // a panel's column is this wide
constexpr int32_t kColumns = 3;
constexpr int32_t kLineHeight = kGlyphHeight + 3;
constexpr int32_t kCaptionLines = 2;
constexpr int32_t kCaptionHeight = kCaptionLines * kLineHeight + 2;
constexpr std::array<uint8_t, 3> kBackground = {40, 40, 48};
constexpr std::array<uint8_t, 3> kInk = {235, 235, 235};

// Paints one pixel row of a text line. Clear bits leave the background as it is, and the text
// stops at limit even in the middle of a glyph.
void PaintText(std::span<uint8_t> row, int32_t x, int32_t limit, int glyphRow, std::string_view text)
{
    for (char character : text) {
        const uint8_t bits = GlyphRow(character, glyphRow);
        for (int column = 0; column < kGlyphWidth; ++column) {
            const int32_t at = x + column;
            if (at >= limit)
                return;
            // 0x10 is the leftmost column: bits 0x14 put ink in columns 0 and 2.
            if ((bits & (0x10 >> column)) != 0)
                std::copy(kInk.begin(), kInk.end(), row.begin() + 3 * at);
        }
        x += kGlyphAdvance;
    }
}

}  // namespace

std::string SheetLayout(std::vector<SheetPanel>& panels, int32_t& width, int32_t& height)
{
    std::string layout;
    int32_t bandTop = kMargin;
    for (size_t first = 0; first < panels.size(); first += kColumns) {
        const size_t last = std::min(panels.size(), first + kColumns);
        int32_t tallest = 0;
        for (size_t at = first; at < last; ++at) {
            SheetPanel& panel = panels[at];
            // Columns are 264 pixels apart whatever the panel's own width, so x is 8, 272 or 536.
            panel.x = kMargin + static_cast<int32_t>(at - first) * (kCell + kMargin);
            panel.y = bandTop + kCaptionHeight;
            tallest = std::max(tallest, panel.height);
            layout += panel.name + " " + std::to_string(panel.x) + " " + std::to_string(panel.y) + " " +
                      std::to_string(panel.width) + " " + std::to_string(panel.height) + "\n";
        }
        // The tallest panel decides where the next band starts, so its captions clear all the
        // panels above.
        bandTop += kCaptionHeight + tallest + kMargin;
    }
    // 8 + 3 * 264 = 800, even when the sheet has fewer than three panels.
    width = kMargin + kColumns * (kCell + kMargin);
    // Without panels bandTop is still 8, and the sheet becomes 9 rows of background.
    height = std::max(bandTop, kMargin + 1);
    return layout;
}

bool WriteSheet(std::vector<SheetPanel>& panels, std::string_view path, std::string& error)
{
    int32_t width = 0, height = 0;
    const std::string layout = SheetLayout(panels, width, height);
    PngWriter png;
    if (!PngBegin(png, width, height, PngColour::Rgb, {}, {{kLayoutKeyword, layout}}, error))
        return false;
    // A batch of rows goes to the writer at once; panels fill their part of each.
    constexpr int32_t kBatchRows = 64;
    const auto rowBytes = static_cast<size_t>(width) * 3;
    std::vector<uint8_t> batch(rowBytes * kBatchRows);
    for (int32_t top = 0; top < height; top += kBatchRows) {
        const int32_t rows = std::min(kBatchRows, height - top);
        for (int32_t r = 0; r < rows; ++r) {
            const int32_t y = top + r;
            const std::span<uint8_t> row(batch.data() + rowBytes * static_cast<size_t>(r), rowBytes);
            // The buffer still holds the rows of the batch before, so each row is cleared first.
            for (size_t x = 0; x < rowBytes; x += 3)
                std::copy(kBackground.begin(), kBackground.end(), row.begin() + static_cast<std::ptrdiff_t>(x));
            for (SheetPanel& panel : panels) {
                const int32_t captionTop = panel.y - kCaptionHeight;
                for (size_t line = 0; line < panel.caption.size() && line < kCaptionLines; ++line) {
                    const int32_t glyphRow = y - (captionTop + static_cast<int32_t>(line) * kLineHeight);
                    if (glyphRow >= 0 && glyphRow < kGlyphHeight)
                        PaintText(row, panel.x, panel.x + kCell, glyphRow, panel.caption[line]);
                }
                // y rises by one through the whole sheet, so a panel is asked for rows 0 to height
                // - 1 once each and in order. It gets only its own stretch of the row to fill.
                if (y >= panel.y && y < panel.y + panel.height &&
                    !panel.rows(y - panel.y, row.subspan(3 * static_cast<size_t>(panel.x), 3 * static_cast<size_t>(panel.width)), error))
                    return false;
            }
        }
        if (!PngRows(png, std::span<const uint8_t>(batch.data(), rowBytes * static_cast<size_t>(rows)), error))
            return false;
    }
    return PngFinish(png, path, error);
}
