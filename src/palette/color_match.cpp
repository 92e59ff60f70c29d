#include "palette/color_match.h"

#include "palette/palette.h"
#include "platform/cpu.h"

#if HUEMILL_X86
#include <immintrin.h>
#define PALETTE_HAS_X86_PATHS 1
#endif

namespace {

bool InKeyRange(int32_t component)
{
    return component >= -kKeySearchLimit && component <= kKeySearchLimit;
}

bool InKeyRange(int32_t red, int32_t green, int32_t blue)
{
    return InKeyRange(red) && InKeyRange(green) && InKeyRange(blue);
}

int32_t PackPair(int32_t low, int32_t high)
{
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(low)) |
                                static_cast<uint32_t>(static_cast<uint16_t>(high)) << 16);
}

int16_t PairLow(int32_t pair) { return static_cast<int16_t>(static_cast<uint32_t>(pair) & 0xFFFF); }
int16_t PairHigh(int32_t pair) { return static_cast<int16_t>(static_cast<uint32_t>(pair) >> 16); }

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
            out[n] = NearestColor(r, g, b);
            continue;
        }
        int32_t best = INT32_MAX;
        for (size_t i = 0; i < 256; ++i) {
            const int32_t greenRed = table.greenRed[i];
            // 512 times the weighted dot product.
            const int32_t dot = PairLow(greenRed) * (32 * g) + PairHigh(greenRed) * (32 * r) +
                                PairLow(table.blue[i]) * (32 * b);
            const int32_t key = table.base[i] - dot;
            best = key < best ? key : best;
        }
        out[n] = static_cast<uint8_t>(best & 0xFF);
    }
}

#if PALETTE_HAS_X86_PATHS

__attribute__((target("avx2"))) inline __m256i Load256(const std::array<int32_t, 256>& values, size_t at)
{
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(&values[at]));
}

__attribute__((target("avx2"))) inline uint8_t LowestKeyIndex(__m256i keys)
{
    __m128i m = _mm_min_epi32(_mm256_castsi256_si128(keys), _mm256_extracti128_si256(keys, 1));
    m = _mm_min_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
    m = _mm_min_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
    return static_cast<uint8_t>(_mm_cvtsi128_si32(m) & 0xFF);
}

