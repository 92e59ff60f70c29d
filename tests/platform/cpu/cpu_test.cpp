#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "platform/cpu.h"

#if HUEMILL_X86 && HUEMILL_LINUX
namespace {

// The flags the kernel lists for the first processor: its own reading of
// the processor, with what the system does not save (YMM) taken out.
std::set<std::string> KernelFlags()
{
    std::ifstream info("/proc/cpuinfo");
    std::set<std::string> flags;
    for (std::string line; std::getline(info, line);) {
        if (!line.starts_with("flags"))
            continue;
        std::istringstream words(line.substr(line.find(':') + 1));
        for (std::string word; words >> word;)
            flags.insert(word);
        break;
    }
    return flags;
}

}  // namespace
#endif

// The features read from cpuid agree with the kernel's list: a wrong leaf,
// register or bit in the detection shows here on any x86-64 machine.
TEST(CpuDetection, AgreesWithTheKernelsFlags)
{
#if HUEMILL_X86 && HUEMILL_LINUX
    const std::set<std::string> flags = KernelFlags();
    ASSERT_FALSE(flags.empty()) << "no flags line in /proc/cpuinfo";
    const CpuFeatures& detected = CpuDetect();
    EXPECT_EQ(detected.avx2, flags.contains("avx2"));
    EXPECT_EQ(detected.pclmul, flags.contains("pclmulqdq") && flags.contains("sse4_1"));
    EXPECT_EQ(detected.vpclmul, flags.contains("avx2") && flags.contains("vpclmulqdq"));
#else
    GTEST_SKIP() << "x86-64 Linux only: the ARM64 reading is checked under named processor models";
#endif
}

// Every ARM64 Linux processor has Advanced SIMD (the compiler's own code
// uses its registers): a reading that missed it would skip the NEON colour
// search's tests as if the processor lacked it, and the suite would pass
// without running that path. The optional CRC32 and PMULL are checked on
// each emulated processor model, through the checksum path it gets.
TEST(CpuDetection, Arm64ReportsAdvancedSimd)
{
#if HUEMILL_ARM64 && HUEMILL_LINUX
    EXPECT_TRUE(CpuDetect().neon);
#else
    GTEST_SKIP() << "ARM64 Linux only";
#endif
}
