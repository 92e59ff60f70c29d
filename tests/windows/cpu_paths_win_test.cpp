// The Windows build picks the same vector paths as Linux: asked here of the
// processor directly, then compared with what the dispatchers chose.
#include <cpuid.h>
#include <gtest/gtest.h>

#include <cstdint>

#include "palette/color_match.h"
#include "platform/cpu.h"
#include "reseal/crc32.h"

namespace {

// Asks the processor itself, through cpuid and xgetbv, which vector extensions it has, and checks
// that the program's detection and its two dispatchers agree. AskProcessor fills an Offered anew
// in each test, and the expected path is worked out from it, so the tests hold on processors with
// or without these extensions.
struct Offered {
    bool avx2 = false;
    bool pclmul = false;
    bool vpclmul = false;
};

// Reads XCR0, the register states the system has enabled. xgetbv faults where OSXSAVE is not set,
// so the caller checks that bit first.
uint64_t EnabledStates()
{
    uint32_t low = 0, high = 0;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (uint64_t{high} << 32) | low;
}

Offered AskProcessor()
{
    Offered offered;
    unsigned a = 0, b = 0, c = 0, d = 0;
    __get_cpuid(1, &a, &b, &c, &d);
    const bool osSaves = (c & bit_OSXSAVE) != 0;
    const bool sse41 = (c & bit_SSE4_1) != 0;
    // Mask 6 is the XMM state (bit 1) and the YMM state (bit 2); AVX2 needs both saved by the
    // system.
    const bool ymm = osSaves && (EnabledStates() & 0x6) == 0x6;
    const bool pclmul = (c & bit_PCLMUL) != 0;
    // This overwrites a to d, so what is needed from leaf 1 is taken above.
    __get_cpuid_count(7, 0, &a, &b, &c, &d);
    offered.avx2 = ymm && (b & bit_AVX2) != 0;
    offered.pclmul = pclmul && sse41;
    offered.vpclmul = offered.avx2 && offered.pclmul && (c & bit_VPCLMULQDQ) != 0;
    return offered;
}

TEST(CpuPaths, DetectionAgreesWithTheProcessor)
{
    const Offered offered = AskProcessor();
    const CpuFeatures& detected = CpuDetect();
    EXPECT_EQ(detected.avx2, offered.avx2);
    EXPECT_EQ(detected.pclmul, offered.pclmul);
    EXPECT_EQ(detected.vpclmul, offered.vpclmul);
}

TEST(CpuPaths, SearchTakesTheVectorPathOffered)
{
    const Offered offered = AskProcessor();
    const SearchPath best = BestSearchPath();
    const SearchPath expected = offered.avx2 ? SearchPath::Avx2 : SearchPath::Portable;
    std::printf("colour search path: %s\n", SearchPathName(best));
    RecordProperty("search_path", SearchPathName(best));
    EXPECT_EQ(best, expected) << SearchPathName(best);
}

TEST(CpuPaths, ChecksumTakesTheCarrylessMultiplyPathOffered)
{
    const Offered offered = AskProcessor();
    const Crc32Path best = BestCrc32Path();
    std::printf("checksum path: %s\n", Crc32PathName(best));
    RecordProperty("crc_path", Crc32PathName(best));
    EXPECT_EQ(best, offered.vpclmul ? Crc32Path::WideFold : offered.pclmul ? Crc32Path::Fold : Crc32Path::Slice8)
        << Crc32PathName(best);
    EXPECT_EQ(Crc32PathAvailable(Crc32Path::Fold), offered.pclmul);
    EXPECT_EQ(Crc32PathAvailable(Crc32Path::WideFold), offered.vpclmul);
}

}  // namespace
