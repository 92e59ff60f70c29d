/*
 * Turns a folder's palette and tables into PNG pictures: one sheet and, on request, one indexed
 * picture per table. WritePictures loads the palette and the table sizes, then describes each
 * table present as a panel whose function paints one row when the sheet asks for it. The sheet is
 * written on the calling thread while helper threads write the single pictures. They share only
 * the palette and the table set, which stay unchanged from then on, and all are joined before
 * their results are read.
 */
#include <algorithm>
#include <array>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "huecheck/huecheck.h"
#include "huecheck/png_writer.h"
#include "huecheck/sheet.h"
#include "huecheck/table_set.h"
#include "huecheck/threads.h"

namespace {

constexpr int32_t kChunkRows = 1024;  // rows read and handed to the writer at once

// Index n takes palette bytes 3n to 3n+2, so rgb needs three bytes for each index: index 5 at x =
// 2 copies bytes 15 to 17 to positions 6 to 8. The largest index, 255, ends at byte 767, the
// palette's last.
void PaintIndices(const std::array<uint8_t, 768>& palette, std::span<const uint8_t> indices, std::span<uint8_t> rgb)
{
    for (size_t x = 0; x < indices.size(); ++x)
        std::copy_n(palette.begin() + 3 * indices[x], 3, rgb.begin() + static_cast<std::ptrdiff_t>(3 * x));
}

// What a shade panel keeps between rows: its open file and one row of indices. The row is
// overwritten at each call, so a source serves one row at a time.
struct ShadeSource {
    InputFile file;
    int64_t levels = 0;
    int32_t height = 0;
    std::array<uint8_t, 256> row{};
};

// The indexed picture of one table: its bytes as they are, under the palette.
bool WriteTablePicture(const TableSet& set, int table, const std::array<uint8_t, 768>& palette,
                       const std::string& path, std::string& error)
{
    // A stream of its own, since the sheet may be seeking in the same table at this moment.
    InputFile file;
    std::string reason;
    if (!InputOpen(TablePath(set, table), file, reason)) {
        error = "cannot read " + TablePath(set, table) + ": " + reason;
        return false;
    }
    // Table 0, trans.tlu, is 256 by 256; the shade tables have one row of 256 bytes for each
    // level.
    const int64_t rows = table == 0 ? 256 : set.levels;
    PngWriter png;
    if (!PngBegin(png, 256, static_cast<int32_t>(rows), PngColour::Indexed, palette, {}, reason)) {
        error = "cannot write " + path + ": " + reason;
        return false;
    }
    std::vector<uint8_t> chunk(static_cast<size_t>(kChunkRows) * 256);
    for (int64_t row = 0; row < rows; row += kChunkRows) {
        // The last piece may be shorter: 2500 rows go as 1024, 1024 and 452.
        const auto count = static_cast<size_t>(std::min<int64_t>(kChunkRows, rows - row)) * 256;
        const std::span<uint8_t> piece(chunk.data(), count);
        // ReadExactly puts its message in error itself, while the PNG calls give a bare reason
        // that is wrapped with the path.
        if (!ReadExactly(file, row * 256, piece, error))
            return false;
        if (!PngRows(png, piece, reason)) {
            error = "cannot write " + path + ": " + reason;
            return false;
        }
    }
    if (!PngFinish(png, path, reason)) {
        error = "cannot write " + path + ": " + reason;
        return false;
    }
    return true;
}

}  // namespace

