#include "palette/color_match.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include "palette/color_match_kernels.h"
#include "palette/palette.h"
#include "platform/cpu.h"

#if HUEMILL_X86
#include <immintrin.h>
#define PALETTE_HAS_X86_PATHS 1
#endif

// Cells of 32 per side: 512 cells over 0-255.
constexpr int32_t kCellShift = 5;
constexpr int32_t kCellSide = 1 << kCellShift;
constexpr int32_t kCellsPerSide = 256 >> kCellShift;
constexpr int32_t kCellCount = kCellsPerSide * kCellsPerSide * kCellsPerSide;

// The cells made in one piece (a red span, four green spans), and the most
// groups they can have: every entry in every cell.
constexpr int32_t kCellsPerPiece = kCellCount / kMatchCellPieces;
constexpr int32_t kGroupsPerPiece = kCellsPerPiece * 256 / 8;

namespace {

// Per axis (red, green, blue), per cell span and entry: the weighted
// squares of the distances to the span's nearest and farthest point.
struct AxisSquares {
    std::array<std::array<std::array<int32_t, 256>, kCellsPerSide>, 3> near, far;
};

}  // namespace

// Every cell's list, in whole groups of 8 (the last one padded with
// entries whose key can never be the smallest); cell c's groups are
// first[c] .. end[c] - 1. Each piece writes its cells' groups from its own
// place in `groups` on, so pieces may be made on several threads at once;
// the pages of `groups` no piece reaches are never touched.
struct CellLists {
    AxisSquares squares;
    SearchPath path;
    std::array<int32_t, kCellCount> first, end;
    std::unique_ptr<CellGroup[]> groups;
};

namespace {

bool InKeyRange(int32_t component)
{
    return component >= -kKeySearchLimit && component <= kKeySearchLimit;
}

bool InKeyRange(int32_t red, int32_t green, int32_t blue)
{
    return InKeyRange(red) && InKeyRange(green) && InKeyRange(blue);
}

bool InCells(int32_t red, int32_t green, int32_t blue)
{
    return static_cast<uint32_t>(red | green | blue) < 256;
}

int32_t CellOf(int32_t red, int32_t green, int32_t blue)
{
    return ((red >> kCellShift) * kCellsPerSide + (green >> kCellShift)) * kCellsPerSide + (blue >> kCellShift);
}

int32_t PackPair(int32_t low, int32_t high)
{
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(low)) |
                                static_cast<uint32_t>(static_cast<uint16_t>(high)) << 16);
}

int16_t PairLow(int32_t pair) { return static_cast<int16_t>(static_cast<uint32_t>(pair) & 0xFFFF); }
int16_t PairHigh(int32_t pair) { return static_cast<int16_t>(static_cast<uint32_t>(pair) >> 16); }

// The weighted squares of the distances from v to the nearest and to the
// farthest point of a cell's span lo .. lo + kCellSide - 1 on one axis.
int32_t NearSquare(int32_t weight, int32_t v, int32_t lo)
{
    const int32_t hi = lo + kCellSide - 1;
    const int32_t d = v < lo ? lo - v : v > hi ? v - hi : 0;
    return weight * d * d;
}

int32_t FarSquare(int32_t weight, int32_t v, int32_t lo)
{
    const int32_t d = std::max(v - lo, lo + kCellSide - 1 - v);
    return weight * d * d;
}

