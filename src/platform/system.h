// Which system and processor this build is for: the one place that reads the
// compiler's predefined names. Everything else tests these, always defined
// as 0 or 1.
// The code needs GCC or Clang (it uses __int128 and __attribute__).
#pragma once

#if defined(_WIN32)
#define HUEMILL_WINDOWS 1
#define HUEMILL_LINUX 0
#elif defined(__linux__)
#define HUEMILL_WINDOWS 0
#define HUEMILL_LINUX 1
#else
#error "huemill builds for Linux or Windows"
#endif

#if !defined(__GNUC__) && !defined(__clang__)
#error "huemill needs GCC or Clang"
#endif

// Vector paths are built for x86-64; elsewhere the portable paths stand alone.
#if defined(__x86_64__)
#define HUEMILL_X86 1
#else
#define HUEMILL_X86 0
#endif

// And for little-endian ARM64 (the byte order the CRC paths assume).
#if defined(__aarch64__) && defined(__AARCH64EL__)
#define HUEMILL_ARM64 1
#else
#define HUEMILL_ARM64 0
#endif
