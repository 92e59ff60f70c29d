// Writing a whole block to a descriptor: the one loop every writer of the
// platform layer uses (files, console bytes, the terminal presenter).
#pragma once

#include <cstddef>
#include <cstdint>

// Where WriteAll writes when no offset is given: at the file position, for
// descriptors without offsets (a FIFO, a terminal) and appending writers.
inline constexpr int64_t kWriteAtPosition = -1;
// How long WriteAll waits on a full non-blocking descriptor by default: as
// long as it takes, so that no byte is lost.
inline constexpr int kWriteWaitForever = -1;

// Writes all count bytes at offset (or at the file position), retrying short
// and interrupted writes and moving at most 1 GiB per call. A descriptor left
// non-blocking by whoever shares it is waited on while it is full, at most
// waitMilliseconds at a time when that is not negative. False on an error
// (errno says which; 0 when the descriptor took no byte and named no error,
// or when a wait ran out), and the bytes after the failure are not written.
bool WriteAll(int descriptor, const void* bytes, std::size_t count, int64_t offset = kWriteAtPosition,
              int waitMilliseconds = kWriteWaitForever);
