// Faults during a repair: the tool killed at any point, files that change
// under it, a full disk. Whatever happens, every map is afterwards either
// byte for byte what it was or the repaired file, never anything else.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "reseal/crc32.h"
#include "support/child.h"
#include "failure_lines.h"
#include "support/kill_run.h"
#include "support/small_disk.h"

namespace fs = std::filesystem;

namespace {

// The version is the project's, from the build.
const std::string kBanner = "Map CRC Correction Tool   version " HUEMILL_VERSION "\n";
constexpr int kKilledStatus = 128 + SIGKILL;

uint32_t Checksum(std::string_view bytes)
{
    return Crc32({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
}

// A map before and after its repair: a random payload, a wrong trailer.
struct Map {
    std::string name;
    std::string original;
    std::string repaired;
};

Map MakeMap(const std::string& name, size_t payloadSize, uint64_t seed)
{
    Map map{name, std::string(payloadSize, '\0'), {}};
    std::mt19937_64 random(seed);
    for (size_t i = 0; i < payloadSize; i += 8) {
        const uint64_t word = random();
        std::memcpy(map.original.data() + i, &word, std::min<size_t>(8, payloadSize - i));
    }
    const uint32_t crc = Checksum(map.original);
    map.repaired = map.original;
    for (int i = 0; i < 4; ++i) {
        map.original += static_cast<char>(~crc >> (8 * i));
        map.repaired += static_cast<char>(crc >> (8 * i));
    }
    return map;
}

enum class State { Original, Repaired, Other };

const char* Name(State state)
{
    return state == State::Original ? "original" : state == State::Repaired ? "repaired" : "OTHER";
}

State StateOf(const fs::path& path, const Map& map)
{
    const std::string bytes = ReadWholeFile(path);
    if (bytes == map.original)
        return State::Original;
    if (bytes == map.repaired)
        return State::Repaired;
    return State::Other;
}

class ResealFault : public ::testing::Test {
protected:
    TemporaryDirectory scratch{"reseal-fault"};

    void Put(const Map& map) { WriteWholeFile(scratch.path / map.name, map.original); }
    State Check(const Map& map) { return StateOf(scratch.path / map.name, map); }

    // The tool with FAULT set as given and the thread counts forced by
    // THREADS (see fault_probe.cpp). Standard error must hold the failure
    // lines of a run that ended, and nothing else.
    ChildResult Probe(const std::string& fault, const std::vector<std::string>& args,
                      const std::string& threads = "-1,-1,-1")
    {
        ChildOptions options;
        options.tracePrefix = "FAULT=" + ShellQuote(fault) + " THREADS=" + ShellQuote(threads);
        ChildResult run = RunChildIn(scratch.path, RESEAL_FAULT_PROBE_PATH, args, options);
        if (run.status != kKilledStatus) {
            EXPECT_EQ(run.err, FailureLinesOf(run.out)) << fault << " " << threads;
        }
        return run;
    }
};

// Killed after N bytes read in all, before or after a trailer is written:
// every map is as it was or repaired, never anything else, and a second
// run repairs them all to the same bytes as a run that was never stopped.
// Maps are repaired in any order on several threads; on one thread alone
// they go in list order, so there a's trailer is written before b is read.
TEST_F(ResealFault, KilledAtAnyPointLeavesEveryMapOriginalOrRepairedAndARerunFinishes)
{
    const Map a = MakeMap("a.MAP", 512 << 10, 1);              // two read chunks
    const Map b = MakeMap("b.MAP", (512 << 10) + 1001, 2);     // three, the last one short
    const int64_t aPayload = int64_t{512} << 10;
    const int64_t both = aPayload + (512 << 10) + 1001;
    struct Case {
        std::string fault;
        State aAlone;  // a's state on one thread; b is then untouched
        bool anyWrite;  // whether a trailer can have been written before the kill
    };
    const std::vector<Case> cases = {
        {"kill-after-read:1", State::Original, true},
        {"kill-after-read:262144", State::Original, true},
        {"kill-after-read:" + std::to_string(aPayload), State::Original, true},
        {"kill-after-read:" + std::to_string(aPayload + 1), State::Repaired, true},
        {"kill-after-read:" + std::to_string(both - 1000), State::Repaired, true},
        {"kill-after-read:" + std::to_string(both), State::Repaired, true},
        {"kill-before-write", State::Original, false},
        {"kill-after-write", State::Repaired, true},
    };
    const std::string bothFixed = kBanner + "a.MAP: CRC fixed.\nb.MAP: CRC fixed.\n";
    for (const char* threads : {"1,-1,-1", "2,-1,-1", "8,-1,-1", "-1,-1,-1"}) {
        const bool alone = threads[0] == '1';
        for (const Case& c : cases) {
            Put(a);
            Put(b);
            const ChildResult run = Probe(c.fault, {"a.MAP", "b.MAP"}, threads);
            const std::string where = std::string(threads) + " " + c.fault;
            EXPECT_EQ(run.status, kKilledStatus) << where << "\n" << run.out;
            const State aState = Check(a), bState = Check(b);
            EXPECT_NE(aState, State::Other) << where;
            EXPECT_NE(bState, State::Other) << where;
            if (alone) {
                EXPECT_EQ(aState, c.aAlone) << where << ": a is " << Name(aState);
                EXPECT_EQ(bState, State::Original) << where << ": b is " << Name(bState);
            }
            if (!c.anyWrite) {
                EXPECT_EQ(aState, State::Original) << where;
                EXPECT_EQ(bState, State::Original) << where;
            }
            // A line is printed only once its map is repaired.
            if (run.out.find("a.MAP: CRC fixed.") != std::string::npos) {
                EXPECT_EQ(aState, State::Repaired) << where;
            }
            const ChildResult rerun = Probe("none", {"a.MAP", "b.MAP"}, threads);
            EXPECT_EQ(rerun.status, 0) << where;
            EXPECT_EQ(rerun.out, bothFixed) << where;
            EXPECT_EQ(Check(a), State::Repaired) << where << " then a rerun";
            EXPECT_EQ(Check(b), State::Repaired) << where << " then a rerun";
        }
    }
}

// Every way the repairs can be spread over threads: this thread alone, two,
// a few, more threads than maps, the tool's own choice; large maps read in
// parts on one thread, on a few, on more threads than there are parts, on
// one per core. A map named twice in a row is repaired twice, never by two
// threads at once (each repair would then see the other's write and fail).
// The messages come in list order and every trailer is exact.
TEST_F(ResealFault, EveryThreadCountRepairsInListOrder)
{
    constexpr int64_t kMiB = int64_t{1} << 20;
    // Built by appending, which GCC 12 does not misread as an overlap.
    auto numbered = [](const char* prefix, size_t number) {
        std::string name = prefix;
        name += std::to_string(number);
        name += ".MAP";
        return name;
    };
    std::vector<Map> maps;
    for (int i = 0; i < 40; ++i) {
        const size_t payload = i % 13 == 6 ? (size_t{5} << 20) + 77   // read in parts from 1 MiB on
                               : i == 20   ? (size_t{16} << 20) + 5
                                           : 5 + (static_cast<size_t>(i) * 7919) % 300000;
        maps.push_back(MakeMap(numbered("m", static_cast<size_t>(i)), payload, 100 + static_cast<uint64_t>(i)));
    }
    std::vector<std::string> args;
    std::string expected = kBanner;
    for (size_t i = 0; i < maps.size(); ++i) {
        args.push_back(maps[i].name);
        expected += maps[i].name + ": CRC fixed.\n";
        if (i % 9 == 4) {  // a name given twice, and a map too short to hold a checksum
            args.push_back(maps[i].name);
            expected += maps[i].name + ": CRC fixed.\n";
            args.push_back(numbered("short", i));
            expected += numbered("short", i) + ": too short to hold a checksum (3 bytes)\n";
        }
    }
    const std::string mib = std::to_string(kMiB);
    const std::vector<std::string> counts = {"1,-1,-1",     "2,-1,-1",     "3,-1,-1",      "64,-1,-1",     "-1,-1,-1",
                                             "1,1," + mib, "2,3," + mib, "3,16," + mib, "-1,-1," + mib};
    for (const std::string& threads : counts) {
        for (const Map& map : maps)
            Put(map);
        for (size_t i = 4; i < maps.size(); i += 9)
            WriteWholeFile(scratch.path / numbered("short", i), "abc");
        const ChildResult run = Probe("none", args, threads);
        EXPECT_EQ(run.out, expected) << threads;
        EXPECT_EQ(run.status, 1) << threads;
        for (const Map& map : maps)
            EXPECT_EQ(Check(map), State::Repaired) << threads << " " << map.name;
    }
}

// A large map is read in parts on several threads; a kill in the middle
// of any of them leaves it as it was.
TEST_F(ResealFault, KilledWhileALargeMapIsReadInPartsLeavesItUntouched)
{
    const Map large = MakeMap("large.MAP", (size_t{64} << 20) + 12345, 3);
    for (const int64_t limit : {int64_t{1}, int64_t{17} << 20, int64_t{48} << 20, (int64_t{64} << 20) + 12345}) {
        Put(large);
        const ChildResult run = Probe("kill-after-read:" + std::to_string(limit), {"large.MAP"});
        EXPECT_EQ(run.status, kKilledStatus) << limit;
        EXPECT_EQ(Check(large), State::Original) << limit << ": " << Name(Check(large));
    }
}

// The real tool, killed from outside after growing delays, from its start
// to past its end: each map is whole in one of its two states, and a run
// after the last kill repairs them all.
TEST_F(ResealFault, RealToolKilledAtGrowingDelays)
{
    const std::vector<Map> maps = {MakeMap("small1.MAP", 5000, 5),
                                   MakeMap("big.MAP", (size_t{96} << 20) + 77, 4),
                                   MakeMap("small2.MAP", 300000, 6)};
    std::vector<std::string> args;
    for (const Map& map : maps) {
        Put(map);
        args.push_back(map.name);  // relative: a leading '/' would be a switch
    }
    // Between runs only the trailers go back: rewriting 96 MiB would make
    // the disk, not the tool, what the kills land in.
    auto restoreTrailers = [&] {
        for (const Map& map : maps) {
            std::fstream file(scratch.path / map.name, std::ios::in | std::ios::out | std::ios::binary);
            file.seekp(static_cast<std::streamoff>(map.original.size() - 4));
            file.write(map.original.data() + map.original.size() - 4, 4);
        }
    };
    auto run = [&](std::optional<std::chrono::microseconds> killAfter) {
        restoreTrailers();
        return RunAndKill(RESEAL_PATH, args, scratch.path.string(), killAfter);
    };

    std::vector<std::chrono::microseconds> times;
    for (int i = 0; i < 3; ++i) {
        const KilledRun whole = run(std::nullopt);
        ASSERT_TRUE(whole.Succeeded());
        for (const Map& map : maps)
            ASSERT_EQ(Check(map), State::Repaired) << map.name;
        times.push_back(whole.took);
    }
    std::sort(times.begin(), times.end());
    const auto whole = times[1];

    // How the kills fell: index = maps repaired when killed; the last slot counts runs that ended first.
    std::vector<int> outcomes(maps.size() + 2, 0);
    constexpr int kSteps = 40;
    for (int step = 0; step < kSteps; ++step) {
        const auto delay = whole * step / (kSteps * 3 / 4);  // up to a third past the end
        const KilledRun killed = run(delay);
        std::vector<State> states;
        for (const Map& map : maps)
            states.push_back(Check(map));
        const auto repaired = static_cast<size_t>(std::count(states.begin(), states.end(), State::Repaired));
        // Each map whole in one of its two states, in any order.
        for (size_t i = 0; i < maps.size(); ++i)
            EXPECT_NE(states[i], State::Other) << maps[i].name << " after " << delay.count() << " us";
        ++outcomes[killed.Killed() ? repaired : maps.size() + 1];
    }
    EXPECT_LT(outcomes.back(), kSteps) << "no run was killed: the kills never landed";
    // And a run after the last kill finishes the job, to the same bytes.
    ASSERT_TRUE(RunAndKill(RESEAL_PATH, args, scratch.path.string(), std::nullopt).Succeeded());
    for (const Map& map : maps)
        EXPECT_EQ(Check(map), State::Repaired) << map.name << " after the last rerun";
    std::cout << "a whole run takes " << whole.count() << " us; killed with 0, 1, 2, 3 maps repaired: "
              << outcomes[0] << ", " << outcomes[1] << ", " << outcomes[2] << ", " << outcomes[3]
              << "; ended before the kill: " << outcomes[4] << "\n";
}

// A map that is removed, replaced by a directory, or changes length between
// the listing and its repair gets a message of its own; the others are
// repaired. A map cut just before its trailer is written (the write then
// makes it long again, with zeros), grown just after it, or renamed over
// after it was opened is found out after the write: never reported as
// repaired. A map edited in place (same length, same file) while it is
// read is found out by its change time before the write, and left as the
// edit made it.
TEST_F(ResealFault, MapChangedUnderTheToolIsReportedAndTheOthersRepaired)
{
    struct Case {
        std::string fault;
        size_t bPayload;
        std::string message;
    };
    const std::string changed = "the file changed length while it was read";
    const std::string changedInRepair = "the file changed while it was repaired";
    const std::vector<Case> cases = {
        {"remove:b.MAP", 1000, "cannot open: No such file or directory"},
        {"directory:b.MAP", 1000, "not a regular file"},
        {"grow:b.MAP", 300000, changed},
        {"shrink:b.MAP", 300000, changed},
        {"grow:b.MAP", (size_t{64} << 20) + 9, changed},    // read in parts
        {"shrink:b.MAP", (size_t{64} << 20) + 9, changed},
        {"truncate:b.MAP", 300000, changedInRepair},
        {"truncate:b.MAP", (size_t{64} << 20) + 9, changedInRepair},
        {"rename:b.MAP", 300000, changedInRepair},
        {"rename:b.MAP", (size_t{64} << 20) + 9, changedInRepair},
        {"append:b.MAP", 300000, changedInRepair},
        {"edit:b.MAP", 300000, changedInRepair},
        {"edit:b.MAP", (size_t{64} << 20) + 9, changedInRepair},
    };
    for (const Case& c : cases) {
        const Map a = MakeMap("a.MAP", 7000, 7);
        const Map b = MakeMap("b.MAP", c.bPayload, 8);
        const Map d = MakeMap("c.MAP", 9000, 9);
        for (const Map* map : {&a, &b, &d})
            Put(*map);
        // A file's change time moves in clock ticks of a few milliseconds:
        // an edit in the tick of the file's making would not move it.
        if (c.fault.starts_with("edit"))
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        const ChildResult run = Probe(c.fault, {"a.MAP", "b.MAP", "c.MAP"});
        EXPECT_EQ(run.out, kBanner + "a.MAP: CRC fixed.\nb.MAP: " + c.message + "\nc.MAP: CRC fixed.\n")
            << c.fault;
        EXPECT_EQ(run.status, 1) << c.fault;
        EXPECT_EQ(Check(a), State::Repaired) << c.fault;
        EXPECT_EQ(Check(d), State::Repaired) << c.fault;

        // b is what the change made of it, and the tool wrote nothing into it.
        const fs::path bPath = scratch.path / "b.MAP";
        if (c.fault.starts_with("remove"))
            EXPECT_FALSE(fs::exists(bPath));
        else if (c.fault.starts_with("directory"))
            EXPECT_TRUE(fs::is_directory(bPath));
        else if (c.fault.starts_with("grow"))
            EXPECT_TRUE(ReadWholeFile(bPath) == b.original + "grown") << c.fault;
        else if (c.fault.starts_with("append"))  // the trailer is no longer the file's end
            EXPECT_TRUE(ReadWholeFile(bPath) == b.repaired + "grown") << c.fault;
        else if (c.fault.starts_with("edit")) {  // the edit, and no trailer
            std::string edited = b.original;
            edited[10] = static_cast<char>(~edited[10]);
            EXPECT_TRUE(ReadWholeFile(bPath) == edited) << c.fault;
        } else if (c.fault.starts_with("rename"))  // the file now named b.MAP was never opened
            EXPECT_TRUE(ReadWholeFile(bPath) == b.original) << c.fault;
        else if (c.fault.starts_with("truncate"))  // what the trailer's write made of the cut file
            EXPECT_TRUE(ReadWholeFile(bPath) ==
                        b.original.substr(0, b.original.size() / 2) +
                            std::string(b.original.size() - b.original.size() / 2 - 4, '\0') + b.repaired.substr(b.repaired.size() - 4))
                << c.fault;
        else
            EXPECT_TRUE(ReadWholeFile(bPath) == b.original.substr(0, b.original.size() / 2)) << c.fault;
        fs::remove_all(bPath);
    }
}

// On a full disk the trailer of a map whose end is a hole needs a block the
// disk no longer has: that map stays exactly as it was, the others are
// repaired. b's trailer lies wholly in a hole; e's straddles a block, its
// first two bytes in a written block and its last two in a hole, where a
// plain write would put two bytes and then fail. f is e at 53,250 bytes,
// 13 blocks written: on ext4 without extents its block of block numbers
// makes it look whole by its block count. On tmpfs, and on that ext4, which
// cannot reserve blocks ahead (no fallocate): there the hole's block is
// taken by writing back the bytes already there, so a write that stops
// part-way changes nothing (before: e's and f's trailers "11 22 00 00"
// became "xx yy 00 00").
TEST_F(ResealFault, FullDiskLeavesTheMapThatNeedsSpaceAsItWas)
{
    const Map a = MakeMap("a.MAP", 5000, 10);
    const Map d = MakeMap("c.MAP", 20000, 11);
    // b's last 4 KiB are zeros, trailer too, so the file can be made sparse there.
    const Map b = [] {
        Map map = MakeMap("b.MAP", 12284, 12);
        map.original = map.original.substr(0, 8192) + std::string(4096, '\0');
        return map;
    }();
    // e is 4,098 bytes: a wrong trailer "11 22 00 00", its zeros a hole.
    const Map e = [] {
        Map map = MakeMap("e.MAP", 4094, 15);
        map.original = map.original.substr(0, 4094) + std::string("\x11\x22\0\0", 4);
        return map;
    }();
    const Map f = [] {
        Map map = MakeMap("f.MAP", 53246, 16);
        map.original = map.original.substr(0, 53246) + std::string("\x11\x22\0\0", 4);
        return map;
    }();
    const struct {
        const char* what;
        int kibibytes;       // of the tmpfs
        std::string mount;   // what makes the disk inside it, or nothing; 98: cannot here
    } disks[] = {
        {"tmpfs", 128, ""},
        {"ext4 without extents", 24 * 1024,
         "{ truncate -s 16M ../img && mkfs.ext4 -q -F -O ^extent,^64bit -b 4096 ../img >/dev/null 2>&1 && "
         "mkdir ../ext4 && mount -o loop ../img ../ext4 && cd ../ext4; } || exit 98; "},
    };
    for (const auto& disk : disks) {
        SCOPED_TRACE(disk.what);
        TemporaryDirectory host("reseal-full");
        fs::create_directories(host.path / "maps");
        fs::create_directories(host.path / "after");
        for (const Map* map : {&a, &b, &d, &e, &f})
            WriteWholeFile(host.path / "maps" / map->name, map->original);
        // The last blocks and inodes too: a file system that keeps blocks
        // for its own records stops a large write before the disk is full.
        const std::string script =
            "mkdir inner && cd inner && " + disk.mount +
            "cp \"$HOST/maps/a.MAP\" \"$HOST/maps/c.MAP\" . && "
            "head -c 8192 \"$HOST/maps/b.MAP\" > b.MAP && truncate -s 12288 b.MAP && "
            "head -c 4096 \"$HOST/maps/e.MAP\" > e.MAP && truncate -s 4098 e.MAP && "
            "head -c 53248 \"$HOST/maps/f.MAP\" > f.MAP && truncate -s 53250 f.MAP && sync && "
            "{ cat /dev/zero > filler 2>/dev/null; i=0; while head -c 4096 /dev/zero > f$i 2>/dev/null; do i=$((i+1)); done; "
            "while printf x > g$i 2>/dev/null; do i=$((i+1)); done; true; } && " +
            Recorded("{ " + ShellQuote(RESEAL_PATH) + " a.MAP b.MAP c.MAP e.MAP f.MAP 2> \"$HOST/errors.txt\"; }") +
            " && cp a.MAP b.MAP c.MAP e.MAP f.MAP \"$HOST/after/\" && cd / && { umount \"$HOST/disk/ext4\" 2>/dev/null; true; }";
        const SmallDiskRun run = RunOnSmallDisk(host.path, disk.kibibytes, script);
        if (!run.ran)
            GTEST_SKIP() << run.why;
        if (run.status == 98) {
            std::cout << "skipped " << disk.what << ": no loop device or mkfs.ext4 here\n";
            continue;
        }
        ASSERT_EQ(run.status, 0) << run.log;
        const std::string full = "cannot write: No space left on device";
        EXPECT_EQ(run.toolOutput, kBanner + "a.MAP: CRC fixed.\nb.MAP: " + full + "\nc.MAP: CRC fixed.\ne.MAP: " + full +
                                      "\nf.MAP: " + full + "\n");
        EXPECT_EQ(ReadWholeFile(host.path / "errors.txt"),
                  "reseal: b.MAP: " + full + "\nreseal: e.MAP: " + full + "\nreseal: f.MAP: " + full + "\n");
        EXPECT_EQ(run.toolStatus, 1);
        EXPECT_EQ(StateOf(host.path / "after" / "a.MAP", a), State::Repaired);
        EXPECT_EQ(StateOf(host.path / "after" / "b.MAP", b), State::Original);
        EXPECT_EQ(StateOf(host.path / "after" / "c.MAP", d), State::Repaired);
        EXPECT_EQ(StateOf(host.path / "after" / "e.MAP", e), State::Original)
            << "e.MAP ends in " << testing::PrintToString(ReadWholeFile(host.path / "after" / "e.MAP").substr(4094));
        EXPECT_EQ(StateOf(host.path / "after" / "f.MAP", f), State::Original)
            << "f.MAP ends in " << testing::PrintToString(ReadWholeFile(host.path / "after" / "f.MAP").substr(53246));
    }
}

// A file system mounted read-only: each map says so and stays as it was.
TEST_F(ResealFault, ReadOnlyFileSystemIsReportedForEachMap)
{
    const Map a = MakeMap("a.MAP", 5000, 13);
    const Map b = MakeMap("b.MAP", 6000, 14);
    fs::create_directories(scratch.path / "maps");
    fs::create_directories(scratch.path / "after");
    for (const Map* map : {&a, &b})
        WriteWholeFile(scratch.path / "maps" / map->name, map->original);
    const std::string script =
        "cp \"$HOST/maps/a.MAP\" \"$HOST/maps/b.MAP\" . && remount_read_only && " +
        Recorded("{ " + ShellQuote(RESEAL_PATH) + " '*' 2> \"$HOST/errors.txt\"; }") +
        " && cp a.MAP b.MAP \"$HOST/after/\"";
    const SmallDiskRun disk = RunOnSmallDisk(scratch.path, 64, script);
    if (!disk.ran)
        GTEST_SKIP() << disk.why;
    ASSERT_EQ(disk.status, 0) << disk.log;
    for (const char* name : {"a.MAP", "b.MAP"})
        EXPECT_NE(disk.toolOutput.find(std::string(name) + ": cannot open for writing: Read-only file system\n"),
                  std::string::npos) << disk.toolOutput;
    EXPECT_EQ(ReadWholeFile(scratch.path / "errors.txt"), FailureLinesOf(disk.toolOutput));
    EXPECT_EQ(disk.toolStatus, 1);
    EXPECT_EQ(StateOf(scratch.path / "after" / "a.MAP", a), State::Original);
    EXPECT_EQ(StateOf(scratch.path / "after" / "b.MAP", b), State::Original);
}

// One map named 300 times, by two spellings, on many threads: each naming
// is repaired, one after the other, and none sees another's trailer write
// as a change by another program (a thread that opened the map while
// another repaired it takes the map's status again).
TEST_F(ResealFault, MapNamedManyTimesIsRepairedEachTime)
{
    const Map map = MakeMap("e1m1.MAP", 70000, 16);
    fs::create_directories(scratch.path / "sub");
    std::vector<std::string> args;
    std::string expected = kBanner;
    for (int i = 0; i < 150; ++i) {
        args.push_back("e1m1");
        args.push_back("sub/../E1M1.map");
        expected += "e1m1.MAP: CRC fixed.\nsub/../e1m1.MAP: CRC fixed.\n";
    }
    for (const char* threads : {"2,-1,-1", "8,-1,-1", "64,-1,-1", "-1,-1,-1"}) {
        Put(map);
        const ChildResult run = Probe("none", args, threads);
        EXPECT_EQ(run.out, expected) << threads;
        EXPECT_EQ(run.status, 0) << threads;
        EXPECT_EQ(Check(map), State::Repaired) << threads;
    }
}

// No thread to spare (`ulimit -u 1`, as a user the limit binds: root is
// not bound by it): helpers and the threads of a large map's parts cannot
// start, and this thread repairs every map itself.
TEST_F(ResealFault, NoThreadToSpareRepairsEveryMapOnOneThread)
{
    HUEMILL_SKIP_UNDER_EMULATOR();
    std::string user;
    if (::geteuid() == 0) {
        if (std::system("setpriv --version >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "running as root without setpriv: the limit on threads binds no one";
        user = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    }
    std::vector<Map> maps;
    std::vector<std::string> args;
    std::string expected = kBanner;
    for (int i = 0; i < 60; ++i) {
        std::string name = "t";  // built by appending, which GCC 12 does not misread as an overlap
        name += std::to_string(100 + i);
        name += ".MAP";
        const size_t payload = i == 30 ? (size_t{20} << 20) + 3 : 20000 + static_cast<size_t>(i) * 101;
        maps.push_back(MakeMap(name, payload, 300 + static_cast<uint64_t>(i)));
        args.push_back(name);
        expected += name + ": CRC fixed.\n";
    }
    fs::permissions(scratch.path, fs::perms::all);
    for (const char* threads : {"-1,-1,-1", "8,4,-1"}) {
        for (const Map& map : maps) {
            Put(map);
            fs::permissions(scratch.path / map.name, fs::perms::owner_read | fs::perms::owner_write |
                                                         fs::perms::group_read | fs::perms::group_write |
                                                         fs::perms::others_read | fs::perms::others_write);
        }
        // The leak check of a sanitized build needs a thread of its own at exit.
        ChildOptions options;
        options.tracePrefix = std::string("THREADS=") + threads +
                              " ASAN_OPTIONS=\"${ASAN_OPTIONS:-}:detect_leaks=0\" " + user +
                              "bash -c 'ulimit -u 1 && exec \"$0\" \"$@\"'";
        const ChildResult run = RunChildIn(scratch.path, RESEAL_FAULT_PROBE_PATH, args, options);
        EXPECT_EQ(run.out, expected) << threads << "\n" << run.err;
        EXPECT_EQ(run.status, 0) << threads << "\n" << run.err;
        for (const Map& map : maps)
            EXPECT_EQ(Check(map), State::Repaired) << threads << " " << map.name;
    }
}

// A run holds only a few files open at a time: under a limit of 16
// descriptors, or of 6 (the standard streams, the folder and two more),
// 100 small maps are all repaired, by the tool's own choice of threads and
// with 8 threads asked for from the start.
TEST_F(ResealFault, FewDescriptorsRepairEveryMap)
{
    std::vector<Map> maps;
    std::string expected = kBanner;
    for (int i = 0; i < 100; ++i) {
        std::string name = "m";  // built by appending, which GCC 12 does not misread as an overlap
        name += std::to_string(1000 + i);
        name += ".MAP";
        maps.push_back(MakeMap(name, 2000 + static_cast<size_t>(i) * 97, 200 + static_cast<uint64_t>(i)));
        expected += maps.back().name + ": CRC fixed.\n";
    }
    for (const char* limit : {"16", "6"}) {
        for (const char* threads : {"-1,-1,-1", "8,-1,-1"}) {
            const std::string where = std::string("ulimit -n ") + limit + ", THREADS=" + threads;
            std::vector<std::string> args;
            for (const Map& map : maps) {
                Put(map);
                args.push_back(map.name);
            }
            ChildOptions options;
            options.tracePrefix =
                std::string("THREADS=") + threads + " sh -c 'ulimit -n " + limit + " && exec \"$0\" \"$@\"'";
            const ChildResult run = RunChildIn(scratch.path, RESEAL_FAULT_PROBE_PATH, args, options);
            EXPECT_EQ(run.out, expected) << where;
            EXPECT_EQ(run.err, "") << where;
            EXPECT_EQ(run.status, 0) << where;
            for (const Map& map : maps)
                EXPECT_EQ(Check(map), State::Repaired) << where << " " << map.name;
        }
    }
}

}  // namespace
