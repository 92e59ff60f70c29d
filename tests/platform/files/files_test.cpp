#include "platform/files.h"
#include "support/child.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::span<const uint8_t> Bytes(const std::string& text)
{
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

constexpr fs::perms kReadOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;

// Each test runs in a fresh directory of its own, which is also the current one.
class Files : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::random_device seed;
        previous_ = fs::current_path();
        dir_ = fs::temp_directory_path() /
               ("files-test-" + std::to_string(seed()) + "-" + std::to_string(seed()));
        fs::create_directories(dir_);
        fs::current_path(dir_);
    }
    void TearDown() override
    {
        fs::current_path(previous_);
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    fs::path previous_;
    fs::path dir_;
};

TEST(HostPath, DropsTheDriveAndTurnsBackslashes)
{
    EXPECT_EQ(HostPath("maps\\e1m1.MAP"), "maps/e1m1.MAP");
    EXPECT_EQ(HostPath("C:\\maps\\x"), "/maps/x");
    EXPECT_EQ(HostPath("c:x.map"), "x.map");
    EXPECT_EQ(HostPath("a/b\\c"), "a/b/c");
    EXPECT_EQ(HostPath("x"), "x");
    EXPECT_EQ(HostPath(""), "");
    EXPECT_EQ(HostPath("ab:c"), "ab:c");
}

TEST_F(Files, LoadReadsUpToTheBufferAndNoMore)
{
    WriteWholeFile("data.bin", std::string("\r\n\x1A\0tail", 8));
    std::vector<uint8_t> small(4, 0xEE);
    EXPECT_EQ(FileLoad("data.bin", small), 4);
    EXPECT_EQ(small, (std::vector<uint8_t>{'\r', '\n', 0x1A, 0}));

    std::vector<uint8_t> large(100, 0xEE);
    EXPECT_EQ(FileLoad("data.bin", large), 8);
    EXPECT_EQ(large[7], 'l');
    EXPECT_EQ(large[8], 0xEE);
}

TEST_F(Files, LoadTakesDosPaths)
{
    fs::create_directories("sub");
    WriteWholeFile("sub/gamma.dat", "xyz");
    std::vector<uint8_t> buffer(3);
    EXPECT_EQ(FileLoad("sub\\gamma.dat", buffer), 3);
    EXPECT_EQ(FileLoad("D:sub\\gamma.dat", buffer), 3);
}

TEST_F(Files, LoadFailsOnWhatCannotBeRead)
{
    std::vector<uint8_t> buffer(16);
    fs::create_directories("folder");
    // Only regular files load: a FIFO would wait for a writer that may never come.
    ASSERT_EQ(::mkfifo("pipe.dat", 0666), 0);
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"missing.dat", "No such file or directory"},
        {"folder", "not a regular file"},
        {"pipe.dat", "not a regular file"},
        {"/dev/zero", "not a regular file"},
    };
    for (const auto& [path, cause] : cases) {
        EXPECT_EQ(FileLoad(path, buffer), -1) << path;
        std::string reason;
        EXPECT_EQ(FileLoad(path, buffer, &reason), -1) << path;
        EXPECT_EQ(reason, cause) << path;
    }
}

TEST_F(Files, SaveCreatesLikeAnyProgramAndTruncates)
{
    std::string reason;
    ASSERT_TRUE(FileSave("made.bin", Bytes("hello"), reason)) << reason;
    EXPECT_EQ(ReadWholeFile("made.bin"), "hello");
    // A stream-created file shows what 0666 under the current umask gives.
    WriteWholeFile("reference", "");
    EXPECT_EQ(fs::status("made.bin").permissions(), fs::status("reference").permissions());

    ASSERT_TRUE(FileSave("made.bin", Bytes("hi"), reason)) << reason;
    EXPECT_EQ(ReadWholeFile("made.bin"), "hi");
    ASSERT_TRUE(FileSave("made.bin", {}, reason)) << reason;
    EXPECT_EQ(fs::file_size("made.bin"), 0u);
}

// A umask without write bits makes a read-only file: this run still writes
// the file it made; a FIFO without a reader fails at once instead of hanging;
// a dangling link gets its target.
TEST_F(Files, SaveWritesWhatItMadeAndNeverWaitsOnAFifo)
{
    std::string reason;
    const mode_t saved = ::umask(0222);
    const bool written = FileSave("made.tlu", Bytes("table"), reason);
    ::umask(saved);
    ASSERT_TRUE(written) << reason;
    EXPECT_EQ(ReadWholeFile("made.tlu"), "table");
    EXPECT_FALSE(FileSave("made.tlu", Bytes("again"), reason));  // read-only now
    EXPECT_EQ(reason, "read-only file");

    ASSERT_EQ(::mkfifo("pipe.plu", 0666), 0);
    EXPECT_FALSE(FileSave("pipe.plu", Bytes("x"), reason));
    EXPECT_EQ(reason.rfind("cannot open for writing: ", 0), 0u) << reason;

    fs::create_symlink("target.plu", "link.plu");
    ASSERT_TRUE(FileSave("link.plu", Bytes("via link"), reason)) << reason;
    EXPECT_EQ(ReadWholeFile("target.plu"), "via link");
}

