#include "huemill/huemill.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "diag/debug.h"
#include "diag/error.h"
#include "palette/palette.h"
#include "palette/progress.h"
#include "pathutil/pathutil.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/save.h"
#include "platform/standard_output.h"
#include "platform/video.h"
#include "screen/screen.h"

int32_t nTranslucency;

namespace {

constexpr const char* kSourceName = "src\\huemill";
// Line numbers that are part of the fixed reports, "src\huemill (279): ...":
// the texts users and scripts know, not places in this file.
constexpr int32_t kLoadBufferLine = 48;
constexpr int32_t kSaveBufferLine = 71;
constexpr int32_t kGammaLine = 279;
constexpr int32_t kPaletteLine = 283;
constexpr uint8_t kBannerAttribute = 0x3F;
constexpr int32_t kMaxPalLookups = 8'388'607;  // the shade buffer's size still fits in 32 bits

constexpr const char* kTitle = "Palette lookup table builder";
constexpr const char* kFooter = "Tables are written to the current directory";

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A save that failed is reported in the window and fails the run, but the
// remaining tables are still built and saved. Where the window's lines go
// to a file (standard output not a terminal), the line also goes to
// standard error, where a person looks, as cp and rsync report.
void ReportSaveFailure(const char* name, const std::string& reason)
{
    WindowPrint("Cannot write %s: %s", name, reason.c_str());
    if (!VideoIsTerminal())
        std::fprintf(stderr, "huemill: %s: %s\n", name, reason.c_str());
}

// The eight tables' files, written as their rows come: the save of each
// starts before any table is built, and its file replaces the old one once
// its meter has ended. A save that failed is reported in the window after
// its table's meter and fails the run; the other tables are still built and
// saved, and a failed table is still built to its end (the meter runs on).
struct TableFile {
    std::string name;
    SaveStream save;
    bool saving = false;
    std::string reason;
    std::vector<uint8_t> pending;  // small pieces gathered into one write
};

// Pieces smaller than this are gathered, so a small table takes one write.
constexpr size_t kGatherBytes = 65536;

void WritePending(TableFile& file)
{
    if (file.saving && !file.pending.empty())
        file.saving = SaveWrite(file.save, file.pending, file.reason);
    file.pending.clear();
}

struct TableFiles {
    std::array<TableFile, 8> files;  // trans.tlu, then the shade tables in effectTable's order
    bool allSaved = true;
};

void WriteTableRows(void* context, int32_t table, int32_t /*firstRow*/, std::span<const uint8_t> rows)
{
    TableFile& file = static_cast<TableFiles*>(context)->files[static_cast<size_t>(table)];
    if (!file.saving)
        return;
    // The rest of the table in one piece needs no gathering; the last piece
    // is written with it, so a table's bytes are all written before the
    // next table's (on a full disk the first tables get the room).
    const int64_t left = file.save.size - file.save.written - static_cast<int64_t>(file.pending.size());
    const bool last = static_cast<int64_t>(rows.size()) == left;
    if (!(last && file.pending.empty()) && file.pending.size() + rows.size() <= kGatherBytes) {
        if (file.pending.empty())
            file.pending.reserve(kGatherBytes);
        file.pending.insert(file.pending.end(), rows.begin(), rows.end());
        if (last)
            WritePending(file);
        return;
    }
    WritePending(file);
    if (file.saving)
        file.saving = SaveWrite(file.save, rows, file.reason);
}

void BeginTable(void* /*context*/, int32_t table)
{
    if (table == 0)
        WindowPrint("Building translucency table");
    else
        WindowPrint("Building %s palette lookup table", effectTable[static_cast<size_t>(table - 1)].name);
}

// A table the meter stopped (complete false) is short: the commit refuses it.
void EndTable(void* context, int32_t table, bool /*complete*/)
{
    auto& files = *static_cast<TableFiles*>(context);
    TableFile& file = files.files[static_cast<size_t>(table)];
    WritePending(file);
    if (file.saving && SaveCommit(file.save, file.reason))
        return;
    ReportSaveFailure(file.name.c_str(), file.reason);
    files.allSaved = false;
}

// Starts every table's save; true when the tables may be written at the
// same time: each a new file of its own (none written in place, no two
// names leading to one file), so the order of the writes cannot matter.
bool BeginTableFiles(TableFiles& files, int32_t shadeSize)
{
    files.files[0].name = "trans.tlu";
    for (size_t n = 0; n < effectTable.size(); ++n) {
        files.files[n + 1].name = effectTable[n].name;
        ReplaceExtension(files.files[n + 1].name, ".plu");
    }
    bool separate = true;
    for (size_t n = 0; n < files.files.size(); ++n) {
        TableFile& file = files.files[n];
        file.saving = SaveBegin(file.name, n == 0 ? 65536 : shadeSize, file.save, file.reason);
        if (file.saving && (file.save.inPlace || !file.save.regular))
            separate = false;
        for (size_t m = 0; m < n && separate; ++m)
            separate = !(file.saving && files.files[m].saving && files.files[m].save.target == file.save.target);
    }
    return separate;
}

std::string deferredCause;

void WriteDeferredCause()
{
    VideoEndOfRun();
    std::fputs(deferredCause.c_str(), stderr);
}

// The fixed report names the file but neither the cause nor the folder: one
// line on standard error adds both. While the screen shows, the report
// belongs at the window cursor: the line waits for the end of the run and
// comes below the whole screen, once it is handed back.
void ExplainLoadFailure(const char* name, const std::string& cause)
{
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::current_path(error);
    std::string where = error ? std::string("the current folder") : folder.string();
    if (StandardErrorIsTerminal())
        where = ShownName(where);
    const std::string line = "huemill: cannot read " + std::string(name) + " in " + where + ": " + cause + "\n";
    ScreenClose();
    if (VideoIsTerminal()) {
        deferredCause = line;
        std::atexit(WriteDeferredCause);
        return;
    }
    std::fputs(line.c_str(), stderr);
}

void LoadInput(const char* name, std::span<uint8_t> buffer, int32_t reportLine, const char* report)
{
    std::string cause;
    if (LoadFile(name, buffer.data(), static_cast<int32_t>(buffer.size()), &cause))
        return;
    ExplainLoadFailure(name, cause);
    ReportError(kSourceName, reportLine, report, 1);
}

}  // namespace