// Two colours per pass over the table: the loads are shared and the two
// minimum chains overlap.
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
    for (size_t at = 0; at < 256; at += 8) {
        const __m256i greenRed = Load256(table.greenRed, at);
        const __m256i entryBlue = Load256(table.blue, at);
        const __m256i base = Load256(table.base, at);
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

// Colours two at a time through a pair search; a pair with a component
// outside the keys' range, and an odd last colour, go the other ways.
using PairSearch = void (*)(const MatchTable&, const int32_t*, const int32_t*, const int32_t*, uint8_t*);

template <PairSearch searchPair>
[[gnu::always_inline]] inline void MatchInPairs(const MatchTable& table, const int32_t* red,
                                                const int32_t* green, const int32_t* blue, uint8_t* out,
                                                size_t count)
{
    size_t n = 0;
    for (; n + 1 < count; n += 2) {
        if (InKeyRange(red[n], green[n], blue[n]) && InKeyRange(red[n + 1], green[n + 1], blue[n + 1])) {
            searchPair(table, red + n, green + n, blue + n, out + n);
        } else {
            out[n] = NearestColor(red[n], green[n], blue[n]);
            out[n + 1] = NearestColor(red[n + 1], green[n + 1], blue[n + 1]);
        }
    }
    if (n < count) {
        // The last colour alone: pair it with itself.
        const int32_t r[2] = {red[n], red[n]}, g[2] = {green[n], green[n]}, b[2] = {blue[n], blue[n]};
        uint8_t found[2];
        if (InKeyRange(r[0], g[0], b[0])) {
            searchPair(table, r, g, b, found);
            out[n] = found[0];
        } else {
            out[n] = NearestColor(r[0], g[0], b[0]);
        }
    }
}

__attribute__((target("avx2"))) void MatchAvx2(const MatchTable& table, const int32_t* red,
                                               const int32_t* green, const int32_t* blue, uint8_t* out,
                                               size_t count)
{
    MatchInPairs<NearestPairAvx2>(table, red, green, blue, out, count);
}

// GCC 12 warns about the deliberately undefined lanes inside its own
// AVX-512 broadcast and reduce helpers.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

__attribute__((target("avx512f,avx512bw,avx512vl"))) inline void NearestPairAvx512(
    const MatchTable& table, const int32_t* red, const int32_t* green, const int32_t* blue, uint8_t* out)
{
    const __m512i greenRed0 = _mm512_set1_epi32(PackPair(32 * green[0], 32 * red[0]));
    const __m512i blue0 = _mm512_set1_epi32(PackPair(32 * blue[0], 0));
    const __m512i greenRed1 = _mm512_set1_epi32(PackPair(32 * green[1], 32 * red[1]));
    const __m512i blue1 = _mm512_set1_epi32(PackPair(32 * blue[1], 0));
    __m512i best0 = _mm512_set1_epi32(INT32_MAX);
    __m512i best1 = best0;
    for (size_t at = 0; at < 256; at += 16) {
        const __m512i greenRed = _mm512_load_si512(&table.greenRed[at]);
        const __m512i entryBlue = _mm512_load_si512(&table.blue[at]);
        const __m512i base = _mm512_load_si512(&table.base[at]);
        const __m512i key0 = _mm512_sub_epi32(
            base, _mm512_add_epi32(_mm512_madd_epi16(greenRed, greenRed0), _mm512_madd_epi16(entryBlue, blue0)));
        const __m512i key1 = _mm512_sub_epi32(
            base, _mm512_add_epi32(_mm512_madd_epi16(greenRed, greenRed1), _mm512_madd_epi16(entryBlue, blue1)));
        best0 = _mm512_min_epi32(best0, key0);
        best1 = _mm512_min_epi32(best1, key1);
    }
    out[0] = static_cast<uint8_t>(_mm512_reduce_min_epi32(best0) & 0xFF);
    out[1] = static_cast<uint8_t>(_mm512_reduce_min_epi32(best1) & 0xFF);
}

__attribute__((target("avx512f,avx512bw,avx512vl"))) void MatchAvx512(const MatchTable& table,
                                                                      const int32_t* red,
                                                                      const int32_t* green,
                                                                      const int32_t* blue,
                                                                      uint8_t* out, size_t count)
{
    MatchInPairs<NearestPairAvx512>(table, red, green, blue, out, count);
}

#pragma GCC diagnostic pop

#endif  // PALETTE_HAS_X86_PATHS

}  // namespace

void PrepareMatchTable(MatchTable& table, const std::array<uint8_t, 768>& palette)
{
    for (int32_t i = 0; i < 256; ++i) {
        const int32_t red = palette[3 * i], green = palette[3 * i + 1], blue = palette[3 * i + 2];
        table.greenRed[i] = PackPair(16 * 5 * green, 16 * 3 * red);
        table.blue[i] = PackPair(16 * 3 * blue, 0);
        table.base[i] = (5 * green * green + 3 * red * red + 3 * blue * blue) * 256 + i;
    }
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
    case SearchPath::Avx512:
        return CpuDetect().avx512bw;
#else
    case SearchPath::Avx2:
    case SearchPath::Avx512:
        return false;
#endif
    }
    return false;
}

SearchPath BestSearchPath()
{
    if (SearchPathAvailable(SearchPath::Avx512))
        return SearchPath::Avx512;
    if (SearchPathAvailable(SearchPath::Avx2))
        return SearchPath::Avx2;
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
    case SearchPath::Avx512:
        return MatchAvx512;
#else
    default:
        break;
#endif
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
    case SearchPath::Avx512:
        return "avx512";
    }
    return "unknown";
}