// Writes from groups[at] on the list of a cell: every entry whose distance
// to the cell's nearest point is at most the smallest distance of any entry
// to the cell's farthest point, in index order. Returns the groups' end.
[[gnu::always_inline]] inline int32_t FillCell(const MatchTable& table, const AxisSquares& squares, int32_t cell,
                                               CellGroup* groups, int32_t at)
{
    const int32_t span[3] = {cell / (kCellsPerSide * kCellsPerSide), cell / kCellsPerSide % kCellsPerSide,
                             cell % kCellsPerSide};
    const auto& farRed = squares.far[0][span[0]];
    const auto& farGreen = squares.far[1][span[1]];
    const auto& farBlue = squares.far[2][span[2]];
    int32_t bound = INT32_MAX;
    for (int32_t i = 0; i < 256; ++i)
        bound = std::min(bound, farRed[i] + farGreen[i] + farBlue[i]);
    const auto& nearRed = squares.near[0][span[0]];
    const auto& nearGreen = squares.near[1][span[1]];
    const auto& nearBlue = squares.near[2][span[2]];
    // Branch-free flags first (the loop vectorizes), then the few entries set.
    alignas(8) uint8_t kept[256];
    for (int32_t i = 0; i < 256; ++i)
        kept[i] = nearRed[i] + nearGreen[i] + nearBlue[i] <= bound ? 1 : 0;
    int32_t length = 0;
    for (int32_t word = 0; word < 32; ++word) {
        uint64_t flags;
        std::memcpy(&flags, kept + 8 * word, 8);
        for (; flags != 0; flags &= flags - 1) {
            const int32_t i = 8 * word + std::countr_zero(flags) / 8;
            CellGroup& group = groups[at + length / 8];
            group.greenRed[length % 8] = table.greenRed[i];
            group.blue[length % 8] = table.blue[i];
            group.base[length % 8] = table.base[i];
            ++length;
        }
    }
    // Padding: no dot product (all zero), a key above every real one.
    for (; length % 8 != 0; ++length) {
        CellGroup& group = groups[at + length / 8];
        group.greenRed[length % 8] = 0;
        group.blue[length % 8] = 0;
        group.base[length % 8] = INT32_MAX;
    }
    return at + length / 8;
}

[[gnu::always_inline]] inline void MakeCellPieceBody(const MatchTable& table, int32_t piece)
{
    CellLists& lists = *table.cells;
    int32_t at = piece * kGroupsPerPiece;
    for (int32_t cell = piece * kCellsPerPiece; cell < (piece + 1) * kCellsPerPiece; ++cell) {
        lists.first[cell] = at;
        at = FillCell(table, lists.squares, cell, lists.groups.get(), at);
        lists.end[cell] = at;
    }
}

void MakeCellPiecePortable(const MatchTable& table, int32_t piece) { MakeCellPieceBody(table, piece); }

#if PALETTE_HAS_X86_PATHS
// The same, the loops over all entries eight wide (without SSE4.1 the
// 32-bit minimum alone takes several instructions).
__attribute__((target("avx2"))) void MakeCellPieceAvx2(const MatchTable& table, int32_t piece)
{
    MakeCellPieceBody(table, piece);
}
#endif

// The groups of a colour's cell.
struct CellRange {
    const CellGroup* begin;
    const CellGroup* end;
};

CellRange CellOfColor(const MatchTable& table, int32_t red, int32_t green, int32_t blue)
{
    const CellLists& lists = *table.cells;
    const int32_t cell = CellOf(red, green, blue);
    return {lists.groups.get() + lists.first[cell], lists.groups.get() + lists.end[cell]};
}

// The key of one entry: base less 512 times the weighted dot product.
int32_t Key(int32_t greenRed, int32_t blue, int32_t base, int32_t red, int32_t green, int32_t blueValue)
{
    return base - (PairLow(greenRed) * (32 * green) + PairHigh(greenRed) * (32 * red) + PairLow(blue) * (32 * blueValue));
}

uint8_t LowestKeyPortable(const MatchTable& table, int32_t red, int32_t green, int32_t blue)
{
    int32_t best = INT32_MAX;
    for (size_t i = 0; i < 256; ++i)
        best = std::min(best, Key(table.greenRed[i], table.blue[i], table.base[i], red, green, blue));
    return static_cast<uint8_t>(best & 0xFF);
}

