// Batched nearest-colour search, the engine behind the table builders.
//
// Every path returns, byte for byte, what NearestColor returns. The fast
// paths rank palette entries by one 32-bit key per entry,
//     key = (W|p|^2 - 2 W p.q) * 256 + index,
// where W weighs green 5, red 3, blue 3. W|q|^2 is common to all entries, so
// the key orders entries by distance and, among equals, by index: the
// smallest key is the nearest, lowest-index entry. A colour with a component
// outside -kKeySearchLimit..kKeySearchLimit would overflow the key: every
// path ranks it by the same key in 64 bits instead, in plain C++, exact
// for any int32 components.
//
// Colours inside 0-255 on every axis search a short list: that space is cut
// into cubic cells, and a cell's list holds, in index order, every entry
// whose distance to the nearest point of the cell is at most the smallest
// distance any entry has to the cell's farthest point. The nearest entry of
// any colour in the cell is on that list, so the same keys give the same
// answer. The lists are made when a table is prepared; copies of the
// prepared table share them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/cpu.h"

enum class SearchPath : uint8_t {
    Scalar,    // NearestColor itself, one entry after the other
    Portable,  // the key search in plain C++
    Avx2,      // the key search, 8 entries per instruction (x86-64)
    Neon,      // the key search, 4 entries per instruction (ARM64)
};

// The paths this architecture has code for, for the tests and benchmarks
// that run each one; others are never available here.
#if HUEMILL_X86
inline constexpr SearchPath kAllSearchPaths[] = {SearchPath::Scalar, SearchPath::Portable, SearchPath::Avx2};
#elif HUEMILL_ARM64
inline constexpr SearchPath kAllSearchPaths[] = {SearchPath::Scalar, SearchPath::Portable, SearchPath::Neon};
#else
inline constexpr SearchPath kAllSearchPaths[] = {SearchPath::Scalar, SearchPath::Portable};
#endif

// The query's components enter the 16-bit multiplies times 32 and the
// weights times 16, so the products carry the factor 512 = 2 * 256 with no
// shift: |32q| <= 32,736 and 16 * 5 * 255 = 20,400 fit 16 bits, a pair
// sums to at most 2 * 20,400 * 32,736 < 2^31, and
// |key| <= (715,275 + 2 * 11 * 255 * 1,023) * 256 + 255 < 2^31.
inline constexpr int32_t kKeySearchLimit = 1023;

struct CellLists;

// The palette laid out for the key search.
struct MatchTable {
    alignas(64) std::array<int32_t, 256> greenRed;  // int16 pairs: 16 * 5G (low), 16 * 3R (high)
    alignas(64) std::array<int32_t, 256> blue;      // int16 pairs: 16 * 3B (low), 0 (high)
    alignas(64) std::array<int32_t, 256> base;      // W|p|^2 * 256 + index
    std::shared_ptr<CellLists> cells;
};

// Makes the lists with the vector instructions of `path` where it has them
// (the lists are the same on every path).
void PrepareMatchTable(MatchTable& table, const std::array<uint8_t, 768>& palette, SearchPath path);

// The same in parts, so that several threads share it: BeginMatchTable,
// then PrepareMatchCells for every piece from 0 to kMatchCellPieces - 1, in
// any order, on any threads at once; the table is ready once all are done.
inline constexpr int32_t kMatchCellPieces = 16;
void BeginMatchTable(MatchTable& table, const std::array<uint8_t, 768>& palette, SearchPath path);
// Writes that piece of the cell lists the table points to.
void PrepareMatchCells(const MatchTable& table, int32_t piece);

// out[n] = NearestColor(red[n], green[n], blue[n]) for n < count. The table
// must have been prepared from the current Palette. Several threads may
// search one table at once.
using MatchFunction = void (*)(const MatchTable& table, const int32_t* red, const int32_t* green,
                               const int32_t* blue, uint8_t* out, size_t count);

bool SearchPathAvailable(SearchPath path);
// The fastest path this processor runs.
SearchPath BestSearchPath();
// The function of a path; an unavailable path gives the portable one.
MatchFunction MatchFunctionFor(SearchPath path);
const char* SearchPathName(SearchPath path);
