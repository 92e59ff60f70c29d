#include "platform/cpu.h"

#include <thread>

#if HUEMILL_LINUX
#include <sched.h>
#endif

#if HUEMILL_X86
#include <cpuid.h>

#include <cstdint>
#endif

#if HUEMILL_ARM64 && HUEMILL_LINUX
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

namespace {

#if HUEMILL_X86
// The register states the system saves on a switch (XCR0): bits 1 and 2,
// the XMM and YMM registers, must both be set for AVX2 code to run.
uint64_t SavedRegisterStates()
{
    uint32_t low = 0, high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return uint64_t{high} << 32 | low;
}
#endif

CpuFeatures Detect()
{
    CpuFeatures features;
#if HUEMILL_X86
    // Two cpuid leaves asked directly. libgcc's __builtin_cpu_init asks for
    // every feature it knows, at the start of every run once linked in: on
    // a virtual machine that traps each cpuid, 40-65 us of a 2 ms job.
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0)
        return features;
    const bool ymmSaved = (c & bit_OSXSAVE) != 0 && (SavedRegisterStates() & 0x6) == 0x6;
    features.pclmul = (c & bit_PCLMUL) != 0 && (c & bit_SSE4_1) != 0;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0)
        return features;
    features.avx2 = ymmSaved && (b & bit_AVX2) != 0;
    features.vpclmul = features.avx2 && (c & bit_VPCLMULQDQ) != 0;
#endif
#if HUEMILL_ARM64 && HUEMILL_LINUX
    // The kernel's word, not /proc/cpuinfo: emulators and containers can
    // show another processor's file there.
    const unsigned long hwcap = getauxval(AT_HWCAP);
    features.neon = (hwcap & HWCAP_ASIMD) != 0;
    features.crc32 = (hwcap & HWCAP_CRC32) != 0;
    features.pmull = (hwcap & HWCAP_PMULL) != 0;
#endif
    return features;
}

}  // namespace

const CpuFeatures& CpuDetect()
{
    static const CpuFeatures features = Detect();
    return features;
}

unsigned CpuThreadCount()
{
#if HUEMILL_LINUX
    // The affinity mask, not the machine's core count: containers and taskset narrow it.
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int count = CPU_COUNT(&set);
        if (count > 0)
            return static_cast<unsigned>(count);
    }
#endif
    unsigned count = std::thread::hardware_concurrency();
    return count > 0 ? count : 1;
}
