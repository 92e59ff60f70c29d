#include "platform/files.h"
#include "platform/folder_search.h"
#include "platform/process.h"
#include "platform/presenter.h"
#include "platform/save.h"
#include "platform/standard_output.h"
#include "platform/test_hooks.h"
#include "platform/update.h"
#include "support/child.h"
#include "support/small_disk.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iterator>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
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
        previous_ = fs::current_path();
        dir_ = NewScratchDirectory("files-test");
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

// Bytes of no pattern, the same for the same seed.
std::string RandomBytes(size_t size, unsigned seed)
{
    std::string data(size, '\0');
    std::mt19937 random(seed);
    for (char& c : data)
        c = static_cast<char>(random());
    return data;
}

TEST_F(Files, SaveWritesLargeDataWhole)
{
    const std::string data = RandomBytes(5 * 1024 * 1024 + 3, 1);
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

// Names in the test's folder other than those given: what a save left behind.
std::set<std::string> NamesBesides(const std::set<std::string>& known)
{
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator("."))
        if (!known.contains(entry.path().filename().string()))
            left.insert(entry.path().filename().string());
    return left;
}

// A streamed save: the old file stays whole until the commit, whatever
// happens before it; the commit puts every piece in place at once.
TEST_F(Files, StreamReplacesTheFileOnlyAtCommit)
{
    WriteWholeFile("table.plu", "old table");
    std::string reason;
    {
        SaveStream save;
        ASSERT_TRUE(SaveBegin("table.plu", 10, save, reason)) << reason;
        ASSERT_TRUE(SaveWrite(save, Bytes("new "), reason)) << reason;
        ASSERT_TRUE(SaveWrite(save, Bytes(""), reason)) << reason;
        ASSERT_TRUE(SaveWrite(save, Bytes("band"), reason)) << reason;
        EXPECT_EQ(ReadWholeFile("table.plu"), "old table");
        ASSERT_TRUE(SaveWrite(save, Bytes("s!"), reason)) << reason;
        EXPECT_EQ(ReadWholeFile("table.plu"), "old table");
        ASSERT_TRUE(SaveCommit(save, reason)) << reason;
        EXPECT_EQ(save.descriptor, -1);
    }
    EXPECT_EQ(ReadWholeFile("table.plu"), "new bands!");

    // Abandoned: by SaveAbort, by destruction, by writing more or fewer
    // bytes than promised. The old file stays; nothing is left beside it.
    const struct {
        const char* what;
        std::vector<std::string> pieces;
        bool commit;
        bool abort;
    } cases[] = {
        {"aborted", {"half"}, false, true},
        {"destroyed", {"half"}, false, false},
        {"too long", {"0123456789", "x"}, true, false},
        {"too short", {"012345678"}, true, false},
    };
    for (const auto& c : cases) {
        {
            SaveStream save;
            ASSERT_TRUE(SaveBegin("table.plu", 10, save, reason)) << reason;
            bool written = true;
            for (const std::string& piece : c.pieces)
                written = written && SaveWrite(save, Bytes(piece), reason);
            if (c.commit) {
                EXPECT_FALSE(written && SaveCommit(save, reason)) << c.what;
            }
            if (c.abort) {
                SaveAbort(save);
                SaveAbort(save);
                EXPECT_FALSE(SaveWrite(save, Bytes("x"), reason)) << c.what;
                EXPECT_FALSE(SaveCommit(save, reason)) << c.what;
            }
        }
        EXPECT_EQ(ReadWholeFile("table.plu"), "new bands!") << c.what;
        EXPECT_EQ(NamesBesides({"table.plu"}), std::set<std::string>{}) << c.what;
    }

    // A new file appears only at the commit.
    {
        SaveStream save;
        ASSERT_TRUE(SaveBegin("fresh.plu", 3, save, reason)) << reason;
        ASSERT_TRUE(SaveWrite(save, Bytes("abc"), reason)) << reason;
        EXPECT_FALSE(fs::exists("fresh.plu"));
    }
    EXPECT_FALSE(fs::exists("fresh.plu"));
    EXPECT_EQ(NamesBesides({"table.plu"}), std::set<std::string>{});
}

// Many bands of a large table, and a stream started again on the same record.
TEST_F(Files, StreamWritesBandsOfALargeTableInOrder)
{
    const std::string data = RandomBytes(3 * 1024 * 1024 + 17, 2);
    std::string reason;
    SaveStream save;
    ASSERT_TRUE(SaveBegin("first.bin", 5, save, reason)) << reason;
    ASSERT_TRUE(SaveBegin("X:big.tlu", static_cast<int64_t>(data.size()), save, reason)) << reason;
    for (size_t at = 0; at < data.size(); at += 65536)
        ASSERT_TRUE(SaveWrite(save, Bytes(data.substr(at, 65536)), reason)) << reason;
    ASSERT_TRUE(SaveCommit(save, reason)) << reason;
    EXPECT_TRUE(ReadWholeFile("big.tlu") == data);
    EXPECT_FALSE(fs::exists("first.bin"));
    EXPECT_FALSE(SaveBegin("neg.bin", -1, save, reason));
    EXPECT_EQ(reason, "negative size");
}

