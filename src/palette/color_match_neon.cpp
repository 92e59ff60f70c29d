// The key search on ARM64's Advanced SIMD, which every ARM64 processor has.
#include "palette/color_match_kernels.h"

#if HUEMILL_ARM64

#include <arm_neon.h>

#include <climits>

namespace {

// The query's pair (low, high) in every 32-bit lane.
int16x8_t QueryPairs(int32_t low, int32_t high)
{
    return vzip1q_s16(vdupq_n_s16(static_cast<int16_t>(low)), vdupq_n_s16(static_cast<int16_t>(high)));
}

// Four entries' 16-bit pairs times the query's, each pair summed, as AVX2's
// multiply-add gives them.
int32x4_t MultiplyAddPairs(const int32_t* entries, int16x8_t query)
{
    const int16x8_t pairs = vreinterpretq_s16_s32(vld1q_s32(entries));
    return vpaddq_s32(vmull_s16(vget_low_s16(pairs), vget_low_s16(query)), vmull_high_s16(pairs, query));
}

// The keys of four entries.
int32x4_t Keys(const int32_t* greenRed, const int32_t* blue, const int32_t* base, int16x8_t queryGreenRed,
               int16x8_t queryBlue)
{
    const int32x4_t dot = vaddq_s32(MultiplyAddPairs(greenRed, queryGreenRed), MultiplyAddPairs(blue, queryBlue));
    return vsubq_s32(vld1q_s32(base), dot);
}

}  // namespace

// Two minimum chains, one per half of eight entries, so they overlap.
uint8_t LowestKeyNeon(const CellGroup* begin, const CellGroup* end, int32_t red, int32_t green, int32_t blue)
{
    const int16x8_t queryGreenRed = QueryPairs(32 * green, 32 * red);
    const int16x8_t queryBlue = QueryPairs(32 * blue, 0);
    int32x4_t best0 = vdupq_n_s32(INT32_MAX);
    int32x4_t best1 = best0;
    for (const CellGroup* group = begin; group != end; ++group) {
        best0 = vminq_s32(best0, Keys(group->greenRed.data(), group->blue.data(), group->base.data(),
                                      queryGreenRed, queryBlue));
        best1 = vminq_s32(best1, Keys(group->greenRed.data() + 4, group->blue.data() + 4, group->base.data() + 4,
                                      queryGreenRed, queryBlue));
    }
    return static_cast<uint8_t>(vminvq_s32(vminq_s32(best0, best1)) & 0xFF);
}

uint8_t LowestKeyNeon(const MatchTable& table, int32_t red, int32_t green, int32_t blue)
{
    const int16x8_t queryGreenRed = QueryPairs(32 * green, 32 * red);
    const int16x8_t queryBlue = QueryPairs(32 * blue, 0);
    int32x4_t best0 = vdupq_n_s32(INT32_MAX);
    int32x4_t best1 = best0;
    for (size_t at = 0; at < 256; at += 8) {
        best0 = vminq_s32(best0, Keys(table.greenRed.data() + at, table.blue.data() + at, table.base.data() + at,
                                      queryGreenRed, queryBlue));
        best1 = vminq_s32(best1, Keys(table.greenRed.data() + at + 4, table.blue.data() + at + 4,
                                      table.base.data() + at + 4, queryGreenRed, queryBlue));
    }
    return static_cast<uint8_t>(vminvq_s32(vminq_s32(best0, best1)) & 0xFF);
}

#endif  // HUEMILL_ARM64