uint8_t LowestKeyPortable(CellRange cell, int32_t red, int32_t green, int32_t blue)
{
    int32_t best = INT32_MAX;
    for (const CellGroup* group = cell.begin; group != cell.end; ++group)
        for (size_t i = 0; i < 8; ++i)
            best = std::min(best, Key(group->greenRed[i], group->blue[i], group->base[i], red, green, blue));
    return static_cast<uint8_t>(best & 0xFF);
}

// The key in 64 bits: |W p.q| <= 11 * 255 * 2^31 for any int32 query, so
// |key| < (715,275 + 2 * 11 * 255 * 2^31) * 256 + 255 < 2^53.
// The pairs hold 16 times the weighted components.
int64_t WideKey(const MatchTable& table, size_t i, int32_t red, int32_t green, int32_t blue)
{
    const int64_t dot = int64_t{PairLow(table.greenRed[i]) / 16} * green +
                        int64_t{PairHigh(table.greenRed[i]) / 16} * red + int64_t{PairLow(table.blue[i]) / 16} * blue;
    return table.base[i] - dot * 512;
}

uint8_t LowestWideKeyPortable(const MatchTable& table, int32_t red, int32_t green, int32_t blue)
{
    int64_t best = INT64_MAX;
    for (size_t i = 0; i < 256; ++i)
        best = std::min(best, WideKey(table, i, red, green, blue));
    return static_cast<uint8_t>(best & 0xFF);
}

void MatchScalar(const MatchTable&, const int32_t* red, const int32_t* green, const int32_t* blue,
                 uint8_t* out, size_t count)
{
    for (size_t n = 0; n < count; ++n)
        out[n] = NearestColor(red[n], green[n], blue[n]);
}

void MatchPortable(const MatchTable& table, const int32_t* red, const int32_t* green,
                   const int32_t* blue, uint8_t* out, size_t count)
{
    for (size_t n = 0; n < count; ++n) {
        const int32_t r = red[n], g = green[n], b = blue[n];
        if (!InKeyRange(r, g, b)) {
            out[n] = LowestWideKeyPortable(table, r, g, b);
            continue;
        }
        out[n] = InCells(r, g, b) ? LowestKeyPortable(CellOfColor(table, r, g, b), r, g, b)
                                  : LowestKeyPortable(table, r, g, b);
    }
}

#if PALETTE_HAS_X86_PATHS

__attribute__((target("avx2"))) inline __m256i Load256(const int32_t* values, int32_t at)
{
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(values + at));
}

__attribute__((target("avx2"))) inline uint8_t LowestKeyIndex(__m256i keys)
{
    __m128i m = _mm_min_epi32(_mm256_castsi256_si128(keys), _mm256_extracti128_si256(keys, 1));
    m = _mm_min_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
    m = _mm_min_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
    return static_cast<uint8_t>(_mm_cvtsi128_si32(m) & 0xFF);
}

// The smallest key of a cell's list, 8 entries per instruction.
__attribute__((target("avx2"))) inline uint8_t LowestKeyAvx2(CellRange cell, int32_t red, int32_t green,
                                                             int32_t blue)
{
    const __m256i queryGreenRed = _mm256_set1_epi32(PackPair(32 * green, 32 * red));
    const __m256i queryBlue = _mm256_set1_epi32(PackPair(32 * blue, 0));
    __m256i best = _mm256_set1_epi32(INT32_MAX);
    for (const CellGroup* group = cell.begin; group != cell.end; ++group) {
        const __m256i dot = _mm256_add_epi32(_mm256_madd_epi16(Load256(group->greenRed.data(), 0), queryGreenRed),
                                             _mm256_madd_epi16(Load256(group->blue.data(), 0), queryBlue));
        best = _mm256_min_epi32(best, _mm256_sub_epi32(Load256(group->base.data(), 0), dot));
    }
    return LowestKeyIndex(best);
}