// A FIFO whose reader leaves half-way: the save fails with EPIPE instead of
// SIGPIPE ending the process, the signal is not left pending, and the
// thread's signal mask is as it was.
TEST_F(Files, SaveToAFifoWhoseReaderLeavesFailsWithoutSigpipe)
{
    ASSERT_EQ(::mkfifo("pipe.plu", 0666), 0);
    const int reader = ::open("pipe.plu", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    std::thread leaves([reader] {
        char first[100];
        size_t got = 0;
        while (got < sizeof first) {
            pollfd ready{reader, POLLIN, 0};
            ::poll(&ready, 1, 5000);
            const ssize_t now = ::read(reader, first + got, sizeof first - got);
            if (now <= 0 && errno != EAGAIN)
                break;
            got += now > 0 ? static_cast<size_t>(now) : 0;
        }
        ::close(reader);
    });
    const std::string data(1 << 20, 'x');  // far more than the pipe holds
    std::string reason;
    EXPECT_FALSE(FileSave("pipe.plu", Bytes(data), reason));
    leaves.join();
    EXPECT_EQ(reason, "cannot write: Broken pipe");
    sigset_t pending, mask;
    ::sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
    ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    EXPECT_EQ(sigismember(&mask, SIGPIPE), 0);
}

// A name that does not resolve to a file (a loop, more links than the
// system follows) is a failed save, and every link in the way stays a link;
// a chain of 40 links is followed to its end.
TEST_F(Files, SaveThroughLinksThatDoNotResolveFails)
{
    std::string reason;
    fs::create_symlink("trans.tlu", "self");
    fs::create_symlink("self", "trans.tlu");
    fs::create_symlink("alone.tlu", "alone.tlu");
    for (const char* name : {"trans.tlu", "alone.tlu"}) {
        EXPECT_FALSE(FileSave(name, Bytes("table"), reason)) << name;
        EXPECT_EQ(reason, "cannot open for writing: Too many levels of symbolic links") << name;
    }
    EXPECT_TRUE(fs::is_symlink("trans.tlu"));
    EXPECT_TRUE(fs::is_symlink("self"));
    EXPECT_TRUE(fs::is_symlink("alone.tlu"));

    for (const int links : {40, 41, 42}) {
        const std::string chain = "chain" + std::to_string(links) + "-";
        WriteWholeFile(chain + "real", "old");
        for (int i = 0; i < links; ++i)
            fs::create_symlink(i + 1 < links ? chain + std::to_string(i + 1) : chain + "real", chain + std::to_string(i));
        const bool saved = FileSave(chain + "0", Bytes("new"), reason);
        EXPECT_EQ(saved, links <= 40) << links << ": " << reason;
        EXPECT_EQ(ReadWholeFile(chain + "real"), links <= 40 ? "new" : "old") << links;
        if (!saved) {
            EXPECT_EQ(reason, "cannot open for writing: Too many levels of symbolic links");
        }
        for (int i = 0; i < links; ++i)
            EXPECT_TRUE(fs::is_symlink(chain + std::to_string(i))) << links << " " << i;
    }
    EXPECT_EQ(NamesBesides({}).size(), 3u + 41 + 42 + 43);  // nothing beside them
}

// Runs steps as an unprivileged user in a child process; true when they
// all answered true.
// A member of group 65534 and of memberOf where that is not negative.
template <typename Steps>
bool AsAnotherUser(Steps steps, int memberOf = -1)
{
    const pid_t child = ::fork();
    if (child == 0) {
        const gid_t groups[] = {static_cast<gid_t>(memberOf)};
        ::_exit(::setgroups(memberOf < 0 ? 0 : 1, groups) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0 &&
                        steps()
                    ? 0
                    : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Owner {
    uid_t user;
    gid_t group;
    mode_t mode;
    nlink_t links;
};

Owner OwnerOf(const char* name)
{
    struct stat status {};
    ::stat(name, &status);
    return {status.st_uid, status.st_gid, status.st_mode & 07777, status.st_nlink};
}

size_t OpenDescriptors() { return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), {})); }

// A large old file (16 MiB and more) is let go of on a thread of its own
// after the rename: the new content is in place at once, another hard link
// keeps the old content, and the hold on the old file goes soon after.
TEST_F(Files, SaveOverALargeFileLetsTheOldOneGoApart)
{
    const size_t before = OpenDescriptors();
    const std::string old(size_t{16} << 20, 'o');
    std::string reason;
    for (const bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "with another link" : "alone");
        WriteWholeFile("big.plu", old);
        if (linked)
            fs::create_hard_link("big.plu", "big-link");
        ASSERT_TRUE(FileSave("big.plu", Bytes("new"), reason)) << reason;
        EXPECT_EQ(ReadWholeFile("big.plu"), "new");
        if (linked) {
            EXPECT_EQ(ReadWholeFile("big-link"), old);
            fs::remove("big-link");
        }
        EXPECT_EQ(NamesBesides({"big.plu"}), std::set<std::string>{});
        for (int wait = 0; wait < 500 && OpenDescriptors() > before; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(OpenDescriptors(), before) << "the old file is still held";
    }
}

// Where no thread starts (a process limit of one, for a user of its own:
// root is not held to the limit), the saver lets go of the large old file
// itself, before the save returns.
TEST_F(Files, SaveOverALargeFileWithNoThreadToSpareLetsTheOldOneGoAtOnce)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a user held to a process limit needs root";
    WriteWholeFile("big.plu", std::string(size_t{16} << 20, 'o'));
    ASSERT_EQ(::chown(".", 65534, 65534), 0);
    ASSERT_EQ(::chown("big.plu", 65534, 65534), 0);
    EXPECT_TRUE(AsAnotherUser([] {
        const rlimit one{1, 1};
        if (::setrlimit(RLIMIT_NPROC, &one) != 0)
            return false;
        const size_t before = OpenDescriptors();
        std::string reason;
        return FileSave("big.plu", Bytes("new"), reason) && OpenDescriptors() == before;
    }));
    EXPECT_EQ(ReadWholeFile("big.plu"), "new");
    EXPECT_EQ(NamesBesides({"big.plu"}), std::set<std::string>{});
}

