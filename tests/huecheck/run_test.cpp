// Runs the built huecheck (beside the built huemill, whose tables are the
// reference) in scratch folders: what it prints, its status, the pictures
// it writes decoded with libpng, and that tables, maps and diff write
// nothing.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>

#include "huecheck/font.h"
#include "png_decode.h"
#include "reseal/crc32.h"
#include "support/child.h"
#include "support/sealed_map.h"

namespace fs = std::filesystem;

namespace {

// In the order in which huecheck reports them. The tests rely on the positions: 0 is the
// translucency table, the shade tables start at 1, BEAST.plu is 3 and GRAY.plu is 6.
const std::vector<std::string> kTables = {"trans.tlu", "NORMAL.plu", "INVERSE.plu", "BEAST.plu",
                                          "WATER.plu", "SCOPE.plu",  "GRAY.plu",    "GRAYISH.plu"};

// What Snapshot keeps of one path. The time shows a file that was rewritten with the same bytes.
struct Entry {
    std::string content;
    fs::file_time_type written;
    bool operator==(const Entry&) const = default;
};

// Every file under a folder, with its bytes and when it was last written.
std::map<std::string, Entry> Snapshot(const fs::path& folder)
{
    // Keyed by relative path, so two snapshots compare equal whatever order the folder is walked
    // in. Whatever is not a regular file, such as a folder, a FIFO or a link to nothing, gets an
    // empty Entry without being opened; opening a FIFO would block the test.
    std::map<std::string, Entry> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        files[fs::relative(entry.path(), folder).string()] =
            entry.is_regular_file() ? Entry{ReadWholeFile(entry.path()), entry.last_write_time()} : Entry{};
    return files;
}

// Gives the bytes as unsigned values, so that they can serve as palette indices and be compared
// with decoded samples.
std::vector<uint8_t> Bytes(const fs::path& path)
{
    const std::string text = ReadWholeFile(path);
    return {text.begin(), text.end()};
}

// A panel's place on the sheet in pixels, with x and y its top left corner.
struct Rect {
    uint32_t x = 0, y = 0, width = 0, height = 0;
};

// The layout chunk, in its order.
std::vector<std::pair<std::string, Rect>> Layout(const DecodedPng& png)
{
    std::vector<std::pair<std::string, Rect>> panels;
    // A picture without this chunk makes at() throw, which fails the test.
    std::istringstream lines(png.texts.at("huecheck:layout"));
    std::string name;
    Rect rect;
    // Each panel is a name and four numbers separated by white space: "palette 8 28 256 256" is a
    // panel at (8, 28), 256 wide and high. Reading stops at the first incomplete group.
    while (lines >> name >> rect.x >> rect.y >> rect.width >> rect.height)
        panels.emplace_back(name, rect);
    return panels;
}

std::vector<std::string> Names(const std::vector<std::pair<std::string, Rect>>& layout)
{
    std::vector<std::string> names;
    for (const auto& [name, rect] : layout)
        names.push_back(name);
    return names;
}

class HuecheckRun : public ::testing::Test {
protected:
    // Must stay the first member, as the two paths below are made from it. The capture folder lies
    // beside work_ and not in it, so what is put there does not show up in a snapshot of work_.
    TemporaryDirectory root_{"huecheck-run"};
    fs::path work_ = root_.path / "work";
    fs::path capture_ = root_.path / "capture";

    void SetUp() override
    {
        fs::create_directories(work_);
        fs::create_directories(capture_);
    }

    // Runs in work_ unless another folder is given, so relative paths in args and pictures without
    // a path of their own belong there.
    ChildResult Huecheck(const std::vector<std::string>& args, const fs::path& in = {})
    {
        ChildOptions options;
        options.captureDir = capture_;
        return RunChildIn(in.empty() ? work_ : in, HUECHECK_PATH, args, options);
    }

    // The sample inputs in folder and huemill's tables from them.
    void Huemill(const fs::path& folder, const std::string& levels, const std::string& translucency)
    {
        // The folder may already hold an earlier run: the two inputs are overwritten, so a test
        // can call this again to undo what it changed in them. A failed run is a fatal failure
        // that leaves only this helper, and the calling test goes on.
        fs::create_directories(folder);
        for (const char* input : {"gloam.pal", "gamma.dat"})
            fs::copy_file(fs::path(EXAMPLES_DIR) / input, folder / input, fs::copy_options::overwrite_existing);
        ChildOptions options;
        options.captureDir = capture_;
        const ChildResult run = RunChildIn(folder, HUEMILL_PATH, {levels, translucency}, options);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
    }