// Two colours per pass over the whole table: the loads are shared and the
// two minimum chains overlap.
__attribute__((target("avx2"))) inline void NearestPairAvx2(const MatchTable& table, const int32_t* red,
                                                            const int32_t* green, const int32_t* blue,
                                                            uint8_t* out)
{
    const __m256i greenRed0 = _mm256_set1_epi32(PackPair(32 * green[0], 32 * red[0]));
    const __m256i blue0 = _mm256_set1_epi32(PackPair(32 * blue[0], 0));
    const __m256i greenRed1 = _mm256_set1_epi32(PackPair(32 * green[1], 32 * red[1]));
    const __m256i blue1 = _mm256_set1_epi32(PackPair(32 * blue[1], 0));
    __m256i best0 = _mm256_set1_epi32(INT32_MAX);
    __m256i best1 = best0;
    for (int32_t at = 0; at < 256; at += 8) {
        const __m256i greenRed = Load256(table.greenRed.data(), at);
        const __m256i entryBlue = Load256(table.blue.data(), at);
        const __m256i base = Load256(table.base.data(), at);
        const __m256i key0 = _mm256_sub_epi32(
            base, _mm256_add_epi32(_mm256_madd_epi16(greenRed, greenRed0), _mm256_madd_epi16(entryBlue, blue0)));
        const __m256i key1 = _mm256_sub_epi32(
            base, _mm256_add_epi32(_mm256_madd_epi16(greenRed, greenRed1), _mm256_madd_epi16(entryBlue, blue1)));
        best0 = _mm256_min_epi32(best0, key0);
        best1 = _mm256_min_epi32(best1, key1);
    }
    out[0] = LowestKeyIndex(best0);
    out[1] = LowestKeyIndex(best1);
}

// Colours in a cell search its list; the others in the key range go two
// at a time over the whole table; the rest, which no real job has, by the
// portable 64-bit key.
__attribute__((target("avx2"))) void MatchAvx2(const MatchTable& table, const int32_t* red,
                                               const int32_t* green, const int32_t* blue, uint8_t* out,
                                               size_t count)
{
    int32_t heldRed[2], heldGreen[2], heldBlue[2];
    size_t heldAt = 0;
    bool holding = false;
    for (size_t n = 0; n < count; ++n) {
        const int32_t r = red[n], g = green[n], b = blue[n];
        if (InCells(r, g, b)) {
            out[n] = LowestKeyAvx2(CellOfColor(table, r, g, b), r, g, b);
            continue;
        }
        if (!InKeyRange(r, g, b)) {
            out[n] = LowestWideKeyPortable(table, r, g, b);
            continue;
        }
        if (!holding) {
            heldRed[0] = r, heldGreen[0] = g, heldBlue[0] = b;
            heldAt = n;
            holding = true;
            continue;
        }
        heldRed[1] = r, heldGreen[1] = g, heldBlue[1] = b;
        uint8_t found[2];
        NearestPairAvx2(table, heldRed, heldGreen, heldBlue, found);
        out[heldAt] = found[0];
        out[n] = found[1];
        holding = false;
    }
    if (holding) {
        // The last one alone: paired with itself.
        heldRed[1] = heldRed[0], heldGreen[1] = heldGreen[0], heldBlue[1] = heldBlue[0];
        uint8_t found[2];
        NearestPairAvx2(table, heldRed, heldGreen, heldBlue, found);
        out[heldAt] = found[0];
    }
}

#endif  // PALETTE_HAS_X86_PATHS

#if HUEMILL_ARM64
// Colours in a cell search its list, the others in the key range the whole
// table (color_match_neon.cpp), the rest by the 64-bit key.
void MatchNeon(const MatchTable& table, const int32_t* red, const int32_t* green, const int32_t* blue,
               uint8_t* out, size_t count)
{
    for (size_t n = 0; n < count; ++n) {
        const int32_t r = red[n], g = green[n], b = blue[n];
        if (!InKeyRange(r, g, b)) {
            out[n] = LowestWideKeyPortable(table, r, g, b);
        } else if (InCells(r, g, b)) {
            const CellRange cell = CellOfColor(table, r, g, b);
            out[n] = LowestKeyNeon(cell.begin, cell.end, r, g, b);
        } else {
            out[n] = LowestKeyNeon(table, r, g, b);
        }
    }
}
#endif

}  // namespace

