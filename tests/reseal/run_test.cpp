// Runs the built tool in a temporary directory and checks what it prints,
// its exit status and every byte of the files it was given.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "pathutil/pathutil.h"
#include "reseal/crc32.h"
#include "reseal/reseal.h"
#include "support/child.h"
#include "support/sealed_map.h"
#include "failure_lines.h"

namespace fs = std::filesystem;

namespace {

// The version is the project's, from the build.
const std::string kBanner = "Map CRC Correction Tool   version " HUEMILL_VERSION "\n";

struct Outcome {
    std::string output;  // standard output
    std::string errors;  // standard error
    int status = -1;
};

class ResealRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = NewScratchDirectory("reseal-run");
        fs::create_directories(root_ / "work");
        work_ = root_ / "work";
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    // Runs the tool in the work directory with no terminal: stdin closed, stdout a file.
    // Names with a line end in them split lines: such a run passes
    // checkErrors false and looks at its errors itself.
    Outcome Reseal(const std::vector<std::string>& arguments, bool checkErrors = true)
    {
        std::string command = "cd " + ShellQuote(work_.string()) + " && " + ShellQuote(RESEAL_PATH);
        for (const std::string& a : arguments)
            command.append(" ").append(ShellQuote(a));
        const fs::path out = root_ / "out";
        const fs::path errors = root_ / "errors";
        const fs::path status = root_ / "status";
        command += " > " + ShellQuote(out.string()) + " 2> " + ShellQuote(errors.string()) + " <&-; echo $? > " +
                   ShellQuote(status.string());
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        Outcome run;
        run.output = ReadWholeFile(out);
        run.errors = ReadWholeFile(errors);
        run.status = std::stoi(ReadWholeFile(status));
        // Standard output is a file here: every failure line is on standard error too, and nothing else is.
        if (checkErrors) {
            EXPECT_EQ(run.errors, FailureLinesOf(run.output)) << command;
        }
        return run;
    }

    fs::path Put(const std::string& name, const std::string& bytes)
    {
        const fs::path path = work_ / name;
        fs::create_directories(path.parent_path());
        WriteWholeFile(path, bytes);
        return path;
    }

    fs::path root_;
    fs::path work_;
};

TEST_F(ResealRun, NoArgumentsPrintsUsage)
{
    const Outcome run = Reseal({});
    EXPECT_EQ(run.output, kBanner + "Usage:\n  RESEAL map1 map2 (wild cards ok)\n");
    EXPECT_EQ(run.status, 0);
}

TEST_F(ResealRun, SwitchArgumentsAreInvalidAndShownAsTyped)
{
    std::string longSwitch(301, 'q');
    longSwitch[0] = '-';
    for (const char* arg : {"-x", "/x", "--", "-:", "-abc", "/maps/e1m1", "-%s%n%d"}) {
        const Outcome run = Reseal({arg});
        EXPECT_EQ(run.output, kBanner + "Invalid argument: " + std::string(arg)) << arg;
        EXPECT_EQ(run.status, 1) << arg;
    }
    const Outcome run = Reseal({longSwitch});
    EXPECT_EQ(run.output, kBanner + "Invalid argument: " + longSwitch);
}

TEST_F(ResealRun, SwitchAfterPatternRepairsNothing)
{
    const std::string broken = "payload" + std::string(4, '\0');
    const fs::path map = Put("e1m1.map", broken);
    const Outcome run = Reseal({"nomap", "e1m1", "-x"});
    EXPECT_EQ(run.output, kBanner + "nomap not found\nInvalid argument: -x");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(ReadWholeFile(map), broken);
}

