// Files read and never written: a regular file opened for reading only,
// read at any offset in pieces of the caller's size. Names are UTF-8 host
// paths (folders joined with '/').
#pragma once

#include <cstdint>
#include <fstream>
#include <span>
#include <string>
#include <string_view>

struct InputFile {
    std::ifstream stream;
    std::string path;
    int64_t size = 0;  // when it was opened
};

// Opens an existing regular file (links followed) for reading; false with a
// one-line reason ("No such file or directory", "not a regular file").
bool InputOpen(std::string_view path, InputFile& file, std::string& reason);

// Reads up to buffer.size() bytes at offset; the count (smaller only at the
// end of the file), or -1 with a reason.
int64_t InputRead(InputFile& file, int64_t offset, std::span<uint8_t> buffer, std::string& reason);

// True when the name exists at all (a file, a folder, a dangling link).
bool InputExists(std::string_view path);

// folder joined with name: "a" + "b" is "a/b", "" + "b" is "b".
std::string JoinPath(std::string_view folder, std::string_view name);
