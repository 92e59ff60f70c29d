#include "reseal/crc32.h"

#include "platform/cpu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::span<const uint8_t> Bytes(std::string_view text)
{
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

struct NamedPath {
    const char* name;
    Crc32Function path;
};

// Every path of this architecture that this processor runs, forced whichever
// the dispatcher picks, then the chosen one.
const std::vector<NamedPath> kPaths = [] {
    std::vector<NamedPath> paths;
    for (const Crc32Path path : kCrc32Paths)
        if (Crc32PathAvailable(path))
            paths.push_back({Crc32PathName(path), Crc32FunctionFor(path)});
    paths.push_back({"chosen", Crc32Extend});
    return paths;
}();

// Every path of every architecture.
constexpr Crc32Path kEveryPath[] = {Crc32Path::Table, Crc32Path::Slice8, Crc32Path::Fold,
                                    Crc32Path::WideFold, Crc32Path::ArmCrc, Crc32Path::ArmFold};

const Crc32Function Crc32Reference = Crc32FunctionFor(Crc32Path::Table);

TEST(Crc32, TableHoldsTheStandardEntries)
{
    const auto& entries = Crc32Entries();
    EXPECT_EQ(entries[0], 0u);
    EXPECT_EQ(entries[1], 0x77073096u);
    EXPECT_EQ(entries[128], 0xEDB88320u);
    EXPECT_EQ(entries[255], 0x2D02EF8Du);
}

TEST(Crc32, CheckValuesOnEveryPath)
{
    for (const NamedPath& p : kPaths) {
        SCOPED_TRACE(p.name);
        EXPECT_EQ(p.path(0, Bytes("123456789")), 0xCBF43926u);
        EXPECT_EQ(p.path(0, Bytes("a")), 0xE8B7BE43u);
        EXPECT_EQ(p.path(0, {}), 0u);
        EXPECT_EQ(p.path(0x12345678u, {}), 0x12345678u);
        EXPECT_EQ(p.path(0, Bytes("The quick brown fox jumps over the lazy dog")), 0x414FA339u);
    }
    EXPECT_EQ(Crc32(Bytes("123456789")), 0xCBF43926u);
}

TEST(Crc32, DataFollowedByItsChecksumGivesTheResidue)
{
    std::mt19937 random(7);
    for (size_t length : {1u, 9u, 100u, 5000u, 70000u}) {
        std::vector<uint8_t> data(length + 4);
        for (size_t i = 0; i < length; ++i)
            data[i] = static_cast<uint8_t>(random());
        const uint32_t crc = Crc32(std::span(data).first(length));
        for (int i = 0; i < 4; ++i)
            data[length + i] = static_cast<uint8_t>(crc >> (8 * i));
        for (const NamedPath& p : kPaths)
            EXPECT_EQ(p.path(0, data), 0x2144DF1Cu) << p.name << " length " << length;
    }
}

// Every length and every alignment reaches each path's head, loop and tail code.
TEST(Crc32, FastPathsAgreeWithTheTableAtEveryLengthAndAlignment)
{
    constexpr size_t kMaxLength = 4096;
    constexpr size_t kAlignments = 64;
    std::mt19937_64 random(2024);
    std::vector<uint8_t> pool(kMaxLength + kAlignments + 64);
    for (uint8_t& byte : pool)
        byte = static_cast<uint8_t>(random());
    for (size_t alignment = 0; alignment < kAlignments; ++alignment) {
        const uint32_t seed = static_cast<uint32_t>(alignment * 2654435761u);
        uint32_t expected = seed;
        for (size_t length = 1; length <= kMaxLength; ++length) {
            const std::span<const uint8_t> data(pool.data() + alignment, length);
            // The reference grows one byte at a time with the length.
            expected = Crc32Reference(expected, data.last(1));
            for (const NamedPath& p : std::span(kPaths).subspan(1)) {  // all but the table
                if (p.path(seed, data) != expected) {
                    ADD_FAILURE() << p.name << " differs at length " << length << ", alignment "
                                  << alignment;
                    return;
                }
            }
        }
    }
}

TEST(Crc32, LongBuffersAndSplitsAgree)
{
    std::mt19937_64 random(99);
    std::vector<uint8_t> data(3 * 1024 * 1024 + 77);
    for (uint8_t& byte : data)
        byte = static_cast<uint8_t>(random());
    const uint32_t whole = Crc32Reference(0, data);
    for (const NamedPath& p : kPaths)
        EXPECT_EQ(p.path(0, data), whole) << p.name;
    // A CRC taken chunk by chunk, as a file is read, is the whole CRC.
    for (size_t chunk : {1u, 63u, 4096u, 262144u, 1000003u}) {
        uint32_t crc = 0;
        for (size_t at = 0; at < data.size(); at += chunk)
            crc = Crc32Extend(crc, std::span(data).subspan(at, std::min(chunk, data.size() - at)));
        EXPECT_EQ(crc, whole) << "chunk " << chunk;
    }
}

TEST(Crc32, CombinedPartsGiveTheWholeCrc)
{
    std::mt19937_64 random(3);
    std::vector<uint8_t> data(200000);
    for (uint8_t& byte : data)
        byte = static_cast<uint8_t>(random());
    const uint32_t whole = Crc32Reference(0, data);
    for (size_t split : {size_t{0}, size_t{1}, size_t{7}, size_t{4096}, size_t{123457}, data.size() - 1,
                         data.size()}) {
        const auto first = std::span(data).first(split);
        const auto second = std::span(data).subspan(split);
        EXPECT_EQ(Crc32Combine(Crc32(first), Crc32(second), static_cast<int64_t>(second.size())),
                  whole)
            << "split at " << split;
    }
    // Four parts joined left to right, as a large file is read.
    uint32_t joined = 0;
    for (size_t at = 0; at < data.size(); at += 50000)
        joined = Crc32Combine(joined, Crc32(std::span(data).subspan(at, 50000)), 50000);
    EXPECT_EQ(joined, whole);
    // Joining is associative for lengths far past 32 bits, as files of many GiB need.
    const int64_t big = int64_t{5} << 30;
    const int64_t bigger = (int64_t{3} << 32) + 12345;
    EXPECT_EQ(Crc32Combine(Crc32Combine(0x1234u, 0x5678u, big), 0x9ABCu, bigger),
              Crc32Combine(0x1234u, Crc32Combine(0x5678u, 0x9ABCu, bigger), big + bigger));
}

TEST(Crc32, AllZerosAndAllOnesAgree)
{
    for (uint8_t fill : {uint8_t{0x00}, uint8_t{0xFF}}) {
        const std::vector<uint8_t> data(10000, fill);
        const uint32_t expected = Crc32Reference(0, data);
        for (const NamedPath& p : kPaths)
            EXPECT_EQ(p.path(0, data), expected) << p.name << " fill " << int{fill};
    }
}

// Random lengths, starting registers and offsets from an aligned start,
// each checked against the byte table.
TEST(Crc32, RandomCasesAgreeWithTheTable)
{
    std::mt19937_64 random(23);
    std::vector<uint8_t> pool(20000 + 64);
    for (uint8_t& byte : pool)
        byte = static_cast<uint8_t>(random());
    for (int n = 0; n < 3000; ++n) {
        const size_t offset = random() % 64;
        const size_t length = random() % (n % 10 == 0 ? 20000 : 600);
        const uint32_t start = static_cast<uint32_t>(random());
        const std::span<const uint8_t> data(pool.data() + offset, length);
        const uint32_t expected = Crc32Reference(start, data);
        for (const NamedPath& p : kPaths)
            ASSERT_EQ(p.path(start, data), expected)
                << p.name << ": case " << n << ", length " << length << ", offset " << offset;
    }
}

// What each kind of processor gets: the fastest path it runs, never one
// it lacks, never the code of another architecture.
TEST(Crc32, EachKindOfProcessorGetsAPathItRuns)
{
    struct Case {
        const char* processor;
        CpuFeatures features;
        Crc32Path expected;
    };
    CpuFeatures none, x86Fold, x86Wide, vpclmulOnly, armCrc, armFold, pmullOnly;
    x86Fold.pclmul = true;
    x86Wide.avx2 = x86Wide.pclmul = x86Wide.vpclmul = true;
    vpclmulOnly.avx2 = vpclmulOnly.vpclmul = true;  // the wide fold ends on the 128-bit one
    armCrc.neon = armCrc.crc32 = true;  // a Raspberry Pi 3 or 4
    armFold = armCrc;
    armFold.pmull = true;
    pmullOnly.neon = pmullOnly.pmull = true;
    const Case cases[] = {
        {"none", none, Crc32Path::Slice8},
#if HUEMILL_X86
        {"pclmul", x86Fold, Crc32Path::Fold},
        {"vpclmul", x86Wide, Crc32Path::WideFold},
        {"vpclmul without pclmul", vpclmulOnly, Crc32Path::Slice8},
        {"arm crc32 and pmull", armFold, Crc32Path::Slice8},
#elif HUEMILL_ARM64
        {"crc32", armCrc, Crc32Path::ArmCrc},
        {"crc32 and pmull", armFold, Crc32Path::ArmFold},
        {"pmull without crc32", pmullOnly, Crc32Path::Slice8},
        {"x86 vpclmul", x86Wide, Crc32Path::Slice8},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.processor);
        const Crc32Path chosen = Crc32PathFor(c.features);
        EXPECT_EQ(Crc32PathName(chosen), std::string(Crc32PathName(c.expected)));
        EXPECT_TRUE(Crc32PathRuns(chosen, c.features));
    }
    // This processor's choice is one it runs, from this architecture's list.
    const Crc32Path best = BestCrc32Path();
    EXPECT_TRUE(Crc32PathAvailable(best)) << Crc32PathName(best);
    EXPECT_NE(std::find(std::begin(kCrc32Paths), std::end(kCrc32Paths), best), std::end(kCrc32Paths));
    EXPECT_EQ(best, Crc32PathFor(CpuDetect()));
}