TEST_F(ResealRun, SwitchCharacterAloneEndsTheScanQuietly)
{
    const fs::path a = Put("a.map", "first map....");
    const fs::path b = Put("b.map", "second map...");
    Outcome run = Reseal({"a.map", "-", "b.map"});
    EXPECT_EQ(run.output, kBanner + "a.map: CRC fixed.\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(ReadWholeFile(a), Sealed("first map"));
    EXPECT_EQ(ReadWholeFile(b), "second map...");

    run = Reseal({"-", "b.map"});
    EXPECT_EQ(run.output, kBanner);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(ReadWholeFile(b), "second map...");
}

TEST_F(ResealRun, RepairsKeepPayloadBytesAndLength)
{
    using namespace std::string_literals;
    std::string payload = "\r\n\x1A\0\r\r\n\n\x1A\x1A line\r\n"s;
    std::mt19937 random(5);
    for (int i = 0; i < 100000; ++i)
        payload += static_cast<char>(random());
    const fs::path map = Put("E1M1.MAP", payload + "junk");
    const Outcome run = Reseal({"e1m1"});
    EXPECT_EQ(run.output, kBanner + "E1M1.MAP: CRC fixed.\n");
    EXPECT_EQ(run.status, 0);
    const std::string after = ReadWholeFile(map);
    EXPECT_EQ(after, Sealed(payload));
    EXPECT_EQ(Crc32FunctionFor(Crc32Path::Table)(0, {reinterpret_cast<const uint8_t*>(after.data()), after.size()}),
              0x2144DF1Cu);
}

TEST_F(ResealRun, KnownTrailersWhateverTheOldOnes)
{
    for (const std::string& old : {std::string(4, '\0'), std::string("\x26\x39\xF4\xCB"),
                                  std::string("\xFF\xFF\xFF\xFF")}) {
        const fs::path digits = Put("digits.map", "123456789" + old);
        const fs::path letter = Put("letter.map", "a" + old);
        const Outcome run = Reseal({"digits", "letter"});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(ReadWholeFile(digits), "123456789\x26\x39\xF4\xCB");
        EXPECT_EQ(ReadWholeFile(letter), "a\x43\xBE\xB7\xE8");
    }
}

TEST_F(ResealRun, FileMatchedTwiceIsRepairedTwice)
{
    const fs::path map = Put("e1m1.map", "twice....");
    const Outcome run = Reseal({"e1m1", "e1m1.map"});
    EXPECT_EQ(run.output, kBanner + "e1m1.map: CRC fixed.\ne1m1.map: CRC fixed.\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(ReadWholeFile(map), Sealed("twice"));
}

TEST_F(ResealRun, NamesMatchInEitherCaseBehindThePrefixAsTyped)
{
    const fs::path map = Put("maps/sub/E1M1.map", "inside....");
    Put("maps/sub/notes.txt", "not a map");
    Outcome run = Reseal({"maps\\sub/e1m1"});
    EXPECT_EQ(run.output, kBanner + "maps\\sub\\E1M1.map: CRC fixed.\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(ReadWholeFile(map), Sealed("inside"));

    run = Reseal({"c:maps/SUB/*.bak"});
    EXPECT_EQ(run.output, kBanner + "c:maps/SUB/*.bak not found\n");
    EXPECT_EQ(run.status, 1);

    run = Reseal({"C:maps/sub/*"});
    EXPECT_EQ(run.output, kBanner + "C:maps/sub/E1M1.map: CRC fixed.\n");
    EXPECT_EQ(run.status, 0);
}

TEST_F(ResealRun, WildcardListsOnlyRegularMapFilesInDirectoryOrder)
{
    for (const char* name : {"b.map", "A.MAP", "c.Map", "d1.map", "d22.map"})
        Put(name, std::string(name) + "....");
    Put("e.txt", "text");
    Put(".hidden.map", "hidden....");
    fs::create_directories(work_ / "dir.map");
    fs::create_symlink("b.map", work_ / "link.map");
    fs::create_symlink("missing", work_ / "dangling.map");
    fs::create_directory_symlink("dir.map", work_ / "dirlink.map");

    std::string expected = kBanner;
    for (const fs::directory_entry& entry : fs::directory_iterator(work_)) {
        const std::string name = entry.path().filename().string();
        if (name[0] != '.' && name.size() > 4 && name.substr(name.size() - 4) != ".txt" &&
            fs::is_regular_file(entry.path()))
            expected += name + ": CRC fixed.\n";
    }
    const Outcome run = Reseal({"*"});
    EXPECT_EQ(run.output, expected);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(ReadWholeFile(work_ / ".hidden.map"), "hidden....");
    EXPECT_EQ(ReadWholeFile(work_ / "e.txt"), "text");
    EXPECT_TRUE(fs::is_symlink(work_ / "link.map"));
    EXPECT_EQ(ReadWholeFile(work_ / "b.map"), Sealed("b.map"));

    const Outcome question = Reseal({"d?"});
    EXPECT_EQ(question.output, kBanner + "d1.map: CRC fixed.\n");
}

// "a:b.map" would open as b.map behind a drive, "a\\c.map" as a/c.map:
// such names are never listed, and neither file is written for them.
TEST_F(ResealRun, NamesThatNoDosPathCanHoldAreNotListed)
{
    const fs::path victim = Put("b.map", "VICTIMxxxx");
    const fs::path inner = Put("a/c.map", "INNERzzzz");
    Put("a:b.map", "COLONyyyy");
    Put("a\\c.map", "BSLASHqqqq");
    const Outcome run = Reseal({"*"});
    EXPECT_EQ(run.output, kBanner + "b.map: CRC fixed.\n");
    EXPECT_EQ(ReadWholeFile(victim), Sealed("VICTIM"));
    EXPECT_EQ(ReadWholeFile(inner), "INNERzzzz");
    EXPECT_EQ(ReadWholeFile(work_ / "a:b.map"), "COLONyyyy");
    EXPECT_EQ(ReadWholeFile(work_ / "a\\c.map"), "BSLASHqqqq");
}

// A map name that is a symbolic link is followed wherever it leads, out of
// its folder too, as long as it ends at a regular file: the target gets
// the trailer and the link stays a link.
TEST_F(ResealRun, LinkToARegularFileElsewhereIsFollowed)
{
    fs::create_directories(root_ / "elsewhere");
    const fs::path victim = root_ / "elsewhere" / "victim.bin";
    WriteWholeFile(victim, "outside....");
    fs::create_symlink(victim, work_ / "evil.MAP");
    const Outcome run = Reseal({"evil"});
    EXPECT_EQ(run.output, kBanner + "evil.MAP: CRC fixed.\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(fs::is_symlink(work_ / "evil.MAP"));
    EXPECT_EQ(ReadWholeFile(victim), Sealed("outside"));
}

TEST_F(ResealRun, EmptyPatternFindsNoDotFile)
{
    Put(".MAP", "dot file..");
    const Outcome run = Reseal({""});
    EXPECT_EQ(run.output, kBanner + " not found\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(ReadWholeFile(work_ / ".MAP"), "dot file..");
}

TEST_F(ResealRun, MissingPatternIsReportedAndTheRunGoesOn)
{
    const fs::path map = Put("e1m2.map", "present....");
    const Outcome run = Reseal({"nomap", "e1m2"});
    EXPECT_EQ(run.output, kBanner + "nomap not found\ne1m2.map: CRC fixed.\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(ReadWholeFile(map), Sealed("present"));
}

// CI runs as root, who may write anything: the bits alone must stop the write.
// Standard output here is a file, which nobody may read: the failure goes
// to standard error too, behind the program's name.
TEST_F(ResealRun, ReadOnlyFileIsNeverWritten)
{
    const fs::path locked = Put("a.map", "locked....");
    const fs::path open = Put("b.map", "open....");
    fs::permissions(locked, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const Outcome run = Reseal({"a", "b"});
    EXPECT_EQ(run.output, kBanner + "a.map: read-only file\nb.map: CRC fixed.\n");
    EXPECT_EQ(run.errors, "reseal: a.map: read-only file\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(ReadWholeFile(locked), "locked....");
    EXPECT_EQ(ReadWholeFile(open), Sealed("open"));
}

// On a terminal the person sees standard output: a failure is not said twice.
TEST_F(ResealRun, OnATerminalAFailureIsShownOnce)
{
    if (std::system("command -v script > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "no script(1) to give the tool a terminal";
    const fs::path locked = Put("a.map", "locked....");
    fs::permissions(locked, fs::perms::owner_read);
    const fs::path log = root_ / "terminal";
    const std::string command = "cd " + ShellQuote(work_.string()) + " && script -q -c " +
                                ShellQuote(ShellQuote(RESEAL_PATH) + " a") + " /dev/null > " +
                                ShellQuote(log.string()) + " 2>&1 < /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::string expected;
    for (char c : kBanner + "a.map: read-only file\n")
        expected += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(ReadWholeFile(log), expected);
}

TEST_F(ResealRun, FilesTooShortForAPayloadAreLeftAlone)
{
    for (const std::string& bytes : {std::string(), std::string("abc"), std::string("abcd")}) {
        const fs::path map = Put("short.map", bytes);
        const Outcome run = Reseal({"short"});
        EXPECT_EQ(run.output, kBanner + "short.map: too short to hold a checksum (" +
                                  std::to_string(bytes.size()) + " bytes)\n");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(ReadWholeFile(map), bytes);
    }
    const fs::path five = Put("five.map", "xyzwv");
    EXPECT_EQ(Reseal({"five"}).status, 0);
    EXPECT_EQ(ReadWholeFile(five), Sealed("x"));
}

TEST_F(ResealRun, RepairKeepsTheFileItselfAndTouchesItsTime)
{
    const fs::path map = Put("keep.map", Sealed("already right"));
    fs::create_hard_link(map, work_ / "other-name");
    fs::permissions(map, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(48);
    fs::last_write_time(map, old);

    const Outcome run = Reseal({"keep"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(ReadWholeFile(map), Sealed("already right"));
    EXPECT_EQ(fs::hard_link_count(map), 2u);
    EXPECT_TRUE(fs::equivalent(map, work_ / "other-name"));
    EXPECT_EQ(fs::status(map).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    EXPECT_GT(fs::last_write_time(map), old + std::chrono::hours(24));
}

TEST_F(ResealRun, LongPathsAreHandledWhole)
{
    const std::string deep = std::string(120, 'd') + "/" + std::string(100, 'e');
    const std::string name = std::string(150, 'n') + ".map";
    const fs::path map = Put(deep + "/" + name, "far away....");
    const Outcome run = Reseal({deep + "\\" + std::string(150, 'N')});
    EXPECT_EQ(run.output, kBanner + deep + "/" + name + ": CRC fixed.\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(ReadWholeFile(map), Sealed("far away"));
}

// Large maps are read in parts whose CRCs are joined: the trailer must still be exact.
// Sizes that split evenly and sizes whose last bytes fall past whole parts.
TEST_F(ResealRun, LargeMapGetsTheSameTrailer)
{
    for (const int64_t size : {(int64_t{80} << 20) + 12345, (int64_t{64} << 20) + 1, (int64_t{64} << 20) + 3}) {
        std::string payload(static_cast<size_t>(size), '\0');
        std::mt19937_64 random(11);
        for (size_t i = 0; i + 8 <= payload.size(); i += 8) {
            const uint64_t word = random();
            std::memcpy(payload.data() + i, &word, 8);
        }
        payload.back() = 'Z';
        const fs::path map = Put("large.map", payload + "QQQQ");
        const Outcome run = Reseal({"large"});
        EXPECT_EQ(run.output, kBanner + "large.map: CRC fixed.\n") << size;
        const std::string after = ReadWholeFile(map);
        ASSERT_EQ(after.size(), payload.size() + 4) << size;
        EXPECT_EQ(after.compare(0, payload.size(), payload), 0) << size;
        const uint32_t crc =
            Crc32FunctionFor(Crc32Path::Slice8)(0, {reinterpret_cast<const uint8_t*>(payload.data()), payload.size()});
        std::string trailer;
        for (int i = 0; i < 4; ++i)
            trailer += static_cast<char>(crc >> (8 * i));
        EXPECT_EQ(after.substr(payload.size()), trailer) << size;
    }
}

TEST_F(ResealRun, RepeatedRepairChangesNothingMore)
{
    const fs::path map = Put("twice.map", "some payload\x1A\r\nQQQQ");
    ASSERT_EQ(Reseal({"twice"}).status, 0);
    const std::string first = ReadWholeFile(map);
    ASSERT_EQ(Reseal({"twice"}).status, 0);
    EXPECT_EQ(ReadWholeFile(map), first);
}

// Names come out as the directory holds them into a pipe or a file; on a
// terminal their control characters show as '?', so a name cannot move
// the cursor or start an escape sequence.
TEST_F(ResealRun, ControlCharactersInNamesAreMaskedOnATerminalOnly)
{
    if (std::system("command -v script > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "no script(1) to give the tool a terminal";
    const std::vector<std::string> names = {"a\x1b[2Jb.map", "line\nbreak.map", "csi\xc2\x9b" "1m.map",
                                            "caf\xc3\xa9.map"};
    for (const std::string& name : names)
        Put(name, "payload....");
    std::string raw = kBanner;
    std::string masked = kBanner;
    for (const fs::directory_entry& entry : fs::directory_iterator(work_)) {
        const std::string name = entry.path().filename().string();
        raw += name + ": CRC fixed.\n";
        masked += ShownName(name) + ": CRC fixed.\n";
    }
    const Outcome piped = Reseal({"*"}, false);
    EXPECT_EQ(piped.output, raw);
    EXPECT_EQ(piped.errors, "");

    // script(1) runs the tool on a pseudo-terminal; the terminal turns each "\n" into "\r\n".
    const fs::path log = root_ / "terminal";
    const std::string command = "cd " + ShellQuote(work_.string()) + " && script -q -e -c " +
                                ShellQuote(ShellQuote(RESEAL_PATH) + " '*'") + " /dev/null > " +
                                ShellQuote(log.string()) + " 2>&1 < /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::string expected;
    for (char c : masked)
        expected += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(ReadWholeFile(log), expected);
    for (const std::string& name : names)
        EXPECT_EQ(ReadWholeFile(work_ / name), Sealed("payload"));
}

// "m12" and the like; built by appending, which GCC 12 does not misread as an overlap.
std::string Numbered(const char* prefix, int number)
{
    std::string text = prefix;
    text += std::to_string(number);
    return text;
}

// Maps are read several at a time, but every message comes in list order,
// failures among them, and each map ends as it should.
TEST_F(ResealRun, ManyMapsAreReportedInTheOrderGiven)
{
    std::vector<std::string> arguments;
    std::string expected = kBanner;
    std::mt19937 random(11);
    for (int i = 0; i < 300; ++i) {
        const std::string name = Numbered("m", i) + ".map";
        const size_t size = i % 7 == 3 ? 3 : 5 + random() % 300000;
        std::string payload(size, '\0');
        for (char& c : payload)
            c = static_cast<char>(random());
        Put(name, payload);
        if (i % 11 == 5)
            fs::permissions(work_ / name, fs::perms::owner_read);
        arguments.push_back(Numbered("m", i));
        const std::string line = name + (i % 11 == 5 ? ": read-only file\n"
                                         : size == 3  ? ": too short to hold a checksum (3 bytes)\n"
                                                      : ": CRC fixed.\n");
        expected += line;
        if (i % 50 == 10) {  // a name given twice, and one that is missing
            arguments.push_back(name);
            expected += line;
            arguments.push_back(Numbered("gone", i));
            expected += Numbered("gone", i) + " not found\n";
        }
    }
    // The not-found lines come during the scan, before every repair.
    std::string notFound;
    std::string repairs;
    std::istringstream lines(expected.substr(kBanner.size()));
    for (std::string line; std::getline(lines, line);)
        (line.ends_with(" not found") ? notFound : repairs) += line + "\n";
    const Outcome run = Reseal(arguments);
    EXPECT_EQ(run.output, kBanner + notFound + repairs);
    EXPECT_EQ(run.status, 1);
    for (int i = 0; i < 300; ++i) {
        const std::string bytes = ReadWholeFile(work_ / (Numbered("m", i) + ".map"));
        if (bytes.size() > 4 && i % 11 != 5) {
            EXPECT_EQ(bytes, Sealed(bytes.substr(0, bytes.size() - 4))) << i;
        }
    }
}

// Names given one by one are matched against one reading of the folder:
// every file whose name differs only in case, in directory order, as '*' lists them.
TEST_F(ResealRun, NamesGivenOneByOneMatchAsTheWildcardDoes)
{
    for (const char* name : {"A.map", "a.MAP", "b.map", "B.Map", "c.map"})
        Put(name, std::string(name) + "....");
    fs::create_directories(work_ / "d.map");
    fs::create_symlink("c.map", work_ / "e.map");
    std::vector<std::string> order;
    for (const fs::directory_entry& entry : fs::directory_iterator(work_))
        order.push_back(entry.path().filename().string());
    auto listed = [&](char letter) {
        std::string lines;
        for (const std::string& name : order)
            if (std::tolower(static_cast<unsigned char>(name[0])) == letter && name != "d.map")
                lines += name + ": CRC fixed.\n";
        return lines;
    };
    const Outcome run = Reseal({"b", "A", "b.*", "d", "E", "?", "a"});
    EXPECT_EQ(run.output, kBanner + "d not found\n" + listed('b') + listed('a') + listed('b') + listed('e') +
                              [&] {
                                  std::string all;
                                  for (const std::string& name : order)
                                      if (name != "d.map")
                                          all += name + ": CRC fixed.\n";
                                  return all;
                              }() + listed('a'));
    EXPECT_EQ(run.status, 1);
}

}  // namespace

// Standard output that cannot be written: the repair is done all the same,
// one line on standard error names the failure, and the run fails.
TEST_F(ResealRun, StandardOutputThatCannotBeWrittenFailsTheRun)
{
    const struct {
        const char* redirect;
        const char* reason;
    } cases[] = {{">/dev/full", "No space left on device"}, {">&-", "Bad file descriptor"}};
    for (const auto& c : cases) {
        const fs::path map = Put("E1M1.MAP", "payload bytes" + std::string("junk"));
        const fs::path err = root_ / "err";
        const fs::path status = root_ / "status";
        const std::string command = "cd " + ShellQuote(work_.string()) + " && " + ShellQuote(RESEAL_PATH) +
                                    " e1m1 " + c.redirect + " 2>" + ShellQuote(err.string()) +
                                    " <&-; echo $? > " + ShellQuote(status.string());
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        EXPECT_EQ(std::stoi(ReadWholeFile(status)), 1) << c.redirect;
        EXPECT_EQ(ReadWholeFile(err), std::string("reseal: cannot write to standard output: ") + c.reason + "\n");
        EXPECT_EQ(ReadWholeFile(map), Sealed("payload bytes")) << c.redirect;
    }
}

// Helper threads come once a run has lasted 0.5 ms, and only while the maps
// left, at the pace so far, would take as long again: 20 small maps nearly
// done on a slow machine are finished faster alone.
TEST(ResealHelpers, TakenOnlyWhileAsLongAgainIsLeft)
{
    struct Case {
        int64_t elapsedUs;
        size_t done, left;
        bool pay;
    };
    const Case cases[] = {
        {499, 0, 1000, false},  // too early, however much is left
        {500, 0, 1, true},      // the first map alone took that long
        {500, 1, 1, true},      // as long again left
        {600, 14, 6, false},    // about 260 us left
        {600, 5, 100, true},
        {1000, 10, 0, false},   // nothing left
        {100000, 1000, 1000, true},  // 2,000 maps half done
        {100000, 2000, 9, false},    // 450 us left
    };
    for (const Case& c : cases)
        EXPECT_EQ(HelpersPay(c.elapsedUs, c.done, c.left), c.pay)
            << c.elapsedUs << " us, " << c.done << " done, " << c.left << " left";
}
