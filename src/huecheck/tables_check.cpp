/*
 * Rebuilds a folder's tables from its own palette and gamma curves and compares them with the
 * files byte by byte. CheckTables loads the inputs and hands them to ReferenceInputs before any
 * build. It then checks trans.tlu whole in memory, while the shade tables stream from
 * ReferenceShades into CompareRows, which reads the matching piece of each file. The result is 2
 * with a message when something cannot be read, otherwise 0 when every report holds and 1 when one
 * does not.
 */
#include <algorithm>
#include <array>
#include <vector>

#include "huecheck/huecheck.h"
#include "huecheck/reference_tables.h"
#include "huecheck/table_set.h"

namespace {

// Entries of trans.tlu built one by one for each candidate nTranslucency
// before the whole table is built for it: almost every wrong value fails on
// one of the first few, so the search costs little more than one table.
constexpr int kProbes = 512;

// Adds to the report, so a table can be compared in pieces; offset turns a place in the piece into
// one in the table. built must be at least as long as file.
void Compare(std::span<const uint8_t> file, std::span<const uint8_t> built, int64_t offset, TableReport& report)
{
    for (size_t at = 0; at < file.size(); ++at) {
        if (file[at] == built[at])
            continue;
        // Only the first differences are kept for showing, but all are counted.
        if (report.shown.size() < kShownDifferences)
            report.shown.push_back({offset + static_cast<int64_t>(at), file[at], built[at]});
        ++report.differing;
    }
}

// The positions probed: spread over the table, off the diagonal (which is
// the same for every nTranslucency), in a fixed order.
std::array<uint16_t, kProbes> ProbePositions()
{
    std::array<uint16_t, kProbes> positions{};
    uint32_t state = 0x9E3779B9u;
    for (auto& position : positions) {
        // The high byte is i and the low byte j. Where they are equal a colour is blended with
        // itself: a value of 100 gives (256 * 100) >> 8 = 100 for any w, so the probe could not
        // tell candidates apart.
        do {
            state = state * 1664525u + 1013904223u;
            position = static_cast<uint16_t>(state >> 16);
        } while ((position >> 8) == (position & 0xFF));
    }
    return positions;
}

// False rules w out at the first wrong entry; true only means that the whole table is worth
// building.
bool ProbesMatch(const std::array<uint8_t, 768>& palette, std::span<const uint8_t> trans, int32_t w,
                 const std::array<uint16_t, kProbes>& positions)
{
    for (const uint16_t position : positions) {
        const int i = position >> 8, j = position & 0xFF;
        // w is the share of colour j in 256ths: with w = 96, 200 in i and 40 in j give (160 * 200
        // + 96 * 40) >> 8 = 140.
        int32_t blend[3];
        for (int c = 0; c < 3; ++c)
            blend[c] = ((256 - w) * palette[static_cast<size_t>(3 * i + c)] + w * palette[static_cast<size_t>(3 * j + c)]) >> 8;
        if (ReferenceNearest(blend[0], blend[1], blend[2]) != trans[position])
            return false;
    }
    return true;
}

// With a given value the report counts the differences from that one table. Without one it lists
// each value from 0 to 256 that rebuilds the file exactly, and differing stays 0 even for "no
// match".
TableReport CheckTranslucency(const std::array<uint8_t, 768>& palette, std::span<const uint8_t> trans,
                              std::optional<int32_t> given)
{
    TableReport report;
    report.name = "trans.tlu";
    report.entries = kTranslucencySize;
    std::vector<uint8_t> built(kTranslucencySize);
    const std::span<uint8_t, 65536> table(built.data(), 65536);
    if (given) {
        ReferenceTranslucency(table, *given);
        Compare(trans, built, 0, report);
        report.translucencies.push_back(*given);
        report.status = report.differing == 0 ? "as built" : "differs";
        return report;
    }
    const auto positions = ProbePositions();
    // The search goes on after a match, because several values can build the same table.
    for (int32_t w = 0; w <= 256; ++w) {
        if (!ProbesMatch(palette, trans, w, positions))
            continue;
        ReferenceTranslucency(table, w);
        if (std::equal(built.begin(), built.end(), trans.begin()))
            report.translucencies.push_back(w);
    }
    report.status = report.translucencies.empty() ? "no match" : "as built";
    return report;
}

// One shade table's file and its report; a null report marks a missing table, whose rows are
// passed over.
struct ShadeCompare {
    InputFile file;
    TableReport* report = nullptr;
    std::vector<uint8_t> buffer;
    std::string error;
};

// context is the first of the ShadeCompare array and effect the index into it. The sink cannot
// return a failure, so the error is kept for CheckTables, and later rows of that table are skipped
// while other tables go on.
void CompareRows(void* context, int effect, int32_t firstRow, std::span<const uint8_t> rows)
{
    auto& compare = static_cast<ShadeCompare*>(context)[effect];
    if (compare.report == nullptr || !compare.error.empty())
        return;
    compare.buffer.resize(rows.size());
    const int64_t offset = int64_t{firstRow} * 256;
    if (ReadExactly(compare.file, offset, compare.buffer, compare.error))
        Compare(compare.buffer, rows, offset, *compare.report);
}

}  // namespace