// A path forced where the processor lacks it, or of another architecture,
// gives slice-by-8's function rather than an instruction that would fault.
TEST(Crc32, AForcedPathThisProcessorLacksFallsBackToSliceBy8)
{
    const Crc32Function slice8 = Crc32FunctionFor(Crc32Path::Slice8);
    int lacking = 0;
    for (const Crc32Path path : kEveryPath) {
        if (Crc32PathAvailable(path))
            continue;
        ++lacking;
        EXPECT_EQ(Crc32FunctionFor(path), slice8) << Crc32PathName(path);
    }
    // At least the other architecture's paths are lacking.
    EXPECT_GE(lacking, 2);
    for (const Crc32Path path : kEveryPath) {
        if (std::find(std::begin(kCrc32Paths), std::end(kCrc32Paths), path) == std::end(kCrc32Paths)) {
            EXPECT_FALSE(Crc32PathAvailable(path)) << Crc32PathName(path);
        }
    }
}

// The ARM64 suite runs this under several emulated processor models, each
// naming the path its features call for: the detection itself is checked.
TEST(Crc32, TakesThePathTheProcessorModelCallsFor)
{
    const char* expected = std::getenv("HUEMILL_EXPECTED_CRC32_PATH");
    if (expected == nullptr)
        GTEST_SKIP() << "run by the per-model tests, which set HUEMILL_EXPECTED_CRC32_PATH";
    EXPECT_EQ(std::string(Crc32PathName(BestCrc32Path())), expected);
}

}  // namespace
