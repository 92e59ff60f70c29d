#include "huemill/huemill.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <span>
#include <string>

#include "diag/debug.h"
#include "diag/error.h"
#include "palette/palette.h"
#include "palette/progress.h"
#include "pathutil/pathutil.h"
#include "platform/files.h"
#include "screen/screen.h"

int32_t nTranslucency;

namespace {

constexpr const char* kSourceName = "src\\huemill";
constexpr uint8_t kBannerAttribute = 0x3F;
constexpr int32_t kMaxPalLookups = 8'388'607;  // the shade buffer's size still fits in 32 bits

constexpr const char* kTitle = "Palette lookup table builder";
constexpr const char* kFooter = "Tables are written to the current directory";

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A save that failed is reported in the window and fails the run, but the
// remaining tables are still built and saved.
bool SaveTable(const char* name, const uint8_t* buffer, int32_t size)
{
    std::string reason;
    if (SaveFile(name, buffer, size, &reason))
        return true;
    WindowPrint("Cannot write %s: %s", name, reason.c_str());
    return false;
}

// Shade tables pass through a window of this many rows (16 MiB) on their
// way to their files, so memory stays flat at any level count.
constexpr int32_t kShadeWindowRows = 65536;

// A shade table's rows on their way into its file. After a failed write
// the table is still built to its end (the meter runs on), but not written.
struct ShadeWriter {
    SaveStream save;
    bool saving = false;
    std::string reason;
};

void WriteShadeRows(void* context, int32_t /*firstRow*/, std::span<const uint8_t> rows)
{
    auto& writer = *static_cast<ShadeWriter*>(context);
    if (writer.saving)
        writer.saving = SaveWrite(writer.save, rows, writer.reason);
}

// Builds a shade table into its file as the rows come; the old file is
// replaced only once the whole table is written. A failure is reported as
// SaveTable reports it, after the table's meter.
bool BuildAndSaveShade(const std::string& name, std::span<uint8_t> window, ColorEffect effect, int32_t size)
{
    ShadeWriter writer;
    writer.saving = SaveBegin(name, size, writer.save, writer.reason);
    BuildShadeTableStreamed(window, effect, WriteShadeRows, &writer);
    if (writer.saving && SaveCommit(writer.save, writer.reason))
        return true;
    WindowPrint("Cannot write %s: %s", name.c_str(), writer.reason.c_str());
    return false;
}

std::unique_ptr<uint8_t[]> AllocateTable(size_t size)
{
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[size]);
    if (!buffer)
        AssertFailed("buffer != NULL", kSourceName, 71);
    return buffer;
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

bool LoadFile(const char* name, uint8_t* buffer, int32_t size)
{
    if (buffer == nullptr)
        AssertFailed("buffer != NULL", kSourceName, 48);
    if (size < 0)
        return false;
    return FileLoad(name, std::span<uint8_t>(buffer, static_cast<size_t>(size))) == size;
}

bool SaveFile(const char* name, const uint8_t* buffer, int32_t size, std::string* reason)
{
    if (buffer == nullptr)
        AssertFailed("buffer != NULL", kSourceName, 71);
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
        std::fprintf(stderr, "huemill: nPalLookups must be from 1 to %i, not %i\n",
                     static_cast<int>(kMaxPalLookups), static_cast<int>(nPalLookups));
        return 1;
    }

    ScreenOpen();
    SetProgressHandler(ProgressUpdate);
    ScreenBanner(0, 0, nScreenCols - 1, kTitle, kBannerAttribute);
    ScreenBanner(nScreenRows - 1, 0, nScreenCols - 1, kFooter, kBannerAttribute);
    WindowSetRegion(1, 0, nScreenRows - 2, nScreenCols - 1);

    WindowPrint("nPalLookups = %i, nTranslucency = %i", static_cast<int>(nPalLookups),
                static_cast<int>(nTranslucency));
    WindowPrint("%s", "");
    WindowPrint("Loading gamma correction table");
    if (!LoadFile("gamma.dat", GammaTables.data(), static_cast<int32_t>(GammaTables.size())))
        ReportError(kSourceName, 279, "Error loading gamma.dat", 1);
    WindowPrint("Loading normal palette");
    if (!LoadFile("gloam.pal", Palette.data(), static_cast<int32_t>(Palette.size())))
        ReportError(kSourceName, 283, "Error loading gloam.pal", 1);

    bool allSaved = true;

    WindowPrint("Building translucency table");
    constexpr int32_t kTranslucencySize = 65536;
    auto translucency = AllocateTable(kTranslucencySize);
    // Small shade tables are computed meanwhile, then written one by one below.
    BuildTranslucencyTableAndShadesAhead(
        std::span<uint8_t, kTranslucencySize>(translucency.get(), kTranslucencySize), nTranslucency);
    allSaved &= SaveTable("trans.tlu", translucency.get(), kTranslucencySize);

    const int32_t shadeSize = nPalLookups << 8;
    const size_t windowSize = static_cast<size_t>(std::min(nPalLookups, kShadeWindowRows)) * 256;
    auto window = AllocateTable(windowSize);
    for (const EffectEntry& entry : effectTable) {
        WindowPrint("Building %s palette lookup table", entry.name);
        std::string outputName = entry.name;
        ReplaceExtension(outputName, ".plu");
        allSaved &= BuildAndSaveShade(outputName, std::span<uint8_t>(window.get(), windowSize), entry.effect,
                                      shadeSize);
    }

    ScreenClose();
    return allSaved ? 0 : 1;
}
