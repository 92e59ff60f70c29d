/*
 * Computes the CRC-32 of byte spans by one of several equivalent methods, chosen by what the
 * processor supports, and joins the CRCs of adjacent blocks without their bytes. The raw functions
 * all take an uncomplemented register to the next one, so they can hand short inputs and tails to
 * one another. Run wraps a raw function with the complement on entry and exit, which gives the
 * public form. Crc32Extend picks its function at the first call and keeps it. Crc32Combine works
 * apart from these paths, multiplying polynomials modulo the same CRC polynomial.
 */
#include "reseal/crc32.h"

#include <bit>
#include <cstring>

#include "platform/cpu.h"

#if HUEMILL_X86
#include <immintrin.h>
#define RESEAL_X86_FOLD 1
#endif

// Each function that uses the ARM extensions turns them on for itself, so
// the build runs on any ARMv8. GCC and clang spell the attribute apart, and
// clang declares the CRC32 intrinsics only for a build that has them all
// through: its builtins stand for them.
#if HUEMILL_ARM64
#include <arm_acle.h>
#include <arm_neon.h>
#define RESEAL_ARM_PATHS 1
#if defined(__clang__)
#define RESEAL_TARGET_CRC __attribute__((target("crc")))
#define RESEAL_TARGET_PMULL __attribute__((target("crc,aes")))
// The argument becomes the width suffix: d takes 8 bytes, w 4, h 2 and b 1.
#define RESEAL_CRC32(size) __builtin_arm_crc32##size
#else
#define RESEAL_TARGET_CRC __attribute__((target("+crc")))
#define RESEAL_TARGET_PMULL __attribute__((target("+crc+crypto")))
#define RESEAL_CRC32(size) __crc32##size
#endif
#endif

