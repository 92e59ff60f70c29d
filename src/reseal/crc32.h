// CRC-32 as map files carry it: reflected polynomial 0xEDB88320, register
// preset to all ones, result complemented ("123456789" gives 0xCBF43926).
// The byte-table version is the reference; faster paths give the same
// value for every input and are chosen once, from what the processor offers.
#pragma once

#include <array>
#include <cstdint>
#include <span>

// The CRC-32 of data (0 for no bytes).
uint32_t Crc32(std::span<const uint8_t> data);

// Continues a CRC: Crc32Extend(Crc32(a), b) is the CRC of a followed by b,
// and Crc32Extend(0, a) is Crc32(a).
uint32_t Crc32Extend(uint32_t crc, std::span<const uint8_t> data);

// The CRC of a followed by b, from Crc32(a), Crc32(b) and b's length: parts
// of a long input can be checksummed apart and joined.
uint32_t Crc32Combine(uint32_t crcFirst, uint32_t crcSecond, int64_t secondLength);

// The individual paths, with the Crc32Extend contract. A folding path the
// processor lacks (see Crc32HasFold, Crc32HasWideFold) runs the next slower one.
uint32_t Crc32Table(uint32_t crc, std::span<const uint8_t> data);
uint32_t Crc32Slice8(uint32_t crc, std::span<const uint8_t> data);
uint32_t Crc32Fold(uint32_t crc, std::span<const uint8_t> data);      // PCLMULQDQ, 128-bit
uint32_t Crc32WideFold(uint32_t crc, std::span<const uint8_t> data);  // VPCLMULQDQ, 256-bit
bool Crc32HasFold();
bool Crc32HasWideFold();

// Name of the path Crc32 uses on this processor ("wide fold", "fold", "slice-by-8").
const char* Crc32PathName();

// The standard table: entry n is n after eight reflected shift-and-xor rounds.
const std::array<uint32_t, 256>& Crc32Entries();