// "missing", "differs" and "no match" do not hold, so an absent table alone makes CheckTables
// return 1.
bool ReportHolds(const TableReport& report)
{
    return report.status == "as built" || report.status == "identical" || report.status == "in neither";
}

int CheckTables(std::string_view folder, std::optional<int32_t> translucency, std::vector<TableReport>& reports,
                std::string& error)
{
    std::array<uint8_t, 768> palette{};
    std::array<uint8_t, 4096> gamma{};
    TableSet set;
    if (!LoadPalette(folder, palette, error) || !LoadGamma(folder, gamma, error) || !ScanTables(folder, set, error))
        return 2;
    ReferenceInputs(palette, gamma);
    reports.clear();

    if (set.sizes[0] == kAbsent) {
        TableReport missing;
        missing.name = kTableNames[0];
        missing.status = "missing";
        reports.push_back(missing);
    } else {
        InputFile file;
        std::vector<uint8_t> trans(kTranslucencySize);
        std::string reason;
        if (!InputOpen(TablePath(set, 0), file, reason)) {
            error = "cannot read trans.tlu " + InFolder(folder) + ": " + reason;
            return 2;
        }
        if (!ReadExactly(file, 0, trans, error))
            return 2;
        reports.push_back(CheckTranslucency(palette, trans, translucency));
    }

    // All seven built in one pass, each compared with its file as its rows come.
    std::array<TableReport, kTableCount - 1> shadeReports;
    std::array<ShadeCompare, kTableCount - 1> compares;
    bool anyShade = false;
    for (int table = 1; table < kTableCount; ++table) {
        TableReport& report = shadeReports[static_cast<size_t>(table - 1)];
        report.name = kTableNames[static_cast<size_t>(table)];
        if (set.sizes[static_cast<size_t>(table)] == kAbsent) {
            report.status = "missing";
            continue;
        }
        report.levels = set.levels;
        report.entries = int64_t{set.levels} * 256;
        ShadeCompare& compare = compares[static_cast<size_t>(table - 1)];
        // Points into a fixed array, whose elements stay in place; those of the vector reports
        // could move as it grows.
        compare.report = &report;
        std::string reason;
        // All the files are opened before the build starts, so one that cannot be opened costs no
        // building time.
        if (!InputOpen(TablePath(set, table), compare.file, reason)) {
            error = "cannot read " + report.name + " " + InFolder(folder) + ": " + reason;
            return 2;
        }
        anyShade = true;
    }
    // With no shade table present levels is 0, and there is nothing to build.
    if (anyShade)
        ReferenceShades(set.levels, CompareRows, compares.data());
    for (size_t n = 0; n < shadeReports.size(); ++n) {
        TableReport& report = shadeReports[n];
        if (compares[n].report != nullptr) {
            // Looked at before the status: after a failed read the comparison is incomplete, and
            // no differences would prove nothing.
            if (!compares[n].error.empty()) {
                error = compares[n].error;
                return 2;
            }
            report.status = report.differing == 0 ? "as built" : "differs";
        }
        reports.push_back(report);
    }
    return std::all_of(reports.begin(), reports.end(), ReportHolds) ? 0 : 1;
}
