// huecheck.exe end to end under Windows: run as a child process in scratch
// folders beside huemill.exe, whose tables are the reference; pictures
// inflated with zlib and compared with the tables' bytes.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "reseal/crc32.h"
#include "support/sealed_map.h"
#include "win_support.h"
#include "support/samples.h"

namespace fs = std::filesystem;

namespace {

const char* const kTables[] = {"trans.tlu", "NORMAL.plu", "INVERSE.plu", "BEAST.plu",
                               "WATER.plu", "SCOPE.plu",  "GRAY.plu",    "GRAYISH.plu"};

uint32_t BigEndian(const std::string& bytes, size_t at)
{
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i)
        value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
    return value;
}

// The chunks of a PNG by type, every CRC checked, IDAT joined and inflated.
struct Png {
    bool good = false;
    std::string header, palette, pixels;  // pixels: filter byte and row, row after row
};

Png ReadPng(const fs::path& path)
{
    Png png;
    const std::string bytes = ReadBytes(path);
    if (bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0)
        return png;
    std::string compressed;
    for (size_t at = 8; at + 12 <= bytes.size();) {
        const uint32_t length = BigEndian(bytes, at);
        const std::string type = bytes.substr(at + 4, 4);
        const std::string data = bytes.substr(at + 8, length);
        const uint32_t crc = Crc32({reinterpret_cast<const uint8_t*>(bytes.data() + at + 4), length + size_t{4}});
        if (crc != BigEndian(bytes, at + 8 + length))
            return png;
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
    z_stream stream{};
    inflateInit(&stream);
    std::string out(1 << 16, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(compressed.data());
    stream.avail_in = static_cast<uInt>(compressed.size());
    int result = Z_OK;
    while (result == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = static_cast<uInt>(out.size());
        result = inflate(&stream, Z_NO_FLUSH);
        png.pixels.append(out.data(), out.size() - stream.avail_out);
    }
    inflateEnd(&stream);
    png.good = png.good && result == Z_STREAM_END;
    return png;
}

std::string CrLf(std::initializer_list<std::string> lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text;
}

class HuecheckExe : public ::testing::Test {
protected:
    ScratchFolder scratch;
    void SetUp() override
    {
        CopySampleInputs(scratch.path);
        const ProgramRun huemill = RunProgram(scratch.path, HUEMILL_PATH, {L"64", L"96"});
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
    std::string gray = ReadBytes(scratch.path / "GRAY.plu");
    gray[256 + 2] = static_cast<char>(gray[256 + 2] + 1);
    WriteBytes(scratch.path / "GRAY.plu", gray);
    const ProgramRun changed = Huecheck({L"tables"});
    EXPECT_EQ(changed.status, 1);
    EXPECT_NE(changed.out.find("\r\nGRAY.plu: 1 of 16384 entries differ (first: row 1, colour 2 is "),
              std::string::npos)
        << changed.out;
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
        const Png png = ReadPng(scratch.path / (name.substr(0, name.find('.')) + ".png"));
        ASSERT_TRUE(png.good);
        EXPECT_EQ(BigEndian(png.header, 0), 256u);
        EXPECT_EQ(png.header[9], 3);  // indexed colour
        EXPECT_EQ(png.palette, palette);
        const std::string bytes = ReadBytes(scratch.path / table);
        std::string rows;
        for (size_t at = 0; at < bytes.size(); at += 256)
            rows += '\0' + bytes.substr(at, 256);
        EXPECT_TRUE(png.pixels == rows);
    }
    EXPECT_TRUE(ReadPng(scratch.path / "tables.png").good);
}

TEST_F(HuecheckExe, MapsAreCheckedWithoutWriting)
{
    fs::create_directory(scratch.path / "maps");
    WriteBytes(scratch.path / "maps" / "E1M1.MAP", Sealed("first map"));
    WriteBytes(scratch.path / "maps" / "e1m2.map", "123456789abcd");
    AddAttributes(scratch.path / "maps" / "E1M1.MAP", FILE_ATTRIBUTE_READONLY);
    const std::string name = "\xd0\xba\xd0\xb0\xd1\x80\xd1\x82\xd0\xb0.map";  // карта.map
    const fs::path odd = scratch.path / fs::path(std::u8string(name.begin(), name.end()));
    WriteBytes(odd, Sealed("odd"));
    const ProgramRun run = Huecheck({L"maps", L"maps\\*", L"maps/none", odd.filename().wstring()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, CrLf({"maps\\E1M1.MAP: CRC good.",
                             "maps\\e1m2.map: CRC wrong (stored 0x64636261, computed 0xCBF43926).",
                             "maps/none not found", name + ": CRC good."}));
    EXPECT_TRUE(HasAttributes(scratch.path / "maps" / "E1M1.MAP", FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(ReadBytes(scratch.path / "maps" / "e1m2.map"), "123456789abcd");
}

TEST_F(HuecheckExe, DiffAndUsage)
{
    fs::create_directory(scratch.path / "b");
    for (const char* table : kTables)
        fs::copy_file(scratch.path / table, scratch.path / "b" / table);
    EXPECT_EQ(Huecheck({L"diff", L".", L"b"}).status, 0);
    fs::remove(scratch.path / "b" / "WATER.plu");
    const ProgramRun run = Huecheck({L"diff", L".", L"b", L"--json"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("\"only in A\""), std::string::npos) << run.out;
    const ProgramRun version = Huecheck({L"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "huecheck " HUEMILL_VERSION "\r\n");
    const ProgramRun usage = Huecheck({L"tables", L"--bogus"});
    EXPECT_EQ(usage.status, 2);
    EXPECT_EQ(usage.err.rfind("huecheck: ", 0), 0u);
}

}  // namespace
