// huecheck's table readers on folders made from the input: the size checks
// against a plain statement of the rules, the diff against a byte-by-byte
// count, the check of tables against what the reference builders make
// (as built, or exactly the one changed entry), and the pictures' pixels
// (inflated with zlib) against the tables' bytes.
//
// Input: a mode byte (bit 0 pictures, bit 1 the tables of A built by the
// reference, bit 2 one entry of them changed, bit 3 a diff picture, bit 4
// nTranslucency searched rather than given), the
// level count, nTranslucency, the changed position, then for folder A and
// B each: for gloam.pal and the eight tables a size code (0 absent, 1 the
// right size, 2 one byte short, 3 one byte long, 4 and up that many times
// 37 bytes) and a fill byte; then the palette's first colours.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "fuzz_scratch.h"
#include "huecheck/huecheck.h"
#include "huecheck/reference_tables.h"
#include "huecheck/table_set.h"
#include "reseal/crc32.h"

namespace fs = std::filesystem;

namespace {

// The order matters: index 0 is the palette, index 1 the translucency table, and 2 to 8 the shade
// tables. Table numbers in the reports are this index less 1, and effect numbers from the
// reference builder are this index less 2.
constexpr std::array<const char*, 9> kFiles = {"gloam.pal",  "trans.tlu", "NORMAL.plu", "INVERSE.plu", "BEAST.plu",
                                               "WATER.plu",  "SCOPE.plu", "GRAY.plu",   "GRAYISH.plu"};

void Write(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file that can't be opened reads as empty, so callers that need its content must know it
// exists.
std::vector<uint8_t> Read(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Reads four bytes without a bounds check; the caller must have made sure that at + 3 lies inside.
// The bytes 0, 0, 1, 0 give 256.
uint32_t BigEndian(const std::vector<uint8_t>& bytes, size_t at)
{
    return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 | uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
}

// The samples of a PNG (filter bytes dropped, all of type none), every
// chunk CRC checked; empty on any fault.
std::vector<uint8_t> PngSamples(const fs::path& path, uint32_t rowBytes)
{
    const std::vector<uint8_t> bytes = Read(path);
    std::vector<uint8_t> compressed, rows, samples;
    bool ended = false;
    // Starts after the 8-byte signature. A chunk is length, type, data and CRC, so 12 bytes
    // besides its data; the condition keeps the length and type readable.
    for (size_t at = 8; at + 12 <= bytes.size(); ) {
        const uint32_t length = BigEndian(bytes, at);
        FUZZ_CHECK(at + 12 + length <= bytes.size());
        // The CRC covers the type and the data but not the length field, hence the start at + 4
        // and the count length + 4.
        FUZZ_CHECK(Crc32({bytes.data() + at + 4, length + size_t{4}}) == BigEndian(bytes, at + 8 + length));
        if (std::equal(bytes.begin() + static_cast<std::ptrdiff_t>(at + 4), bytes.begin() + static_cast<std::ptrdiff_t>(at + 8), "IDAT"))
            compressed.insert(compressed.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at + 8),
                              bytes.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
        // Overwritten for each chunk, so it ends up true only if the last chunk read is IEND.
        ended = std::equal(bytes.begin() + static_cast<std::ptrdiff_t>(at + 4), bytes.begin() + static_cast<std::ptrdiff_t>(at + 8), "IEND");
        at += 12 + length;
    }
    FUZZ_CHECK(ended);
    z_stream stream{};
    inflateInit(&stream);
    std::vector<uint8_t> out(1 << 16);
    stream.next_in = compressed.data();
    stream.avail_in = static_cast<uInt>(compressed.size());
    int result = Z_OK;
    // Each round yields up to 64 KiB. Data that stops early makes inflate return Z_BUF_ERROR once
    // it can get no further, which leaves the loop and fails the check for Z_STREAM_END.
    while (result == Z_OK) {
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        result = inflate(&stream, Z_NO_FLUSH);
        rows.insert(rows.end(), out.begin(), out.end() - stream.avail_out);
    }
    inflateEnd(&stream);
    FUZZ_CHECK(result == Z_STREAM_END);
    // Each row is one filter byte and then rowBytes samples: with 256 the filter bytes sit at 0,
    // 257, 514. Type none stores samples unpredicted, so they can be compared with table bytes
    // directly.
    for (size_t at = 0; at < rows.size(); at += rowBytes + 1) {
        FUZZ_CHECK(rows[at] == 0);
        samples.insert(samples.end(), rows.begin() + static_cast<std::ptrdiff_t>(at + 1),
                       rows.begin() + static_cast<std::ptrdiff_t>(std::min(rows.size(), at + 1 + rowBytes)));
    }
    return samples;
}

// 256 colours of three bytes for the palette, 256 x 256 entries for translucency, and one row of
// 256 per level for a shade table, so 768 for three levels.
int64_t RightSize(size_t file, int32_t levels) { return file == 0 ? 768 : file == 1 ? 65536 : int64_t{levels} * 256; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fs::path root = FuzzScratchFolder("fuzz-huecheck");
    // The scratch folder outlives a single input, and a file left from the last one would stand in
    // for a table that this input leaves absent.
    fs::remove_all(root / "a");
    fs::remove_all(root / "b");
    for (const char* name : {"sheet.png", "diff.png"})
        fs::remove(root / name);
    fs::create_directories(root / "a");
    fs::create_directories(root / "b");
    fs::create_directories(root / "each");

    FuzzInput input{data, size};
    const uint8_t mode = input.Byte();
    const int32_t levels = 1 + input.Byte() % 6;
    const int32_t translucency = static_cast<int32_t>(input.Byte()) + (input.Byte() & 1);  // 0-256
    // One value serves several choices: which table is changed, where, by how much, and later the
    // height of the pictures.
    const uint32_t poke = input.U32();
    // Indexed by folder (0 is A) and then as kFiles. The sizes are the expectation for every later
    // check, so they must follow whatever is written to disk.
    std::array<std::array<int64_t, 9>, 2> sizes{};
    std::array<std::array<uint8_t, 9>, 2> fills{};
    for (size_t folder = 0; folder < 2; ++folder)
        for (size_t file = 0; file < kFiles.size(); ++file) {
            // Codes 4 to 11 give 148 to 407 bytes, none a multiple of 256 and all too short for a
            // palette. With three levels a shade table gets 768 bytes for code 1, 767 for code 2
            // and 185 for code 5.
            const uint8_t code = input.Byte() % 12;
            fills[folder][file] = input.Byte();
            const int64_t right = RightSize(file, levels);
            sizes[folder][file] = code == 0 ? kAbsent : code == 1 ? right : code == 2 ? right - 1
                                                  : code == 3 ? right + 1 : int64_t{code} * 37;
        }
    const auto colours = input.Rest();

    // The palette: the input's colours repeated, so that ties are common.
    std::array<uint8_t, 768> palette{};
    // Repeats bytes, not whole colours: six input bytes make two alternating colours, while four
    // shift the components from entry to entry. An input with no bytes left falls back to a fixed
    // pattern.
    for (size_t n = 0; n < palette.size(); ++n)
        palette[n] = colours.empty() ? static_cast<uint8_t>(n * 7) : colours[n % colours.size()];
    std::array<uint8_t, 4096> gamma{};
    for (size_t n = 0; n < gamma.size(); ++n)
        gamma[n] = static_cast<uint8_t>(255 - n % 256);
    for (size_t folder = 0; folder < 2; ++folder) {
        const fs::path where = root / (folder == 0 ? "a" : "b");
        // Written to both folders whatever the size codes say, and the same array goes to the
        // reference builders below, so both sides work from one curve.
        Write(where / "gamma.dat", std::vector<uint8_t>(gamma.begin(), gamma.end()));
        for (size_t file = 0; file < kFiles.size(); ++file) {
            if (sizes[folder][file] == kAbsent)
                continue;
            std::vector<uint8_t> bytes(static_cast<size_t>(sizes[folder][file]));
            // The value rises by one every 300 bytes. Tables of equal size in A and B are
            // therefore identical if their fill bytes match and differ in every entry if not; only
            // the reference tables in A give mixed counts.
            for (size_t n = 0; n < bytes.size(); ++n)
                bytes[n] = file == 0 ? palette[n % 768] : static_cast<uint8_t>(fills[folder][file] + n / 300);
            Write(where / kFiles[file], bytes);
        }
    }
    // The tables of A as huemill builds them, perhaps with one entry changed.
    const bool built = (mode & 2) != 0 && sizes[0][0] != kAbsent && sizes[0][0] >= 768;
    int changedTable = -1;
    if (built) {
        // Must come before the builders, whose calls take neither the palette nor the gamma
        // curves.
        ReferenceInputs(palette, gamma);
        std::vector<uint8_t> table(65536);
        ReferenceTranslucency(std::span<uint8_t, 65536>(table.data(), 65536), translucency);
        Write(root / "a" / "trans.tlu", table);
        std::array<std::vector<uint8_t>, 7> shades;
        // Captures nothing and gets its vectors through context. It appends, so the rows of one
        // effect have to arrive in order; the third argument is ignored.
        const auto sink = [](void* context, int effect, int32_t, std::span<const uint8_t> rows) {
            auto& out = static_cast<std::vector<uint8_t>*>(context)[effect];
            out.insert(out.end(), rows.begin(), rows.end());
        };
        ReferenceShades(levels, sink, shades.data());
        for (size_t effect = 0; effect < shades.size(); ++effect) {
            FUZZ_CHECK(shades[effect].size() == static_cast<size_t>(levels) * 256);
            Write(root / "a" / kFiles[effect + 2], shades[effect]);
        }
        // All eight tables of A now exist at full size, even those whose code said absent, so the
        // expected sizes are brought into line. The palette keeps its own.
        for (size_t file = 1; file < kFiles.size(); ++file)
            sizes[0][file] = RightSize(file, levels);
        if ((mode & 4) != 0) {
            changedTable = static_cast<int>(poke % 8);
            const fs::path path = root / "a" / kFiles[static_cast<size_t>(changedTable) + 1];
            std::vector<uint8_t> bytes = Read(path);
            // The XOR value runs from 1 to 255, never 0, so the byte surely changes. With one
            // level, a poke of 0x0200050A picks table 2 (INVERSE.plu), position 131077 % 256 = 5
            // and XOR value 3.
            bytes[(poke >> 8) % bytes.size()] ^= static_cast<uint8_t>(1 + (poke >> 24) % 255);
            Write(path, bytes);
        }
    }

    // The sizes as the rules state them.
    std::array<int64_t, kTableCount> tableSizes{};
    std::copy(sizes[0].begin() + 1, sizes[0].end(), tableSizes.begin());
    bool sizesGood = tableSizes[0] == kAbsent || tableSizes[0] == 65536;
    int64_t shadeSize = kAbsent;
    // Absent tables are skipped and the first one present sets the size for the rest: 512, absent,
    // 512 passes, while 512 and then 768 does not.
    for (size_t table = 1; table < kTableCount; ++table) {
        const int64_t s = tableSizes[table];
        if (s == kAbsent)
            continue;
        sizesGood = sizesGood && s > 0 && s % 256 == 0 && (shadeSize == kAbsent || s == shadeSize);
        if (shadeSize == kAbsent)
            shadeSize = s;
    }
    TableSet set;
    std::string error;
    FUZZ_CHECK(ScanTables((root / "a").string(), set, error) == sizesGood);
    FUZZ_CHECK(sizesGood || error.find(".plu") != std::string::npos || error.find("trans.tlu") != std::string::npos);
    if (sizesGood)
        FUZZ_CHECK(set.levels == (shadeSize == kAbsent ? 0 : shadeSize / 256));
    // Only the first 768 bytes are needed, so a palette one byte too long still counts as good,
    // unlike a table.
    const bool paletteGood = sizes[0][0] != kAbsent && sizes[0][0] >= 768;

    // The check against the reference builders.
    std::vector<TableReport> reports;
    // The search builds a whole table for every value its probes pass, which
    // palettes of few colours make many: only on request, to keep runs fast.
    const std::optional<int32_t> given = (mode & 16) != 0 ? std::nullopt : std::optional<int32_t>(translucency);
    const int status = CheckTables((root / "a").string(), given, reports, error);
    FUZZ_CHECK(status == ((sizesGood && paletteGood) ? status : 2));
    // Status 2 is the refusal and must come exactly when the sizes or the palette are bad.
    // Statuses 0 and 1 are told apart below, only for tables from the reference.
    FUZZ_CHECK((status == 2) == !(sizesGood && paletteGood));
    if (built && status != 2) {
        FUZZ_CHECK(reports.size() == 8);
        for (int table = 0; table < 8; ++table) {
            const TableReport& report = reports[static_cast<size_t>(table)];
            if (table != changedTable) {
                // Palettes of few colours can give the same translucency table for several values,
                // so the value used need only be among those reported.
                FUZZ_CHECK(report.status == "as built");
                if (table == 0)
                    FUZZ_CHECK(std::find(report.translucencies.begin(), report.translucencies.end(), translucency) !=
                               report.translucencies.end());
            } else if (table != 0 || given) {
                // For the translucency table this is required only when the value was given; with
                // a search its report is not examined.
                FUZZ_CHECK(report.status == "differs" && report.differing == 1 && report.shown.size() == 1);
            }
        }
        FUZZ_CHECK((status == 0) == (changedTable < 0));
    }

    // The diff against a plain count.
    bool written = false;
    const bool diffPicture = (mode & 8) != 0;
    const int diffStatus = DiffFolders((root / "a").string(), (root / "b").string(),
                                       diffPicture ? (root / "diff.png").string() : "", reports, written, error);
    // Sizes that ScanTables refuses are no failure here: the diff compares table by table and
    // reports them.
    FUZZ_CHECK(diffStatus == 0 || diffStatus == 1);
    FUZZ_CHECK(reports.size() == 8);
    bool anyDiffering = false;
    for (size_t table = 0; table < 8; ++table) {
        const TableReport& report = reports[table];
        const int64_t a = sizes[0][table + 1], b = sizes[1][table + 1];
        FUZZ_CHECK(report.sizeA == a && report.sizeB == b);
        // Covers a table absent from both folders as well: with nothing to compare, it may not be
        // called identical.
        if (a == kAbsent || b == kAbsent || a != b) {
            FUZZ_CHECK(report.status != "identical" && report.status != "differs");
            continue;
        }
        const auto bytesA = Read(root / "a" / kFiles[table + 1]), bytesB = Read(root / "b" / kFiles[table + 1]);
        std::vector<EntryDifference> expected;
        int64_t count = 0;
        // The count goes up for every differing entry, but only the first kShownDifferences are
        // kept, so the total may exceed the list.
        for (size_t n = 0; n < bytesA.size(); ++n)
            if (bytesA[n] != bytesB[n] && ++count <= static_cast<int64_t>(kShownDifferences))
                expected.push_back({static_cast<int64_t>(n), bytesA[n], bytesB[n]});
        FUZZ_CHECK(report.differing == count);
        FUZZ_CHECK(report.status == (count == 0 ? "identical" : "differs"));
        FUZZ_CHECK(report.shown.size() == expected.size());
        for (size_t n = 0; n < expected.size(); ++n)
            FUZZ_CHECK(report.shown[n].position == expected[n].position && report.shown[n].first == expected[n].first &&
                       report.shown[n].second == expected[n].second);
        anyDiffering = anyDiffering || count > 0;
    }
    // A picture needs both the request and a differing entry in tables of equal size; a mere size
    // mismatch writes none. The next check relies on diff.png having been removed at the start.
    FUZZ_CHECK(written == (diffPicture && anyDiffering));
    FUZZ_CHECK(fs::exists(root / "diff.png") == written);

    // The pictures: each one's samples are its table's bytes.
    if ((mode & 1) != 0) {
        std::vector<std::string> paths;
        const int32_t height = 1 + (poke >> 4) % 300;
        const int pictureStatus = WritePictures((root / "a").string(), (root / "sheet.png").string(), true,
                                                (root / "each").string(), height, paths, error);
        // Pictures need the palette as well as good table sizes, the same condition as for
        // CheckTables.
        FUZZ_CHECK((pictureStatus == 0) == (sizesGood && paletteGood));
        if (pictureStatus == 0) {
            for (size_t file = 1; file < kFiles.size(); ++file) {
                const int64_t tableSize = sizes[0][file];
                std::string name = kFiles[file];
                const fs::path picture = root / "each" / (name.substr(0, name.find('.')) + ".png");
                FUZZ_CHECK(fs::exists(picture) == (tableSize != kAbsent));
                if (tableSize != kAbsent)
                    FUZZ_CHECK(PngSamples(picture, 256) == Read(root / "a" / kFiles[file]));
                // The folder "each" is not cleared between inputs, so a picture left here would
                // fail the existence check when a later input lacks that table.
                fs::remove(picture);
            }
            // The sheet has rows of 800 pixels at three bytes each. It only has to decode to some
            // samples; its pixels are not compared.
            FUZZ_CHECK(!PngSamples(root / "sheet.png", 800 * 3).empty());
        }
    }
    return 0;
}