    // Changes one byte by rewriting the whole file. The offset must lie inside the file, as it is
    // not checked; for a table it is row * 256 + colour.
    void Poke(const fs::path& file, size_t at, uint8_t value)
    {
        std::string bytes = ReadWholeFile(file);
        bytes[at] = static_cast<char>(value);
        WriteWholeFile(file, bytes);
    }
};

// Ends each line with a newline, the last one too, as the program's output does.
std::string Lines(std::initializer_list<std::string> lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// --- tables -------------------------------------------------------------

TEST_F(HuecheckRun, TablesHuemillWroteAreAsBuilt)
{
    // With the sample palette 0 and 1 build the same table, as do 255 and 256.
    struct Job {
        // The list of values huecheck is to print for the table; it has two where neighbouring
        // values build the same bytes.
        std::string levels, translucency, found;
    };
    for (const Job& job : {Job{"64", "96", "96"}, Job{"1", "0", "0, 1"}, Job{"300", "256", "255, 256"},
                           Job{"7", "128", "128"}}) {
        SCOPED_TRACE(job.levels + " " + job.translucency);
        // Named by the levels alone, so each job needs a different number of levels to get a
        // folder of its own.
        const fs::path folder = work_ / ("t" + job.levels);
        Huemill(folder, job.levels, job.translucency);
        const auto before = Snapshot(folder);
        const ChildResult run = Huecheck({"tables", folder.string()});
        EXPECT_EQ(run.status, 0) << run.err;
        std::string expected = "trans.tlu: as built with nTranslucency " + job.found + "\n";
        // Starts at 1, since the translucency table at 0 has its own line.
        for (size_t table = 1; table < kTables.size(); ++table)
            expected += kTables[table] + ": as built with nPalLookups " + job.levels + "\n";
        EXPECT_EQ(run.out, expected);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(Snapshot(folder), before);
        // A given value is tested alone, so just that one is printed: with 256 the line ends in
        // "256", where the search above found "255, 256".
        const ChildResult given = Huecheck({"tables", folder.string(), "--translucency", job.translucency});
        EXPECT_EQ(given.status, 0);
        EXPECT_EQ(given.out.substr(0, given.out.find('\n')), "trans.tlu: as built with nTranslucency " + job.translucency);
    }
}

TEST_F(HuecheckRun, TablesNameEveryDifference)
{
    Huemill(work_, "64", "96");
    const std::string oldGray = ReadWholeFile(work_ / "GRAY.plu");
    // Row 3, colour 17 is byte 3 * 256 + 17 = 785. The expected text uses built + 1 without
    // wrapping, so the value built here has to be below 255.
    const auto built = static_cast<uint8_t>(oldGray[3 * 256 + 17]);
    Poke(work_ / "GRAY.plu", 3 * 256 + 17, static_cast<uint8_t>(built + 1));
    // Flipping a bit changes the entry whatever its value. This second change shows only in the
    // count of the printed line, which names just the first, but is listed in full in the JSON.
    Poke(work_ / "GRAY.plu", 60 * 256 + 2, static_cast<uint8_t>(oldGray[60 * 256 + 2] ^ 0x80));
    fs::remove(work_ / "BEAST.plu");
    const auto before = Snapshot(work_);
    const ChildResult run = Huecheck({"tables"});
    EXPECT_EQ(run.status, 1);
    // A missing table gets its own line and does not keep the others from being checked. A table
    // of 64 rows has 64 * 256 = 16384 entries.
    EXPECT_EQ(run.out, Lines({"trans.tlu: as built with nTranslucency 96", "NORMAL.plu: as built with nPalLookups 64",
                              "INVERSE.plu: as built with nPalLookups 64", "BEAST.plu: missing",
                              "WATER.plu: as built with nPalLookups 64", "SCOPE.plu: as built with nPalLookups 64",
                              "GRAY.plu: 2 of 16384 entries differ (first: row 3, colour 17 is " +
                                  std::to_string(built + 1) + ", built " + std::to_string(built) + ")",
                              "GRAYISH.plu: as built with nPalLookups 64"}));
    EXPECT_EQ(Snapshot(work_), before);

    const ChildResult json = Huecheck({"tables", "--json"});
    EXPECT_EQ(json.status, 1);
    const auto document = nlohmann::json::parse(json.out);
    EXPECT_EQ(document["status"], 1);
    // Position 6 is GRAY.plu. Its differences come in the order of the entries, so row 3 stands
    // before row 60.
    const auto& gray = document["tables"][6];
    EXPECT_EQ(gray["name"], "GRAY.plu");
    EXPECT_EQ(gray["status"], "differs");
    EXPECT_EQ(gray["differing"], 2);
    EXPECT_EQ(gray["entries"], 16384);
    EXPECT_EQ(gray["differences"][0], (nlohmann::json{{"row", 3}, {"colour", 17}, {"value", built + 1}, {"built", built}}));
    EXPECT_EQ(gray["differences"][1]["row"], 60);
    // The whole object is compared, so a missing table must carry no entry counts.
    EXPECT_EQ(document["tables"][3], (nlohmann::json{{"name", "BEAST.plu"}, {"status", "missing"}}));
    // A list even when a single value fits.
    EXPECT_EQ(document["tables"][0]["nTranslucency"], (nlohmann::json{96}));
}

TEST_F(HuecheckRun, TablesSearchOrTakeTheTranslucency)
{
    Huemill(work_, "8", "96");
    EXPECT_EQ(Huecheck({"tables", "--translucency", "96"}).status, 0);
    const ChildResult other = Huecheck({"tables", "--translucency", "95"});
    EXPECT_EQ(other.status, 1);
    // rfind with position 0 tests for a beginning. How many entries differ depends on the sample
    // palette, so only the text around the count is checked; 65536 is 256 * 256.
    EXPECT_EQ(other.out.rfind("trans.tlu: ", 0), 0u);
    EXPECT_NE(other.out.find(" of 65536 entries differ from nTranslucency 95 (first: row "), std::string::npos) << other.out;

    // A value outside 0-256 is found only when given.
    Huemill(work_, "8", "300");
    EXPECT_EQ(Huecheck({"tables", "--translucency", "300"}).status, 0);
    const ChildResult search = Huecheck({"tables"});
    EXPECT_EQ(search.status, 1);
    EXPECT_EQ(search.out.substr(0, search.out.find('\n')), "trans.tlu: built by no nTranslucency from 0 to 256");

    // One changed entry off the diagonal and no value builds the table.
    Huemill(work_, "8", "96");
    std::string trans = ReadWholeFile(work_ / "trans.tlu");
    // Byte 2 * 256 + 9 is row 2, colour 9. Adding one changes any byte, since 255 wraps to 0.
    trans[2 * 256 + 9] = static_cast<char>(trans[2 * 256 + 9] + 1);
    WriteWholeFile(work_ / "trans.tlu", trans);
    // The expected text is exactly 50 characters long, so the rest of the line is ignored.
    EXPECT_EQ(Huecheck({"tables"}).out.substr(0, 50), "trans.tlu: built by no nTranslucency from 0 to 256");
}

TEST_F(HuecheckRun, TablesNameEveryTranslucencyThatBuildsThem)
{
    // One colour in all 256 entries: every value builds the same table.
    Huemill(work_, "4", "17");
    // 256 colours of three equal bytes. With all colours alike, each blend fits each entry equally
    // well, and the test expects index 0 throughout, hence the table of zeros below.
    WriteWholeFile(work_ / "gloam.pal", std::string(768, '\x20'));
    WriteWholeFile(work_ / "trans.tlu", std::string(65536, '\0'));
    // These were built from the sample palette that has just been replaced, so they go; that
    // leaves them missing rather than different.
    for (size_t table = 1; table < kTables.size(); ++table)
        fs::remove(work_ / kTables[table]);
    const ChildResult run = Huecheck({"tables", "--json"});
    const auto document = nlohmann::json::parse(run.out);
    std::vector<int> all;
    // 257 values, the whole range that the search covers.
    for (int w = 0; w <= 256; ++w)
        all.push_back(w);
    EXPECT_EQ(document["tables"][0]["nTranslucency"], nlohmann::json(all));
    EXPECT_EQ(document["tables"][0]["status"], "as built");
    EXPECT_EQ(run.status, 1);  // the shade tables are missing
}

// One way to spoil a good folder. The message is the complete standard error, with the program's
// name in front and the newline at the end.
struct BadInput {
    const char* what;
    std::function<void(const fs::path&)> spoil;
    const char* message;  // on standard error
};

TEST_F(HuecheckRun, BadInputsStopWithTheFileAndTheCause)
{
    // Each size just breaks one rule: 767 is one byte short of a palette, 1000 lies between 3 *
    // 256 and 4 * 256, and 512 is a proper multiple of 256 but not the 16384 of the other 64-row
    // tables.
    const std::vector<BadInput> cases = {
        {"no palette", [](const fs::path& f) { fs::remove(f / "gloam.pal"); },
         "huecheck: cannot read gloam.pal in ./in: No such file or directory\n"},
        {"short palette", [](const fs::path& f) { WriteWholeFile(f / "gloam.pal", std::string(767, 'a')); },
         "huecheck: gloam.pal in ./in is 767 bytes, shorter than the 768 of a palette (256 colours of 3 bytes)\n"},
        {"short translucency table", [](const fs::path& f) { WriteWholeFile(f / "trans.tlu", std::string(100, 'a')); },
         "huecheck: trans.tlu is 100 bytes, not 65536 (in ./in)\n"},
        {"ragged shade table", [](const fs::path& f) { WriteWholeFile(f / "WATER.plu", std::string(1000, 'a')); },
         "huecheck: WATER.plu is 1000 bytes, not a non-zero multiple of 256 (in ./in)\n"},
        {"shade tables of two sizes", [](const fs::path& f) { WriteWholeFile(f / "GRAYISH.plu", std::string(512, 'a')); },
         "huecheck: GRAYISH.plu is 512 bytes but NORMAL.plu 16384: the shade tables differ in size (in ./in)\n"},
        {"a folder for a table", [](const fs::path& f) { fs::remove(f / "SCOPE.plu"); fs::create_directory(f / "SCOPE.plu"); },
         "huecheck: cannot read SCOPE.plu in ./in: is a folder\n"},
        // Refused before it is opened: opening a FIFO would wait for a writer.
        {"a FIFO for a table", [](const fs::path& f) {
             // The table has to go first, because mkfifo fails on a name that exists.
             fs::remove(f / "trans.tlu");
             ASSERT_EQ(std::system(("mkfifo " + ShellQuote((f / "trans.tlu").string())).c_str()), 0);
         },
         "huecheck: cannot read trans.tlu in ./in: not a regular file\n"},
        {"a link to nothing", [](const fs::path& f) { fs::remove(f / "BEAST.plu"); fs::create_symlink("gone", f / "BEAST.plu"); },
         "huecheck: cannot read BEAST.plu in ./in: No such file or directory\n"},
    };
    for (const BadInput& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = work_ / "in";
        // Each case starts from a new folder, so a link, FIFO or folder left by the case before
        // cannot stand in the way of the tables.
        fs::remove_all(folder);
        Huemill(folder, "64", "96");
        c.spoil(folder);
        // Taken of work_ and not just of the inputs, because picture writes into the working
        // folder: no part of a sheet may be there after the error.
        const auto before = Snapshot(work_);
        // Both commands must stop with the same message. For picture this also shows that the
        // inputs are checked before any picture is written.
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"tables", "./in"}, std::vector<std::string>{"picture", "./in", "--each"}}) {
            const ChildResult run = Huecheck(args);
            EXPECT_EQ(run.status, 2) << args[0];
            EXPECT_EQ(run.err, c.message) << args[0];
            EXPECT_EQ(run.out, "") << args[0];
            EXPECT_EQ(Snapshot(work_), before) << args[0];
        }
        const ChildResult json = Huecheck({"tables", "./in", "--json"});
        EXPECT_EQ(json.status, 2);
        // The JSON error is the same message without its first 10 characters, "huecheck: ", and
        // without the final newline, which makes 11 characters fewer.
        EXPECT_EQ(nlohmann::json::parse(json.out)["error"], std::string(c.message).substr(10, std::strlen(c.message) - 11));
    }
    // gamma.dat is needed to build the shade tables, not to show them.
    fs::remove(work_ / "in" / "gamma.dat");
    WriteWholeFile(work_ / "in" / "SCOPE.plu", "");
    fs::remove(work_ / "in" / "SCOPE.plu");
    // The folder still has the last case's link to nothing in place of BEAST.plu, yet the error
    // expected is the one for gamma.dat.
    const ChildResult run = Huecheck({"tables", "in"});
    EXPECT_EQ(run.status, 2);
    // The folder is named as it was given: "in" here, "./in" in the cases above.
    EXPECT_EQ(run.err, "huecheck: cannot read gamma.dat in in: No such file or directory\n");
}

