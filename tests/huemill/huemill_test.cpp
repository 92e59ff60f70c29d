// The palette tool end to end: build/huemill run in a scratch folder on our
// sample inputs, its files checked against a plain reference computed here.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "huemill/huemill.h"
#include "support/child.h"
#include "support/kill_run.h"
#include "support/limited_child.h"
#include "support/small_disk.h"
#include "support/tmux_pane.h"
#include "support/samples.h"

namespace fs = std::filesystem;

namespace {

// Tables and files as byte strings, compared whole.
using Bytes = std::string;

class HuemillRun : public ::testing::Test {
protected:
    void CopySamples() { CopySampleInputs(dir); }

    // Runs huemill in the scratch folder with no terminal, as CI does.
    ChildResult Huemill(const std::vector<std::string>& args, std::optional<std::string> debug = {})
    {
        ChildOptions options;
        options.debug = std::move(debug);
        options.captureDir = capture.path;
        return RunChildIn(dir, HUEMILL_PATH, args, options);
    }

    std::vector<std::string> OutputFiles() const
    {
        std::vector<std::string> names;
        for (const char* name : {"trans.tlu", "NORMAL.plu", "INVERSE.plu", "BEAST.plu", "WATER.plu",
                                 "SCOPE.plu", "GRAY.plu", "GRAYISH.plu"})
            if (fs::exists(dir / name))
                names.push_back(name);
        return names;
    }

    TemporaryDirectory scratch{"huemill-run"};
    TemporaryDirectory capture{"huemill-capture"};
    const fs::path dir = scratch.path;
};

// A plain reference of the tables, written apart from the tool's own code.
struct Reference {
    Bytes paletteBytes, gammaBytes;

    int palette(size_t n) const { return static_cast<uint8_t>(paletteBytes[n]); }
    int gamma(size_t n) const { return static_cast<uint8_t>(gammaBytes[n]); }

    int Nearest(int64_t red, int64_t green, int64_t blue) const
    {
        // Blends at the ends of the 32-bit range reach 2^31: their squares need more than 64 bits.
        __extension__ using Wide = __int128;
        Wide best = 0;
        int index = -1;
        for (int i = 0; i < 256; ++i) {
            Wide dr = palette(3 * i) - red, dg = palette(3 * i + 1) - green, db = palette(3 * i + 2) - blue;
            Wide d = 3 * dr * dr + 5 * dg * dg + 3 * db * db;
            if (index < 0 || d < best) {
                best = d;
                index = i;
            }
        }
        return index;
    }

    Bytes Translucency(int32_t w) const
    {
        Bytes table(65536, '\0');
        for (int i = 0; i < 256; ++i)
            for (int j = 0; j < 256; ++j) {
                int64_t c[3];
                for (int k = 0; k < 3; ++k) {
                    int64_t sum = (256 - int64_t{w}) * palette(3 * i + k) + int64_t{w} * palette(3 * j + k);
                    c[k] = sum >= 0 ? sum / 256 : -((-sum + 255) / 256);  // floor
                }
                table[256 * i + j] = static_cast<char>(Nearest(c[0], c[1], c[2]));
            }
        return table;
    }

    void Effect(int row, int& r, int& g, int& b) const
    {
        auto row1 = [&](int v) { return gamma(256 + v); };
        auto row3 = [&](int v) { return gamma(768 + v); };
        int y = (2 * r + 5 * g + b) / 8;
        int nr = r, ng = g, nb = b;
        switch (row) {
        case 1: nr = ng = nb = 255 - y; break;
        case 2: nr = row1(r); ng = row1(g / 2); nb = row1(b / 2); break;
        case 3: nr = row1(r / 2); ng = row1(g / 2); nb = row1(b); break;
        case 4: {
            int v = std::max(r - g / 4 - b / 2, 0);
            nr = row3(v / 2); ng = row3(v); nb = row3(v / 2);
            break;
        }
        case 5: nr = ng = nb = y; break;
        case 6: nr = (r + y) / 2; ng = (g + y) / 2; nb = (b + y) / 2; break;
        default: break;
        }
        r = nr; g = ng; b = nb;
    }

    Bytes Shade(int row, int levels) const
    {
        Bytes table(static_cast<size_t>(levels) * 256, '\0');
        // Colours already searched: large level counts repeat most of them.
        std::unordered_map<int32_t, char> found;
        for (int64_t k = 0; k < levels; ++k)
            for (int j = 0; j < 256; ++j) {
                int c[3];
                for (int n = 0; n < 3; ++n)
                    c[n] = static_cast<int>(palette(3 * j + n) - palette(3 * j + n) * k / levels);
                Effect(row, c[0], c[1], c[2]);
                const int32_t color = c[0] << 16 | c[1] << 8 | c[2];
                auto it = found.find(color);
                if (it == found.end())
                    it = found.emplace(color, static_cast<char>(Nearest(c[0], c[1], c[2]))).first;
                table[static_cast<size_t>(256 * k + j)] = it->second;
            }
        return table;
    }
};

Reference SampleReference()
{
    return {ReadWholeFile(fs::path(EXAMPLES_DIR) / "gloam.pal"), ReadWholeFile(fs::path(EXAMPLES_DIR) / "gamma.dat")};
}

const std::array<const char*, 7> kShadeFiles = {"NORMAL.plu", "INVERSE.plu", "BEAST.plu", "WATER.plu",
                                                 "SCOPE.plu",  "GRAY.plu",    "GRAYISH.plu"};

const std::string kUsage = "Usage:\t\tHUEMILL nPalLookups nTranslucency\nExample:\tHUEMILL 64 96\n";

}  // namespace

TEST(ParseValue, ConvertsAsTheCommandLineGivesIt)
{
    struct Case {
        const char* text;
        int32_t value;
    };
    const Case cases[] = {
        {"64", 64},          {" +64", 64},           {"96abc", 96},        {"abc", 0},
        {"", 0},             {"-5", -5},             {"\t\n\v\f\r 7", 7},  {"+-1", 0},
        {"--1", 0},          {"- 1", 0},             {"2147483647", INT32_MAX},
        {"2147483648", INT32_MIN}, {"-2147483648", INT32_MIN}, {"4294967297", 1},
        {"99999999999", 1215752191}, {"007", 7},      {"12 34", 12},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseValue(c.text), c.value) << '"' << c.text << '"';
}

TEST_F(HuemillRun, WrongArgumentCountPrintsUsageOnly)
{
    CopySamples();
    const std::vector<std::vector<std::string>> argumentLists = {{}, {"64"}, {"64", "96", "1"}};
    for (const auto& args : argumentLists) {
        ChildResult run = Huemill(args);
        EXPECT_EQ(run.status, 0) << args.size();
        EXPECT_EQ(run.out, kUsage) << args.size();
        EXPECT_EQ(run.err, "") << args.size();
    }
    EXPECT_TRUE(OutputFiles().empty());
}

// The refusal names the argument as typed, and the number it was read as
// where that differs.
TEST_F(HuemillRun, LevelCountOutsideTheTablesRangeIsRefused)
{
    CopySamples();
    const std::string prefix = "huemill: nPalLookups must be from 1 to 8388607, not ";
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"0", "\"0\""},
        {"-1", "\"-1\""},
        {"8388608", "\"8388608\""},
        {"2147483647", "\"2147483647\""},
        {"-2147483648", "\"-2147483648\""},
        {"abc", "\"abc\" (read as 0)"},
        {"0x40", "\"0x40\" (read as 0)"},
        {" +0", "\" +0\" (read as 0)"},
        {"4294967296", "\"4294967296\" (read as 0)"},
        {"12582912abc", "\"12582912abc\" (read as 12582912)"},
    };
    for (const auto& [levels, named] : cases) {
        ChildResult run = Huemill({levels, "96"});
        EXPECT_EQ(run.status, 1) << levels;
        EXPECT_EQ(run.out, "") << levels;
        EXPECT_EQ(run.err, prefix + named + "\n") << levels;
    }
    EXPECT_TRUE(OutputFiles().empty());
}