int WritePictures(std::string_view folder, std::string_view sheetPath, bool each, std::string_view eachFolder,
                  int32_t height, std::vector<std::string>& written, std::string& error)
{
    std::array<uint8_t, 768> palette{};
    TableSet set;
    if (!LoadPalette(folder, palette, error) || !ScanTables(folder, set, error))
        return 2;
    written.clear();

    // Stays empty when trans.tlu is absent, which is how the panel list below knows to leave it
    // out.
    std::vector<uint8_t> trans;
    if (set.sizes[0] != kAbsent) {
        InputFile file;
        std::string reason;
        trans.resize(kTranslucencySize);
        if (!InputOpen(TablePath(set, 0), file, reason)) {
            error = "cannot read trans.tlu " + InFolder(folder) + ": " + reason;
            return 2;
        }
        if (!ReadExactly(file, 0, trans, error))
            return 2;
    }

    std::vector<SheetPanel> panels;
    panels.push_back({.name = "palette",
                      .caption = {"palette", "colour n at column n mod 16"},
                      .width = 256,
                      .height = 256,
                      .rows = [&palette](int32_t y, std::span<uint8_t> rgb, std::string&) {
                          // A grid of 16 by 16 squares, each 16 pixels wide and high: pixel x =
                          // 40, y = 20 shows colour 1 * 16 + 2 = 18.
                          for (int32_t x = 0; x < 256; ++x) {
                              const size_t colour = static_cast<size_t>((y / 16) * 16 + x / 16);
                              std::copy_n(palette.begin() + static_cast<std::ptrdiff_t>(3 * colour), 3,
                                          rgb.begin() + 3 * x);
                          }
                          return true;
                      }});
    if (!trans.empty())
        panels.push_back({.name = "trans.tlu",
                          .caption = {"trans.tlu", "x = j, y = i"},
                          .width = 256,
                          .height = 256,
                          .rows = [&palette, &trans](int32_t y, std::span<uint8_t> rgb, std::string&) {
                              PaintIndices(palette, std::span<const uint8_t>(trans).subspan(256 * static_cast<size_t>(y), 256), rgb);
                              return true;
                          }});
    // The panel functions keep plain pointers to these, so each source has its own allocation,
    // which stays in place while the vector grows, and the vector must outlive WriteSheet.
    std::vector<std::unique_ptr<ShadeSource>> sources;
    for (int table = 1; table < kTableCount; ++table) {
        if (set.sizes[static_cast<size_t>(table)] == kAbsent)
            continue;
        auto source = std::make_unique<ShadeSource>();
        std::string reason;
        if (!InputOpen(TablePath(set, table), source->file, reason)) {
            error = "cannot read " + TablePath(set, table) + ": " + reason;
            return 2;
        }
        source->levels = set.levels;
        source->height = std::min(set.levels, height);
        const std::string levels = std::to_string(set.levels);
        SheetPanel panel;
        panel.name = kTableNames[static_cast<size_t>(table)];
        panel.caption = {panel.name, set.levels <= height
                                         ? levels + " rows"
                                         : levels + " rows, y shows row y*" + levels + "/" + std::to_string(height)};
        panel.height = source->height;
        ShadeSource* raw = source.get();
        panel.rows = [raw, &palette](int32_t y, std::span<uint8_t> rgb, std::string& fault) {
            // With 1000 levels and a height of 256, y = 1 shows row 3 and y = 255 row 996; as y
            // stays below the height, the result stays below levels. The product is 64-bit because
            // two int32_t values could overflow.
            const int64_t row = raw->levels <= raw->height ? y : int64_t{y} * raw->levels / raw->height;
            if (!ReadExactly(raw->file, row * 256, raw->row, fault))
                return false;
            PaintIndices(palette, raw->row, rgb);
            return true;
        };
        panels.push_back(std::move(panel));
        sources.push_back(std::move(source));
    }

    // The pictures of the tables on threads of their own, beside the sheet.
    struct Job {
        // Each thread writes only the error and good of its own job, so no lock is needed; both
        // are read after the join.
        int table;
        std::string path, error;
        bool good = false;
    };
    std::vector<Job> jobs;
    if (each)
        for (int table = 0; table < kTableCount; ++table)
            if (set.sizes[static_cast<size_t>(table)] != kAbsent) {
                std::string name = kTableNames[static_cast<size_t>(table)];
                // The extension is replaced: trans.tlu becomes trans.png.
                name = name.substr(0, name.find('.')) + ".png";
                jobs.push_back({table, JoinPath(eachFolder, name), {}});
            }
    std::vector<std::thread> threads;
    // The list is complete before the first thread starts: the threads hold references to its
    // elements, which a later push_back could move.
    for (Job& job : jobs) {
        const auto write = [&set, &palette, &job] { job.good = WriteTablePicture(set, job.table, palette, job.path, job.error); };
        // Where the system gives no more threads, the picture is written here.
        if (!StartThread(threads, write))
            write();
    }

    int status = 0;
    std::string sheetError;
    if (WriteSheet(panels, sheetPath, sheetError)) {
        written.emplace_back(sheetPath);
    } else {
        // No return here: the threads still use this function's variables, and destroying a
        // std::thread that was not joined ends the program.
        error = "cannot write " + std::string(sheetPath) + ": " + sheetError;
        status = 2;
    }
    for (std::thread& thread : threads)
        thread.join();
    // Pictures that were saved are listed even when others failed. The error kept is the sheet's
    // or, if the sheet was saved, that of the first failed table in table order.
    for (const Job& job : jobs) {
        if (job.good) {
            written.push_back(job.path);
        } else if (status == 0) {
            error = job.error;
            status = 2;
        }
    }
    return status;
}