// --- picture ------------------------------------------------------------

void ExpectPanelShowsIndices(const DecodedPng& sheet, const Rect& rect, const std::vector<uint8_t>& palette,
                             const std::function<uint8_t(uint32_t x, uint32_t y)>& index)
{
    // Compares each pixel of an RGB panel with the palette colour of the index that the callback
    // gives for its place in the panel. All wrong pixels are counted but just the first three
    // reported, as ++wrong < 4 stops the messages, so a panel that is wrong throughout does not
    // flood the log.
    int wrong = 0;
    for (uint32_t y = 0; y < rect.height; ++y)
        for (uint32_t x = 0; x < rect.width; ++x) {
            const uint8_t* pixel = sheet.Pixel(rect.x + x, rect.y + y);
            const uint8_t n = index(x, y);
            if ((pixel[0] != palette[3 * n] || pixel[1] != palette[3 * n + 1] || pixel[2] != palette[3 * n + 2]) &&
                ++wrong < 4)
                ADD_FAILURE() << "pixel " << x << ", " << y;
        }
    EXPECT_EQ(wrong, 0);
}

// The caption over a panel read back from the sheet: the lines of glyphs in
// the strip between the panel and whatever is above it, each 5 x 7 cell
// matched against the font (letters come out upper case). Ink is any pixel
// that is not the sheet's background, the colour of its corner.
std::vector<std::string> Caption(const DecodedPng& sheet, const std::vector<std::pair<std::string, Rect>>& layout,
                                 const Rect& rect)
{
    // The strip starts at the lowest bottom edge of the panels that lie above this one at the same
    // x, or at the top of the sheet when there is none.
    uint32_t top = 0;
    for (const auto& [name, other] : layout)
        if (other.x == rect.x && other.y + other.height <= rect.y)
            top = std::max(top, other.y + other.height);
    const uint8_t* background = sheet.Pixel(0, 0);
    const auto ink = [&](uint32_t x, uint32_t y) { return !std::equal(background, background + 3, sheet.Pixel(x, y)); };
    const auto rowHasInk = [&](uint32_t y) {
        for (uint32_t x = rect.x; x < rect.x + rect.width; ++x)
            if (ink(x, y))
                return true;
        return false;
    };
    // The space comes first, so an empty cell reads as a blank. Letters are here in upper case
    // only, which is why expected captions go through Upper.
    const std::string characters = " ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.,:;=*/+-()#%'";
    std::vector<std::string> lines;
    // The first row with ink is taken as the top row of a line of glyphs, so each caption line
    // needs at least one character whose glyph has ink in its top row.
    for (uint32_t y = top; y + kGlyphHeight <= rect.y; ++y) {
        if (!rowHasInk(y))
            continue;
        std::string line;
        // Cells start at the panel's left edge and are kGlyphAdvance apart; a cell that would pass
        // the right edge is not read.
        for (uint32_t x = rect.x; x + kGlyphWidth <= rect.x + rect.width; x += kGlyphAdvance) {
            // Stays when no glyph fits. The question mark is not among the characters tried, so an
            // unreadable cell cannot pass for a real one.
            char found = '?';
            for (const char character : characters) {
                bool same = true;
                // A glyph row holds its leftmost pixel in bit 4: column 0 tests 0x10 and column 4
                // tests 0x01. Ink and bit must agree in each pixel of the cell, so stray ink also
                // spoils the match.
                for (int row = 0; row < kGlyphHeight && same; ++row)
                    for (int column = 0; column < kGlyphWidth && same; ++column)
                        same = ink(x + static_cast<uint32_t>(column), y + static_cast<uint32_t>(row)) ==
                               ((GlyphRow(character, row) & (0x10 >> column)) != 0);
                if (same) {
                    found = character;
                    break;
                }
            }
            line += found;
        }
        // Drops the blanks that the empty cells to the right of the text gave.
        lines.push_back(line.substr(0, line.find_last_not_of(' ') + 1));
        // Together with the loop's own step this moves past the full height of the glyphs, so the
        // same line is not read again from its second row.
        y += kGlyphHeight - 1;
    }
    return lines;
}