namespace {

// 0x04C11DB7 with its bits reversed: data enters low bit first, so the register shifts right and
// bit 0 is the coefficient about to overflow.
constexpr uint32_t kReflectedPoly = 0xEDB88320u;

using Tables = std::array<std::array<uint32_t, 256>, 8>;

// tables[k][b]: the register change of byte b followed by k zero bytes.
constexpr Tables MakeTables()
{
    Tables tables{};
    for (uint32_t n = 0; n < 256; ++n) {
        // For n = 128, seven rounds only move the bit down to 1; the eighth shifts it out and
        // leaves the polynomial, 0xEDB88320.
        uint32_t r = n;
        for (int round = 0; round < 8; ++round)
            r = (r >> 1) ^ ((r & 1u) ? kReflectedPoly : 0u);
        tables[0][n] = r;
    }
    // Pushes one more zero byte through the entry of the row before, so row k - 1 must be finished
    // first.
    for (size_t k = 1; k < 8; ++k)
        for (size_t n = 0; n < 256; ++n)
            tables[k][n] = (tables[k - 1][n] >> 8) ^ tables[0][tables[k - 1][n] & 0xFFu];
    return tables;
}

constexpr Tables kTables = MakeTables();
static_assert(kTables[0][1] == 0x77073096u && kTables[0][128] == 0xEDB88320u &&
              kTables[0][255] == 0x2D02EF8Du);

// The raw register versions: no complement on the way in or out.
uint32_t TableRaw(uint32_t reg, const uint8_t* p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        reg = kTables[0][(reg ^ p[i]) & 0xFFu] ^ (reg >> 8);
    return reg;
}

uint32_t Slice8Raw(uint32_t reg, const uint8_t* p, size_t n)
{
    // The loop needs the first byte in memory in the word's low bits; a big-endian build goes byte
    // by byte instead.
    if constexpr (std::endian::native == std::endian::little) {
        while (n >= 8) {
            uint64_t word;
            std::memcpy(&word, p, 8);
            // The register has 32 bits, so it touches just the first four bytes. Byte 0 has seven
            // bytes after it in the word and uses table 7; byte 7 has none and uses table 0.
            word ^= reg;
            reg = kTables[7][word & 0xFF] ^ kTables[6][(word >> 8) & 0xFF] ^
                  kTables[5][(word >> 16) & 0xFF] ^ kTables[4][(word >> 24) & 0xFF] ^
                  kTables[3][(word >> 32) & 0xFF] ^ kTables[2][(word >> 40) & 0xFF] ^
                  kTables[1][(word >> 48) & 0xFF] ^ kTables[0][word >> 56];
            p += 8;
            n -= 8;
        }
    }
    return TableRaw(reg, p, n);
}

#if RESEAL_X86_FOLD || RESEAL_ARM_PATHS

// x^n modulo the CRC polynomial, bit-reflected and shifted into the form the
// carry-less multiply of a reflected 64-bit half wants.
constexpr uint64_t FoldConstant(int n)
{
    // Multiplies by x n times, taking the polynomial off whenever x^32 appears. For n = 32 this
    // leaves 0x04C11DB7, which reflects to 0xEDB88320 and is returned as 0x1DB710640.
    uint64_t r = 1;
    for (int i = 0; i < n; ++i) {
        r <<= 1;
        if (r & (uint64_t{1} << 32))
            r ^= 0x104C11DB7u;
    }
    uint64_t reflected = 0;
    for (int bit = 0; bit < 32; ++bit)
        if (r & (uint64_t{1} << bit))
            reflected |= uint64_t{1} << (31 - bit);
    // The product of two reflected 64-bit halves has 127 bits and sits one bit low in 128;
    // doubling the constant makes up for it.
    return reflected << 1;
}

// Folding a block forward by `bits` multiplies its low half by one constant
// and its high half by the other.
struct FoldPair {
    long long low;
    long long high;
};

// In reflected order the low half holds the earlier 8 bytes, which stand 64 powers of x higher, so
// the exponents differ by 64: FoldBy(128) uses x^160 and x^96.
consteval FoldPair FoldBy(int bits)
{
    return {static_cast<long long>(FoldConstant(bits + 32)),
            static_cast<long long>(FoldConstant(bits - 32))};
}

// Worked out by the compiler: a run-time loop here would cost microseconds a call.
constexpr FoldPair kFold128 = FoldBy(128);
constexpr FoldPair kFold512 = FoldBy(512);
static_assert(kFold128.low == 0x1751997D0 && kFold128.high == 0x0CCAA009E &&
              kFold512.low == 0x154442BD4 && kFold512.high == 0x1C6E41596);

#endif  // RESEAL_X86_FOLD || RESEAL_ARM_PATHS

#if RESEAL_X86_FOLD

// Eight 256-bit lanes in flight: enough independent multiplies to hide
// their latency.
constexpr size_t kWideStride = 8 * 32;

constexpr FoldPair kFold256 = FoldBy(256);
// A stride is 256 bytes, so each lane folds 2048 bits forward onto its successor.
constexpr FoldPair kFoldWideStride = FoldBy(static_cast<int>(kWideStride * 8));

__attribute__((target("pclmul,sse4.1"))) inline __m128i Fold128(__m128i block, __m128i next,
                                                                 __m128i constants)
{
    // Selector 0x00 multiplies the two low halves, 0x11 the two high ones. Their sum is congruent
    // to the old block moved forward, so adding next keeps the CRC.
    const __m128i low = _mm_clmulepi64_si128(block, constants, 0x00);
    const __m128i high = _mm_clmulepi64_si128(block, constants, 0x11);
    return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

__attribute__((target("pclmul,sse4.1"))) inline __m128i Load128(const uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// The folded 128 bits stand for everything before them: their CRC from a
// zero register, continued over the tail, is the CRC of the whole.
__attribute__((target("pclmul,sse4.1"))) uint32_t Finish128(__m128i block, const uint8_t* p,
                                                            size_t n)
{
    const __m128i k128 = _mm_set_epi64x(kFold128.high, kFold128.low);
    while (n >= 16) {
        block = Fold128(block, Load128(p), k128);
        p += 16;
        n -= 16;
    }
    alignas(16) uint8_t rest[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(rest), block);
    // The starting register is already mixed into block; passing it again would count it twice.
    return Slice8Raw(Slice8Raw(0, rest, 16), p, n);
}

__attribute__((target("pclmul,sse4.1"))) uint32_t FoldRaw(uint32_t reg, const uint8_t* p,
                                                          size_t n)
{
    // Four blocks must be loaded before folding can start.
    if (n < 64)
        return Slice8Raw(reg, p, n);
    // A starting register acts like the same bits xored into the first four data bytes, so it goes
    // in once, here.
    __m128i x0 = _mm_xor_si128(Load128(p), _mm_cvtsi32_si128(static_cast<int>(reg)));
    __m128i x1 = Load128(p + 16);
    __m128i x2 = Load128(p + 32);
    __m128i x3 = Load128(p + 48);
    p += 64;
    n -= 64;
    const __m128i k512 = _mm_set_epi64x(kFold512.high, kFold512.low);
    while (n >= 64) {
        x0 = Fold128(x0, Load128(p), k512);
        x1 = Fold128(x1, Load128(p + 16), k512);
        x2 = Fold128(x2, Load128(p + 32), k512);
        x3 = Fold128(x3, Load128(p + 48), k512);
        p += 64;
        n -= 64;
    }
    const __m128i k128 = _mm_set_epi64x(kFold128.high, kFold128.low);
    // x0 holds the earliest bytes, so it folds 16 bytes forward into x1, and the result goes on
    // through x2 to x3. Another order would give bytes the wrong power of x.
    x1 = Fold128(x0, x1, k128);
    x2 = Fold128(x1, x2, k128);
    x3 = Fold128(x2, x3, k128);
    return Finish128(x3, p, n);
}

__attribute__((target("avx2,pclmul,vpclmulqdq"))) inline __m256i Fold256(__m256i block,
                                                                          __m256i next,
                                                                          __m256i constants)
{
    // The multiply works within each 128-bit lane, so a lane lands on the same lane of next; the
    // constants must therefore span whole 256-bit steps.
    const __m256i low = _mm256_clmulepi64_epi128(block, constants, 0x00);
    const __m256i high = _mm256_clmulepi64_epi128(block, constants, 0x11);
    return _mm256_xor_si256(_mm256_xor_si256(low, high), next);
}

__attribute__((target("avx2,pclmul,vpclmulqdq"))) inline __m256i Load256(const uint8_t* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

__attribute__((target("avx2,pclmul,vpclmulqdq"))) inline __m256i Constants256(FoldPair pair)
{
    return _mm256_set_epi64x(pair.high, pair.low, pair.high, pair.low);
}

__attribute__((target("avx2,pclmul,vpclmulqdq"))) uint32_t WideFoldRaw(uint32_t reg,
                                                                        const uint8_t* p,
                                                                        size_t n)
{
    // Below two strides the wide loop would never run. Of 600 bytes, the first load leaves 344,
    // one wide round 88, two single folds 24, and Finish128 takes 16 and then the last 8.
    if (n < 2 * kWideStride)
        return FoldRaw(reg, p, n);
    __m256i y[8];
    for (int i = 0; i < 8; ++i)
        y[i] = Load256(p + 32 * i);
    // The zero extension clears the upper lane; a plain cast would leave it undefined and could
    // corrupt bytes 16 to 31.
    y[0] = _mm256_xor_si256(y[0], _mm256_zextsi128_si256(_mm_cvtsi32_si128(static_cast<int>(reg))));
    p += kWideStride;
    n -= kWideStride;
    const __m256i kStride = Constants256(kFoldWideStride);
    while (n >= kWideStride) {
        for (int i = 0; i < 8; ++i)
            y[i] = Fold256(y[i], Load256(p + 32 * i), kStride);
        p += kWideStride;
        n -= kWideStride;
    }
    const __m256i k256 = Constants256(kFold256);
    for (int i = 1; i < 8; ++i)
        y[i] = Fold256(y[i - 1], y[i], k256);
    __m256i last = y[7];
    while (n >= 32) {
        last = Fold256(last, Load256(p), k256);
        p += 32;
        n -= 32;
    }
    const __m128i k128 = _mm_set_epi64x(kFold128.high, kFold128.low);
    // The lower lane holds the earlier 16 bytes, so it folds onto the upper one.
    const __m128i x = Fold128(_mm256_castsi256_si128(last), _mm256_extracti128_si256(last, 1), k128);
    return Finish128(x, p, n);
}

#endif  // RESEAL_X86_FOLD

#if RESEAL_ARM_PATHS

// The CRC32 instructions compute this very CRC (the CRC32C ones another).
RESEAL_TARGET_CRC uint32_t ArmCrcRaw(uint32_t reg, const uint8_t* p, size_t n)
{
    // At most 7 bytes remain after this loop, so each smaller width runs at most once: 15 bytes go
    // as 8, 4, 2 and 1.
    while (n >= 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        reg = RESEAL_CRC32(d)(reg, word);
        p += 8;
        n -= 8;
    }
    if (n >= 4) {
        uint32_t word;
        std::memcpy(&word, p, 4);
        reg = RESEAL_CRC32(w)(reg, word);
        p += 4;
        n -= 4;
    }
    if (n >= 2) {
        uint16_t half;
        std::memcpy(&half, p, 2);
        reg = RESEAL_CRC32(h)(reg, half);
        p += 2;
        n -= 2;
    }
    if (n != 0)
        reg = RESEAL_CRC32(b)(reg, *p);
    return reg;
}

// The x86 fold, step for step: PMULL of the low halves, PMULL2 of the high.
RESEAL_TARGET_PMULL inline uint64x2_t ArmFold128(uint64x2_t block, uint64x2_t next,
                                                                     poly64x2_t constants)
{
    const poly64x2_t b = vreinterpretq_p64_u64(block);
    const uint64x2_t low =
        vreinterpretq_u64_p128(vmull_p64(vgetq_lane_p64(b, 0), vgetq_lane_p64(constants, 0)));
    const uint64x2_t high = vreinterpretq_u64_p128(vmull_high_p64(b, constants));
    return veorq_u64(veorq_u64(low, high), next);
}

RESEAL_TARGET_PMULL inline uint64x2_t ArmLoad128(const uint8_t* p)
{
    return vreinterpretq_u64_u8(vld1q_u8(p));
}

RESEAL_TARGET_PMULL inline poly64x2_t ArmConstants(FoldPair pair)
{
    // The low constant goes into lane 0, to match the halves ArmFold128 pairs up.
    const uint64_t lanes[2] = {static_cast<uint64_t>(pair.low), static_cast<uint64_t>(pair.high)};
    return vreinterpretq_p64_u64(vld1q_u64(lanes));
}

RESEAL_TARGET_PMULL uint32_t ArmFoldRaw(uint32_t reg, const uint8_t* p, size_t n)
{
    if (n < 64)
        return ArmCrcRaw(reg, p, n);
    uint64x2_t x0 = veorq_u64(ArmLoad128(p), vsetq_lane_u64(reg, vdupq_n_u64(0), 0));
    uint64x2_t x1 = ArmLoad128(p + 16);
    uint64x2_t x2 = ArmLoad128(p + 32);
    uint64x2_t x3 = ArmLoad128(p + 48);
    p += 64;
    n -= 64;
    const poly64x2_t k512 = ArmConstants(kFold512);
    while (n >= 64) {
        x0 = ArmFold128(x0, ArmLoad128(p), k512);
        x1 = ArmFold128(x1, ArmLoad128(p + 16), k512);
        x2 = ArmFold128(x2, ArmLoad128(p + 32), k512);
        x3 = ArmFold128(x3, ArmLoad128(p + 48), k512);
        p += 64;
        n -= 64;
    }
    const poly64x2_t k128 = ArmConstants(kFold128);
    x1 = ArmFold128(x0, x1, k128);
    x2 = ArmFold128(x1, x2, k128);
    x3 = ArmFold128(x2, x3, k128);
    while (n >= 16) {
        x3 = ArmFold128(x3, ArmLoad128(p), k128);
        p += 16;
        n -= 16;
    }
    // The folded 128 bits stand for everything before them: their CRC from
    // a zero register, continued over the tail, is the CRC of the whole.
    const uint32_t folded = RESEAL_CRC32(d)(RESEAL_CRC32(d)(0, vgetq_lane_u64(x3, 0)), vgetq_lane_u64(x3, 1));
    return ArmCrcRaw(folded, p, n);
}

#endif  // RESEAL_ARM_PATHS

using RawPath = uint32_t (*)(uint32_t, const uint8_t*, size_t);

template <RawPath raw>
uint32_t Run(uint32_t crc, std::span<const uint8_t> data)
{
    // The complement on entry undoes the one on the previous call's exit, so results chain. From
    // crc 0 the register starts at 0xFFFFFFFF, and empty data returns crc unchanged.
    return ~raw(~crc, data.data(), data.size());
}

}  // namespace

bool Crc32PathRuns(Crc32Path path, const CpuFeatures& features)
{
    switch (path) {
    case Crc32Path::Table:
    case Crc32Path::Slice8:
        return true;
#if RESEAL_X86_FOLD
    case Crc32Path::Fold:
        return features.pclmul;
    case Crc32Path::WideFold:
        // WideFoldRaw leaves short inputs and its tail to the 128-bit fold, so it needs both
        // features.
        return features.pclmul && features.vpclmul;
#endif
#if RESEAL_ARM_PATHS
    case Crc32Path::ArmCrc:
        return features.crc32;
    case Crc32Path::ArmFold:
        // ArmFoldRaw finishes with the CRC32 instructions, so the multiply alone is not enough.
        return features.crc32 && features.pmull;
#endif
    // A path left out of this build ends here and is refused, whatever the features say.
    default:
        break;
    }
    return false;
}

Crc32Path Crc32PathFor(const CpuFeatures& features)
{
    // In order of preference; the paths of the other processor family can stay in the list because
    // Crc32PathRuns refuses them.
    for (const Crc32Path path : {Crc32Path::ArmFold, Crc32Path::ArmCrc, Crc32Path::WideFold, Crc32Path::Fold})
        if (Crc32PathRuns(path, features))
            return path;
    return Crc32Path::Slice8;
}

bool Crc32PathAvailable(Crc32Path path) { return Crc32PathRuns(path, CpuDetect()); }

Crc32Path BestCrc32Path()
{
    static const Crc32Path best = Crc32PathFor(CpuDetect());
    return best;
}

Crc32Function Crc32FunctionFor(Crc32Path path)
{
    if (!Crc32PathAvailable(path))
        return Run<Slice8Raw>;
    switch (path) {
    case Crc32Path::Table:
        return Run<TableRaw>;
    case Crc32Path::Slice8:
        return Run<Slice8Raw>;
#if RESEAL_X86_FOLD
    case Crc32Path::Fold:
        return Run<FoldRaw>;
    case Crc32Path::WideFold:
        return Run<WideFoldRaw>;
#endif
#if RESEAL_ARM_PATHS
    case Crc32Path::ArmCrc:
        return Run<ArmCrcRaw>;
    case Crc32Path::ArmFold:
        return Run<ArmFoldRaw>;
#endif
    default:
        break;
    }
    return Run<Slice8Raw>;
}

const char* Crc32PathName(Crc32Path path)
{
    switch (path) {
    case Crc32Path::Table:
        return "table";
    case Crc32Path::Slice8:
        return "slice-by-8";
    case Crc32Path::Fold:
        return "fold";
    case Crc32Path::WideFold:
        return "wide fold";
    case Crc32Path::ArmCrc:
        return "crc32 instructions";
    case Crc32Path::ArmFold:
        return "pmull fold";
    }
    return "unknown";
}

uint32_t Crc32(std::span<const uint8_t> data) { return Crc32Extend(0, data); }

uint32_t Crc32Extend(uint32_t crc, std::span<const uint8_t> data)
{
    // A function-local static is initialised once even when threads race to the first call.
    static const Crc32Function best = Crc32FunctionFor(BestCrc32Path());
    return best(crc, data);
}

// Polynomials modulo the CRC polynomial in reflected form: bit 31 holds the
// coefficient of x^0, bit 0 that of x^31.
namespace {

constexpr uint32_t kOne = 0x80000000u;

uint32_t MultiplyModulo(uint32_t a, uint32_t b)
{
    uint32_t product = 0;
    // Walks a from x^0 upward while b gains one power of x a round, so b is already shifted to
    // match the bit being tested.
    for (uint32_t bit = kOne; bit != 0; bit >>= 1) {
        if (a & bit)
            product ^= b;
        b = (b & 1u) ? (b >> 1) ^ kReflectedPoly : b >> 1;  // b times x
    }
    return product;
}

// x to the power 8 * byteCount: what appending that many bytes multiplies by.
uint32_t ShiftByBytes(uint64_t byteCount)
{
    // Squares power each round and multiplies it in for the set bits: 5 bytes, binary 101, take
    // x^8 and x^32, giving x^40.
    uint32_t result = kOne;
    uint32_t power = kOne >> 8;  // x^8
    for (; byteCount != 0; byteCount >>= 1) {
        if (byteCount & 1u)
            result = MultiplyModulo(result, power);
        power = MultiplyModulo(power, power);
    }
    return result;
}

}  // namespace

uint32_t Crc32Combine(uint32_t crcFirst, uint32_t crcSecond, int64_t secondLength)
{
    // An empty second block has CRC 0, which leaves crcFirst. A negative length also stops here,
    // before the cast could make it huge.
    if (secondLength <= 0)
        return crcFirst ^ crcSecond;
    // Appending raises the first block's polynomial by 8 * secondLength powers. The entry and exit
    // complements cancel in the sum, so the public CRCs go in as they are.
    return MultiplyModulo(ShiftByBytes(static_cast<uint64_t>(secondLength)), crcFirst) ^ crcSecond;
}

const std::array<uint32_t, 256>& Crc32Entries() { return kTables[0]; }
