// The file system as the tools see it: DOS-style paths ('\' or '/' as
// separators, an optional drive prefix "X:" naming the current file system)
// opened on the system's file system. Failures come back as one-line reasons
// (no newline) so that callers can print them after their own prefix.
// This header: path translation, loading a file whole and the descriptor
// limit (the file events tests watch are in test_hooks.h); saving is in save.h, updating a
// file in place in update.h, the folder search in folder_search.h.
#pragma once

#include "platform/system.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// The path that the host opens for a DOS path: a leading "X:" (any character
// before a colon in second place) is dropped and every '\' becomes '/'.
std::string HostPath(std::string_view dosPath);

// Reads the first buffer.size() bytes of a regular file (fewer when it is
// shorter). Returns the count read, or -1 when the file cannot be opened or
// read, or is not a regular file (a FIFO would wait for a writer forever),
// with the cause in *reason when given ("No such file or directory").
int64_t FileLoad(std::string_view path, std::span<uint8_t> buffer, std::string* reason = nullptr);

// How many files this process may hold open at once (the soft limit on
// descriptors, `ulimit -n`), or -1 where the system sets none that matters.
int64_t OpenFileLimit();