std::string Upper(std::string text)
{
    // toupper is undefined for negative values other than EOF, hence the step through unsigned
    // char.
    for (char& character : text)
        character = static_cast<char>(std::toupper(static_cast<unsigned char>(character)));
    return text;
}

TEST_F(HuecheckRun, PictureShowsEveryTableExactly)
{
    struct Job {
        std::string levels, height;
        // The smaller of levels and height: 64 levels at height 256 show all 64 rows, 1000 levels
        // at height 7 show 7.
        uint32_t shown;  // rows of a shade panel
    };
    for (const Job& job : {Job{"64", "256", 64}, Job{"300", "256", 256}, Job{"300", "300", 300}, Job{"1", "256", 1},
                           Job{"1000", "7", 7}}) {
        SCOPED_TRACE(job.levels + " levels, height " + job.height);
        // Removes the working folder itself; Huemill makes it again on the way to "in", before
        // huecheck runs there.
        fs::remove_all(work_);
        Huemill(work_ / "in", job.levels, "96");
        // Only the input folder is compared, since the pictures go to work_ beside it.
        const auto inputs = Snapshot(work_ / "in");
        const ChildResult run = Huecheck({"picture", "in", "--each", "--height", job.height});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(Snapshot(work_ / "in"), inputs);
        const auto palette = Bytes(work_ / "in" / "gloam.pal");
        const auto levels = static_cast<uint32_t>(std::stoul(job.levels));

        const DecodedPng sheet = DecodePng((work_ / "tables.png").string());
        ASSERT_TRUE(sheet.good) << sheet.error;
        EXPECT_EQ(sheet.colourType, PNG_COLOR_TYPE_RGB);
        EXPECT_EQ(sheet.bitDepth, 8);
        const auto layout = Layout(sheet);
        // The palette leads, followed by the tables in their usual order. Later steps look a
        // panel's table up by its name.
        std::vector<std::string> expected = {"palette"};
        expected.insert(expected.end(), kTables.begin(), kTables.end());
        ASSERT_EQ(Names(layout), expected);
        for (const auto& [name, rect] : layout) {
            SCOPED_TRACE(name);
            EXPECT_LE(rect.x + rect.width, sheet.width);
            EXPECT_LE(rect.y + rect.height, sheet.height);
            EXPECT_EQ(rect.width, 256u);
            // Each panel under its name; a shade table's says how many rows it
            // has and, when it shows fewer, which ones it shows.
            std::vector<std::string> caption = {Upper(name)};
            if (name == "palette")
                caption.push_back("COLOUR N AT COLUMN N MOD 16");
            else if (name == "trans.tlu")
                caption.push_back("X = J, Y = I");
            else if (levels <= job.shown)
                caption.push_back(job.levels + " ROWS");
            else
                caption.push_back(job.levels + " ROWS, Y SHOWS ROW Y*" + job.levels + "/" + job.height);
            EXPECT_EQ(Caption(sheet, layout, rect), caption);
            if (name == "palette") {
                EXPECT_EQ(rect.height, 256u);
                // The palette is a grid of 16 by 16 squares, each 16 pixels wide and high. Pixel
                // (37, 20) lies in column 2 of row 1, so it shows colour 20 / 16 * 16 + 37 / 16 =
                // 18.
                ExpectPanelShowsIndices(sheet, rect, palette,
                                        [](uint32_t x, uint32_t y) { return static_cast<uint8_t>(y / 16 * 16 + x / 16); });
                continue;
            }
            const auto table = Bytes(work_ / "in" / name);
            if (name == "trans.tlu") {
                EXPECT_EQ(rect.height, 256u);
                // The row is the first index and the column the second, as the caption's "X = J, Y
                // = I" says.
                ExpectPanelShowsIndices(sheet, rect, palette, [&table](uint32_t x, uint32_t y) { return table[256 * y + x]; });
            } else {
                EXPECT_EQ(rect.height, job.shown);
                ExpectPanelShowsIndices(sheet, rect, palette, [&](uint32_t x, uint32_t y) {
                    // The rows shown are spread evenly and rounded down. With 300 levels in 256
                    // rows, panel row 128 shows table row 150 and the last one, 255, shows 298.
                    // When all rows fit, this is y itself.
                    const uint64_t row = uint64_t{y} * levels / job.shown;
                    return table[256 * row + x];
                });
            }
            // Each table as an indexed picture of its own bytes.
            const std::string picture = name.substr(0, name.find('.')) + ".png";
            const DecodedPng own = DecodePng((work_ / picture).string());
            ASSERT_TRUE(own.good) << own.error;
            EXPECT_EQ(own.colourType, PNG_COLOR_TYPE_PALETTE);
            EXPECT_EQ(own.bitDepth, 8);
            EXPECT_EQ(own.width, 256u);
            // The height option limits just the panels of the sheet; a table's own picture has all
            // its rows, 1000 of them in the last job.
            EXPECT_EQ(own.height, name == "trans.tlu" ? 256u : levels);
            EXPECT_EQ(own.palette, palette);
            // The samples are the palette indices themselves, so they must equal the table file
            // byte for byte.
            EXPECT_TRUE(own.samples == table);
        }
        // The sheet is named first, then the single pictures in the order of the tables.
        std::string lines = "tables.png: written\n";
        for (const std::string& name : kTables)
            lines += name.substr(0, name.find('.')) + ".png: written\n";
        EXPECT_EQ(run.out, lines);
    }
}