// The fixed report says which input failed; standard error says why and where.
TEST_F(HuemillRun, InputThatCannotBeReadIsExplainedOnStandardError)
{
    const std::string folder = fs::canonical(dir).string();
    ChildResult missing = Huemill({"64", "96"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(missing.out.ends_with("src\\huemill (279): Error loading gamma.dat")) << missing.out;
    EXPECT_EQ(missing.err, "huemill: cannot read gamma.dat in " + folder + ": No such file or directory\n");

    CopySamples();
    WriteWholeFile(dir / "gloam.pal", Bytes(700, '\x11'));
    ChildResult shortPalette = Huemill({"64", "96"});
    EXPECT_EQ(shortPalette.status, 1);
    EXPECT_TRUE(shortPalette.out.ends_with("src\\huemill (283): Error loading gloam.pal")) << shortPalette.out;
    EXPECT_EQ(shortPalette.err,
              "huemill: cannot read gloam.pal in " + folder + ": it holds 700 bytes, 768 needed\n");
    EXPECT_TRUE(OutputFiles().empty());
}

TEST_F(HuemillRun, DefaultJobWritesExactTables)
{
    CopySamples();
    ChildResult run = Huemill({"64", "96"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    Reference ref = SampleReference();
    EXPECT_EQ(ReadWholeFile(dir / "trans.tlu"), ref.Translucency(96));
    for (int row = 0; row < 7; ++row) {
        Bytes shade = ReadWholeFile(dir / kShadeFiles[row]);
        ASSERT_EQ(shade.size(), 64u * 256u) << kShadeFiles[row];
        EXPECT_EQ(shade, ref.Shade(row, 64)) << kShadeFiles[row];
    }

    EXPECT_NE(run.out.find("\nnPalLookups = 64, nTranslucency = 96\n\nLoading gamma correction table\n"
                           "Loading normal palette\nBuilding translucency table\n"),
              std::string::npos)
        << run.out;
    // The log reads as the screen did: the messages in their order.
    std::vector<std::string> expected = {"Palette lookup table builder", "nPalLookups = 64, nTranslucency = 96",
                                         "Loading gamma correction table", "Loading normal palette",
                                         "Building translucency table"};
    for (const char* name : {"NORMAL", "INVERSE", "BEAST", "WATER", "SCOPE", "GRAY", "GRAYISH"})
        expected.push_back(std::string("Building ") + name + " palette lookup table");
    size_t at = 0;
    for (const std::string& line : expected) {
        size_t found = run.out.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << run.out;
        at = found + line.size();
    }
    EXPECT_EQ(run.err, "");
}

// More levels than the 65,536 rows that pass through memory at once: the
// rows wrap around the window's end, and each file is still the whole
// table, exact.
TEST_F(HuemillRun, MoreLevelsThanTheWindowHoldsWritesExactTables)
{
    CopySamples();
    constexpr int kLevels = 65536 + 1234;
    ChildResult run = Huemill({std::to_string(kLevels), "96"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    Reference ref = SampleReference();
    for (int row = 0; row < 7; ++row) {
        const Bytes shade = ReadWholeFile(dir / kShadeFiles[row]);
        ASSERT_EQ(shade.size(), size_t{kLevels} * 256) << kShadeFiles[row];
        EXPECT_TRUE(shade == ref.Shade(row, kLevels)) << kShadeFiles[row];
    }
}

TEST_F(HuemillRun, OneLevelAndNoTranslucency)
{
    CopySamples();
    ChildResult run = Huemill({"1", "0"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    Reference ref = SampleReference();
    Bytes trans = ReadWholeFile(dir / "trans.tlu");
    ASSERT_EQ(trans.size(), 65536u);
    for (int i = 0; i < 256; ++i) {
        int self = ref.Nearest(ref.palette(3 * i), ref.palette(3 * i + 1), ref.palette(3 * i + 2));
        for (int j = 0; j < 256; ++j)
            ASSERT_EQ(static_cast<uint8_t>(trans[256 * i + j]), self) << i << ',' << j;
    }
    for (int row = 0; row < 7; ++row)
        EXPECT_EQ(ReadWholeFile(dir / kShadeFiles[row]), ref.Shade(row, 1)) << kShadeFiles[row];
}

TEST_F(HuemillRun, ShortGammaFileStopsBeforeAnyTable)
{
    CopySamples();
    Bytes gamma = ReadWholeFile(dir / "gamma.dat");
    gamma.resize(4095);
    WriteWholeFile(dir / "gamma.dat", gamma);
    ChildResult run = Huemill({"64", "96"});
    EXPECT_EQ(run.status, 1);
    const std::string report = "src\\huemill (279): Error loading gamma.dat";
    EXPECT_TRUE(run.out.ends_with(report)) << run.out;
    EXPECT_NE(run.out.find("Loading gamma correction table"), std::string::npos);
    EXPECT_EQ(run.out.find("Loading normal palette"), std::string::npos);
    EXPECT_TRUE(OutputFiles().empty());
}

TEST_F(HuemillRun, LongerGammaFileUsesItsFirstRows)
{
    CopySamples();
    Bytes gamma = ReadWholeFile(dir / "gamma.dat");
    gamma.resize(5000, '\xAB');
    WriteWholeFile(dir / "gamma.dat", gamma);
    ChildResult run = Huemill({"4", "96"});
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(ReadWholeFile(dir / "BEAST.plu"), SampleReference().Shade(2, 4));
}

TEST_F(HuemillRun, MissingPaletteStopsAfterLoadingMessage)
{
    fs::copy_file(fs::path(EXAMPLES_DIR) / "gamma.dat", dir / "gamma.dat");
    ChildResult run = Huemill({"64", "96"});
    EXPECT_EQ(run.status, 1);
    const std::string report = "src\\huemill (283): Error loading gloam.pal";
    EXPECT_TRUE(run.out.ends_with(report)) << run.out;
    EXPECT_NE(run.out.find("Loading normal palette"), std::string::npos);
    EXPECT_TRUE(OutputFiles().empty());
}

TEST_F(HuemillRun, ConsoleDebugChannelGetsTheReportFirst)
{
    ChildResult run = Huemill({"64", "96"}, "console");
    EXPECT_EQ(run.status, 1);
    const std::string report = "src\\huemill (279): Error loading gamma.dat";
    size_t first = run.out.find(report + "\n");
    ASSERT_NE(first, std::string::npos) << run.out;
    EXPECT_TRUE(run.out.ends_with(report)) << run.out;
    EXPECT_LT(first + report.size(), run.out.size() - report.size());
}

TEST_F(HuemillRun, ExistingTablesAreReplaced)
{
    CopySamples();
    WriteWholeFile(dir / "trans.tlu", Bytes(100000, '\xEE'));
    WriteWholeFile(dir / "GRAY.plu", Bytes(10, '\xEE'));
    ChildResult run = Huemill({"2", "96"});
    ASSERT_EQ(run.status, 0) << run.out;
    Reference ref = SampleReference();
    EXPECT_EQ(ReadWholeFile(dir / "trans.tlu"), ref.Translucency(96));
    EXPECT_EQ(ReadWholeFile(dir / "GRAY.plu"), ref.Shade(5, 2));
}

TEST_F(HuemillRun, ReadOnlyTableIsKeptAndTheRunFails)
{
    CopySamples();
    const Bytes old(321, '\x5A');
    WriteWholeFile(dir / "WATER.plu", old);
    fs::permissions(dir / "WATER.plu", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    ChildResult run = Huemill({"8", "96"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(ReadWholeFile(dir / "WATER.plu"), old);  // also when run as root
    EXPECT_NE(run.out.find("\nCannot write WATER.plu: read-only file\n"), std::string::npos) << run.out;
    // Standard output is a file here: the failure is also said where a
    // person looks, with the program's name.
    EXPECT_EQ(run.err, "huemill: WATER.plu: read-only file\n");
    // The other tables are still written.
    Reference ref = SampleReference();
    EXPECT_EQ(ReadWholeFile(dir / "SCOPE.plu"), ref.Shade(4, 8));
    EXPECT_EQ(ReadWholeFile(dir / "GRAYISH.plu"), ref.Shade(6, 8));
}

// The translucency weight at the ends of the 32-bit range, as typed and as
// wrapped from larger numbers: the blends are exact there too.
TEST_F(HuemillRun, TranslucencyAtTheEndsOfThe32BitRange)
{
    CopySamples();
    const Reference ref = SampleReference();
    const std::vector<std::pair<const char*, int32_t>> cases = {
        {"2147483647", INT32_MAX}, {"-2147483648", INT32_MIN}, {"2147483648", INT32_MIN}, {"4294967295", -1}};
    for (const auto& [typed, weight] : cases) {
        ChildResult run = Huemill({"1", typed});
        ASSERT_EQ(run.status, 0) << typed << run.out << run.err;
        EXPECT_NE(run.out.find("nTranslucency = " + std::to_string(weight)), std::string::npos) << typed;
        EXPECT_TRUE(ReadWholeFile(dir / "trans.tlu") == ref.Translucency(weight)) << typed;
    }
}

// Runs a command as an unprivileged user where the tests run as root, so
// that permission bits count; nullopt where that is not possible.
std::optional<std::string> AsUnprivilegedUser()
{
    if (::geteuid() != 0)
        return std::string();
    if (std::system("setpriv --version >/dev/null 2>&1") != 0)
        return std::nullopt;
    return std::string("setpriv --reuid=65534 --regid=65534 --clear-groups");
}

// An input that is a FIFO (no writer ever comes), a directory or a file the
// user may not read ends the run with the input's report; no table is written.
TEST_F(HuemillRun, InputsThatAreNoReadableFileStopTheRun)
{
    const std::optional<std::string> unprivileged = AsUnprivilegedUser();
    struct Case {
        const char* name;
        const char* kind;
        const char* report;
        const char* cause;  // on standard error
    };
    const std::vector<Case> cases = {
        {"gamma.dat", "fifo", "src\\huemill (279): Error loading gamma.dat", "not a regular file"},
        {"gamma.dat", "directory", "src\\huemill (279): Error loading gamma.dat", "not a regular file"},
        {"gamma.dat", "unreadable", "src\\huemill (279): Error loading gamma.dat", "Permission denied"},
        {"gloam.pal", "fifo", "src\\huemill (283): Error loading gloam.pal", "not a regular file"},
        {"gloam.pal", "directory", "src\\huemill (283): Error loading gloam.pal", "not a regular file"},
        {"gloam.pal", "unreadable", "src\\huemill (283): Error loading gloam.pal", "Permission denied"},
    };
    for (const Case& c : cases) {
        const std::string kind = c.kind;
        if (kind == "unreadable" && !unprivileged) {
            std::cout << "skipped " << c.name << " unreadable: running as root without setpriv\n";
            continue;
        }
        TemporaryDirectory folder{"huemill-input"};
        CopySampleInputs(folder.path);
        const fs::path input = folder.path / c.name;
        fs::remove(input);
        if (kind == "fifo") {
            ASSERT_EQ(::mkfifo(input.c_str(), 0666), 0);
        } else if (kind == "directory") {
            fs::create_directory(input);
        } else {
            fs::copy_file(fs::path(EXAMPLES_DIR) / c.name, input);
            fs::permissions(input, fs::perms::none);
        }
        fs::permissions(folder.path, fs::perms::all);  // the unprivileged user may write the tables
        ChildOptions options;
        options.captureDir = capture.path;
        options.tracePrefix = "timeout 30 " + unprivileged.value_or("");
        ChildResult run = RunChildIn(folder.path, HUEMILL_PATH, {"4", "96"}, options);
        EXPECT_EQ(run.status, 1) << c.name << " " << kind << " (124: it waited)";
        EXPECT_TRUE(run.out.ends_with(c.report)) << c.name << " " << kind << "\n" << run.out;
        EXPECT_EQ(run.err, "huemill: cannot read " + std::string(c.name) + " in " +
                               fs::canonical(folder.path).string() + ": " + c.cause + "\n")
            << c.name << " " << kind;
        for (const char* table : {"trans.tlu", "NORMAL.plu"})
            EXPECT_FALSE(fs::exists(folder.path / table)) << c.name << " " << kind;
    }
}

// A folder that takes no new file: every table is reported and the run fails;
// tables that already exist there and may be written are written in place.
TEST_F(HuemillRun, ReadOnlyOutputFolder)
{
    const std::optional<std::string> unprivileged = AsUnprivilegedUser();
    if (!unprivileged)
        GTEST_SKIP() << "running as root without setpriv: a folder's permission bits do not count";
    CopySamples();
    ChildOptions options;
    options.captureDir = capture.path;
    options.tracePrefix = *unprivileged;
    fs::permissions(capture.path, fs::perms::all);
    const fs::perms readAndSearch = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(dir, readAndSearch);  // for its owner too, when the tests do not run as root

    ChildResult run = RunChildIn(dir, HUEMILL_PATH, {"4", "96"}, options);
    EXPECT_EQ(run.status, 1) << run.out;
    for (const char* table : {"trans.tlu", "NORMAL.plu", "GRAYISH.plu"})
        EXPECT_NE(run.out.find(std::string("Cannot write ") + table + ": cannot open for writing: Permission denied"),
                  std::string::npos) << table << "\n" << run.out;
    EXPECT_TRUE(OutputFiles().empty());

    // Tables already there, writable by the user: replaced where they are.
    std::vector<std::string> all = {"trans.tlu"};
    all.insert(all.end(), kShadeFiles.begin(), kShadeFiles.end());
    fs::permissions(dir, fs::perms::owner_write, fs::perm_options::add);
    for (const std::string& table : all) {
        WriteWholeFile(dir / table, "old");
        fs::permissions(dir / table, fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec |
                                                        fs::perms::others_exec));
    }
    fs::permissions(dir, readAndSearch);
    run = RunChildIn(dir, HUEMILL_PATH, {"4", "96"}, options);
    EXPECT_EQ(run.status, 0) << run.out;
    const Reference ref = SampleReference();
    EXPECT_TRUE(ReadWholeFile(dir / "trans.tlu") == ref.Translucency(96));
    EXPECT_TRUE(ReadWholeFile(dir / "GRAYISH.plu") == ref.Shade(6, 4));
}

// Small-disk script steps: the sample inputs copied in from the host
// folder, and the default job run with what it prints kept.
namespace {
const std::string kCopyInputs = "cp \"$HOST/gamma.dat\" \"$HOST/gloam.pal\" . && ";
std::string DefaultJobStep() { return Recorded(ShellQuote(HUEMILL_PATH) + " 64 96"); }

// trans.tlu and the seven shade tables, in the order huemill writes them.
std::vector<std::string> AllTables()
{
    std::vector<std::string> tables = {"trans.tlu"};
    tables.insert(tables.end(), kShadeFiles.begin(), kShadeFiles.end());
    return tables;
}

std::vector<Bytes> ReadTables(const fs::path& dir, const std::vector<std::string>& tables)
{
    std::vector<Bytes> contents;
    for (const std::string& table : tables)
        contents.push_back(ReadWholeFile(dir / table));
    return contents;
}

// The middle of three whole runs' times: the span the kill tests spread
// their signals over.
std::chrono::microseconds MiddleRunTime(const std::vector<std::string>& args, const fs::path& dir)
{
    std::vector<std::chrono::microseconds> times;
    for (int i = 0; i < 3; ++i)
        times.push_back(RunAndKill(HUEMILL_PATH, args, dir.string(), std::nullopt).took);
    std::sort(times.begin(), times.end());
    return times[1];
}
}  // namespace

// A disk that fills up during the run: the tables that fit are written whole,
// each one that does not is reported, an old table it was to replace stays
// as it was, and no partial file is left behind.
TEST_F(HuemillRun, FullDiskKeepsEveryFileWholeOrAsItWas)
{
    fs::create_directories(dir / "after");
    const Bytes oldInverse(100, '\x11');
    WriteWholeFile(dir / "old-inverse", oldInverse);
    // 8 KiB of inputs, 4 KiB of old table, then room for the 64 KiB
    // translucency table and one 16 KiB shade table, not two.
    const std::string script =
        kCopyInputs + "cp \"$HOST/old-inverse\" INVERSE.plu && " + DefaultJobStep() + " && "
        "ls -A > \"$HOST/names.txt\" && cp * \"$HOST/after/\"";
    CopySamples();
    const SmallDiskRun disk = RunOnSmallDisk(dir, 8 + 4 + 64 + 16 + 8, script);
    if (!disk.ran)
        GTEST_SKIP() << disk.why;
    ASSERT_EQ(disk.status, 0) << disk.log;
    const std::string& out = disk.toolOutput;
    EXPECT_EQ(disk.toolStatus, 1) << out;
    const Reference ref = SampleReference();
    EXPECT_TRUE(ReadWholeFile(dir / "after" / "trans.tlu") == ref.Translucency(96));
    EXPECT_TRUE(ReadWholeFile(dir / "after" / "NORMAL.plu") == ref.Shade(0, 64));
    EXPECT_EQ(ReadWholeFile(dir / "after" / "INVERSE.plu"), oldInverse);
    for (const char* table : {"INVERSE.plu", "BEAST.plu", "WATER.plu", "SCOPE.plu", "GRAY.plu", "GRAYISH.plu"})
        EXPECT_NE(out.find(std::string("Cannot write ") + table + ": cannot write: No space left on device"),
                  std::string::npos) << table << "\n" << out;
    EXPECT_EQ(ReadWholeFile(dir / "names.txt"), "INVERSE.plu\nNORMAL.plu\ngamma.dat\ngloam.pal\ntrans.tlu\n");
}

// Old tables on a disk that has no room for a new file: out of inodes, out
// of space, and out of space where the folder refuses a new file so that
// the tables would be written in place. Every table is reported and stays
// byte for byte as it was; nothing is left beside them.
TEST_F(HuemillRun, DiskWithoutRoomKeepsEveryOldTableWhole)
{
    const std::optional<std::string> unprivileged = AsUnprivilegedUser();
    const std::vector<std::string> tables = AllTables();
    std::string makeOld;
    for (const std::string& table : tables)
        makeOld += "head -c 4096 /dev/zero | tr '\\0' '" + std::string(1, table[0]) + "' > " + table + " && ";
    const struct {
        const char* what;
        const char* inner;   // the options of the table's own tmpfs
        const char* fill;    // what uses up the disk once the old tables are there
        const char* report;  // after "Cannot write <table>: "
        bool unprivileged;   // run as a user that may write the tables but not the folder
    } cases[] = {
        {"no free inode", "size=256k,nr_inodes=24",
         "head -c 200000 /dev/zero > filler && i=0; while touch empty$i 2>/dev/null; do i=$((i+1)); done",
         "cannot open for writing: No space left on device", false},
        {"no free space", "size=256k", "cat /dev/zero > filler 2>/dev/null; true",
         "cannot write: No space left on device", false},
        {"no free space, written in place", "size=256k,mode=755",
         "chmod 666 *.tlu *.plu && cat /dev/zero > filler 2>/dev/null; true",
         "cannot write: No space left on device", true},
    };
    for (const auto& c : cases) {
        if (c.unprivileged && (!unprivileged || unprivileged->empty())) {
            std::cout << "skipped " << c.what << ": needs root and setpriv\n";
            continue;
        }
        TemporaryDirectory host{"huemill-disk"};
        CopySampleInputs(host.path);
        fs::create_directories(host.path / "after");
        const std::string run = (c.unprivileged ? *unprivileged + " " : std::string()) + ShellQuote(HUEMILL_PATH);
        const std::string script = std::string("mkdir inner && mount -t tmpfs -o ") + c.inner +
                                   " tmpfs inner && cd inner && " + kCopyInputs +
                                   makeOld + c.fill + " && ls -A > \"$HOST/before.txt\" && " +
                                   Recorded(run + " 64 96") + " && ls -A > \"$HOST/names.txt\" && cp " +
                                   [&] {
                                       std::string names;
                                       for (const std::string& table : tables)
                                           names += table + " ";
                                       return names;
                                   }() +
                                   "\"$HOST/after/\"";
        const SmallDiskRun disk = RunOnSmallDisk(host.path, 64, script);
        if (!disk.ran)
            GTEST_SKIP() << disk.why;
        ASSERT_EQ(disk.status, 0) << c.what << "\n" << disk.log;
        EXPECT_EQ(disk.toolStatus, 1) << c.what << "\n" << disk.toolOutput;
        for (const std::string& table : tables) {
            EXPECT_EQ(ReadWholeFile(host.path / "after" / table), Bytes(4096, table[0])) << c.what << " " << table;
            EXPECT_NE(disk.toolOutput.find("Cannot write " + table + ": " + c.report), std::string::npos)
                << c.what << " " << table << "\n" << disk.toolOutput;
        }
        EXPECT_EQ(ReadWholeFile(host.path / "names.txt"), ReadWholeFile(host.path / "before.txt")) << c.what;
    }
}

// Tables that are single-file bind mounts cannot be renamed over: they take
// the new content in place, from a file of another disk and of the same one.
TEST_F(HuemillRun, BindMountedTablesAreWrittenInPlace)
{
    CopySamples();
    WriteWholeFile(dir / "bound-gray", "old gray");
    const std::string script =
        kCopyInputs + "echo old > GRAY.plu && mount --bind \"$HOST/bound-gray\" GRAY.plu && "
        "echo old water > water-source && touch WATER.plu && mount --bind water-source WATER.plu && " +
        DefaultJobStep() + " && ls -A > \"$HOST/names.txt\" && "
        "cp WATER.plu \"$HOST/water-after\"";
    const SmallDiskRun disk = RunOnSmallDisk(dir, 256, script);
    if (!disk.ran)
        GTEST_SKIP() << disk.why;
    ASSERT_EQ(disk.status, 0) << disk.log;
    EXPECT_EQ(disk.toolStatus, 0) << disk.toolOutput;
    const Reference ref = SampleReference();
    EXPECT_TRUE(ReadWholeFile(dir / "bound-gray") == ref.Shade(5, 64));
    EXPECT_TRUE(ReadWholeFile(dir / "water-after") == ref.Shade(3, 64));
    EXPECT_EQ(ReadWholeFile(dir / "names.txt"),
              "BEAST.plu\nGRAY.plu\nGRAYISH.plu\nINVERSE.plu\nNORMAL.plu\nSCOPE.plu\nWATER.plu\ngamma.dat\n"
              "gloam.pal\ntrans.tlu\nwater-source\n");
}

// A bind-mounted table whose own disk is full: its new content cannot be
// reserved there, so the save fails with the reason before an old byte is
// touched, and the other tables are written.
TEST_F(HuemillRun, BindMountedTableOnAFullDiskStaysWhole)
{
    CopySamples();
    const std::string script =
        kCopyInputs + "mkdir full && mount -t tmpfs -o size=64k tmpfs full && "
        "head -c 4096 /dev/zero | tr '\\0' 's' > full/scope && "
        "{ cat /dev/zero > full/filler 2>/dev/null; true; } && touch SCOPE.plu && "
        "mount --bind full/scope SCOPE.plu && " +
        DefaultJobStep() + " && cp full/scope \"$HOST/scope-after\"";
    const SmallDiskRun disk = RunOnSmallDisk(dir, 512, script);
    if (!disk.ran)
        GTEST_SKIP() << disk.why;
    ASSERT_EQ(disk.status, 0) << disk.log;
    EXPECT_EQ(disk.toolStatus, 1) << disk.toolOutput;
    EXPECT_NE(disk.toolOutput.find("Cannot write SCOPE.plu: cannot write: No space left on device"), std::string::npos)
        << disk.toolOutput;
    EXPECT_EQ(ReadWholeFile(dir / "scope-after"), Bytes(4096, 's'));
}

// A table that is a FIFO whose reader leaves after 100 bytes: that save fails
// with its reason in the window, the other seven tables are written, and the
// run ends with status 1, not by SIGPIPE.
TEST_F(HuemillRun, FifoTableWhoseReaderLeavesIsAFailedSave)
{
    CopySamples();
    ASSERT_EQ(::mkfifo((dir / "NORMAL.plu").c_str(), 0666), 0);
    ChildOptions options;
    options.captureDir = capture.path;
    // The reader holds the FIFO open before huemill starts: no race with its open.
    options.tracePrefix =
        "sh -c 'exec 3<>NORMAL.plu; head -c 100 <&3 >/dev/null & exec 3<&-; exec \"$0\" \"$@\"'";
    const ChildResult run = RunChildIn(dir, HUEMILL_PATH, {"1000", "96"}, options);
    EXPECT_EQ(run.status, 1) << "141: ended by SIGPIPE\n" << run.out << run.err;
    EXPECT_NE(run.out.find("Cannot write NORMAL.plu: cannot write: Broken pipe"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Building GRAYISH palette lookup table"), std::string::npos) << run.out;
    const Reference ref = SampleReference();
    EXPECT_TRUE(ReadWholeFile(dir / "trans.tlu") == ref.Translucency(96));
    for (int row = 1; row < 7; ++row)
        EXPECT_TRUE(ReadWholeFile(dir / kShadeFiles[row]) == ref.Shade(row, 1000)) << kShadeFiles[row];
}

// Table names that do not resolve to a file: trans.tlu a link loop, and
// NORMAL.plu the first of a chain of 42 links, more than the system follows.
// Both saves fail with the reason, every link stays a link, the file at the
// end of the chain stays as it was, and the other tables are written.
TEST_F(HuemillRun, TableNamesThatDoNotResolveAreFailedSaves)
{
    CopySamples();
    fs::create_symlink("self", dir / "trans.tlu");
    fs::create_symlink("trans.tlu", dir / "self");
    WriteWholeFile(dir / "chain-end", "old");
    std::vector<std::string> chain = {"NORMAL.plu"};
    for (int i = 1; i < 42; ++i)
        chain.push_back("chain-" + std::to_string(i));
    for (size_t i = 0; i < chain.size(); ++i)
        fs::create_symlink(i + 1 < chain.size() ? chain[i + 1] : "chain-end", dir / chain[i]);
    ChildOptions options;
    options.captureDir = capture.path;
    const ChildResult run = RunChildIn(dir, HUEMILL_PATH, {"64", "96"}, options);
    EXPECT_EQ(run.status, 1) << run.out;
    for (const char* table : {"trans.tlu", "NORMAL.plu"})
        EXPECT_NE(run.out.find(std::string("Cannot write ") + table +
                               ": cannot open for writing: Too many levels of symbolic links"),
                  std::string::npos)
            << table << "\n" << run.out;
    EXPECT_TRUE(fs::is_symlink(dir / "trans.tlu"));
    EXPECT_TRUE(fs::is_symlink(dir / "self"));
    for (const std::string& link : chain)
        EXPECT_TRUE(fs::is_symlink(dir / link)) << link;
    EXPECT_EQ(ReadWholeFile(dir / "chain-end"), "old");
    const Reference ref = SampleReference();
    for (int row = 1; row < 7; ++row)
        EXPECT_TRUE(ReadWholeFile(dir / kShadeFiles[row]) == ref.Shade(row, 64)) << kShadeFiles[row];
}

// Standard output that cannot be written: every table is written exactly
// (a closed standard output is never taken by a table's file), one line on
// standard error names the failure, and the run fails. A run that writes
// nothing to standard output has nothing to report about it.
TEST_F(HuemillRun, StandardOutputThatCannotBeWrittenFailsTheRun)
{
    CopySamples();
    const Reference ref = SampleReference();
    const struct {
        const char* redirect;
        const char* reason;
    } cases[] = {{">/dev/full", "No space left on device"}, {">&-", "Bad file descriptor"}};
    ChildOptions options;
    options.captureDir = capture.path;
    for (const auto& c : cases) {
        for (const std::string& table : OutputFiles())
            fs::remove(dir / table);
        options.tracePrefix = std::string("sh -c 'exec \"$0\" \"$@\" ") + c.redirect + "'";
        const ChildResult run = RunChildIn(dir, HUEMILL_PATH, {"64", "96"}, options);
        EXPECT_EQ(run.status, 1) << c.redirect;
        EXPECT_EQ(run.err, std::string("huemill: cannot write to standard output: ") + c.reason + "\n");
        EXPECT_TRUE(ReadWholeFile(dir / "trans.tlu") == ref.Translucency(96)) << c.redirect;
        for (int row = 0; row < 7; ++row)
            EXPECT_TRUE(ReadWholeFile(dir / kShadeFiles[row]) == ref.Shade(row, 64)) << c.redirect << row;
    }
    options.tracePrefix = "sh -c 'exec \"$0\" \"$@\" >/dev/full'";
    const ChildResult refused = RunChildIn(dir, HUEMILL_PATH, {"0", "96"}, options);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "huemill: nPalLookups must be from 1 to 8388607, not \"0\"\n");
}

// A file system mounted read-only: every table is reported, old ones stay.
TEST_F(HuemillRun, ReadOnlyFileSystemKeepsTheOldTables)
{
    CopySamples();
    fs::create_directories(dir / "after");
    const std::string script =
        kCopyInputs + "echo old > GRAY.plu && remount_read_only && " + DefaultJobStep() + " && "
        "ls -A > \"$HOST/names.txt\" && cp GRAY.plu \"$HOST/after/\"";
    const SmallDiskRun disk = RunOnSmallDisk(dir, 64, script);
    if (!disk.ran)
        GTEST_SKIP() << disk.why;
    ASSERT_EQ(disk.status, 0) << disk.log;
    const std::string& out = disk.toolOutput;
    EXPECT_EQ(disk.toolStatus, 1) << out;
    for (const char* table : {"trans.tlu", "NORMAL.plu", "GRAY.plu", "GRAYISH.plu"})
        EXPECT_NE(out.find(std::string("Cannot write ") + table + ": cannot open for writing: Read-only file system"),
                  std::string::npos) << table << "\n" << out;
    EXPECT_EQ(ReadWholeFile(dir / "after" / "GRAY.plu"), "old\n");
    EXPECT_EQ(ReadWholeFile(dir / "names.txt"), "GRAY.plu\ngamma.dat\ngloam.pal\n");
}

// huemill killed from outside after growing delays, with old tables in
// place: every table is afterwards either its old content or the whole new
// one, and nothing partial is left beside them: the new content is written
// into an unnamed file, which the kill takes with it. Only a kill in the
// instant between naming a complete, synced table (.NAME.PID-N) and
// renaming it over the old one can leave that name, holding the whole new
// table; SIGKILL gives no code a chance to remove it.
TEST_F(HuemillRun, KilledAtAnyPointLeavesEachTableOldOrNew)
{
    CopySamples();
    const std::vector<std::string> tables = AllTables();
    const std::vector<std::string> args = {"4096", "96"};  // 1 MiB shade tables: the saves take a while
    ASSERT_TRUE(RunAndKill(HUEMILL_PATH, args, dir.string(), std::nullopt).Succeeded());
    const std::vector<Bytes> fresh = ReadTables(dir, tables);
    ASSERT_EQ(fresh.back().size(), 4096u * 256u);

    const auto whole = MiddleRunTime(args, dir);

    int killed = 0;
    int newTables = 0;
    int leftovers = 0;
    constexpr int kSteps = 40;
    for (int step = 0; step < kSteps; ++step) {
        for (const std::string& table : tables)
            WriteWholeFile(dir / table, "old " + table);
        const KilledRun run = RunAndKill(HUEMILL_PATH, args, dir.string(), whole * step / (kSteps * 3 / 4));
        killed += run.Killed();
        for (size_t i = 0; i < tables.size(); ++i) {
            const Bytes now = ReadWholeFile(dir / tables[i]);
            EXPECT_TRUE(now == "old " + tables[i] || now == fresh[i]) << tables[i] << " at step " << step;
            newTables += now == fresh[i];
        }
        for (const auto& entry : fs::directory_iterator(dir)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with(".")) {
                ++leftovers;
                const Bytes left = ReadWholeFile(entry.path());
                bool complete = false;
                for (size_t i = 0; i < tables.size(); ++i)
                    complete = complete || (name.starts_with("." + tables[i] + ".") && left == fresh[i]);
                EXPECT_TRUE(complete) << name << " left at step " << step << ", not a whole new table";
                fs::remove(entry.path());
            }
        }
    }
    EXPECT_GT(killed, 0) << "no run was killed: the kills never landed";
    std::cout << "a whole run takes " << whole.count() << " us; " << killed << " of " << kSteps
              << " runs killed; " << newTables << " new tables in all; " << leftovers
              << " complete tables left under their temporary names by kills\n";
}

// Where no unnamed file can be made (here no /proc: a private mount
// namespace covers it with an empty tmpfs), every table is written under a
// temporary name beside it. SIGTERM or SIGINT at any point of the run
// removes the live temporaries before the process ends: nothing is left
// beside the tables, and each is its old content or the whole new one.
TEST_F(HuemillRun, EndedBySignalWithNamedTemporariesLeavesNothingBeside)
{
    CopySamples();
    const std::vector<std::string> tables = AllTables();
    const std::vector<std::string> args = {"4096", "96"};
    const PrivateMountsRun run = InPrivateMounts([&]() -> std::string {
        if (::mount("none", "/proc", "tmpfs", 0, nullptr) != 0)
            return std::string("cannot cover /proc: ") + std::strerror(errno);
        if (::access("/proc/self/fd", X_OK) == 0)
            return "/proc is still there";
        // The sanitizers read their options from /proc/self/environ, and the
        // leak check needs /proc at exit: the empty /proc gets that one
        // file, the check off (a program without sanitizers never reads it).
        const char* sanitizer = std::getenv("ASAN_OPTIONS");
        ::setenv("ASAN_OPTIONS", (std::string(sanitizer != nullptr ? sanitizer : "") + ":detect_leaks=0").c_str(), 1);
        std::string environment;
        for (char** entry = environ; *entry != nullptr; ++entry)
            environment += std::string(*entry) + '\0';
        fs::create_directories("/proc/self");
        WriteWholeFile("/proc/self/environ", environment);
        if (!RunAndKill(HUEMILL_PATH, args, dir.string(), std::nullopt).Succeeded())
            return "the run without a signal failed";
        const std::vector<Bytes> fresh = ReadTables(dir, tables);
        const auto whole = MiddleRunTime(args, dir);
        int ended = 0;
        constexpr int kSteps = 40;
        for (const int signal : {SIGTERM, SIGINT})
            for (int step = 0; step < kSteps; ++step) {
                for (const std::string& table : tables)
                    WriteWholeFile(dir / table, "old " + table);
                const KilledRun killed =
                    RunAndKill(HUEMILL_PATH, args, dir.string(), whole * step / (kSteps * 3 / 4), signal);
                ended += killed.EndedBy(signal);
                const std::string at = std::string(" (") + strsignal(signal) + ", step " + std::to_string(step) + ")";
                for (size_t i = 0; i < tables.size(); ++i) {
                    const Bytes now = ReadWholeFile(dir / tables[i]);
                    if (now != "old " + tables[i] && now != fresh[i])
                        return tables[i] + " neither old nor new" + at;
                }
                for (const auto& entry : fs::directory_iterator(dir))
                    if (entry.path().filename().string().starts_with("."))
                        return entry.path().filename().string() + " left" + at;
            }
        return ended > 0 ? "" : "no run was ended by the signal: the signals never landed";
    });
    if (!run.ran)
        GTEST_SKIP() << run.why;
    EXPECT_EQ(run.failure, "");
}

TEST(Samples, GeneratorReproducesTheShippedFiles)
{
    TemporaryDirectory made("huemill-samples");
    ASSERT_EQ(RunChild(MAKE_SAMPLES_PATH, {made.path.string()}).status, 0);
    EXPECT_EQ(ReadWholeFile(made.path / "gloam.pal"), ReadWholeFile(fs::path(EXAMPLES_DIR) / "gloam.pal"));
    EXPECT_EQ(ReadWholeFile(made.path / "gamma.dat"), ReadWholeFile(fs::path(EXAMPLES_DIR) / "gamma.dat"));
}

// A missing buffer ends the run through the assertion report; it reaches the
// console channel, here sent to standard error where the death test reads it.
TEST(HuemillDeathTest, MissingBufferFailsTheAssertion)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto withConsoleChannel = [](auto call) {
        ::setenv("DEBUG", "console", 1);
        std::fflush(stdout);
        ::dup2(2, 1);
        call();
    };
    EXPECT_EXIT(withConsoleChannel([] { LoadFile("gamma.dat", nullptr, 4096); }), ::testing::ExitedWithCode(1),
                "^Assertion failed: buffer != NULL in file src\\\\huemill at line 48\n$");
    EXPECT_EXIT(withConsoleChannel([] { SaveFile("trans.tlu", nullptr, 65536); }), ::testing::ExitedWithCode(1),
                "^Assertion failed: buffer != NULL in file src\\\\huemill at line 71\n$");
    // With DEBUG unset the report goes nowhere: status 1 and no word.
    EXPECT_EXIT(
        {
            ::unsetenv("DEBUG");
            std::fflush(stdout);
            ::dup2(2, 1);
            LoadFile("gamma.dat", nullptr, 4096);
        },
        ::testing::ExitedWithCode(1), "^$");
}

// huemill on a real terminal: an 80 x 25 tmux pane.
class HuemillPane : public tmux_pane::TmuxPane {
protected:
    TemporaryDirectory scratch{"huemill-pane"};
};

TEST_F(HuemillPane, ShowsTheWholeRunAndGivesTheCursorBack)
{
    CopySampleInputs(scratch.path);
    Start(HUEMILL_PATH, {"64", "96"}, "xterm-256color", scratch.path);
    const tmux_pane::PaneResult pane = Finish();
    EXPECT_EQ(pane.status, 0);
    EXPECT_TRUE(pane.cursorVisible);
    ASSERT_GE(pane.cells.size(), 25u);
    EXPECT_EQ(tmux_pane::PaneText(pane.cells, 0, 26, 53), "Palette lookup table builder");
    ASSERT_GE(pane.cells[0].size(), 80u);
    ASSERT_GE(pane.cells[24].size(), 80u);
    for (int row : {0, 24}) {
        EXPECT_EQ(pane.cells[row][0].foreground, 97) << row;  // bright white on cyan, the whole band
        EXPECT_EQ(pane.cells[row][79].background, 46) << row;
    }
    EXPECT_EQ(tmux_pane::PaneText(pane.cells, 1, 0, 35), "nPalLookups = 64, nTranslucency = 96");
    EXPECT_EQ(tmux_pane::PaneText(pane.cells, 5, 0, 26), "Building translucency table");
    const std::string fullBar = [] {
        std::string bar;
        for (int i = 0; i < 32; ++i)
            bar += "\u2588";
        return bar + "  100%";
    }();
    for (int row = 6; row <= 20; row += 2)
        EXPECT_EQ(tmux_pane::PaneText(pane.cells, row, 0, 37), fullBar) << row;
    EXPECT_EQ(tmux_pane::PaneText(pane.cells, 19, 0, 36), "Building GRAYISH palette lookup table");
    // The terminal's cursor on a new line below the whole screen (the pane
    // scrolled up one line): the prompt never runs into the footer.
    EXPECT_EQ(pane.cursorRow, 25);
    EXPECT_EQ(pane.cursorColumn, 0);
}

TEST_F(HuemillPane, FatalErrorLeavesItsReportBelowTheLastMessageAndTheCursorShown)
{
    Start(HUEMILL_PATH, {"64", "96"}, "xterm-256color", scratch.path);
    const tmux_pane::PaneResult pane = Finish();
    EXPECT_EQ(pane.status, 1);
    EXPECT_TRUE(pane.cursorVisible);
    ASSERT_GE(pane.cells.size(), 25u);
    EXPECT_EQ(tmux_pane::PaneText(pane.cells, 0, 26, 53), "Palette lookup table builder");
    EXPECT_EQ(tmux_pane::PaneText(pane.cells, 3, 0, 29), "Loading gamma correction table");
    const std::string report = "src\\huemill (279): Error loading gamma.dat";
    EXPECT_EQ(tmux_pane::PaneText(pane.cells, 4, 0, static_cast<int>(report.size()) - 1), report);
    EXPECT_EQ(pane.cursorRow, 25);
    EXPECT_EQ(pane.cursorColumn, 0);
}

// A table that is a FIFO whose reader leaves, on a terminal: the failed save
// is named in the window, the run goes on to its end while the screen shows
// (where SIGPIPE is held for the whole process), and the cursor comes back.
TEST_F(HuemillPane, FifoTableWhoseReaderLeavesIsNamedAndTheRunEnds)
{
    CopySampleInputs(scratch.path);
    const fs::path fifo = scratch.path / "NORMAL.plu";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    // The reader holds the FIFO open before huemill starts: no race with its open.
    setup_ = "exec 3<>" + ShellQuote(fifo.string()) + "; head -c 100 <&3 >/dev/null & exec 3<&-\n";
    Start(HUEMILL_PATH, {"1000", "96"}, "xterm-256color", scratch.path);
    const tmux_pane::PaneResult pane = Finish();
    EXPECT_EQ(pane.status, 1) << "141: ended by SIGPIPE";
    EXPECT_TRUE(pane.cursorVisible);
    std::string screen;
    for (int row = 0; row < static_cast<int>(pane.cells.size()); ++row)
        screen += tmux_pane::PaneText(pane.cells, row, 0, 79) + "\n";
    EXPECT_NE(screen.find("Cannot write NORMAL.plu: cannot write: Broken pipe"), std::string::npos) << screen;
    EXPECT_TRUE(ReadWholeFile(scratch.path / "GRAYISH.plu") == SampleReference().Shade(6, 1000));
}

// With the monochrome debug screen (DEBUG set, not CONSOLE), its text at exit
// starts on a line of its own below the screen, not after the report; the
// cause of the failure comes after it.
TEST_F(HuemillPane, DebugScreenAtExitStartsBelowTheScreen)
{
    setup_ = "export DEBUG=mono\n";
    stderrOnPane_ = true;
    const std::string cause = "huemill: cannot read gamma.dat in " + fs::canonical(scratch.path).string() +
                              ": No such file or directory";
    const int causeRows = static_cast<int>(cause.size() + 79) / 80;
    Start(HUEMILL_PATH, {"64", "96"}, "xterm-256color", scratch.path);
    const tmux_pane::PaneResult pane = Finish(2 + causeRows);  // the texts below scroll the pane
    EXPECT_EQ(pane.status, 1);
    ASSERT_GE(pane.cells.size(), static_cast<size_t>(26 + causeRows));
    EXPECT_EQ(tmux_pane::PaneText(pane.cells, 0, 26, 53), "Palette lookup table builder");
    const std::string report = "src\\huemill (279): Error loading gamma.dat";
    EXPECT_EQ(tmux_pane::PaneText(pane.cells, 4, 0, static_cast<int>(report.size()) - 1), report);
    EXPECT_EQ(tmux_pane::PaneText(pane.cells, 25, 0, static_cast<int>(report.size()) - 1), report);
    std::string shown;
    for (int row = 26; row < 26 + causeRows; ++row)
        shown += tmux_pane::PaneText(pane.cells, row, 0, 79);
    EXPECT_EQ(shown.substr(0, cause.size()), cause);
    EXPECT_EQ(pane.cursorRow, 26 + causeRows);
    EXPECT_EQ(pane.cursorColumn, 0);
}

// Ctrl-S before the run: the terminal takes no output, so huemill's first
// paint blocks in write(). SIGTERM still ends the run while the output stays
// stopped (the bound is loose: a run stuck in the write waits for Ctrl-Q).
TEST_F(HuemillPane, SigtermEndsTheRunWhileTheTerminalTakesNoOutput)
{
    CopySampleInputs(scratch.path);
    Start(HUEMILL_PATH, {"2000000", "96"}, "xterm-256color", scratch.path);
    ASSERT_EQ(Tmux("send-keys -t demo C-s"), 0);
    bool started = false;
    for (int attempt = 0; attempt < 200 && !started; ++attempt) {
        started = !Pid().empty() && ReadWholeFile(fs::path("/proc") / Pid() / "comm") == "huemill\n";
        if (!started)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(started);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // stuck in a paint by now
    ASSERT_EQ(std::system(("kill -TERM " + Pid()).c_str()), 0);
    EXPECT_TRUE(EndsWithin(std::chrono::seconds(3)));
    Tmux("send-keys -t demo C-q");
    const tmux_pane::PaneResult pane = Finish();
    EXPECT_EQ(pane.status, 128 + 15);
    // Stopped at the first paint: no shade table was built.
    EXPECT_FALSE(fs::exists(scratch.path / "NORMAL.plu"));
}

// With standard error on the terminal too, the fixed report stays at the
// window cursor, below the last message, and the cause comes below the whole
// screen once it is handed back (before: the cause at the window cursor
// pushed the report a row down, into the window).
TEST_F(HuemillPane, CauseOfAFatalErrorComesBelowTheWholeScreen)
{
    const std::string cause = "huemill: cannot read gamma.dat in " + fs::canonical(scratch.path).string() +
                              ": No such file or directory";
    // The folder's name may take the line past the 80 columns: it wraps.
    const int causeRows = static_cast<int>(cause.size() + 79) / 80;
    Start("/bin/sh", {"-c", "exec \"$0\" 64 96 2>&1", HUEMILL_PATH}, "xterm-256color", scratch.path);
    const tmux_pane::PaneResult pane = Finish(1 + causeRows);
    EXPECT_EQ(pane.status, 1);
    ASSERT_GE(pane.cells.size(), static_cast<size_t>(25 + causeRows));
    EXPECT_EQ(tmux_pane::PaneText(pane.cells, 0, 26, 53), "Palette lookup table builder");
    EXPECT_EQ(tmux_pane::PaneText(pane.cells, 3, 0, 29), "Loading gamma correction table");
    const std::string report = "src\\huemill (279): Error loading gamma.dat";
    const std::string reportRow = tmux_pane::PaneText(pane.cells, 4, 0, 79);
    EXPECT_EQ(reportRow.substr(0, reportRow.find_last_not_of(' ') + 1), report);
    EXPECT_EQ(tmux_pane::PaneText(pane.cells, 24, 18, 60), "Tables are written to the current directory");
    std::string shown;
    for (int row = 25; row < 25 + causeRows; ++row)
        shown += tmux_pane::PaneText(pane.cells, row, 0, 79);
    EXPECT_EQ(shown.substr(0, cause.size()), cause);
    EXPECT_EQ(pane.cursorRow, 25 + causeRows);
    EXPECT_EQ(pane.cursorColumn, 0);
    EXPECT_TRUE(pane.cursorVisible);
}

namespace {

// The hand-back on an 80 x 25 terminal: colours reset, the cursor on a new
// line below the screen's last row; and as a signal handler writes it.
const std::string kHandBack = "\x1b[0m\x1b[25;1H\r\n";
const std::string kHandBackInHandler = "\x18\x1b[0m\x1b[25;1H\r\n\x1b[?25h";

// A user no other process on this machine runs as, so that a process limit
// of one counts this run alone.
constexpr uid_t kLoneUser = 61234;

// The terminal's last bytes: the hand-back, after the cursor was shown.
void ExpectHandedBack(const std::string& terminal)
{
    ASSERT_GE(terminal.size(), kHandBack.size());
    EXPECT_EQ(terminal.substr(terminal.size() - kHandBack.size()), kHandBack);
    const size_t shown = terminal.rfind("\x1b[?25h");
    EXPECT_NE(shown, std::string::npos);
    const size_t hidden = terminal.rfind("\x1b[?25l");
    EXPECT_TRUE(hidden == std::string::npos || hidden < shown);
}

// huemill on a fresh 80 x 25 pseudo-terminal in the scratch folder.
class HuemillTerminal : public ::testing::Test {
protected:
    ChildSetup OnTerminal(std::vector<std::string> args)
    {
        ChildSetup setup = Limited(HUEMILL_PATH, std::move(args), dir);
        setup.onPty = true;
        setup.environment = {"TERM=xterm", "DEBUG"};
        return setup;
    }
    void CopySamples() { CopySampleInputs(dir); }
    // No thread to spare: a process limit of one, for a user of its own
    // (root is not held to the limit). The leak checker needs a thread too.
    bool WithoutThreads(ChildSetup& setup)
    {
        if (::geteuid() == 0) {
            if (::chown(dir.c_str(), kLoneUser, kLoneUser) != 0)
                return false;
            setup.unprivileged = true;
            setup.uid = kLoneUser;
        }
        setup.limits.push_back({RLIMIT_NPROC, 1});
        setup.environment.push_back("ASAN_OPTIONS=detect_leaks=0");
        return true;
    }

    TemporaryDirectory scratch{"huemill-terminal"};
    TemporaryDirectory capture{"huemill-capture"};
    const fs::path dir = scratch.path;
};

}  // namespace

// With no thread to spare, on a terminal, the run is whole: exact tables,
// the terminal handed back, status 0 (before: an uncaught std::system_error
// from the signal thread's start, status 134).
TEST_F(HuemillTerminal, NoThreadToSpareStillRunsToTheEnd)
{
    HUEMILL_SKIP_UNDER_EMULATOR();
    CopySamples();
    ChildSetup setup = OnTerminal({"64", "96"});
    ASSERT_TRUE(WithoutThreads(setup));
    const LimitedResult run = RunLimited(setup, capture.path);
    EXPECT_TRUE(run.Exited(0)) << run.status << " " << run.err;
    EXPECT_EQ(run.err, "");
    const Reference ref = SampleReference();
    EXPECT_TRUE(ReadWholeFile(dir / "trans.tlu") == ref.Translucency(96));
    for (int row = 0; row < 7; ++row)
        EXPECT_TRUE(ReadWholeFile(dir / kShadeFiles[row]) == ref.Shade(row, 64)) << kShadeFiles[row];
    ExpectHandedBack(run.terminal);
}

// With no thread to spare, old tables large enough to be let go of on a
// thread of their own after the rename are closed by the saver itself: each
// is still replaced, with the bytes of a run that has threads.
TEST_F(HuemillTerminal, NoThreadToSpareLargeOldTablesAreStillReplaced)
{
    HUEMILL_SKIP_UNDER_EMULATOR();
    CopySamples();
    const std::vector<std::string> args{"65536", "96"};
    TemporaryDirectory expected{"huemill-expected"};
    CopySampleInputs(expected.path);
    ASSERT_TRUE(RunLimited(Limited(HUEMILL_PATH, args, expected.path), capture.path).Exited(0));
    ChildSetup setup = Limited(HUEMILL_PATH, args, dir);
    ASSERT_TRUE(WithoutThreads(setup));
    const std::string old(size_t{16} << 20, 'x');  // as large as a new table: let go of apart
    for (const char* name : kShadeFiles) {
        WriteWholeFile(dir / name, old);
        if (setup.unprivileged) {
            ASSERT_EQ(::chown((dir / name).c_str(), setup.uid, setup.uid), 0);
        }
    }
    const LimitedResult run = RunLimited(setup, capture.path);
    EXPECT_TRUE(run.Exited(0)) << run.status << " " << run.err;
    for (const char* name : kShadeFiles)
        EXPECT_TRUE(ReadWholeFile(dir / name) == ReadWholeFile(expected.path / name)) << name;
}

// Where no thread takes the signals, an ending signal still gives the
// terminal back (a plain handler) and ends the run with its status.
TEST_F(HuemillTerminal, NoThreadToSpareAnEndingSignalStillGivesTheTerminalBack)
{
    HUEMILL_SKIP_UNDER_EMULATOR();
    CopySamples();
    ChildSetup setup = OnTerminal({"2000000", "96"});
    ASSERT_TRUE(WithoutThreads(setup));
    for (int signal : {SIGTERM, SIGUSR1}) {
        SCOPED_TRACE(signal);
        LimitedChild child = StartLimited(setup, capture.path);
        ASSERT_GT(child.pid, 0);
        // Words are sent apart (the blanks between them are shown already).
        const std::string shown = ReadTerminal(child, std::chrono::seconds(10), "translucency");
        ASSERT_NE(shown.find("translucency"), std::string::npos) << shown;
        ::kill(child.pid, signal);
        LimitedResult run = FinishLimited(child, std::chrono::seconds(10));
        run.terminal = shown + run.terminal;
        EXPECT_TRUE(run.Signaled(signal)) << run.status;
        EXPECT_NE(run.terminal.find(kHandBackInHandler), std::string::npos);
    }
}

// On a terminal the window shows the failure: nothing more goes to
// standard error.
TEST_F(HuemillTerminal, AFailedSaveOnATerminalIsShownInTheWindowOnly)
{
    CopySamples();
    WriteWholeFile(dir / "WATER.plu", "old");
    fs::permissions(dir / "WATER.plu", fs::perms::owner_read);
    const LimitedResult run = RunLimited(OnTerminal({"8", "96"}), capture.path);
    EXPECT_TRUE(run.Exited(1)) << run.status;
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.terminal.find("read-only"), std::string::npos);
}

// A folder whose name holds escape sequences (a window title, a colour):
// on a terminal the cause line shows them with '?' for each control byte;
// into a file the name goes as it is.
TEST_F(HuemillTerminal, AFolderNameCannotDriveTheTerminal)
{
    const std::string name = "room\x1b]2;owned\x07\x1b[31mred\xc2\x9b" "1m";
    const fs::path room = dir / name;
    ASSERT_TRUE(fs::create_directory(room));
    ChildSetup setup = OnTerminal({"64", "96"});
    setup.directory = room;
    setup.errorsOnPty = true;
    const LimitedResult run = RunLimited(setup, capture.path);
    EXPECT_TRUE(run.Exited(1)) << run.status;
    const std::string shown = "room?]2;owned??[31mred?1m: No such file or directory";
    EXPECT_NE(run.terminal.find(shown), std::string::npos) << run.terminal;
    EXPECT_EQ(run.terminal.find("\x1b]2;"), std::string::npos);
    EXPECT_EQ(run.terminal.find("\x1b[31m"), std::string::npos);

    setup.errorsOnPty = false;
    const LimitedResult toFile = RunLimited(setup, capture.path);
    EXPECT_EQ(toFile.err, "huemill: cannot read gamma.dat in " + fs::canonical(room).string() + ": No such file or directory\n");
}

// SIGHUP ignored (nohup) and the terminal closed mid-run: the screen's
// writes fail (EIO), so the run's output failed: status 1 and the reason,
// with every table still written whole (before: status 0).
TEST_F(HuemillTerminal, ATerminalClosedMidRunFailsTheRunsOutput)
{
    CopySamples();
    ChildSetup setup = OnTerminal({"1024", "96"});
    setup.ignored = {SIGHUP};
    LimitedChild child = StartLimited(setup, capture.path);
    ASSERT_GT(child.pid, 0);
    ASSERT_FALSE(ReadTerminal(child, std::chrono::seconds(10), "\x1b[").empty());
    ::close(child.master);
    child.master = -1;
    const LimitedResult run = FinishLimited(child);
    EXPECT_TRUE(run.Exited(1)) << run.status;
    EXPECT_EQ(run.err, "huemill: cannot write to standard output: Input/output error\n");
    const Reference ref = SampleReference();
    EXPECT_TRUE(ReadWholeFile(dir / "trans.tlu") == ref.Translucency(96));
    for (int row = 0; row < 7; ++row)
        EXPECT_TRUE(ReadWholeFile(dir / kShadeFiles[row]) == ref.Shade(row, 1024)) << kShadeFiles[row];
}

namespace {

// True once the child runs the program (its command line holds argument)
// and its main thread holds SIGTERM back for the thread that takes the
// ending signals (from then on a signal sent is that thread's). The command
// line matters under an emulator: it blocks every signal for a moment in
// its own work, so the forked child shows SIGTERM blocked before it has set
// up the ignored signals and run the program.
bool WaitUntilSignalsAreTaken(pid_t pid, const std::string& argument)
{
    const fs::path proc = fs::path("/proc") / std::to_string(pid);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::string commandLine = ReadWholeFile(proc / "cmdline");
        std::replace(commandLine.begin(), commandLine.end(), '\0', '\n');
        bool runsProgram = false;
        std::istringstream arguments(commandLine);
        for (std::string field; std::getline(arguments, field);)
            runsProgram = runsProgram || field == argument;
        std::istringstream lines(ReadWholeFile(proc / "status"));
        std::string line;
        while (runsProgram && std::getline(lines, line))
            if (line.starts_with("SigBlk:") &&
                (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1) & 1) != 0)
                return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace

// A signal the run inherits as ignored (nohup, trap '' ...) stays ignored,
// with the screen and without one: the run goes on until a SIGTERM ends it
// (before: nohup huemill ended when its terminal closed).
TEST_F(HuemillTerminal, SignalsInheritedAsIgnoredStayIgnored)
{
    CopySamples();
    for (const bool onTerminal : {false, true}) {
        SCOPED_TRACE(onTerminal ? "on a terminal" : "without a terminal");
        ChildSetup setup = onTerminal ? OnTerminal({"2000000", "96"}) : Limited(HUEMILL_PATH, {"2000000", "96"}, dir);
        setup.ignored = {SIGHUP, SIGUSR1, SIGALRM};
        LimitedChild child = StartLimited(setup, capture.path);
        ASSERT_GT(child.pid, 0);
        ASSERT_TRUE(WaitUntilSignalsAreTaken(child.pid, "2000000"));
        for (int signal : setup.ignored)
            ::kill(child.pid, signal);
        if (onTerminal)
            ReadTerminal(child, std::chrono::milliseconds(600));
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
        int status = 0;
        if (::waitpid(child.pid, &status, WNOHANG) == child.pid) {
            ADD_FAILURE() << "ended by signal " << WTERMSIG(status);
            if (child.master >= 0)
                ::close(child.master);
            continue;
        }
        ::kill(child.pid, SIGTERM);
        const LimitedResult run = FinishLimited(child, std::chrono::seconds(10));
        EXPECT_TRUE(run.Signaled(SIGTERM)) << run.status;
    }
}

// The main thread stuck in a save (a FIFO table whose reader takes nothing),
// so it paints nothing more: on SIGTERM the signal thread gives the terminal
// back itself, the cursor shown below the screen; with the terminal's output
// stopped as well (Ctrl-S), the hand-back cannot go out and the run still
// ends within the bound instead of waiting in the write.
TEST_F(HuemillTerminal, ASignalWhileTheMainThreadIsStuckInASaveGivesTheTerminalBack)
{
    CopySamples();
    const fs::path fifo = dir / "NORMAL.plu";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    for (const bool outputStopped : {false, true}) {
        SCOPED_TRACE(outputStopped ? "the terminal's output stopped" : "the terminal takes its bytes");
        // Held open for reading, never read: the save blocks once the pipe is full.
        const int reader = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        const int capacity = ::fcntl(reader, F_GETPIPE_SZ);
        LimitedChild child = StartLimited(OnTerminal({"1000", "96"}), capture.path);
        ASSERT_GT(child.pid, 0);
        std::string shown;
        int queued = 0;
        // Full as a writer waiting for room sees it: less than one atomic
        // write's room left (a piece larger than that waits for it whole).
        const auto full = [&] { return capacity - queued < PIPE_BUF; };
        for (int attempt = 0; attempt < 2000 && !full(); ++attempt) {
            shown += ReadTerminal(child, std::chrono::milliseconds(10));
            ::ioctl(reader, FIONREAD, &queued);
        }
        EXPECT_TRUE(full()) << "the save never filled the FIFO: " << queued << " of " << capacity;
        int terminal = -1;
        if (outputStopped) {
            shown += ReadTerminal(child, std::chrono::milliseconds(100));
            terminal = ::open(ptsname(child.master), O_RDWR | O_NOCTTY | O_CLOEXEC);
            ASSERT_GE(terminal, 0);
            ASSERT_EQ(::tcflow(terminal, TCOOFF), 0);
        }
        const auto sent = std::chrono::steady_clock::now();
        ::kill(child.pid, SIGTERM);
        LimitedResult run = FinishLimited(child, std::chrono::seconds(10));
        const auto took = std::chrono::steady_clock::now() - sent;
        EXPECT_TRUE(run.Signaled(SIGTERM)) << run.status;
        if (outputStopped) {
            // About a second: the wait for the main thread, then for the terminal.
            EXPECT_LT(took, std::chrono::seconds(3));
            ::close(terminal);
        } else {
            // The colours reset, the cursor on a new line below the screen and
            // shown: by the signal thread (shown last), or by the main thread's
            // own final paint where it was not stuck after all (shown first).
            const std::string bytes = shown + run.terminal;
            const std::string show = "\x1b[?25h";
            const bool byTheSignalThread = bytes.ends_with(kHandBack + show);
            const bool byTheMainThread = bytes.ends_with(show + kHandBack);
            EXPECT_TRUE(byTheSignalThread || byTheMainThread)
                << "ends " << ::testing::PrintToString(bytes.substr(bytes.size() - std::min<size_t>(bytes.size(), 40)));
        }
        ::close(reader);
    }
}
