// The file system as the tools see it: DOS-style paths ('\' or '/' as
// separators, an optional drive prefix "X:" naming the current file system)
// opened on a POSIX file system.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// Reads the first buffer.size() bytes of a file (fewer when it is shorter).
// Returns the count read, or -1 when the file cannot be opened or read.
int64_t FileLoad(std::string_view path, std::span<uint8_t> buffer);

// Creates or truncates a file and writes all of data to it. A file without
// any write permission bit is read-only and never written, even for root.
// Returns true when every byte was written; otherwise false with a one-line
// reason (no newline) in reason.
bool FileSave(std::string_view path, std::span<const uint8_t> data, std::string& reason);
