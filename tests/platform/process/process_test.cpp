// Both programs under the limits a user or the system sets: a file-size
// limit and a memory limit end in named failures, never in a silent death.
#include <gtest/gtest.h>

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/save.h"
#include "platform/test_hooks.h"
#include "support/child.h"
#include "support/limited_child.h"
#include "support/samples.h"

namespace fs = std::filesystem;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

const char* const kTables[] = {"trans.tlu", "NORMAL.plu", "INVERSE.plu", "BEAST.plu",
                               "WATER.plu", "SCOPE.plu",  "GRAY.plu",    "GRAYISH.plu"};

void CopySamples(const fs::path& dir)
{
    CopySampleInputs(dir);
}

// The tables of "huemill 64 96" as an unlimited run writes them.
std::vector<std::string> ExpectedTables()
{
    TemporaryDirectory dir("process-expected");
    CopySamples(dir.path);
    EXPECT_EQ(RunChildIn(dir.path, HUEMILL_PATH, {"64", "96"}).status, 0);
    std::vector<std::string> tables;
    for (const char* name : kTables)
        tables.push_back(ReadWholeFile(dir.path / name));
    return tables;
}

// A map of size bytes whose trailer is wrong (reseal rewrites its last four).
void WriteMap(const fs::path& path, size_t size)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i * 7 + 3);
    WriteWholeFile(path, bytes);
}

}  // namespace

// Past the file-size limit a write fails with "File too large": huemill
// names the table (65,536 bytes) and writes the seven smaller ones exactly;
// reseal names the map that grows past it and repairs the others. Before, both
// died of SIGXFSZ at the first such write.
TEST(FileSizeLimit, AWriteTooLargeIsAFailureNamedAndTheRunGoesOn)
{
    const std::vector<std::string> expected = ExpectedTables();
    TemporaryDirectory dir("process-fsize");
    TemporaryDirectory capture("process-capture");
    CopySamples(dir.path);
    ChildSetup huemill = Limited(HUEMILL_PATH, {"64", "96"}, dir.path);
    huemill.limits = {{RLIMIT_FSIZE, 40000}};
    const LimitedResult run = RunLimited(huemill, capture.path);
    EXPECT_TRUE(run.Exited(1)) << run.status;
    EXPECT_NE(run.out.find("Cannot write trans.tlu: cannot write: File too large\n"), std::string::npos) << run.out;
    EXPECT_FALSE(fs::exists(dir.path / "trans.tlu"));
    for (size_t i = 1; i < expected.size(); ++i)
        EXPECT_TRUE(ReadWholeFile(dir.path / kTables[i]) == expected[i]) << kTables[i];

    WriteMap(dir.path / "A.MAP", 1000);
    WriteMap(dir.path / "B.MAP", 2'000'000);
    WriteMap(dir.path / "C.MAP", 1000);
    const std::string oldB = ReadWholeFile(dir.path / "B.MAP");
    ChildSetup reseal = Limited(RESEAL_PATH, {"A.MAP", "B.MAP", "C.MAP"}, dir.path);
    reseal.limits = {{RLIMIT_FSIZE, 1'000'000}};
    const LimitedResult maps = RunLimited(reseal, capture.path);
    EXPECT_TRUE(maps.Exited(1)) << maps.status;
    EXPECT_NE(maps.out.find("A.MAP: CRC fixed.\nB.MAP: cannot write: File too large\nC.MAP: CRC fixed.\n"),
              std::string::npos)
        << maps.out;
    EXPECT_TRUE(ReadWholeFile(dir.path / "B.MAP") == oldB);
}