TEST_F(HuecheckRun, PictureShowsTheTablesThereAndReplacesOldFiles)
{
    Huemill(work_, "16", "96");
    fs::remove(work_ / "trans.tlu");
    fs::remove(work_ / "GRAY.plu");
    fs::create_directory(work_ / "out");
    // Longer than the new sheet is meant to be, so leftovers of the old file would be noticed.
    WriteWholeFile(work_ / "out" / "sheet.png", std::string(500000, 'x'));
    const ChildResult run = Huecheck({"picture", "-o", "out/sheet.png", "--each"});
    ASSERT_EQ(run.status, 0) << run.err;
    const DecodedPng sheet = DecodePng((work_ / "out" / "sheet.png").string());
    ASSERT_TRUE(sheet.good) << sheet.error;
    EXPECT_EQ(Names(Layout(sheet)), (std::vector<std::string>{"palette", "NORMAL.plu", "INVERSE.plu", "BEAST.plu",
                                                              "WATER.plu", "SCOPE.plu", "GRAYISH.plu"}));
    EXPECT_FALSE(fs::exists(work_ / "trans.png"));
    EXPECT_FALSE(fs::exists(work_ / "GRAY.png"));
    // The single pictures go to the working folder, even though the sheet itself was sent to
    // "out".
    EXPECT_TRUE(fs::exists(work_ / "GRAYISH.png"));
    // The name given with -o takes the place of the default one, so no second sheet is written.
    EXPECT_FALSE(fs::exists(work_ / "tables.png"));

    // Only the palette.
    for (const std::string& name : kTables)
        fs::remove(work_ / name);
    // The palette is the one input still needed for a sheet; absent tables are not an error here.
    ASSERT_EQ(Huecheck({"picture"}).status, 0);
    EXPECT_EQ(Names(Layout(DecodePng((work_ / "tables.png").string()))), (std::vector<std::string>{"palette"}));
}

TEST_F(HuecheckRun, PictureThatCannotBeSavedIsAnError)
{
    Huemill(work_, "16", "96");
    const ChildResult run = Huecheck({"picture", "-o", "no/such/folder/x.png"});
    EXPECT_EQ(run.status, 2);
    // Only the beginning is compared, because the cause after the colon is not fixed by this test.
    EXPECT_EQ(run.err.rfind("huecheck: cannot write no/such/folder/x.png: ", 0), 0u) << run.err;
    EXPECT_EQ(run.out, "");

    // A read-only picture is never overwritten.
    WriteWholeFile(work_ / "tables.png", "keep");
    // The mode does not keep root from writing, so when the tests run as root the refusal has to
    // come from huecheck itself.
    fs::permissions(work_ / "tables.png", fs::perms::owner_read | fs::perms::group_read);
    const ChildResult readOnly = Huecheck({"picture"});
    EXPECT_EQ(readOnly.status, 2);
    EXPECT_EQ(ReadWholeFile(work_ / "tables.png"), "keep");
}

// --- maps ---------------------------------------------------------------

