/*
 * Compares the known tables of two folders byte by byte and, when asked, draws the differing ones
 * as panels of one sheet. DiffFolders opens each table in both folders, sorts out absent and
 * unequal-sized ones, and lets CompareFiles count the differences in the rest. For the picture it
 * reopens the differing tables as DiffPanelSource objects, from which DiffPanelRow produces one
 * panel row per call. Both passes read at most 1 MiB of a file at a time. The result is 0 when
 * ReportHolds accepts every report, 1 when it does not, and 2 when reading or writing failed.
 */
#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "huecheck/huecheck.h"
#include "huecheck/sheet.h"
#include "huecheck/table_set.h"

namespace {

constexpr size_t kChunk = size_t{1} << 20;
constexpr int32_t kPanelRows = 256;  // rows of a diff panel; beyond, each shows a run of rows
constexpr std::array<uint8_t, 3> kChanged = {255, 0, 255};

// An absent file counts as success, with size kAbsent and the file left unopened; false means that
// an existing file could not be opened.
bool OpenIfThere(std::string_view folder, const char* name, InputFile& file, int64_t& size, std::string& error)
{
    size = kAbsent;
    const std::string path = JoinPath(folder, name);
    if (!InputExists(path))
        return true;
    std::string reason;
    if (!InputOpen(path, file, reason)) {
        error = "cannot read " + std::string(name) + " " + InFolder(folder) + ": " + reason;
        return false;
    }
    size = file.size;
    return true;
}

// Expects both files to be report.sizeA bytes long, since that size alone bounds the loop. Two
// empty tables read nothing and end with no difference.
bool CompareFiles(InputFile& a, InputFile& b, TableReport& report, std::string& error)
{
    std::vector<uint8_t> bytesA(kChunk), bytesB(kChunk);
    for (int64_t offset = 0; offset < report.sizeA; offset += static_cast<int64_t>(kChunk)) {
        // The last piece is shorter: 2,500,000 bytes are read as 1,048,576, 1,048,576 and 402,848.
        const auto count = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(kChunk), report.sizeA - offset));
        const std::span<uint8_t> pieceA(bytesA.data(), count), pieceB(bytesB.data(), count);
        if (!ReadExactly(a, offset, pieceA, error) || !ReadExactly(b, offset, pieceB, error))
            return false;
        for (size_t at = 0; at < count; ++at) {
            if (pieceA[at] == pieceB[at])
                continue;
            if (report.shown.size() < kShownDifferences)
                report.shown.push_back({offset + static_cast<int64_t>(at), pieceA[at], pieceB[at]});
            // Counts on after the list of shown differences is full, so the total can exceed what
            // is listed.
            ++report.differing;
        }
    }
    report.entries = report.sizeA;
    return true;
}

// The rows of one panel of the diff sheet: each panel row covers a run of
// table rows; an entry changed in any of them is marked, the others show
// the grey level of A's colour, dimmed so that no mark looks like one.
struct DiffPanelSource {
    InputFile a, b;
    int64_t rows = 0;  // the table's rows (the last one may be short)
    int64_t size = 0;
    int32_t panelRows = 0;
    const std::array<uint8_t, 768>* palette = nullptr;
    // Scratch space for one chunk, kept here because resize retains its capacity from one panel
    // row to the next.
    std::vector<uint8_t> bytesA, bytesB;
};

bool DiffPanelRow(DiffPanelSource& source, int32_t y, std::span<uint8_t> rgb, std::string& error)
{
    // With 1,000 table rows on 256 panel rows, y = 0 covers rows 0-2 and y = 255 covers rows
    // 996-999. Each run ends where the next begins, so no table row is skipped.
    const int64_t first = source.rows <= source.panelRows ? y : y * source.rows / source.panelRows;
    const int64_t end = source.rows <= source.panelRows ? y + 1 : (int64_t{y} + 1) * source.rows / source.panelRows;
    // The file's size cuts off a short last row: 300 bytes make 2 rows, and row 1 covers bytes
    // 256-299.
    const int64_t from = first * 256, to = std::min(end * 256, source.size);
    std::array<bool, 256> changed{};
    std::array<uint8_t, 256> shown{};
    std::array<bool, 256> present{};
    for (int64_t offset = from; offset < to; offset += static_cast<int64_t>(kChunk)) {
        const auto count = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(kChunk), to - offset));
        source.bytesA.resize(count);
        source.bytesB.resize(count);
        if (!ReadExactly(source.a, offset, source.bytesA, error) || !ReadExactly(source.b, offset, source.bytesB, error))
            return false;
        for (size_t at = 0; at < count; ++at) {
            const auto column = static_cast<size_t>((offset + static_cast<int64_t>(at)) % 256);
            // Only the first row of the run supplies the colour shown; the later rows add nothing
            // but their changes.
            if (offset + static_cast<int64_t>(at) < from + 256) {
                shown[column] = source.bytesA[at];
                present[column] = true;
            }
            changed[column] = changed[column] || source.bytesA[at] != source.bytesB[at];
        }
    }
    for (size_t x = 0; x < 256; ++x) {
        uint8_t* pixel = rgb.data() + 3 * x;
        if (changed[x]) {
            std::copy(kChanged.begin(), kChanged.end(), pixel);
        } else if (present[x]) {
            const uint8_t* colour = source.palette->data() + 3 * shown[x];
            // The weights add up to 8, so dividing by 16 also halves the brightness: white gives
            // 2040 / 16 = 127.
            const auto grey = static_cast<uint8_t>((2 * colour[0] + 5 * colour[1] + colour[2]) / 16);
            pixel[0] = pixel[1] = pixel[2] = grey;
        }
    }
    return true;
}

}  // namespace

