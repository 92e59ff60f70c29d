/* The least a repair of many maps can do, written apart from the tool: on
 * THREADS threads, each map opened, read whole with one call into a reused
 * buffer, checksummed (CRC-32 by carry-less multiplication, eight 16-byte
 * lanes folded at once) and given its four trailer bytes, then closed. No
 * checks beyond a failed call, no messages, no order.
 * Build: cc -O2 -static -pthread -mpclmul -msse4.1 floor.c
 * Usage: floor THREADS NAME...   (maps up to 4 MiB) */
#include <fcntl.h>
#include <immintrin.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <wmmintrin.h>

enum { kBuffer = 4 << 20 };

static uint32_t table[256];
static __m128i fold1024, fold128;
static char** names;
static int nameCount;
static atomic_int next;
static atomic_int failed;

/* x^n mod P, bit-reflected and shifted left once: a folding constant. */
static uint64_t Constant(int n)
{
    uint64_t r = 1;
    for (int i = 0; i < n; ++i) {
        r <<= 1;
        if (r & 0x100000000ull)
            r ^= 0x104C11DB7ull;
    }
    uint64_t reflected = 0;
    for (int i = 0; i < 32; ++i)
        if (r & (1ull << i))
            reflected |= 1ull << (31 - i);
    return reflected << 1;
}

static __m128i Fold(__m128i x, __m128i k, __m128i data)
{
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), data);
}

static uint32_t Bytes(uint32_t r, const uint8_t* p, size_t n)
{
    while (n-- > 0)
        r = table[(r ^ *p++) & 0xFF] ^ (r >> 8);
    return r;
}

static uint32_t Crc32(const uint8_t* p, size_t n)
{
    uint32_t r = 0xFFFFFFFFu;
    if (n < 256)
        return ~Bytes(r, p, n);
    __m128i x[8];
    for (int i = 0; i < 8; ++i)
        x[i] = _mm_loadu_si128((const __m128i*)(p + 16 * i));
    x[0] = _mm_xor_si128(x[0], _mm_cvtsi32_si128((int)r));
    p += 128;
    n -= 128;
    for (; n >= 128; p += 128, n -= 128)
        for (int i = 0; i < 8; ++i)
            x[i] = Fold(x[i], fold1024, _mm_loadu_si128((const __m128i*)(p + 16 * i)));
    __m128i acc = x[0];
    for (int i = 1; i < 8; ++i)
        acc = Fold(acc, fold128, x[i]);
    for (; n >= 16; p += 16, n -= 16)
        acc = Fold(acc, fold128, _mm_loadu_si128((const __m128i*)p));
    uint8_t rest[16];
    _mm_storeu_si128((__m128i*)rest, acc);
    return ~Bytes(Bytes(0, rest, 16), p, n);
}

static void* Work(void* unused)
{
    (void)unused;
    uint8_t* buffer = aligned_alloc(4096, kBuffer);
    if (buffer == NULL) {
        failed = 1;
        return NULL;
    }
    for (int at = next++; at < nameCount; at = next++) {
        const int fd = open(names[at], O_RDWR | O_CLOEXEC);
        const ssize_t got = fd < 0 ? -1 : read(fd, buffer, kBuffer);
        if (got <= 4) {
            failed = 1;
        } else {
            const uint32_t crc = Crc32(buffer, (size_t)got - 4);
            const uint8_t trailer[4] = {(uint8_t)crc, (uint8_t)(crc >> 8), (uint8_t)(crc >> 16), (uint8_t)(crc >> 24)};
            if (pwrite(fd, trailer, 4, got - 4) != 4)
                failed = 1;
        }
        if (fd >= 0)
            close(fd);
    }
    free(buffer);
    return NULL;
}

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: %s THREADS NAME...\n", argv[0]);
        return 2;
    }
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
        table[i] = c;
    }
    fold1024 = _mm_set_epi64x((long long)Constant(1024 - 32), (long long)Constant(1024 + 32));
    fold128 = _mm_set_epi64x((long long)Constant(128 - 32), (long long)Constant(128 + 32));
    if (Constant(160) != 0x1751997D0ull || Constant(96) != 0x0CCAA009Eull) {
        fprintf(stderr, "floor: wrong folding constants\n");
        return 2;
    }
    /* The folded checksum must equal the byte-at-a-time one. */
    static uint8_t check[4099];
    for (size_t i = 0; i < sizeof check; ++i)
        check[i] = (uint8_t)(i * 131 + (i >> 7));
    for (size_t n = 0; n <= sizeof check; n += 97)
        if (Crc32(check, n) != ~Bytes(0xFFFFFFFFu, check, n)) {
            fprintf(stderr, "floor: the folded CRC-32 is wrong at %zu bytes\n", n);
            return 2;
        }
    const int threads = atoi(argv[1]);
    names = argv + 2;
    nameCount = argc - 2;
    pthread_t pool[64];
    int started = 0;
    for (; started < threads - 1 && started < 64; ++started)
        if (pthread_create(&pool[started], NULL, Work, NULL) != 0)
            break;
    Work(NULL);
    for (int i = 0; i < started; ++i)
        pthread_join(pool[i], NULL);
    return failed ? 1 : 0;
}