TEST_F(HuecheckRun, MapsAreCheckedAndLeftAsTheyWere)
{
    fs::create_directories(work_ / "maps" / "sub");
    // Sealed appends the checksum, so this is a map of nine bytes followed by the four of its
    // matching CRC.
    WriteWholeFile(work_ / "maps" / "E1M1.MAP", Sealed("123456789"));
    // The last four bytes, "abcd", are taken as the stored checksum with the low byte first,
    // 0x64636261. The CRC-32 of the nine digits before them is 0xCBF43926.
    WriteWholeFile(work_ / "maps" / "e1m2.map", "123456789abcd");
    // Four bytes would be a checksum with no map before it; five is the least that holds both.
    WriteWholeFile(work_ / "maps" / "TINY.MAP", "abcd");
    WriteWholeFile(work_ / "maps" / "sub" / "E2M1.Map", Sealed(std::string(100000, '\x1a')));
    WriteWholeFile(work_ / "maps" / "notes.txt", "not a map");
    // Checking needs no right to write, so a read-only map must work like the others.
    fs::permissions(work_ / "maps" / "E1M1.MAP", fs::perms::owner_read);
    const auto before = Snapshot(work_);

    // Names match without regard to case, and another extension such as .bak gives way to that of
    // a map. Either slash separates folders, and the output keeps the one given. A wrong, short or
    // missing map makes the status 1, but the patterns after it are still handled.
    const ChildResult run = Huecheck({"maps", "maps/e1m1", "maps/E1M2.bak", "maps\\sub\\*", "maps/tiny", "maps/nomap"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, Lines({"maps/E1M1.MAP: CRC good.",
                              "maps/e1m2.map: CRC wrong (stored 0x64636261, computed 0xCBF43926).",
                              "maps\\sub\\E2M1.Map: CRC good.",
                              "maps/TINY.MAP: shorter than 5 bytes, so it holds no map and checksum",
                              "maps/nomap not found"}));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(Snapshot(work_), before);

    const ChildResult good = Huecheck({"maps", "maps/E1M1", "maps/sub/*.*"});
    EXPECT_EQ(good.status, 0);
    EXPECT_EQ(good.out, Lines({"maps/E1M1.MAP: CRC good.", "maps/sub/E2M1.Map: CRC good."}));

    const ChildResult json = Huecheck({"maps", "--json", "maps/*", "none"});
    EXPECT_EQ(json.status, 1);
    const auto document = nlohmann::json::parse(json.out);
    EXPECT_EQ(document["command"], "maps");
    EXPECT_EQ(document["status"], 1);
    ASSERT_EQ(document["maps"].size(), 4u);
    // Looked up by name, so the test does not depend on the order in which a wildcard finds its
    // files. The entry without a name is kept under the empty string.
    std::map<std::string, nlohmann::json> byName;
    for (const auto& map : document["maps"])
        byName[map["name"].is_null() ? "" : map["name"].get<std::string>()] = map;
    // The size of 13 counts the nine bytes of the map and the four of the checksum. Both checksums
    // are JSON numbers here and not hexadecimal text.
    EXPECT_EQ(byName["maps/e1m2.map"], (nlohmann::json{{"pattern", "maps/*"}, {"name", "maps/e1m2.map"},
                                                       {"status", "wrong"}, {"size", 13}, {"stored", 0x64636261},
                                                       {"computed", 0xCBF43926}}));
    EXPECT_EQ(byName["maps/TINY.MAP"]["status"], "bad");
    EXPECT_EQ(byName[""], (nlohmann::json{{"pattern", "none"}, {"name", nullptr}, {"status", "not found"}}));
    EXPECT_EQ(Snapshot(work_), before);

    // After "--" a name may start with '-'.
    WriteWholeFile(work_ / "-X.MAP", Sealed("dash"));
    // Without the "--" such a name is taken for an option and refused, which the CommandLine test
    // checks.
    EXPECT_EQ(Huecheck({"maps", "--", "-x"}).out, "-X.MAP: CRC good.\n");
}

TEST_F(HuecheckRun, MapsThatCannotBeReadAreNamedWithTheCause)
{
    // A file that says it holds more than it gives: a kernel file of one
    // page's size holding a few bytes, read as a map through a link. (Tests
    // run as root here, which no permission keeps from reading a file.)
    const fs::path shortFile = "/sys/devices/system/cpu/online";
    // The case depends on the kernel giving this file a size larger than its content. Where it
    // does not, or the file is absent, there is nothing to test.
    if (!fs::exists(shortFile) || fs::file_size(shortFile) <= ReadWholeFile(shortFile).size())
        GTEST_SKIP() << shortFile << " does not say it is longer than it is";
    WriteWholeFile(work_ / "E1M1.MAP", Sealed("123456789"));
    fs::create_symlink(shortFile, work_ / "E1M2.MAP");
    WriteWholeFile(work_ / "E1M3.MAP", "123456789abcd");
    const auto before = Snapshot(work_);
    // A map that cannot be read is an input error: status 2, over a wrong checksum's 1.
    const ChildResult run = Huecheck({"maps", "e1m1", "e1m2", "e1m3"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, Lines({"E1M1.MAP: CRC good.", "E1M2.MAP: cannot be read: the file became shorter while it was read",
                              "E1M3.MAP: CRC wrong (stored 0x64636261, computed 0xCBF43926)."}));
    const std::string error = "huecheck: E1M2.MAP: cannot be read: the file became shorter while it was read\n";
    // The same cause is written to both streams, with the program's name in front on standard
    // error; the JSON form keeps that line too.
    EXPECT_EQ(run.err, error);
    const ChildResult json = Huecheck({"maps", "--json", "e1m2"});
    EXPECT_EQ(json.status, 2);
    EXPECT_EQ(json.err, error);
    EXPECT_EQ(nlohmann::json::parse(json.out),
              (nlohmann::json{{"command", "maps"},
                              {"status", 2},
                              {"maps", {{{"pattern", "e1m2"}, {"name", "E1M2.MAP"}, {"status", "unreadable"},
                                         {"reason", "the file became shorter while it was read"}}}}}));
    // Root could read the file all the same, so the permission case makes sense only for other
    // users.
    if (geteuid() != 0) {
        fs::permissions(work_ / "E1M1.MAP", fs::perms::none);
        const ChildResult denied = Huecheck({"maps", "e1m1"});
        // Given back before the snapshot at the end, which has to read the file. Changing
        // permissions leaves the time of the last write alone, so the snapshots can still be
        // equal.
        fs::permissions(work_ / "E1M1.MAP", fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(denied.status, 2);
        EXPECT_EQ(denied.out, "E1M1.MAP: cannot be read: Permission denied\n");
        EXPECT_EQ(denied.err, "huecheck: E1M1.MAP: cannot be read: Permission denied\n");
    }
    EXPECT_EQ(Snapshot(work_), before);
}

TEST_F(HuecheckRun, LargeMapsAreReadInParts)
{
    // Past the size from which a map is read on several threads; sparse, so cheap to make.
    const int64_t payload = (int64_t{70} << 20) + 12345;
    {
        std::ofstream file(work_ / "BIG.MAP", std::ios::binary);
        // Writing three bytes at payload - 3 makes the file exactly payload bytes long; the gap
        // before them reads as zeros.
        file.seekp(payload - 3);
        file.write("end", 3);
    }
    // The same content in memory, from which the expected checksum is computed in one go, to be
    // compared with what huecheck finds by reading in parts.
    std::vector<uint8_t> bytes(static_cast<size_t>(payload), 0);
    std::copy_n("end", 3, bytes.end() - 3);
    const uint32_t crc = Crc32FunctionFor(Crc32Path::Slice8)(0, bytes);
    // First the right checksum, then one that differs in the lowest bit.
    for (const uint32_t stored : {crc, crc ^ 1u}) {
        // Opening for both reading and writing keeps the content, where writing alone would empty
        // the file. The second round therefore just replaces the four checksum bytes.
        std::ofstream file(work_ / "BIG.MAP", std::ios::binary | std::ios::in | std::ios::out);
        file.seekp(payload);
        // The checksum follows the map with its low byte first.
        for (int i = 0; i < 4; ++i)
            file.put(static_cast<char>(stored >> (8 * i)));
        // Brings the buffered bytes into the file before the child reads it.
        file.close();
        const ChildResult run = Huecheck({"maps", "big"});
        // Two characters for "0x", eight digits and the closing zero.
        char hex[11];
        std::snprintf(hex, sizeof hex, "0x%08X", crc);
        char storedHex[11];
        std::snprintf(storedHex, sizeof storedHex, "0x%08X", stored);
        EXPECT_EQ(run.out, stored == crc ? std::string("BIG.MAP: CRC good.\n")
                                         : "BIG.MAP: CRC wrong (stored " + std::string(storedHex) + ", computed " + hex + ").\n");
        EXPECT_EQ(run.status, stored == crc ? 0 : 1);
    }
}

// Gives M1000.MAP for 0 and M1299.MAP for 299.
std::string MapName(int n)
{
    std::string name = "M";
    name += std::to_string(1000 + n);
    name += ".MAP";
    return name;
}

TEST_F(HuecheckRun, ManyMapsKeepTheListOrder)
{
    std::string expected;
    for (int n = 0; n < 300; ++n) {
        const std::string name = MapName(n);
        // Each seventh map, from 0 on, has a wrong checksum. The number 0 is among these, so a
        // sealed map has at least the 97 bytes of number 1. The sizes differ widely, so the maps
        // need different times to check.
        WriteWholeFile(work_ / name, n % 7 == 0 ? std::string("broken map") : Sealed(std::string(static_cast<size_t>(n) * 97, 'q')));
    }
    // The order of the patterns, each pattern's maps in the order found.
    std::vector<std::string> args = {"maps"};
    // The patterns run backwards through the names, so output sorted by name or in order of
    // completion would not match.
    for (int n = 299; n >= 0; --n) {
        std::string pattern = MapName(n);
        // A lower-case letter and no extension, so the file must be found by matching; the line
        // printed has the name as it is on disk.
        pattern[0] = 'm';
        args.push_back(pattern.substr(0, pattern.find('.')));
        const std::string name = MapName(n);
        if (n % 7 == 0) {
            // In "broken map" the last four bytes, " map", count as the checksum: read low byte
            // first, they are 0x70616D20. That leaves "broken" as the map.
            const std::string payload = "broken";
            const uint32_t crc = Crc32({reinterpret_cast<const uint8_t*>(payload.data()), payload.size()});
            char line[100];
            std::snprintf(line, sizeof line, "%s: CRC wrong (stored 0x%08X, computed 0x%08X).\n", name.c_str(),
                          0x70616D20u, crc);
            expected += line;
        } else {
            expected += name + ": CRC good.\n";
        }
    }
    const ChildResult run = Huecheck(args);
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.status, 1);
}

// --- diff ---------------------------------------------------------------

TEST_F(HuecheckRun, DiffNamesEachTablesState)
{
    Huemill(work_ / "a", "64", "96");
    Huemill(work_ / "b", "64", "96");
    const auto same = Huecheck({"diff", "a", "b"});
    EXPECT_EQ(same.status, 0);
    std::string identical;
    for (const std::string& name : kTables)
        identical += name + ": identical\n";
    EXPECT_EQ(same.out, identical);

    // From here on each table but three is put into a state of its own: missing on one side, on
    // the other, on both, of another size, or with changed entries.
    fs::remove(work_ / "a" / "BEAST.plu");
    fs::remove(work_ / "b" / "WATER.plu");
    fs::remove(work_ / "a" / "SCOPE.plu");
    fs::remove(work_ / "b" / "SCOPE.plu");
    // One row of 256 bytes is a valid table size, so this is a difference between the folders and
    // not an input error.
    WriteWholeFile(work_ / "b" / "INVERSE.plu", std::string(256, 'x'));
    std::string gray = ReadWholeFile(work_ / "b" / "GRAY.plu");
    // Six changes, one more than huecheck lists, so the last is replaced by "...". The offsets
    // turn into rows and colours by dividing by 256: 300 is row 1, colour 44, and 9000 is row 35,
    // colour 40.
    for (const int at : {5, 300, 301, 4000, 9000, 16383})
        gray[static_cast<size_t>(at)] = static_cast<char>(gray[static_cast<size_t>(at)] ^ 1);
    WriteWholeFile(work_ / "b" / "GRAY.plu", gray);
    const std::string grayA = ReadWholeFile(work_ / "a" / "GRAY.plu");
    // Through uint8_t, because a char may be negative where the program prints 0 to 255.
    const auto value = [](const std::string& bytes, int at) { return std::to_string(static_cast<uint8_t>(bytes[static_cast<size_t>(at)])); };
    const auto before = Snapshot(work_);
    const ChildResult run = Huecheck({"diff", "a", "b"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out,
              Lines({"trans.tlu: identical", "NORMAL.plu: identical",
                     "INVERSE.plu: sizes differ (A 16384 bytes, B 256 bytes)", "BEAST.plu: only in B",
                     "WATER.plu: only in A", "SCOPE.plu: in neither",
                     "GRAY.plu: 6 of 16384 entries differ (row 0, colour 5: A " + value(grayA, 5) + ", B " +
                         value(gray, 5) + "; row 1, colour 44: A " + value(grayA, 300) + ", B " + value(gray, 300) +
                         "; row 1, colour 45: A " + value(grayA, 301) + ", B " + value(gray, 301) +
                         "; row 15, colour 160: A " + value(grayA, 4000) + ", B " + value(gray, 4000) +
                         "; row 35, colour 40: A " + value(grayA, 9000) + ", B " + value(gray, 9000) + "; ...)",
                     "GRAYISH.plu: identical"}));
    EXPECT_EQ(Snapshot(work_), before);

    const auto document = nlohmann::json::parse(Huecheck({"diff", "a", "b", "--json"}).out);
    EXPECT_EQ(document["status"], 1);
    // Null, since no picture was asked for with -o.
    EXPECT_EQ(document["picture"], nullptr);
    EXPECT_EQ(document["tables"][2]["sizeB"], 256);
    // The size of a table that is missing in A is null, which tells it from an empty file.
    EXPECT_EQ(document["tables"][3]["sizeA"], nullptr);
    EXPECT_EQ(document["tables"][6]["differing"], 6);
    // The list is cut at five, while "differing" above counts all six.
    EXPECT_EQ(document["tables"][6]["differences"].size(), 5u);
    EXPECT_EQ(document["tables"][6]["differences"][4]["colour"], 40);
    EXPECT_EQ(Snapshot(work_), before);
}

TEST_F(HuecheckRun, DiffPictureMarksTheChangedEntries)
{
    // 600 rows do not fit the 256 of a panel, so each panel row stands for two or three table
    // rows.
    Huemill(work_ / "a", "600", "96");
    Huemill(work_ / "b", "600", "96");
    std::string trans = ReadWholeFile(work_ / "b" / "trans.tlu");
    trans[7 * 256 + 9] = static_cast<char>(trans[7 * 256 + 9] + 1);
    WriteWholeFile(work_ / "b" / "trans.tlu", trans);
    std::string normal = ReadWholeFile(work_ / "b" / "NORMAL.plu");
    normal[599 * 256 + 255] = static_cast<char>(normal[599 * 256 + 255] + 1);  // the last entry
    // Row 3, like row 599 above, is not the first table row that its panel row covers. A picture
    // that looked at the first rows only would miss both changes.
    normal[3 * 256 + 0] = static_cast<char>(normal[3 * 256 + 0] + 1);
    WriteWholeFile(work_ / "b" / "NORMAL.plu", normal);
    const ChildResult run = Huecheck({"diff", "a", "b", "-o", "d.png"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("d.png: written\n"), std::string::npos);
    const DecodedPng picture = DecodePng((work_ / "d.png").string());
    ASSERT_TRUE(picture.good) << picture.error;
    const auto layout = Layout(picture);
    // Tables that are identical get no panel.
    ASSERT_EQ(Names(layout), (std::vector<std::string>{"trans.tlu", "NORMAL.plu"}));
    const auto palette = Bytes(work_ / "a" / "gloam.pal");
    const auto transA = Bytes(work_ / "a" / "trans.tlu");
    const auto normalA = Bytes(work_ / "a" / "NORMAL.plu");
    // Panel row y covers table rows y*600/256 up to (y+1)*600/256.
    for (const auto& [name, rect] : layout) {
        SCOPED_TRACE(name);
        EXPECT_EQ(rect.height, 256u);
        int wrong = 0;
        for (uint32_t y = 0; y < rect.height; ++y)
            for (uint32_t x = 0; x < 256; ++x) {
                const uint8_t* pixel = picture.Pixel(rect.x + x, rect.y + y);
                bool marked;
                uint8_t index;
                if (name == "trans.tlu") {
                    marked = y == 7 && x == 9;
                    index = transA[256 * y + x];
                } else {
                    // The covered rows run from first up to but not including end. Panel row 1
                    // covers rows 2 and 3, as 600 / 256 = 2 and 1200 / 256 = 4, so the change in
                    // row 3 marks it. Panel row 255 covers 597 to 599.
                    const uint32_t first = y * 600 / 256, end = (y + 1) * 600 / 256;
                    marked = (x == 255 && end == 600) || (x == 0 && first <= 3 && 3 < end);
                    // An unmarked pixel shows the entry of folder A in the first row covered.
                    index = normalA[256 * first + x];
                }
                const uint8_t* colour = palette.data() + 3 * index;
                // The weights add up to 8 and the sum is divided by 16, so the grey has half the
                // brightness: white becomes 2040 / 16 = 127. The magenta marks cannot be taken for
                // a grey, whose three parts are equal.
                const auto grey = static_cast<uint8_t>((2 * colour[0] + 5 * colour[1] + colour[2]) / 16);
                const bool good = marked ? pixel[0] == 255 && pixel[1] == 0 && pixel[2] == 255
                                         : pixel[0] == grey && pixel[1] == grey && pixel[2] == grey;
                // Counts all wrong pixels but reports the first three only.
                if (!good && ++wrong < 4)
                    ADD_FAILURE() << x << ", " << y << (marked ? " marked" : "");
            }
        EXPECT_EQ(wrong, 0);
    }

    // Nothing differs: no picture.
    const ChildResult same = Huecheck({"diff", "a", "a", "-o", "e.png"});
    EXPECT_EQ(same.status, 0);
    EXPECT_FALSE(fs::exists(work_ / "e.png"));
}

TEST_F(HuecheckRun, DiffOfAnUnreadableTableIsAnError)
{
    Huemill(work_ / "a", "4", "96");
    // The folder stands where the table file should be. The other tables are just absent from b,
    // which alone would give status 1; the unreadable one raises it to 2 and no picture is
    // written.
    fs::create_directories(work_ / "b" / "GRAY.plu");
    const ChildResult run = Huecheck({"diff", "a", "b", "-o", "d.png"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "huecheck: cannot read GRAY.plu in b: is a folder\n");
    EXPECT_FALSE(fs::exists(work_ / "d.png"));
}

// --- the command line ---------------------------------------------------

TEST_F(HuecheckRun, CommandLine)
{
    const ChildResult version = Huecheck({"--version"});
    EXPECT_EQ(version.status, 0);
    // The version is joined to the text by the preprocessor, so the macro must be a string
    // literal.
    EXPECT_EQ(version.out, "huecheck " HUEMILL_VERSION "\n");
    const ChildResult help = Huecheck({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* command : {"picture", "tables", "maps", "diff"})
        EXPECT_NE(help.out.find(command), std::string::npos) << command;
    const ChildResult tablesHelp = Huecheck({"tables", "--help"});
    EXPECT_EQ(tablesHelp.status, 0);
    EXPECT_NE(tablesHelp.out.find("--translucency"), std::string::npos);

    // In turn: no command, an unknown command, an unknown option, no map pattern, one folder where
    // two are needed, a height below the least, a value that is no number, and a map name that
    // looks like an option.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"frobnicate"}, {"tables", "--bogus"}, {"maps"}, {"diff", "a"},
          {"picture", "--height", "0"}, {"tables", "--translucency", "x"}, {"maps", "-x"}}) {
        const ChildResult run = Huecheck(args);
        EXPECT_EQ(run.status, 2) << ::testing::PrintToString(args);
        // Usage errors go to standard error alone, so a caller that reads the output gets nothing
        // to misread.
        EXPECT_EQ(run.out, "") << ::testing::PrintToString(args);
        EXPECT_EQ(run.err.rfind("huecheck: ", 0), 0u) << run.err;
    }
    // None of the calls above, the refused picture among them, left a file behind.
    EXPECT_TRUE(fs::is_empty(work_));
}

}  // namespace