// Under a growing memory limit each run either ends as without one, or
// fails with status 1: "out of memory" on standard error, or the table
// buffer's silent assertion. None is ended by a signal (before: an uncaught
// std::bad_alloc, status 134), and some run meets the out-of-memory report.
TEST(MemoryLimit, AnAllocationThatFailsIsANamedFailureWithStatusOne)
{
    HUEMILL_SKIP_UNDER_EMULATOR();
    if (kAddressSanitizer)
        GTEST_SKIP() << "the address sanitizer reserves more address space than any limit here leaves";
    const std::vector<std::string> expected = ExpectedTables();
    TemporaryDirectory capture("process-capture");
    struct Tool {
        const char* program;
        std::vector<std::string> args;
        const char* message;
        rlim_t from, to, step;
    };
    const Tool tools[] = {
        {HUEMILL_PATH, {"64", "96"}, "huemill: out of memory\n", 4'000'000, 40'000'000, 1'000'000},
        {RESEAL_PATH, {"*"}, "reseal: out of memory\n", 1'000'000, 6'000'000, 128'000},
    };
    for (const Tool& tool : tools) {
        int named = 0;
        bool started = false;
        for (rlim_t limit = tool.from; limit <= tool.to; limit += tool.step) {
            SCOPED_TRACE(std::string(tool.program) + " under " + std::to_string(limit));
            TemporaryDirectory dir("process-memory");
            CopySamples(dir.path);
            WriteMap(dir.path / "BIG.MAP", 30'000'000);
            WriteMap(dir.path / "SMALL.MAP", 1000);
            ChildSetup setup = Limited(tool.program, tool.args, dir.path);
            setup.limits = {{RLIMIT_AS, limit}};
            const LimitedResult run = RunLimited(setup, capture.path);
            // Below some limit the program cannot even be loaded: the kernel
            // ends the exec with SIGSEGV, before any code of ours runs.
            if (!started && run.Signaled(SIGSEGV) && run.out.empty() && run.err.empty())
                continue;
            started = true;
            ASSERT_TRUE(run.status >= 0 && WIFEXITED(run.status)) << run.status << " " << run.err;
            const int code = WEXITSTATUS(run.status);
            if (code == 0) {
                EXPECT_EQ(run.err, "");
                continue;
            }
            EXPECT_EQ(code, 1) << run.err;
            if (run.err == tool.message)
                ++named;
            else
                EXPECT_EQ(run.err, "") << "neither the out-of-memory report nor the silent assertion";
        }
        EXPECT_GT(named, 0) << tool.program;
    }
}

// On a terminal the screen is handed back before the report: the cursor
// shown, on a new line below the screen, then the line.
TEST(MemoryLimit, OnATerminalTheScreenIsHandedBackFirst)
{
    HUEMILL_SKIP_UNDER_EMULATOR();
    if (kAddressSanitizer)
        GTEST_SKIP() << "the address sanitizer reserves more address space than any limit here leaves";
    TemporaryDirectory capture("process-capture");
    bool seen = false;
    for (rlim_t limit = 8'000'000; limit <= 40'000'000 && !seen; limit += 1'000'000) {
        TemporaryDirectory dir("process-memory");
        CopySamples(dir.path);
        ChildSetup setup = Limited(HUEMILL_PATH, {"64", "96"}, dir.path);
        setup.limits = {{RLIMIT_AS, limit}};
        setup.onPty = true;
        setup.errorsOnPty = true;
        setup.environment = {"TERM=xterm"};
        const LimitedResult run = RunLimited(setup, capture.path);
        const size_t report = run.terminal.find("huemill: out of memory\n");
        if (report == std::string::npos)
            continue;
        seen = true;
        EXPECT_TRUE(run.Exited(1)) << run.status;
        const std::string before = run.terminal.substr(0, report);
        EXPECT_NE(before.rfind("\x1b[25;1H\r\n"), std::string::npos);
        EXPECT_NE(before.rfind("\x1b[?25h"), std::string::npos);
        EXPECT_GT(before.rfind("\x1b[25;1H\r\n"), before.rfind("\x1b[?25l"));
    }
    EXPECT_TRUE(seen) << "no limit between 8 and 40 MB met the out-of-memory report";
}

// The handler itself, in-process (also under the sanitizers, which answer
// allocations themselves): the report, status 1. A nothrow allocation
// with the handler set aside still sees null.
TEST(ProcessGuardDeathTest, OutOfMemoryIsReportedWithStatusOne)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ProcessGuardLimits("tool");
            std::get_new_handler()();
        },
        ::testing::ExitedWithCode(1), "^tool: out of memory\n$");
    EXPECT_EXIT(
        {
            ProcessGuardLimits("tool");
            const std::new_handler handler = std::set_new_handler(nullptr);
            const size_t huge = kAddressSanitizer ? 1 : ~size_t{0} / 4;
            char* block = new (std::nothrow) char[huge];
            std::set_new_handler(handler);
            const bool asExpected = kAddressSanitizer || block == nullptr;
            delete[] block;
            std::_Exit(asExpected ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
}

// Out of memory while a table is saved under a temporary name (no unnamed
// file): the process ends with the report and status 1, and the temporary
// goes with it, as on an ending signal (before: exit(1) left it beside the
// table, half written).
TEST(ProcessGuardDeathTest, OutOfMemoryRemovesTheNamedTemporary)
{
    // Forked where it stands, so that the child saves into this folder.
    GTEST_FLAG_SET(death_test_style, "fast");
    TemporaryDirectory dir("process-temporary");
    const std::string table = (dir.path / "WATER.plu").string();
    WriteWholeFile(table, "old");
    EXPECT_EXIT(
        {
            fileSaveUnnamed = false;
            ProcessGuardLimits("tool");
            std::string reason;
            SaveStream save;
            const std::vector<uint8_t> half(1 << 19, 'w');
            if (!SaveBegin(table, 1 << 20, save, reason) || !SaveWrite(save, half, reason))
                std::_Exit(2);
            std::get_new_handler()();
        },
        ::testing::ExitedWithCode(1), "^tool: out of memory\n$");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"WATER.plu"});
    EXPECT_EQ(ReadWholeFile(table), "old");
}
