// Console byte output: bytes go straight to standard output's descriptor,
// one write per byte, bypassing the buffered standard output stream. So a
// console byte reaches its destination before anything still waiting in
// that stream.
#pragma once

#include <cstddef>
#include <cstdint>

// Writes one byte, unchanged. Failures are not reported: the console has no
// error path (an interrupted or would-block write is retried).
void ConsolePutByte(uint8_t byte);

// Writes all of the bytes to a descriptor, retrying short and interrupted
// writes; answers false when the descriptor refuses them.
bool ConsoleWriteAll(int descriptor, const void* bytes, std::size_t count);