int32_t ParseValue(std::string_view text)
{
    size_t pos = 0;
    while (pos < text.size() && IsSpace(text[pos]))
        ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    uint32_t value = 0;  // unsigned: the wrap-around is defined
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos)
        value = value * 10u + static_cast<uint32_t>(text[pos] - '0');
    if (negative)
        value = 0u - value;
    return static_cast<int32_t>(value);
}

bool LoadFile(const char* name, uint8_t* buffer, int32_t size, std::string* reason)
{
    if (buffer == nullptr)
        AssertFailed("buffer != NULL", kSourceName, kLoadBufferLine);
    std::string why = "negative size";
    const int64_t done =
        size < 0 ? -1 : FileLoad(name, std::span<uint8_t>(buffer, static_cast<size_t>(size)), &why);
    if (done == size)
        return true;
    if (done >= 0)
        why = "it holds " + std::to_string(done) + " bytes, " + std::to_string(size) + " needed";
    if (reason != nullptr)
        *reason = why;
    return false;
}

bool SaveFile(const char* name, const uint8_t* buffer, int32_t size, std::string* reason)
{
    if (buffer == nullptr)
        AssertFailed("buffer != NULL", kSourceName, kSaveBufferLine);
    std::string why;
    bool saved = size >= 0 &&
                 FileSave(name, std::span<const uint8_t>(buffer, static_cast<size_t>(size)), why);
    if (!saved && reason != nullptr)
        *reason = size < 0 ? std::string("negative size") : why;
    return saved;
}

int HuemillMain(int argc, char** argv)
{
    if (argc != 3) {
        std::printf("Usage:\t\tHUEMILL nPalLookups nTranslucency\n");
        std::printf("Example:\tHUEMILL 64 96\n");
        return 0;
    }

    nPalLookups = ParseValue(argv[1]);
    nTranslucency = ParseValue(argv[2]);
    if (nPalLookups < 1 || nPalLookups > kMaxPalLookups) {
        // As typed, and as read where that differs ("0x40" is read as 0).
        const std::string typed = argv[1];
        const std::string read = std::to_string(nPalLookups);
        std::fprintf(stderr, "huemill: nPalLookups must be from 1 to %i, not \"%s\"%s\n",
                     static_cast<int>(kMaxPalLookups), typed.c_str(),
                     typed == read ? "" : (" (read as " + read + ")").c_str());
        return 1;
    }

    ScreenOpen();
    // Before any helper thread starts; a no-op where the screen takes them.
    ProcessTakeEndingSignals();
    // The table threads come up while the inputs load.
    StartTableHelpers(nPalLookups);
    SetProgressHandler(ProgressUpdate, ProgressUpdateThrough);
    ScreenBanner(0, 0, nScreenCols - 1, kTitle, kBannerAttribute);
    ScreenBanner(nScreenRows - 1, 0, nScreenCols - 1, kFooter, kBannerAttribute);
    WindowSetRegion(1, 0, nScreenRows - 2, nScreenCols - 1);

    WindowPrint("nPalLookups = %i, nTranslucency = %i", static_cast<int>(nPalLookups),
                static_cast<int>(nTranslucency));
    WindowPrint("%s", "");
    WindowPrint("Loading gamma correction table");
    LoadInput("gamma.dat", GammaTables, kGammaLine, "Error loading gamma.dat");
    WindowPrint("Loading normal palette");
    LoadInput("gloam.pal", Palette, kPaletteLine, "Error loading gloam.pal");

    TableFiles files;
    const bool overlap = BeginTableFiles(files, nPalLookups << 8);
    BuildAllTables(nTranslucency, TableOutput{WriteTableRows, BeginTable, EndTable, &files, overlap});

    ScreenClose();
    return files.allSaved ? 0 : 1;
}