void BeginMatchTable(MatchTable& table, const std::array<uint8_t, 768>& palette, SearchPath path)
{
    for (int32_t i = 0; i < 256; ++i) {
        const int32_t red = palette[3 * i], green = palette[3 * i + 1], blue = palette[3 * i + 2];
        table.greenRed[i] = PackPair(16 * 5 * green, 16 * 3 * red);
        table.blue[i] = PackPair(16 * 3 * blue, 0);
        table.base[i] = (5 * green * green + 3 * red * red + 3 * blue * blue) * 256 + i;
    }
    // Every field is set here or by the pieces: nothing to zero first.
    table.cells = std::shared_ptr<CellLists>(new CellLists);
    CellLists& lists = *table.cells;
    lists.path = path;
    lists.groups = std::make_unique_for_overwrite<CellGroup[]>(size_t{kMatchCellPieces} * kGroupsPerPiece);
    const int32_t weight[3] = {3, 5, 3};
    for (int32_t axis = 0; axis < 3; ++axis)
        for (int32_t span = 0; span < kCellsPerSide; ++span)
            for (int32_t i = 0; i < 256; ++i) {
                lists.squares.near[axis][span][i] = NearSquare(weight[axis], palette[3 * i + axis], span * kCellSide);
                lists.squares.far[axis][span][i] = FarSquare(weight[axis], palette[3 * i + axis], span * kCellSide);
            }
}

void PrepareMatchCells(const MatchTable& table, int32_t piece)
{
#if PALETTE_HAS_X86_PATHS
    if (table.cells->path == SearchPath::Avx2 && SearchPathAvailable(SearchPath::Avx2)) {
        MakeCellPieceAvx2(table, piece);
        return;
    }
#endif
    MakeCellPiecePortable(table, piece);
}

void PrepareMatchTable(MatchTable& table, const std::array<uint8_t, 768>& palette, SearchPath path)
{
    BeginMatchTable(table, palette, path);
    for (int32_t piece = 0; piece < kMatchCellPieces; ++piece)
        PrepareMatchCells(table, piece);
}

bool SearchPathAvailable(SearchPath path)
{
    switch (path) {
    case SearchPath::Scalar:
    case SearchPath::Portable:
        return true;
#if PALETTE_HAS_X86_PATHS
    case SearchPath::Avx2:
        return CpuDetect().avx2;
#endif
#if HUEMILL_ARM64
    case SearchPath::Neon:
        return CpuDetect().neon;
#endif
    default:
        break;
    }
    return false;
}

SearchPath BestSearchPath()
{
    if (SearchPathAvailable(SearchPath::Avx2))
        return SearchPath::Avx2;
    if (SearchPathAvailable(SearchPath::Neon))
        return SearchPath::Neon;
    return SearchPath::Portable;
}

MatchFunction MatchFunctionFor(SearchPath path)
{
    if (!SearchPathAvailable(path))
        return MatchPortable;
    switch (path) {
    case SearchPath::Scalar:
        return MatchScalar;
    case SearchPath::Portable:
        return MatchPortable;
#if PALETTE_HAS_X86_PATHS
    case SearchPath::Avx2:
        return MatchAvx2;
#endif
#if HUEMILL_ARM64
    case SearchPath::Neon:
        return MatchNeon;
#endif
    default:
        break;
    }
    return MatchPortable;
}

const char* SearchPathName(SearchPath path)
{
    switch (path) {
    case SearchPath::Scalar:
        return "scalar";
    case SearchPath::Portable:
        return "portable";
    case SearchPath::Avx2:
        return "avx2";
    case SearchPath::Neon:
        return "neon";
    }
    return "unknown";
}