// What a replaced file keeps: its permission bits and sticky bit, its owner
// and group (root may set them), but not set-ID bits; another hard link
// keeps the old content.
TEST_F(Files, SaveKeepsPermissionsAndOwnerAndSplitsHardLinks)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "setting another owner needs root";
    std::string reason;
    // 02640: a set-group-ID bit without group execution, which a change of
    // owner alone does not clear.
    const struct {
        mode_t before, after;
    } modes[] = {{0640, 0640}, {04755, 0755}, {02775, 0775}, {02640, 0640}, {01604, 01604}, {06711, 0711}};
    for (const auto& m : modes) {
        WriteWholeFile("mode.plu", "old");
        ASSERT_EQ(::chown("mode.plu", 65534, 65534), 0);
        ASSERT_EQ(::chmod("mode.plu", m.before), 0);
        ASSERT_TRUE(FileSave("mode.plu", Bytes("new"), reason)) << reason;
        const Owner now = OwnerOf("mode.plu");
        EXPECT_EQ(now.mode, m.after) << std::oct << m.before;
        EXPECT_EQ(now.user, 65534u);
        EXPECT_EQ(now.group, 65534u);
    }

    WriteWholeFile("linked.plu", "old");
    fs::create_hard_link("linked.plu", "other-name");
    ASSERT_TRUE(FileSave("linked.plu", Bytes("new"), reason)) << reason;
    EXPECT_EQ(ReadWholeFile("linked.plu"), "new");
    EXPECT_EQ(ReadWholeFile("other-name"), "old");
    EXPECT_EQ(OwnerOf("linked.plu").links, 1u);
    EXPECT_EQ(OwnerOf("other-name").links, 1u);
}

// A user that may not give a file away becomes the owner of the one it
// writes, and keeps the group where it is a member of it.
TEST_F(Files, SaveByAnotherUserTakesTheFileAndKeepsAGroupItBelongsTo)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    fs::permissions(".", fs::perms::all);
    const struct {
        gid_t group;     // the old file's group
        gid_t expected;  // the new file's
    } cases[] = {{100, 100}, {0, 65534}};
    for (const auto& c : cases) {
        WriteWholeFile("shared.plu", "old");
        ASSERT_EQ(::chown("shared.plu", 0, c.group), 0);
        ASSERT_EQ(::chmod("shared.plu", 0666), 0);
        ASSERT_TRUE(AsAnotherUser([] {
            std::string reason;
            return FileSave("shared.plu", Bytes("new"), reason);
        }, 100));
        const Owner now = OwnerOf("shared.plu");
        EXPECT_EQ(ReadWholeFile("shared.plu"), "new");
        EXPECT_EQ(now.user, 65534u) << c.group;
        EXPECT_EQ(now.group, c.expected) << c.group;
        EXPECT_EQ(now.mode, 0666u) << c.group;
    }
}

