// CRC-32 as map files carry it: reflected polynomial 0xEDB88320, register
// preset to all ones, result complemented ("123456789" gives 0xCBF43926).
// The byte-table version is the reference; faster paths give the same
// value for every input and are chosen once, from what the processor offers.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "platform/cpu.h"

// The CRC-32 of data (0 for no bytes).
uint32_t Crc32(std::span<const uint8_t> data);

// Continues a CRC: Crc32Extend(Crc32(a), b) is the CRC of a followed by b,
// and Crc32Extend(0, a) is Crc32(a).
uint32_t Crc32Extend(uint32_t crc, std::span<const uint8_t> data);

// The CRC of a followed by b, from Crc32(a), Crc32(b) and b's length: parts
// of a long input can be checksummed apart and joined.
uint32_t Crc32Combine(uint32_t crcFirst, uint32_t crcSecond, int64_t secondLength);

// The ways of computing it. Each runs with the Crc32Extend contract.
enum class Crc32Path : uint8_t {
    Table,     // one byte at a time: the reference
    Slice8,    // eight bytes at a time through eight tables
    Fold,      // PCLMULQDQ, 128-bit folding
    WideFold,  // VPCLMULQDQ, 256-bit folding
    ArmCrc,    // ARM64 CRC32 instructions, 8 bytes each
    ArmFold,   // ARM64 PMULL, 128-bit folding, the CRC32 instructions for the rest
};

// The paths this architecture has code for, for the tests and benchmarks
// that run each one; others are never available here.
#if HUEMILL_X86
inline constexpr Crc32Path kCrc32Paths[] = {Crc32Path::Table, Crc32Path::Slice8, Crc32Path::Fold,
                                            Crc32Path::WideFold};
#elif HUEMILL_ARM64
inline constexpr Crc32Path kCrc32Paths[] = {Crc32Path::Table, Crc32Path::Slice8, Crc32Path::ArmCrc,
                                            Crc32Path::ArmFold};
#else
inline constexpr Crc32Path kCrc32Paths[] = {Crc32Path::Table, Crc32Path::Slice8};
#endif

using Crc32Function = uint32_t (*)(uint32_t crc, std::span<const uint8_t> data);

// Whether a path runs on a processor with these features (false for paths
// of other architectures), and the fastest one that does: the choice made
// for any processor, this one's or another's.
bool Crc32PathRuns(Crc32Path path, const CpuFeatures& features);
Crc32Path Crc32PathFor(const CpuFeatures& features);

bool Crc32PathAvailable(Crc32Path path);  // on this processor
// The fastest path this processor runs; Crc32 and Crc32Extend use it.
Crc32Path BestCrc32Path();
// The function of a path; an unavailable path gives slice-by-8.
Crc32Function Crc32FunctionFor(Crc32Path path);
// "table", "slice-by-8", "fold", "wide fold", "crc32 instructions", "pmull fold"
const char* Crc32PathName(Crc32Path path);

// The standard table: entry n is n after eight reflected shift-and-xor rounds.
const std::array<uint32_t, 256>& Crc32Entries();
