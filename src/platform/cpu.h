// What the processor offers, asked once. Code with vector paths picks one
// at run time from these flags and keeps a portable path beside it.
#pragma once

#include "platform/system.h"

struct CpuFeatures {
    bool avx2 = false;        // with the OS saving the YMM state
    bool pclmul = false;      // PCLMULQDQ and SSE4.1
    bool vpclmul = false;     // VPCLMULQDQ on 256-bit registers (needs avx2 too)
    bool neon = false;        // ARM64: Advanced SIMD
    bool crc32 = false;       // ARM64: the CRC32 instructions
    bool pmull = false;       // ARM64: 64-bit polynomial multiply (PMULL)
};

// Detected once per process: on x86-64 from the processor, on ARM64 Linux
// from the kernel's hardware capabilities; all false elsewhere.
const CpuFeatures& CpuDetect();

// Hardware threads this process may use, at least 1.
unsigned CpuThreadCount();