int DiffFolders(std::string_view folderA, std::string_view folderB, std::string_view picture,
                std::vector<TableReport>& reports, bool& pictureWritten, std::string& error)
{
    reports.clear();
    pictureWritten = false;
    // Tables of equal size with unequal bytes. Only these can be drawn, because a panel reads both
    // files at the same offsets.
    std::vector<int> differing;
    for (int table = 0; table < kTableCount; ++table) {
        TableReport report;
        report.name = kTableNames[static_cast<size_t>(table)];
        InputFile a, b;
        // Returning here leaves reports with just the tables finished so far; RunDiff tells from
        // their number that the comparison broke off.
        if (!OpenIfThere(folderA, kTableNames[static_cast<size_t>(table)], a, report.sizeA, error) ||
            !OpenIfThere(folderB, kTableNames[static_cast<size_t>(table)], b, report.sizeB, error))
            return 2;
        if (report.sizeA == kAbsent && report.sizeB == kAbsent) {
            report.status = "in neither";
        } else if (report.sizeB == kAbsent) {
            report.status = "only in A";
        } else if (report.sizeA == kAbsent) {
            report.status = "only in B";
        } else if (report.sizeA != report.sizeB) {
            report.status = "sizes differ";
        } else {
            if (!CompareFiles(a, b, report, error))
                return 2;
            report.status = report.differing == 0 ? "identical" : "differs";
            if (report.differing != 0)
                differing.push_back(table);
        }
        reports.push_back(report);
    }
    const int status = std::all_of(reports.begin(), reports.end(), ReportHolds) ? 0 : 1;
    // With nothing to mark no sheet is made, and pictureWritten stays false.
    if (picture.empty() || differing.empty())
        return status;

    // Greys by index where neither folder has a palette.
    std::array<uint8_t, 768> palette{};
    std::string ignored;
    // B's palette is tried only when A's cannot be loaded. In the fallback, entry 100 gets bytes
    // 300-302, each of them 100.
    if (!LoadPalette(folderA, palette, ignored) && !LoadPalette(folderB, palette, ignored))
        for (size_t n = 0; n < 768; ++n)
            palette[n] = static_cast<uint8_t>(n / 3);
    // The panels' callbacks hold raw pointers to these sources. Separate heap objects keep their
    // addresses while the vector grows, and they must outlive WriteSheet.
    std::vector<std::unique_ptr<DiffPanelSource>> sources;
    std::vector<SheetPanel> panels;
    for (const int table : differing) {
        const TableReport& report = reports[static_cast<size_t>(table)];
        auto source = std::make_unique<DiffPanelSource>();
        std::string reason;
        if (!InputOpen(JoinPath(folderA, report.name), source->a, reason) ||
            !InputOpen(JoinPath(folderB, report.name), source->b, reason)) {
            error = "cannot read " + report.name + ": " + reason;
            return 2;
        }
        source->size = report.sizeA;
        source->rows = (report.sizeA + 255) / 256;
        source->panelRows = static_cast<int32_t>(std::min<int64_t>(source->rows, kPanelRows));
        source->palette = &palette;
        SheetPanel panel;
        panel.name = report.name;
        panel.height = source->panelRows;
        // The formula in the caption is the one DiffPanelRow uses for the first row of a run, so
        // the two must change together.
        panel.caption = {report.name + ": " + std::to_string(report.differing) + " of " +
                             std::to_string(report.entries) + " differ",
                         source->rows > kPanelRows ? std::to_string(source->rows) + " rows, y shows rows y*" +
                                                         std::to_string(source->rows) + "/256 on"
                                                   : std::to_string(source->rows) + " rows"};
        DiffPanelSource* raw = source.get();
        panel.rows = [raw](int32_t y, std::span<uint8_t> rgb, std::string& fault) {
            return DiffPanelRow(*raw, y, rgb, fault);
        };
        panels.push_back(std::move(panel));
        sources.push_back(std::move(source));
    }
    // The reports are complete by now, so a failure here returns 2 but leaves the caller the whole
    // comparison to list.
    if (!WriteSheet(panels, picture, error)) {
        error = "cannot write " + std::string(picture) + ": " + error;
        return 2;
    }
    pictureWritten = true;
    return status;
}
