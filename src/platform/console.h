// Console byte output: bytes go straight to standard output's descriptor,
// one write per byte, bypassing the buffered standard output stream. So a
// console byte reaches its destination before anything still waiting in
// that stream.
#pragma once

#include <cstdint>

// Writes one byte, unchanged. Failures are not reported: the console has no
// error path (an interrupted or would-block write is retried).
void ConsolePutByte(uint8_t byte);