// Where the file system makes unnamed files, the new content has no name
// until it is complete: a process killed in the middle of a save (SIGKILL,
// no code of its own runs) leaves nothing beside the target.
TEST_F(Files, SaveWritesIntoAFileWithoutANameWhereTheSystemMakesOne)
{
    const int probe = ::open(".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (probe < 0)
        GTEST_SKIP() << "this file system makes no unnamed files: " << std::strerror(errno);
    ::close(probe);
    std::string reason;
    for (const bool oldFile : {false, true}) {
        SCOPED_TRACE(oldFile ? "over an old file" : "a new file");
        if (oldFile)
            WriteWholeFile("table.plu", "old");
        SaveStream save;
        ASSERT_TRUE(SaveBegin("table.plu", 4, save, reason)) << reason;
        ASSERT_TRUE(SaveWrite(save, Bytes("ne"), reason)) << reason;
        EXPECT_EQ(save.temporary, "");
        EXPECT_EQ(NamesBesides({"table.plu"}), std::set<std::string>{});
        struct stat status {};
        ASSERT_EQ(::fstat(save.descriptor, &status), 0);
        EXPECT_EQ(status.st_nlink, 0u) << "the file being written has a name";
        ASSERT_TRUE(SaveWrite(save, Bytes("w!"), reason)) << reason;
        ASSERT_TRUE(SaveCommit(save, reason)) << reason;
        EXPECT_EQ(ReadWholeFile("table.plu"), "new!");
        EXPECT_EQ(NamesBesides({"table.plu"}), std::set<std::string>{});
        fs::remove("table.plu");
    }
}

// Where no unnamed file can be made, the new content goes under a hidden
// temporary name: the same replacement, and nothing left behind by a save
// that completes, fails or is abandoned.
TEST_F(Files, SaveUnderATemporaryNameWhereNoUnnamedFile)
{
    fileSaveUnnamed = false;
    std::string reason;
    WriteWholeFile("table.plu", "old");
    fs::permissions("table.plu", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    fs::create_symlink("table.plu", "link.plu");
    ASSERT_TRUE(FileSave("link.plu", Bytes("new"), reason)) << reason;
    EXPECT_EQ(ReadWholeFile("table.plu"), "new");
    EXPECT_TRUE(fs::is_symlink("link.plu"));
    EXPECT_EQ(fs::status("table.plu").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    {
        SaveStream save;
        ASSERT_TRUE(SaveBegin("table.plu", 4, save, reason)) << reason;
        ASSERT_TRUE(SaveWrite(save, Bytes("ha"), reason)) << reason;
        EXPECT_EQ(NamesBesides({"table.plu", "link.plu"}).size(), 1u);  // the temporary, hidden
    }
    EXPECT_EQ(ReadWholeFile("table.plu"), "new");
    ASSERT_TRUE(FileSave("fresh.plu", Bytes("made"), reason)) << reason;
    EXPECT_EQ(ReadWholeFile("fresh.plu"), "made");
    fileSaveUnnamed = true;
    EXPECT_EQ(NamesBesides({"table.plu", "link.plu", "fresh.plu"}), std::set<std::string>{});
}

// A folder that takes no new file: the file the user may write is written
// in place, the same file, cut to the new length only at the commit; an
// abandoned save before any byte leaves it as it was, length and all.
TEST_F(Files, StreamWritesInPlaceWhereTheFolderTakesNoNewFile)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    WriteWholeFile("table.plu", "old content, long");
    fs::permissions("table.plu", fs::perms::all);
    fs::create_hard_link("table.plu", "other-name");
    fs::permissions(".", fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const auto inode = [] {
        struct stat status {};
        ::stat("table.plu", &status);
        return status.st_ino;
    };
    const auto before = inode();

    EXPECT_TRUE(AsAnotherUser([] {
        std::string reason;
        SaveStream save;
        return SaveBegin("table.plu", 100000, save, reason) && save.inPlace;  // abandoned here
    }));
    EXPECT_EQ(ReadWholeFile("table.plu"), "old content, long");

    EXPECT_TRUE(AsAnotherUser([] {
        std::string reason;
        SaveStream save;
        return SaveBegin("table.plu", 5, save, reason) && SaveWrite(save, Bytes("ne"), reason) &&
               SaveWrite(save, Bytes("w!!"), reason) && SaveCommit(save, reason);
    }));
    EXPECT_EQ(ReadWholeFile("table.plu"), "new!!");
    EXPECT_EQ(ReadWholeFile("other-name"), "new!!");  // the same file
    EXPECT_EQ(inode(), before);
    EXPECT_EQ(NamesBesides({"table.plu", "other-name"}), std::set<std::string>{});
}

// A closed standard output gets a stand-in, so that no file a tool opens
// takes its number and receives its messages: /dev/null, or where there is
// none (a bare chroot, here an empty /dev in a private mount namespace) the
// root folder. Either way writing to it still fails.
TEST_F(Files, ClosedStandardOutputIsNeverTakenByAFile)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "hiding /dev/null needs root";
    for (const bool hideDevNull : {false, true}) {
        const pid_t child = ::fork();
        if (child == 0) {
            if (hideDevNull && (::unshare(CLONE_NEWNS) != 0 ||
                                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                                ::mount("tmpfs", "/dev", "tmpfs", 0, "size=16k") != 0))
                ::_exit(2);
            ::close(STDOUT_FILENO);
            StandardOutputGuard("files_test");
            std::string reason;
            const bool saved = FileSave("taken.plu", Bytes("table"), reason);
            const int opened = ::open("taken.plu", O_RDONLY | O_CLOEXEC);
            const bool writeFails = ::write(STDOUT_FILENO, "x", 1) < 0 && errno == EBADF;
            ::_exit(saved && opened > STDERR_FILENO && writeFails ? 0 : 1);  // no exit handler
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 2)
            GTEST_SKIP() << "cannot make a private mount namespace here";
        EXPECT_EQ(WEXITSTATUS(status), 0) << (hideDevNull ? "without /dev/null" : "with /dev/null");
        EXPECT_EQ(ReadWholeFile("taken.plu"), "table");
    }
}

TEST_F(Files, UpdateInPlaceWritesOnlyWhereAsked)
{
    WriteWholeFile("e1m1.map", "payload-XXXX");
    std::string reason;
    OpenFile file;
    ASSERT_TRUE(FileOpenForUpdate("e1m1.map", file, reason))
        << reason;
    EXPECT_EQ(file.length, 12);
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

std::vector<std::string> FindAllIn(const std::string& pattern, FolderCache& cache)
{
    std::vector<std::string> names;
    FileSearch search;
    if (FindFirst(pattern, search, cache)) {
        do
            names.push_back(search.name);
        while (FindNext(search));
    }
    return names;
}

// Through one cache a folder is read once: a file made after the first
// search is not seen by later ones, while a fresh cache (or a search
// without one) sees it. Exact names and wildcards give what the folder's
// own order gives.
TEST_F(Files, SearchThroughACacheReadsEachFolderOnce)
{
    fs::create_directories("maps");
    for (const char* name : {"A.map", "a.MAP", "b.map"})
        WriteWholeFile(fs::path("maps") / name, "data");
    fs::create_directories("maps/c.map");
    fs::create_symlink("b.map", "maps/d.map");
    fs::create_symlink("c.map", "maps/e.map");
    std::vector<std::string> order;
    for (const fs::directory_entry& entry : fs::directory_iterator("maps"))
        order.push_back(entry.path().filename().string());
    auto inOrder = [&](std::initializer_list<const char*> wanted) {
        std::vector<std::string> names;
        for (const std::string& name : order)
            for (const char* w : wanted)
                if (name == w)
                    names.push_back(name);
        return names;
    };

    FolderCache cache;
    EXPECT_EQ(FindAllIn("maps/a.map", cache), inOrder({"A.map", "a.MAP"}));
    EXPECT_EQ(FindAllIn("maps\\A.MAP", cache), inOrder({"A.map", "a.MAP"}));
    EXPECT_EQ(FindAllIn("maps/D.MAP", cache), std::vector<std::string>{"d.map"});
    EXPECT_TRUE(FindAllIn("maps/c.map", cache).empty());  // a directory
    EXPECT_TRUE(FindAllIn("maps/e.map", cache).empty());  // a link to one
    EXPECT_EQ(FindAllIn("maps/?.map", cache), inOrder({"A.map", "a.MAP", "b.map", "d.map"}));

    WriteWholeFile("maps/f.map", "late");
    EXPECT_TRUE(FindAllIn("maps/f.map", cache).empty());
    EXPECT_EQ(FindAllIn("maps/*", cache).size(), 4u);
    EXPECT_EQ(cache.folders.size(), 1u);
    EXPECT_EQ(FindAll("maps/f.map"), std::vector<std::string>{"f.map"});
    FolderCache fresh;
    EXPECT_EQ(FindAllIn("maps/F.MAP", fresh), std::vector<std::string>{"f.map"});

    EXPECT_TRUE(FindAllIn("missing/a.map", cache).empty());
    EXPECT_TRUE(FindAllIn("missing/*", cache).empty());
}

// The file events of saves, as a test's hook records them.
std::mutex eventsLock;
std::vector<std::pair<FileEvent, std::string>> events;

void RecordEvent(FileEvent event, const std::string& path, int64_t)
{
    const std::lock_guard<std::mutex> hold(eventsLock);
    events.emplace_back(event, path);
}

// The events one save gives: a new file is made durable and only then takes
// the name; a file written in place is made durable before the save is done.
std::vector<std::pair<FileEvent, std::string>> EventsOfSave(const std::string& path, const std::string& content)
{
    events.clear();
    fileEventHook = RecordEvent;
    std::string reason;
    const bool saved = FileSave(path, Bytes(content), reason);
    fileEventHook = nullptr;
    EXPECT_TRUE(saved) << path << ": " << reason;
    return events;
}

TEST_F(Files, SaveSyncsEachNewFileBeforeItTakesTheName)
{
    const auto renamed = [](const std::string& target) {
        return std::vector<std::pair<FileEvent, std::string>>{{FileEvent::Synced, target},
                                                              {FileEvent::Renamed, target}};
    };
    WriteWholeFile("old.plu", "old");
    fs::create_directories("tables");
    WriteWholeFile("tables/far.plu", "old");
    fs::create_symlink("tables/far.plu", "near.plu");
    EXPECT_EQ(EventsOfSave("new.plu", "table"), renamed("new.plu"));
    EXPECT_EQ(EventsOfSave("old.plu", "table"), renamed("old.plu"));
    EXPECT_EQ(EventsOfSave("near.plu", "table"), renamed("tables/far.plu"));
    fileSaveUnnamed = false;
    EXPECT_EQ(EventsOfSave("old.plu", "named"), renamed("old.plu"));
    fileSaveUnnamed = true;
    EXPECT_EQ(ReadWholeFile("old.plu"), "named");

    // In place (the folder takes no new file): synced before the save ends.
    if (::geteuid() != 0)
        GTEST_SKIP() << "writing in place needs another user";
    fs::permissions("old.plu", fs::perms::all);
    fs::permissions(".", fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    EXPECT_TRUE(AsAnotherUser([] {
        return EventsOfSave("old.plu", "in place") ==
               std::vector<std::pair<FileEvent, std::string>>{{FileEvent::Synced, "old.plu"}};
    }));
    EXPECT_EQ(ReadWholeFile("old.plu"), "in place");

    // Another user's table in a sticky folder: the new file is renamed over
    // nothing but copied over the table in place, then synced there.
    fs::permissions(".", fs::perms::all | fs::perms::sticky_bit);
    EXPECT_TRUE(AsAnotherUser([] {
        return EventsOfSave("old.plu", "copied in") ==
               std::vector<std::pair<FileEvent, std::string>>{{FileEvent::Synced, "old.plu"},
                                                              {FileEvent::Synced, "old.plu"}};
    }));
    EXPECT_EQ(ReadWholeFile("old.plu"), "copied in");
}

// Tables saved over synced old ones on ext4 without its rename heuristic,
// the journal committed every second: the disk image copied as it is a few
// seconds later (what a power cut leaves) holds every table old or new,
// never empty.
TEST_F(Files, SavedTablesSurviveAPowerCut)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "loop devices need root";
    const std::string oldTable(256 * 1024, 'o'), newTable = RandomBytes(256 * 1024, 3);
    const std::vector<std::string> tables = {"trans.tlu", "NORMAL.plu", "GRAY.plu", "WATER.plu"};
    const PrivateMountsRun run = InPrivateMounts([&]() -> std::string {
        const std::string mounted = MountLoopDisk(dir_ / "disk.img", dir_ / "disk", "ext4", 32, "",
                                                  "noauto_da_alloc,commit=1");
        if (!mounted.empty())
            return mounted;
        std::string reason;
        for (const std::string& table : tables)
            if (!FileSave("disk/" + table, Bytes(oldTable), reason))
                return "old " + table + ": " + reason;
        if (std::system(("sync -f " + ShellQuote((dir_ / "disk").string())).c_str()) != 0)
            return "cannot sync the old tables";
        for (const std::string& table : tables)
            if (!FileSave("disk/" + table, Bytes(newTable), reason))
                return "new " + table + ": " + reason;
        std::this_thread::sleep_for(std::chrono::milliseconds(3000));  // three journal commits
        const std::string copy = "cp --sparse=always disk.img cut.img && mkdir -p cut && mount -o loop cut.img cut";
        if (std::system(copy.c_str()) != 0)
            return "cannot mount the copied image";
        std::string wrong;
        for (const std::string& table : tables) {
            const std::string now = ReadWholeFile(dir_ / "cut" / table);
            if (now != oldTable && now != newTable)
                wrong += table + " has " + std::to_string(now.size()) + " bytes of neither; ";
        }
        return wrong;
    });
    if (!run.ran || run.failure.starts_with("unavailable:"))
        GTEST_SKIP() << run.why << run.failure;
    EXPECT_EQ(run.failure, "");
}

// Fills the disk that holds folder: nothing more can be written there.
void FillDisk(const fs::path& folder)
{
    const int filler = ::open((folder / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    off_t end = 0;
    for (off_t chunk = off_t{1} << 30; chunk >= 4096; chunk /= 2)
        while (::fallocate(filler, 0, end, chunk) == 0)
            end += chunk;
    const std::string block(4096, 'f');
    while (::pwrite(filler, block.data(), block.size(), end) > 0)
        end += 4096;
    ::close(filler);
    for (int i = 0; i < 100; ++i) {
        const int more = ::open((folder / ("more" + std::to_string(i))).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        const bool took = more >= 0 && ::write(more, block.data(), block.size()) > 0;
        if (more >= 0)
            ::close(more);
        if (!took)
            break;
    }
}

// An old table with holes (as cp --sparse=always leaves runs of zeros): its
// first and last blocks written, the rest never given blocks.
std::string MakeHoledTable(const fs::path& path, size_t size)
{
    std::string content(size, '\0');
    std::fill_n(content.begin(), 4096, 'h');
    std::fill_n(content.end() - 4096, 4096, 't');
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    (void)!::pwrite(descriptor, content.data(), 4096, 0);
    (void)!::pwrite(descriptor, content.data() + size - 4096, 4096, static_cast<off_t>(size - 4096));
    ::fchmod(descriptor, 0666);
    ::close(descriptor);
    return content;
}

// Tables written in place (the folder takes no new file) on a full disk:
// old ones with holes, fully written ones replaced by longer content, fully
// written ones of the same length. The whole new length is reserved before
// an old byte is written (where the file system has no fallocate, as ext4
// in the old format without extents, the holes are filled with zeros and
// the growth written ahead), so each table is either old or whole, with the
// failure reported, on tmpfs, ext4, ext4 without extents and XFS. On btrfs
// an overwrite needs new blocks (copy on write) that cannot be reserved
// ahead: there only the report is promised, never a table reported written
// that is not whole.
TEST_F(Files, InPlaceOnAFullDiskLeavesEachTableOldOrWhole)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a disk and writing in place as another user need root";
    const struct {
        const char* type;
        int mebibytes;
        const char* makeOptions;
        const char* mayMix;  // the tables that can end mixed: "" none, "*" any
    } disks[] = {{"tmpfs", 2, "", ""},
                 {"ext4", 16, "", ""},
                 {"xfs", 300, "", ""},
                 {"ext4", 16, "-O ^extent,^64bit", ""},
                 {"btrfs", 128, "", "*"}};
    for (const auto& disk : disks) {
        const PrivateMountsRun run = InPrivateMounts([&]() -> std::string {
            const fs::path mountPoint = dir_ / "disk";
            std::string mounted;
            if (std::string(disk.type) == "tmpfs") {
                fs::create_directories(mountPoint);
                const std::string options = "size=" + std::to_string(disk.mebibytes) + "m,mode=0755";
                if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, options.c_str()) != 0)
                    mounted = "cannot mount a tmpfs";
            } else {
                mounted = MountLoopDisk(dir_ / "disk.img", mountPoint, disk.type,
                                        disk.mebibytes, disk.makeOptions);
            }
            if (!mounted.empty())
                return mounted;
            ::chmod(mountPoint.c_str(), 0755);
            const size_t size = 512 * 1024;
            const struct {
                const char* name;
                std::string old;
                size_t newSize;
            } tables[] = {
                {"holes.plu", MakeHoledTable(mountPoint / "holes.plu", size), size},
                {"grows.plu", std::string(64 * 1024, 'g'), size},
                {"same.plu", std::string(size, 's'), size},
            };
            for (const auto& table : tables)
                if (table.old[0] != 'h') {
                    WriteWholeFile(mountPoint / table.name, table.old);
                    ::chmod((mountPoint / table.name).c_str(), 0666);
                }
            const int root = ::open(mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::syncfs(root);  // the old tables on the disk before it fills
            ::close(root);
            FillDisk(mountPoint);
            std::string wrong;
            for (const auto& table : tables) {
                const std::string fresh = RandomBytes(table.newSize, 4);
                const fs::path path = mountPoint / table.name;
                const bool saved = AsAnotherUser([&] {
                    std::string reason;
                    SaveStream save;
                    return SaveBegin(path.string(), static_cast<int64_t>(fresh.size()), save, reason) &&
                           save.inPlace && SaveWrite(save, Bytes(fresh), reason) && SaveCommit(save, reason);
                });
                const std::string now = ReadWholeFile(path);
                const bool whole = now == fresh;
                if (saved != whole)
                    wrong += std::string(table.name) + (saved ? " reported written, not whole; " : " whole, not reported; ");
                const bool mayMix = std::string(disk.mayMix) == "*" || std::string(disk.mayMix) == table.name;
                if (!mayMix && now != table.old && !whole)
                    wrong += std::string(table.name) + " mixed; ";
            }
            return wrong;
        });
        if (!run.ran)
            GTEST_SKIP() << run.why;
        const std::string what = std::string(disk.type) + " " + disk.makeOptions;
        if (run.failure.starts_with("unavailable:")) {
            std::cout << "skipped " << what << ": " << run.failure << "\n";
            continue;
        }
        EXPECT_EQ(run.failure, "") << what;
        std::error_code ignored;
        fs::remove_all(dir_ / "disk", ignored);
        fs::remove(dir_ / "disk.img", ignored);
    }
}

// Another user's table in a sticky shared folder (mode 1777): the rename
// over it is refused (EPERM), though the file may be written; it is written
// in place, stays the same file with its owner, and no temporary is left.
TEST_F(Files, SaveInAStickySharedFolderWritesAnotherUsersTableInPlace)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    fs::permissions(".", fs::perms::all | fs::perms::sticky_bit);
    WriteWholeFile("trans.tlu", "the old table, longer than the new");
    ASSERT_EQ(::chmod("trans.tlu", 0666), 0);
    struct stat before {};
    ::stat("trans.tlu", &before);
    for (const bool unnamed : {true, false}) {
        fileSaveUnnamed = unnamed;
        EXPECT_TRUE(AsAnotherUser([] {
            std::string reason;
            const bool saved = FileSave("trans.tlu", Bytes("new table"), reason);
            if (!saved)
                std::cerr << reason << "\n";
            return saved;
        })) << (unnamed ? "unnamed" : "named");
        fileSaveUnnamed = true;
        EXPECT_EQ(ReadWholeFile("trans.tlu"), "new table");
        struct stat after {};
        ::stat("trans.tlu", &after);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_uid, 0u);
        EXPECT_EQ(NamesBesides({"trans.tlu"}), std::set<std::string>{});
        WriteWholeFile("trans.tlu", "the old table again");
    }
}

// In a sticky folder anyone may write, a link is followed only when it is
// the user's own or the folder owner's; one planted by another user fails
// the save, nothing written, the link left as it is.
TEST_F(Files, SaveFollowsLinksInSharedFoldersOnlyOfTrustedOwners)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "links of another user need root";
    const struct {
        const char* what;
        fs::perms folder;
        uid_t folderOwner, linkOwner;
        bool followed;
    } cases[] = {
        {"another user's link, shared sticky folder", fs::perms::all | fs::perms::sticky_bit, 0, 65534, false},
        {"own link, shared sticky folder", fs::perms::all | fs::perms::sticky_bit, 0, 0, true},
        {"folder owner's link", fs::perms::all | fs::perms::sticky_bit, 65534, 65534, true},
        {"another user's link, folder not sticky", fs::perms::all, 0, 65534, true},
        {"another user's link, sticky folder others cannot write",
         fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read | fs::perms::others_exec |
             fs::perms::sticky_bit,
         0, 65534, true},
    };
    fs::create_directories("victims");
    for (const auto& c : cases) {
        fs::create_directories("shared");
        WriteWholeFile("victims/passwd", "victim");
        fs::create_symlink("../victims/passwd", "shared/NORMAL.plu");
        ASSERT_EQ(::lchown("shared/NORMAL.plu", c.linkOwner, c.linkOwner), 0);
        ASSERT_EQ(::chown("shared", c.folderOwner, c.folderOwner), 0);
        fs::permissions("shared", c.folder);
        std::string reason;
        EXPECT_EQ(FileSave("shared\\NORMAL.plu", Bytes("table"), reason), c.followed) << c.what << ": " << reason;
        EXPECT_EQ(ReadWholeFile("victims/passwd"), c.followed ? "table" : "victim") << c.what;
        EXPECT_TRUE(fs::is_symlink("shared/NORMAL.plu")) << c.what;
        if (!c.followed) {
            EXPECT_EQ(reason, "cannot open for writing: a link of another user in a shared folder");
        }
        fs::remove_all("shared");
    }
}

// An access control list in the system's stored form: the owner, user
// nobody (65534) and the mask read and write, the group read, others nothing.
std::string AccessListGivingNobodyReadWrite()
{
    std::string blob;
    const auto put = [&blob](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            blob.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    };
    put(2, 4);  // the format's version
    const struct {
        uint16_t tag, perm;
        uint32_t id;
    } entries[] = {{0x01, 6, 0xFFFFFFFF}, {0x02, 6, 65534}, {0x04, 4, 0xFFFFFFFF}, {0x10, 6, 0xFFFFFFFF},
                   {0x20, 0, 0xFFFFFFFF}};
    for (const auto& e : entries) {
        put(e.tag, 2);
        put(e.perm, 2);
        put(e.id, 4);
    }
    return blob;
}

std::string Attribute(const char* path, const char* name)
{
    std::string value(4096, '\0');
    const ssize_t size = ::getxattr(path, name, value.data(), value.size());
    return size < 0 ? std::string("(none)") : value.substr(0, static_cast<size_t>(size));
}

// A replaced file keeps its extended attributes, its access control list
// among them (user nobody's entry and the mask as they were, the mode
// unchanged), and gains none from its folder's default list.
TEST_F(Files, SaveKeepsExtendedAttributesAndTheAccessList)
{
    const std::string acl = AccessListGivingNobodyReadWrite();
    WriteWholeFile("table.plu", "old");
    ASSERT_EQ(::chmod("table.plu", 0640), 0);
    if (::setxattr("table.plu", "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
        GTEST_SKIP() << "no access control lists here: " << std::strerror(errno);
    const bool userAttributes = ::setxattr("table.plu", "user.origin", "made here", 9, 0) == 0;
    const mode_t mode = OwnerOf("table.plu").mode;
    EXPECT_EQ(mode, 0660u);  // the mask shows in the group bits
    for (const bool unnamed : {true, false}) {
        fileSaveUnnamed = unnamed;
        std::string reason;
        EXPECT_TRUE(FileSave("table.plu", Bytes("new"), reason)) << reason;
        fileSaveUnnamed = true;
        EXPECT_EQ(ReadWholeFile("table.plu"), "new");
        EXPECT_EQ(Attribute("table.plu", "system.posix_acl_access"), acl) << unnamed;
        EXPECT_EQ(OwnerOf("table.plu").mode, mode) << unnamed;
        if (userAttributes) {
            EXPECT_EQ(Attribute("table.plu", "user.origin"), "made here") << unnamed;
        }
    }

    // A folder whose default list would give every new file an access list.
    fs::create_directories("defaults");
    WriteWholeFile("defaults/plain.plu", "old");
    ASSERT_EQ(::chmod("defaults/plain.plu", 0644), 0);
    ASSERT_EQ(::setxattr("defaults", "system.posix_acl_default", acl.data(), acl.size(), 0), 0);
    std::string reason;
    EXPECT_TRUE(FileSave("defaults/plain.plu", Bytes("new"), reason)) << reason;
    EXPECT_EQ(Attribute("defaults/plain.plu", "system.posix_acl_access"), "(none)");
    EXPECT_EQ(OwnerOf("defaults/plain.plu").mode, 0644u);
}

// SIGINT or SIGTERM while a table is being saved under a temporary name
// (where no unnamed file can be made): the signal thread removes it before
// the process ends by the signal.
TEST_F(Files, EndingSignalRemovesTheNamedTemporary)
{
    WriteWholeFile("WATER.plu", "old");
    // With the screen's signal thread, and with the one of a run without a screen.
    for (const bool screen : {true, false})
    for (const int signal : {SIGINT, SIGTERM}) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        std::fflush(nullptr);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(ready[0]);
            fileSaveUnnamed = false;
            if (screen)
                TerminalTakeSignals();
            else
                ProcessTakeEndingSignals();
            std::string reason;
            SaveStream save;
            const bool begun = SaveBegin("WATER.plu", 1 << 20, save, reason) &&
                               SaveWrite(save, Bytes(std::string(1 << 19, 'w')), reason);
            (void)!::write(ready[1], begun ? "y" : "n", 1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char begun = 0;
        ASSERT_EQ(::read(ready[0], &begun, 1), 1);
        ::close(ready[0]);
        EXPECT_EQ(begun, 'y');
        EXPECT_EQ(NamesBesides({"WATER.plu"}).size(), 1u) << "the temporary, while the save runs";
        ::kill(child, signal);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        EXPECT_EQ(NamesBesides({"WATER.plu"}), std::set<std::string>{})
            << strsignal(signal) << (screen ? " with a screen" : " without a screen");
        EXPECT_EQ(ReadWholeFile("WATER.plu"), "old");
    }
}

}  // namespace
