#include "platform/cpu.h"

#include <thread>

#if HUEMILL_LINUX
#include <sched.h>
#endif

#if HUEMILL_ARM64 && HUEMILL_LINUX
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

namespace {

CpuFeatures Detect()
{
    CpuFeatures features;
#if HUEMILL_X86
    __builtin_cpu_init();
    features.avx2 = __builtin_cpu_supports("avx2");
    features.pclmul = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    features.vpclmul = features.avx2 && __builtin_cpu_supports("vpclmulqdq");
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
