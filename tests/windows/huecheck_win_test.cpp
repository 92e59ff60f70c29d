// huecheck.exe end to end under Windows: run as a child process in scratch
// folders beside huemill.exe, whose tables are the reference; pictures
// inflated with zlib and compared with the tables' bytes. Also the picture
// writer in this process, for the named temporary file its hook forces.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "huecheck/png_writer.h"
#include "huecheck/test_hooks.h"
#include "reseal/crc32.h"
#include "support/sealed_map.h"
#include "win_support.h"
#include "support/samples.h"

namespace fs = std::filesystem;

namespace {

// The order is that of huecheck's own report, as TablesHuemillWroteAreAsBuilt spells it out. Tests
// below walk the list to read, delete or copy the tables.
const char* const kTables[] = {"trans.tlu", "NORMAL.plu", "INVERSE.plu", "BEAST.plu",
                               "WATER.plu", "SCOPE.plu",  "GRAY.plu",    "GRAYISH.plu"};

// Most significant byte first: 00 00 01 00 gives 256. Four bytes must be there from at on.
uint32_t BigEndian(const std::string& bytes, size_t at)
{
    uint32_t value = 0;
    // Without the uint8_t cast a signed char such as 0x89 would widen to 0xFFFFFF89 and overwrite
    // the bytes already shifted up.
    for (size_t i = 0; i < 4; ++i)
        value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
    return value;
}

// The chunks of a PNG by type, every CRC checked, IDAT joined and inflated.
struct Png {
    // Set only when the CRCs match, IEND closes exactly at the end of the file and the joined IDAT
    // data inflates to its proper end.
    bool good = false;
    std::string header, palette, pixels;  // pixels: filter byte and row, row after row
};

// Reports trouble through good alone, with the other members filled as far as reading got. Callers
// therefore assert good before they index into header.
Png ReadPng(const fs::path& path)
{
    Png png;
    const std::string bytes = ReadBytes(path);
    if (bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0)
        return png;
    std::string compressed;
    // A chunk is 12 bytes plus its data: length, type and CRC take 4 each. The first one follows
    // the 8-byte signature.
    for (size_t at = 8; at + 12 <= bytes.size();) {
        const uint32_t length = BigEndian(bytes, at);
        const std::string type = bytes.substr(at + 4, 4);
        const std::string data = bytes.substr(at + 8, length);
        // The CRC covers type and data but not the length, hence the start at at + 4 and the 4
        // extra bytes.
        const uint32_t crc = Crc32({reinterpret_cast<const uint8_t*>(bytes.data() + at + 4), length + size_t{4}});
        if (crc != BigEndian(bytes, at + 8 + length))
            return png;
        // IDAT is appended where the others are assigned, because one zlib stream may be cut
        // across several chunks at any byte.
        if (type == "IHDR")
            png.header = data;
        else if (type == "PLTE")
            png.palette = data;
        else if (type == "IDAT")
            compressed += data;
        else if (type == "IEND")
            png.good = at + 12 == bytes.size();
        at += 12 + length;
    }
    // Zeroed members select zlib's own allocators and tell inflateInit that no input is there yet;
    // the input is set afterwards.
    z_stream stream{};
    inflateInit(&stream);
    std::string out(1 << 16, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(compressed.data());
    stream.avail_in = static_cast<uInt>(compressed.size());
    int result = Z_OK;
    // Each round refills the same 64 KiB buffer; the 3158016 bytes of a 12288-row picture need at
    // least 49 rounds. A truncated stream ends the loop too, since inflate returns Z_BUF_ERROR
    // once it can make no progress.
    while (result == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = static_cast<uInt>(out.size());
        result = inflate(&stream, Z_NO_FLUSH);
        // avail_out is what this round left unused, so only fresh bytes are appended and not
        // leftovers of the round before.
        png.pixels.append(out.data(), out.size() - stream.avail_out);
    }
    inflateEnd(&stream);
    png.good = png.good && result == Z_STREAM_END;
    return png;
}

// The last line gets its CR LF as well, so the result can be compared with a program's whole
// output.
std::string CrLf(std::initializer_list<std::string> lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text;
}

// Each test gets its own scratch folder with the sample inputs and a fresh set of tables from
// huemill, so a test may damage or delete them freely.
class HuecheckExe : public ::testing::Test {
protected:
    ScratchFolder scratch;
    void SetUp() override
    {
        CopySampleInputs(scratch.path);
        // The inputs must be in place before this run. 64 comes back in huecheck's report as
        // nPalLookups and 96 as nTranslucency.
        const ProgramRun huemill = RunProgram(scratch.path, HUEMILL_PATH, {L"64", L"96"});
        // A fatal failure in SetUp makes GoogleTest skip the test body, so huecheck is not judged
        // against tables that were never built.
        ASSERT_EQ(huemill.status, 0) << huemill.out;
    }
    ProgramRun Huecheck(const std::vector<std::wstring>& args)
    {
        return RunProgram(scratch.path, HUECHECK_PATH, args);
    }
};

TEST_F(HuecheckExe, TablesHuemillWroteAreAsBuilt)
{
    const ProgramRun run = Huecheck({L"tables"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, CrLf({"trans.tlu: as built with nTranslucency 96", "NORMAL.plu: as built with nPalLookups 64",
                             "INVERSE.plu: as built with nPalLookups 64", "BEAST.plu: as built with nPalLookups 64",
                             "WATER.plu: as built with nPalLookups 64", "SCOPE.plu: as built with nPalLookups 64",
                             "GRAY.plu: as built with nPalLookups 64", "GRAYISH.plu: as built with nPalLookups 64"}));
    // Rows are 256 entries long, so offset 256 + 2 is row 1, colour 2, and 64 rows make the 16384
    // entries in the message. Adding 1 changes the byte even at 255, which wraps to 0.
    std::string gray = ReadBytes(scratch.path / "GRAY.plu");
    gray[256 + 2] = static_cast<char>(gray[256 + 2] + 1);
    WriteBytes(scratch.path / "GRAY.plu", gray);
    const ProgramRun changed = Huecheck({L"tables"});
    EXPECT_EQ(changed.status, 1);
    EXPECT_NE(changed.out.find("\r\nGRAY.plu: 1 of 16384 entries differ (first: row 1, colour 2 is "),
              std::string::npos)
        << changed.out;
    // Status 2 is for a check that could not be made, apart from 1 for tables that differ.
    // Standard output must then stay empty.
    fs::remove(scratch.path / "gloam.pal");
    const ProgramRun bad = Huecheck({L"tables"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err.rfind("huecheck: cannot read gloam.pal in the current folder: ", 0), 0u) << bad.err;
}

TEST_F(HuecheckExe, PicturesHoldTheTablesBytes)
{
    const ProgramRun run = Huecheck({L"picture", L"--each"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("tables.png: written\r\n"), std::string::npos) << run.out;
    const std::string palette = ReadBytes(scratch.path / "gloam.pal");
    for (const char* table : kTables) {
        SCOPED_TRACE(table);
        const std::string name = table;
        // The picture takes the table's name up to the dot: trans.tlu becomes trans.png.
        const Png png = ReadPng(scratch.path / (name.substr(0, name.find('.')) + ".png"));
        ASSERT_TRUE(png.good);
        // IHDR starts with the width in bytes 0 to 3; the colour type is byte 9.
        EXPECT_EQ(BigEndian(png.header, 0), 256u);
        EXPECT_EQ(png.header[9], 3);  // indexed colour
        EXPECT_EQ(png.palette, palette);
        const std::string bytes = ReadBytes(scratch.path / table);
        // The writer is held to filter type 0, so a row is a zero byte and the 256 table entries
        // unchanged. trans.tlu with 65536 bytes gives 256 rows and 65792 bytes.
        std::string rows;
        for (size_t at = 0; at < bytes.size(); at += 256)
            rows += '\0' + bytes.substr(at, 256);
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing both binary strings.
        EXPECT_TRUE(png.pixels == rows);
    }
    EXPECT_TRUE(ReadPng(scratch.path / "tables.png").good);
}

// Random entries, which deflate cannot shrink: a picture of a few MiB
// passes what the writer holds in memory and waits in a temporary file.
std::string RandomBytes(size_t count)
{
    // The standard fixes the sequence of mt19937 for a given seed, so the bytes are the same in
    // each run.
    std::mt19937 engine(7);
    std::string bytes(count, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(engine());
    return bytes;
}

// What a picture of these entries must inflate to: one zero filter byte before each row. 3145728
// bytes at width 256 become 12288 rows and 3158016 bytes.
std::string FilteredRows(const std::string& bytes, size_t width)
{
    std::string rows;
    for (size_t at = 0; at < bytes.size(); at += width)
        rows += '\0' + bytes.substr(at, width);
    return rows;
}

TEST_F(HuecheckExe, LargePicturesWaitInATemporaryFile)
{
    // With the built tables gone, the large NORMAL.plu is the only one left to draw.
    for (const char* table : kTables)
        fs::remove(scratch.path / table);
    const std::string normal = RandomBytes(256 * 12288);
    WriteBytes(scratch.path / "NORMAL.plu", normal);
    const ProgramRun run = Huecheck({L"picture", L"--each"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Larger than its 3 MiB of entries, which shows that the data did not shrink and that the
    // writer had to hold this much.
    EXPECT_GT(fs::file_size(scratch.path / "NORMAL.png"), size_t{3} << 20);
    const Png png = ReadPng(scratch.path / "NORMAL.png");
    ASSERT_TRUE(png.good);
    EXPECT_TRUE(png.pixels == FilteredRows(normal, 256));
}

// The writer's other way, where the system makes no unnamed temporary
// file: a named one in the temporary folder, gone once the picture is saved.
TEST(HuecheckPngWriter, SpillsThroughANamedTemporaryFileAndRemovesIt)
{
    ScratchFolder folder;
    const fs::path spills = folder.path / "temporary";
    fs::create_directory(spills);
    // Windows limits a variable to 32767 characters; one more leaves room for the terminating
    // null.
    std::vector<wchar_t> old(32768);
    const DWORD had = GetEnvironmentVariableW(L"TMP", old.data(), static_cast<DWORD>(old.size()));
    ASSERT_TRUE(SetEnvironmentVariableW(L"TMP", spills.wstring().c_str()));  // GetTempPathW looks at TMP first
    // This flag and TMP belong to the whole test process, so both are put back below for the tests
    // that follow.
    pngSpillUnnamed = false;
    const std::string indices = RandomBytes(256 * 12288);
    const fs::path path = folder.path / "p.png";
    std::string reason;
    bool saved = false;
    {
        PngWriter png;
        // The steps are chained, so reason keeps the message of the first one that fails. The
        // palette is 256 colours of 3 bytes, each byte 9.
        if (PngBegin(png, 256, 12288, PngColour::Indexed, std::vector<uint8_t>(768, 9), {}, reason) &&
            PngRows(png, std::span(reinterpret_cast<const uint8_t*>(indices.data()), indices.size()), reason)) {
            EXPECT_EQ(std::distance(fs::directory_iterator(spills), {}), 1);  // waiting there
            saved = PngFinish(png, path.string(), reason);
        }
    }
    // Restored before the assertions, because a failing ASSERT leaves the function at once. If TMP
    // was absent or empty, had is 0 and the null pointer removes the variable.
    pngSpillUnnamed = true;
    SetEnvironmentVariableW(L"TMP", had != 0 ? old.data() : nullptr);
    ASSERT_TRUE(saved) << reason;
    EXPECT_TRUE(fs::is_empty(spills));
    const Png png = ReadPng(path);
    ASSERT_TRUE(png.good);
    EXPECT_EQ(png.palette, std::string(768, '\x09'));
    EXPECT_TRUE(png.pixels == FilteredRows(indices, 256));
}

TEST_F(HuecheckExe, MapsAreCheckedWithoutWriting)
{
    fs::create_directory(scratch.path / "maps");
    WriteBytes(scratch.path / "maps" / "E1M1.MAP", Sealed("first map"));
    // The last four bytes are the trailer, stored low byte first: "abcd" reads as 0x64636261. The
    // payload is then "123456789", whose CRC-32 is the well-known check value 0xCBF43926.
    WriteBytes(scratch.path / "maps" / "e1m2.map", "123456789abcd");
    AddAttributes(scratch.path / "maps" / "E1M1.MAP", FILE_ATTRIBUTE_READONLY);
    const std::string name = "\xd0\xba\xd0\xb0\xd1\x80\xd1\x82\xd0\xb0.map";  // карта.map
    // Going through u8string makes the path read the bytes as UTF-8; from a plain string it would
    // use the ANSI code page.
    const fs::path odd = scratch.path / fs::path(std::u8string(name.begin(), name.end()));
    WriteBytes(odd, Sealed("odd"));
    // Results come in argument order, and a name not found is echoed as typed. One wrong map or
    // one missing name is enough for status 1.
    const ProgramRun run = Huecheck({L"maps", L"maps\\*", L"maps/none", odd.filename().wstring()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, CrLf({"maps\\E1M1.MAP: CRC good.",
                             "maps\\e1m2.map: CRC wrong (stored 0x64636261, computed 0xCBF43926).",
                             "maps/none not found", name + ": CRC good."}));
    EXPECT_TRUE(HasAttributes(scratch.path / "maps" / "E1M1.MAP", FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(ReadBytes(scratch.path / "maps" / "e1m2.map"), "123456789abcd");
}

TEST_F(HuecheckExe, LargeMapsAreReadInParts)
{
    // Past the size from which a map is read in parts on several threads.
    std::string map = Sealed(RandomBytes(size_t{40} << 20));
    WriteBytes(scratch.path / "BIG.MAP", map);
    // The name is given in lower case without extension and must still find BIG.MAP.
    const ProgramRun good = Huecheck({L"maps", L"big"});
    EXPECT_EQ(good.status, 0) << good.err;
    EXPECT_EQ(good.out, "BIG.MAP: CRC good.\r\n");
    // A CRC-32 detects any single flipped bit, so this must show unless the parts are joined
    // wrongly. The stored value depends on the data, hence the test of the beginning only.
    map[size_t{30} << 20] ^= 1;  // in a later part
    WriteBytes(scratch.path / "BIG.MAP", map);
    const ProgramRun wrong = Huecheck({L"maps", L"big"});
    EXPECT_EQ(wrong.status, 1);
    EXPECT_EQ(wrong.out.rfind("BIG.MAP: CRC wrong (stored 0x", 0), 0u) << wrong.out;
}

TEST_F(HuecheckExe, DiffAndUsage)
{
    fs::create_directory(scratch.path / "b");
    for (const char* table : kTables)
        fs::copy_file(scratch.path / table, scratch.path / "b" / table);
    // The scratch folder also holds the sample inputs and b itself, which b lacks. Status 0 means
    // that such entries do not count as differences.
    EXPECT_EQ(Huecheck({L"diff", L".", L"b"}).status, 0);
    fs::remove(scratch.path / "b" / "WATER.plu");
    const ProgramRun run = Huecheck({L"diff", L".", L"b", L"--json"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("\"only in A\""), std::string::npos) << run.out;
    const ProgramRun version = Huecheck({L"--version"});
    EXPECT_EQ(version.status, 0);
    // Joined by the preprocessor's literal concatenation, so HUEMILL_VERSION must be a string
    // literal.
    EXPECT_EQ(version.out, "huecheck " HUEMILL_VERSION "\r\n");
    const ProgramRun usage = Huecheck({L"tables", L"--bogus"});
    EXPECT_EQ(usage.status, 2);
    EXPECT_EQ(usage.err.rfind("huecheck: ", 0), 0u);
}

}  // namespace
