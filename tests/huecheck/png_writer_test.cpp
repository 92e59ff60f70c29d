// The PNG writer against libpng: what it writes decodes to exactly the
// rows given, with its palette and text chunks, at any size; a picture
// that is not complete replaces nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "huecheck/png_writer.h"
#include "huecheck/test_hooks.h"
#include "png_decode.h"
#include "support/case_name.h"
#include "support/child.h"

namespace {

// The fixed seed gives the same bytes on each run, so a failure can be repeated.
std::vector<uint8_t> RandomBytes(size_t count, uint32_t seed)
{
    std::mt19937 engine(seed);
    std::vector<uint8_t> bytes(count);
    for (auto& byte : bytes)
        byte = static_cast<uint8_t>(engine());
    return bytes;
}

// Writes rows in pieces of uneven sizes (whole rows each), as callers do.
bool WriteInPieces(PngWriter& png, const std::vector<uint8_t>& rows, size_t rowBytes, std::string& reason)
{
    // The piece size in rows goes 1, 4, 13, 6, 2, 7 and so on, staying between 1 and 17, so the
    // loop moves on at each step. The last piece is cut to what is left.
    size_t at = 0, rowsPerPiece = 1;
    while (at < rows.size()) {
        const size_t size = std::min(rows.size() - at, rowsPerPiece * rowBytes);
        if (!PngRows(png, std::span<const uint8_t>(rows.data() + at, size), reason))
            return false;
        at += size;
        rowsPerPiece = rowsPerPiece * 3 % 17 + 1;
    }
    return true;
}

// One picture to write and read back; unnamedSpill is handed to the writer's pngSpillUnnamed hook.
struct Case {
    const char* what;
    PngColour colour;
    int32_t width, height;
    bool unnamedSpill = true;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.what; }

// The temporary folder of this test's own: the named temporary files go
// there, and none may stay.
struct OwnTemporaryFolder {
    std::string old;
    // Tells an unset TMPDIR from an empty one, so the destructor restores the right one of the
    // two.
    bool had = false;
    explicit OwnTemporaryFolder(const std::filesystem::path& folder)
    {
        const char* value = std::getenv("TMPDIR");
        had = value != nullptr;
        // Copied before setenv below, which may invalidate the pointer that getenv gave.
        old = had ? value : "";
        std::filesystem::create_directories(folder);
        setenv("TMPDIR", folder.c_str(), 1);
    }
    ~OwnTemporaryFolder()
    {
        if (had)
            setenv("TMPDIR", old.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
};

class PngWriterTest : public ::testing::TestWithParam<Case> {};

TEST_P(PngWriterTest, DecodesToTheRowsGiven)
{
    const Case& c = GetParam();
    TemporaryDirectory folder("huecheck-png");
    const std::string path = (folder.path / "p.png").string();
    // An RGB pixel takes three samples and an indexed one a single palette index, so a row of 1000
    // RGB pixels is 3000 bytes.
    const size_t channels = c.colour == PngColour::Rgb ? 3 : 1;
    const size_t rowBytes = static_cast<size_t>(c.width) * channels;
    // Incompressible rows, so that the large cases pass the bytes held in memory.
    const auto rows = RandomBytes(rowBytes * static_cast<size_t>(c.height), 7);
    const auto palette = RandomBytes(768, 8);
    // The hook is global, so it is set back to true after the block for the tests that follow.
    pngSpillUnnamed = c.unnamedSpill;
    const std::filesystem::path spills = folder.path / "spills";
    {
        // Declared before the writer, so it is destroyed after it: TMPDIR still names the spill
        // folder while the writer cleans up.
        const OwnTemporaryFolder own(spills);
        PngWriter png;
        std::string reason;
        ASSERT_TRUE(PngBegin(png, c.width, c.height, c.colour, palette,
                             {{"huecheck:layout", "palette 8 28 256 256\n"}, {"Comment", "two"}}, reason))
            << reason;
        ASSERT_TRUE(WriteInPieces(png, rows, rowBytes, reason)) << reason;
        ASSERT_TRUE(PngFinish(png, path, reason)) << reason;
    }
    pngSpillUnnamed = true;
    // Checked once the writer is gone. The folder itself exists because OwnTemporaryFolder made
    // it.
    EXPECT_TRUE(std::filesystem::is_empty(spills));

    const DecodedPng decoded = DecodePng(path);
    ASSERT_TRUE(decoded.good) << decoded.error;
    EXPECT_EQ(decoded.width, static_cast<uint32_t>(c.width));
    EXPECT_EQ(decoded.height, static_cast<uint32_t>(c.height));
    EXPECT_EQ(decoded.bitDepth, 8);
    EXPECT_EQ(decoded.interlace, PNG_INTERLACE_NONE);
    EXPECT_EQ(decoded.colourType, c.colour == PngColour::Rgb ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_PALETTE);
    if (c.colour == PngColour::Indexed)
        EXPECT_EQ(decoded.palette, palette);
    else
        EXPECT_TRUE(decoded.palette.empty());
    EXPECT_TRUE(decoded.samples == rows);
    EXPECT_EQ(decoded.texts.at("huecheck:layout"), "palette 8 28 256 256\n");
    EXPECT_EQ(decoded.texts.at("Comment"), "two");
}

// The RGB spill case has 1000 * 3 * 2100 = 6300000 bytes of samples, a little more than the
// 6291456 of the indexed ones. The final false in the last case turns the unnamed spill off.
INSTANTIATE_TEST_SUITE_P(Sizes, PngWriterTest,
                         ::testing::Values(Case{"one pixel", PngColour::Rgb, 1, 1},
                                           Case{"one indexed pixel", PngColour::Indexed, 1, 1},
                                           Case{"a sheet", PngColour::Rgb, 800, 300},
                                           Case{"a table", PngColour::Indexed, 256, 64},
                                           // 6 MiB of samples: past what is held in memory.
                                           Case{"spilled", PngColour::Indexed, 256, 24576},
                                           Case{"spilled rgb", PngColour::Rgb, 1000, 2100},
                                           Case{"spilled to a named file", PngColour::Indexed, 256, 24576, false}),
                         CaseName());

TEST(PngWriter, AnIncompletePictureReplacesNothing)
{
    TemporaryDirectory folder("huecheck-png");
    const auto path = folder.path / "p.png";
    WriteWholeFile(path, "old content");
    // One whole row of an indexed picture 256 pixels wide.
    const std::vector<uint8_t> row(256, 1);
    std::string reason;
    {
        PngWriter png;
        ASSERT_TRUE(PngBegin(png, 256, 3, PngColour::Indexed, std::vector<uint8_t>(768), {}, reason));
        // One row of three is given, so finishing must fail and name the missing rows.
        ASSERT_TRUE(PngRows(png, row, reason));
        EXPECT_FALSE(PngFinish(png, path.string(), reason));
        EXPECT_EQ(reason, "fewer rows than the picture's height");
    }
    {
        PngWriter png;
        ASSERT_TRUE(PngBegin(png, 256, 1, PngColour::Indexed, std::vector<uint8_t>(768), {}, reason));
        ASSERT_TRUE(PngRows(png, row, reason));
        // The picture has one row and already holds it. The refused extra row also spoils the
        // finish below, although the height had been reached.
        EXPECT_FALSE(PngRows(png, row, reason));
        EXPECT_FALSE(PngFinish(png, path.string(), reason));
    }
    {
        PngWriter png;
        // A width of zero is refused, and so is a palette of 10 bytes where the other cases pass
        // 768.
        EXPECT_FALSE(PngBegin(png, 0, 1, PngColour::Rgb, {}, {}, reason));
        EXPECT_FALSE(PngBegin(png, 256, 1, PngColour::Indexed, std::vector<uint8_t>(10), {}, reason));
    }
    EXPECT_EQ(ReadWholeFile(path), "old content");
    // The one entry is p.png itself, so no temporary file was left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path), {}), 1);
}

TEST(PngWriter, ReplacesAnOldFileWhole)
{
    TemporaryDirectory folder("huecheck-png");
    const auto path = folder.path / "p.png";
    // Far longer than the new picture, so writing over it in place without cutting it would leave
    // a tail, which the size check at the end would catch.
    WriteWholeFile(path, std::string(100000, 'x'));
    PngWriter png;
    std::string reason;
    ASSERT_TRUE(PngBegin(png, 1, 1, PngColour::Rgb, {}, {}, reason));
    ASSERT_TRUE(PngRows(png, std::vector<uint8_t>{1, 2, 3}, reason));
    ASSERT_TRUE(PngFinish(png, path.string(), reason)) << reason;
    const DecodedPng decoded = DecodePng(path.string());
    ASSERT_TRUE(decoded.good) << decoded.error;
    EXPECT_EQ(decoded.samples, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_LT(std::filesystem::file_size(path), 200u);
}

}  // namespace
