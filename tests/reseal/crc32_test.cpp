#include "reseal/crc32.h"

#include <gtest/gtest.h>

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

constexpr Crc32Path kAllPaths[] = {Crc32Path::Table, Crc32Path::Slice8, Crc32Path::Fold,
                                   Crc32Path::WideFold};

// Every path forced, whichever the dispatcher picks, then the chosen one.
const std::vector<NamedPath> kPaths = [] {
    std::vector<NamedPath> paths;
    for (const Crc32Path path : kAllPaths)
        paths.push_back({Crc32PathName(path), Crc32FunctionFor(path)});
    paths.push_back({"chosen", Crc32Extend});
    return paths;
}();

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

TEST(Crc32, ChoosesTheFastestPathThisProcessorHas)
{
    const Crc32Path best = BestCrc32Path();
    EXPECT_TRUE(Crc32PathAvailable(best));
    if (Crc32PathAvailable(Crc32Path::WideFold))
        EXPECT_EQ(best, Crc32Path::WideFold);
    else if (Crc32PathAvailable(Crc32Path::Fold))
        EXPECT_EQ(best, Crc32Path::Fold);
    else
        EXPECT_EQ(best, Crc32Path::Slice8);
    EXPECT_TRUE(Crc32PathAvailable(Crc32Path::Table));
    EXPECT_TRUE(Crc32PathAvailable(Crc32Path::Slice8));
}

// The tests above run each path only where the processor has it: a path
// this one lacks shows here as skipped rather than passing unseen.
TEST(Crc32, EveryPathRunsOnThisProcessor)
{
    std::string missing;
    for (const Crc32Path path : kAllPaths)
        if (!Crc32PathAvailable(path))
            missing += std::string(missing.empty() ? "" : ", ") + Crc32PathName(path);
    if (!missing.empty())
        GTEST_SKIP() << "not run on this processor: " << missing;
}

}  // namespace
