#include "palette/color_match.h"

#include "palette/palette.h"
#include "platform/cpu.h"

#if defined(__x86_64__)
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
            const int32_t dot = PairLow(greenRed) * g + PairHigh(greenRed) * r + PairLow(table.blue[i]) * b;
            const int32_t key = table.base[i] - dot * 512;
            best = key < best ? key : best;
        }
        out[n] = static_cast<uint8_t>(best & 0xFF);
    }
}

#if PALETTE_HAS_X86_PATHS

__attribute__((target("avx2"))) inline __m256i KeysAvx2(const MatchTable& table, size_t at,
                                                        __m256i queryGreenRed, __m256i queryBlue)
{
    const __m256i greenRed = _mm256_load_si256(reinterpret_cast<const __m256i*>(&table.greenRed[at]));
    const __m256i blue = _mm256_load_si256(reinterpret_cast<const __m256i*>(&table.blue[at]));
    const __m256i base = _mm256_load_si256(reinterpret_cast<const __m256i*>(&table.base[at]));
    const __m256i dot = _mm256_add_epi32(_mm256_madd_epi16(greenRed, queryGreenRed),
                                         _mm256_madd_epi16(blue, queryBlue));
    return _mm256_sub_epi32(base, _mm256_slli_epi32(dot, 9));
}

__attribute__((target("avx2"))) inline uint8_t NearestByKeyAvx2(const MatchTable& table, int32_t red,
                                                                int32_t green, int32_t blue)
{
    const __m256i queryGreenRed = _mm256_set1_epi32(PackPair(green, red));
    const __m256i queryBlue = _mm256_set1_epi32(PackPair(blue, 0));
    // Two running minima keep the min chain off the critical path.
    __m256i best0 = _mm256_set1_epi32(INT32_MAX);
    __m256i best1 = best0;
    for (size_t at = 0; at < 256; at += 16) {
        best0 = _mm256_min_epi32(best0, KeysAvx2(table, at, queryGreenRed, queryBlue));
        best1 = _mm256_min_epi32(best1, KeysAvx2(table, at + 8, queryGreenRed, queryBlue));
    }
    const __m256i best = _mm256_min_epi32(best0, best1);
    __m128i m = _mm_min_epi32(_mm256_castsi256_si128(best), _mm256_extracti128_si256(best, 1));
    m = _mm_min_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
    m = _mm_min_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
    return static_cast<uint8_t>(_mm_cvtsi128_si32(m) & 0xFF);
}

__attribute__((target("avx2"))) void MatchAvx2(const MatchTable& table, const int32_t* red,
                                               const int32_t* green, const int32_t* blue, uint8_t* out,
                                               size_t count)
{
    for (size_t n = 0; n < count; ++n) {
        const int32_t r = red[n], g = green[n], b = blue[n];
        out[n] = InKeyRange(r, g, b) ? NearestByKeyAvx2(table, r, g, b) : NearestColor(r, g, b);
    }
}

// GCC 12 warns about the deliberately undefined lanes inside its own
// AVX-512 broadcast and reduce helpers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

__attribute__((target("avx512f,avx512bw,avx512vl"))) inline __m512i KeysAvx512(
    const MatchTable& table, size_t at, __m512i queryGreenRed, __m512i queryBlue)
{
    const __m512i greenRed = _mm512_load_si512(&table.greenRed[at]);
    const __m512i blue = _mm512_load_si512(&table.blue[at]);
    const __m512i base = _mm512_load_si512(&table.base[at]);
    const __m512i dot = _mm512_add_epi32(_mm512_madd_epi16(greenRed, queryGreenRed),
                                         _mm512_madd_epi16(blue, queryBlue));
    return _mm512_sub_epi32(base, _mm512_slli_epi32(dot, 9));
}

__attribute__((target("avx512f,avx512bw,avx512vl"))) inline uint8_t NearestByKeyAvx512(
    const MatchTable& table, int32_t red, int32_t green, int32_t blue)
{
    const __m512i queryGreenRed = _mm512_set1_epi32(PackPair(green, red));
    const __m512i queryBlue = _mm512_set1_epi32(PackPair(blue, 0));
    __m512i best0 = _mm512_set1_epi32(INT32_MAX);
    __m512i best1 = best0;
    for (size_t at = 0; at < 256; at += 32) {
        best0 = _mm512_min_epi32(best0, KeysAvx512(table, at, queryGreenRed, queryBlue));
        best1 = _mm512_min_epi32(best1, KeysAvx512(table, at + 16, queryGreenRed, queryBlue));
    }
    return static_cast<uint8_t>(_mm512_reduce_min_epi32(_mm512_min_epi32(best0, best1)) & 0xFF);
}

__attribute__((target("avx512f,avx512bw,avx512vl"))) void MatchAvx512(const MatchTable& table,
                                                                      const int32_t* red,
                                                                      const int32_t* green,
                                                                      const int32_t* blue,
                                                                      uint8_t* out, size_t count)
{
    for (size_t n = 0; n < count; ++n) {
        const int32_t r = red[n], g = green[n], b = blue[n];
        out[n] = InKeyRange(r, g, b) ? NearestByKeyAvx512(table, r, g, b) : NearestColor(r, g, b);
    }
}

#pragma GCC diagnostic pop

#endif  // PALETTE_HAS_X86_PATHS

}  // namespace

void PrepareMatchTable(MatchTable& table, const std::array<uint8_t, 768>& palette)
{
    for (int32_t i = 0; i < 256; ++i) {
        const int32_t red = palette[3 * i], green = palette[3 * i + 1], blue = palette[3 * i + 2];
        table.greenRed[i] = PackPair(5 * green, 3 * red);
        table.blue[i] = PackPair(3 * blue, 0);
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