// The new content replaces the old file only once complete: the file keeps
// its permissions, a link stays a link, and nothing else is left behind.
TEST_F(Files, SaveReplacesAFileWholeAndKeepsItsPermissions)
{
    WriteWholeFile("table.plu", "old content");
    fs::permissions("table.plu", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const auto inode = [](const char* name) {
        struct stat status {};
        ::stat(name, &status);
        return status.st_ino;
    };
    const auto before = inode("table.plu");
    std::string reason;
    ASSERT_TRUE(FileSave("table.plu", Bytes("new"), reason)) << reason;
    EXPECT_EQ(ReadWholeFile("table.plu"), "new");
    EXPECT_EQ(fs::status("table.plu").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_NE(inode("table.plu"), before);  // a new file took the name

    fs::create_directories("tables");
    WriteWholeFile("tables/far.plu", "old");
    fs::create_symlink("tables/far.plu", "near.plu");
    fs::create_symlink("near.plu", "nearer.plu");
    ASSERT_TRUE(FileSave("nearer.plu", Bytes("through two links"), reason)) << reason;
    EXPECT_TRUE(fs::is_symlink("nearer.plu"));
    EXPECT_TRUE(fs::is_symlink("near.plu"));
    EXPECT_EQ(ReadWholeFile("tables/far.plu"), "through two links");

    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator("."))
        names.insert(entry.path().lexically_normal().string());
    EXPECT_EQ(names, (std::set<std::string>{"table.plu", "tables", "tables/far.plu", "near.plu", "nearer.plu"}));
}

TEST_F(Files, SaveWritesLargeDataWhole)
{
    std::string data(5 * 1024 * 1024 + 3, '\0');
    std::mt19937 random(1);
    for (char& c : data)
        c = static_cast<char>(random());
    std::string reason;
    ASSERT_TRUE(FileSave("X:big.bin", Bytes(data), reason)) << reason;
    EXPECT_EQ(ReadWholeFile("big.bin"), data);
}

TEST_F(Files, SaveRefusesAReadOnlyFileEvenForRoot)
{
    WriteWholeFile("locked.tlu", "original");
    fs::permissions("locked.tlu", kReadOnly);
    std::string reason;
    EXPECT_FALSE(FileSave("locked.tlu", Bytes("new"), reason));
    EXPECT_EQ(reason, "read-only file");
    EXPECT_EQ(ReadWholeFile("locked.tlu"), "original");

    // Through a symbolic link too; a link to a writable file is written.
    fs::create_symlink("locked.tlu", "to-locked");
    EXPECT_FALSE(FileSave("to-locked", Bytes("new"), reason));
    EXPECT_EQ(ReadWholeFile("locked.tlu"), "original");
    WriteWholeFile("open.tlu", "original");
    fs::create_symlink("open.tlu", "to-open");
    ASSERT_TRUE(FileSave("to-open", Bytes("new"), reason)) << reason;
    EXPECT_EQ(ReadWholeFile("open.tlu"), "new");
    EXPECT_TRUE(fs::is_symlink("to-open"));
}

TEST_F(Files, SaveReportsFailuresOnOneLine)
{
    std::string reason;
    EXPECT_FALSE(FileSave("no/such/dir/x", Bytes("x"), reason));
    EXPECT_EQ(reason, "cannot open for writing: No such file or directory");
    fs::create_directories("folder");
    EXPECT_FALSE(FileSave("folder", Bytes("x"), reason));
    EXPECT_EQ(reason.find('\n'), std::string::npos);
    EXPECT_FALSE(reason.empty());
    if (fs::exists("/dev/full")) {
        EXPECT_FALSE(FileSave("/dev/full", Bytes("x"), reason));
        EXPECT_EQ(reason, "cannot write: No space left on device");
    }
}

TEST_F(Files, UpdateInPlaceWritesOnlyWhereAsked)
{
    WriteWholeFile("e1m1.map", "payload-XXXX");
    std::string reason;
    OpenFile file;
    ASSERT_TRUE(FileOpenForUpdate("e1m1.map", file, reason))
        << reason;
    EXPECT_EQ(FileLength(file, reason), 12);
    std::vector<uint8_t> head(20);
    EXPECT_EQ(FileReadAt(file, 3, head, reason), 9);
    EXPECT_EQ(head[0], 'l');
    const uint8_t trailer[] = {1, 2, 3, 4};
    ASSERT_TRUE(FileWriteAt(file, 8, trailer, reason)) << reason;
    ASSERT_TRUE(FileClose(file, reason)) << reason;
    EXPECT_EQ(file.descriptor, -1);
    EXPECT_EQ(ReadWholeFile("e1m1.map"), std::string("payload-\1\2\3\4"));
}

TEST_F(Files, UpdateRefusesWhatItMustNotWrite)
{
    std::string reason;
    OpenFile file;
    EXPECT_FALSE(FileOpenForUpdate("missing.map", file, reason));
    EXPECT_EQ(reason, "cannot open: No such file or directory");

    WriteWholeFile("locked.map", "locked....");
    fs::permissions("locked.map", kReadOnly);
    EXPECT_FALSE(FileOpenForUpdate("locked.map", file, reason));
    EXPECT_EQ(reason, "read-only file");

    fs::create_directories("dir.map");
    EXPECT_FALSE(FileOpenForUpdate("dir.map", file, reason));
    EXPECT_EQ(reason, "not a regular file");
    ASSERT_EQ(std::system("mkfifo pipe.map"), 0);
    EXPECT_FALSE(FileOpenForUpdate("pipe.map", file, reason));
    EXPECT_EQ(reason, "not a regular file");
    EXPECT_FALSE(FileOpenForUpdate("/dev/null", file, reason));
    EXPECT_EQ(reason, "not a regular file");
    EXPECT_EQ(file.descriptor, -1);
    EXPECT_EQ(ReadWholeFile("locked.map"), "locked....");
}

TEST(WildcardMatch, DosWildcardsInEitherCase)
{
    const struct {
        const char* pattern;
        const char* name;
        bool matches;
    } cases[] = {
        {"*.MAP", "e1m1.map", true},   {"*.MAP", "E1M1.MAP", true},  {"*.MAP", "e1m1.mapx", false},
        {"*.MAP", ".MAP", true},       {"e1m?.MAP", "E1M9.map", true}, {"e1m?.MAP", "e1m.map", false},
        {"e1m?.MAP", "e1m10.map", false}, {"*", "", true},           {"", "", true},
        {"", "x", false},              {"a*b*c", "aXXbYYc", true},   {"a*b*c", "aXXbYY", false},
        {"**.MAP", "x.y.map", true},   {"*.*.MAP", "x.map", false},  {"?", "\xE9", true},
        {"\xC9.MAP", "\xE9.map", false},  // letters beyond ASCII compare as they are
        {"Z.MAP", "z.map", true},      {"[a].MAP", "a.map", false},  {"[a].MAP", "[A].map", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.matches) << c.pattern << " / " << c.name;
}

std::vector<std::string> FindAll(const std::string& pattern)
{
    std::vector<std::string> names;
    FileSearch search;
    if (FindFirst(pattern, search)) {
        do
            names.push_back(search.name);
        while (FindNext(search));
    }
    FindEnd(search);
    FindEnd(search);
    return names;
}

TEST_F(Files, SearchYieldsRegularFilesInDirectoryOrder)
{
    fs::create_directories("maps");
    for (const char* name : {"E1M1.map", "e1m2.MAP", "Zed.Map", "x.txt", ".dot.map"})
        WriteWholeFile(fs::path("maps") / name, "data");
    fs::create_directories("maps/sub.map");
    fs::create_symlink("E1M1.map", "maps/link.map");
    fs::create_symlink("nowhere", "maps/dangling.map");
    fs::create_directory_symlink("sub.map", "maps/dirlink.map");
    ASSERT_EQ(std::system("mkfifo maps/fifo.map"), 0);

    std::vector<std::string> expected;
    for (const fs::directory_entry& entry : fs::directory_iterator("maps")) {
        const std::string name = entry.path().filename().string();
        if (name == "E1M1.map" || name == "e1m2.MAP" || name == "Zed.Map" || name == "link.map")
            expected.push_back(name);
    }
    EXPECT_EQ(FindAll("maps\\*.MAP"), expected);
    EXPECT_EQ(FindAll("C:maps/*.map"), expected);
    EXPECT_EQ(FindAll("maps/e1m?.MAP").size(), 2u);
    EXPECT_EQ(FindAll("maps/E1M2.map"), std::vector<std::string>{"e1m2.MAP"});
    EXPECT_TRUE(FindAll("maps/*.TXT") == std::vector<std::string>{"x.txt"});
    EXPECT_TRUE(FindAll("maps/nothing.MAP").empty());
    EXPECT_TRUE(FindAll("nowhere/*.MAP").empty());
    EXPECT_TRUE(FindAll("maps/.MAP").empty());

    fs::current_path("maps");
    EXPECT_EQ(FindAll("*.MAP"), expected);
}

TEST_F(Files, SearchCanStartAgainOnTheSameRecord)
{
    WriteWholeFile("a.map", "a");
    FileSearch search;
    ASSERT_TRUE(FindFirst("*.MAP", search));
    EXPECT_EQ(search.name, "a.map");
    EXPECT_FALSE(FindNext(search));
    ASSERT_TRUE(FindFirst("A.MAP", search));
    EXPECT_EQ(search.name, "a.map");
    FindEnd(search);
    EXPECT_FALSE(FindNext(search));
}

}  // namespace
