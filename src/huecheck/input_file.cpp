/*
 * Opens, reads and probes host files for the checks, reporting failures as a one-line reason
 * instead of throwing. InputOpen fills an InputFile, which InputRead then reads at any offset
 * through the same stream, so each thread needs an InputFile of its own.
 */
#include "huecheck/input_file.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace {

// UTF-8 in, whatever the system's file names take out (wide on Windows).
std::filesystem::path HostName(std::string_view path)
{
    // The char8_t string marks the bytes as UTF-8; a path made from plain char would be read in
    // the system's code page on Windows.
    return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

}  // namespace

bool InputOpen(std::string_view path, InputFile& file, std::string& reason)
{
    const std::filesystem::path name = HostName(path);
    std::error_code error;
    const auto status = std::filesystem::status(name, error);
    if (error) {
        reason = error.message();
        return false;
    }
    // Checked before opening: a FIFO would wait for a writer forever.
    if (status.type() == std::filesystem::file_type::directory) {
        reason = "is a folder";
        return false;
    }
    if (status.type() != std::filesystem::file_type::regular) {
        reason = "not a regular file";
        return false;
    }
    const auto size = std::filesystem::file_size(name, error);
    if (error) {
        reason = error.message();
        return false;
    }
    // Cleared so that an old value is not reported as the cause of this failure.
    errno = 0;
    file.stream.open(name, std::ios::binary | std::ios::in);
    if (!file.stream.is_open()) {
        // The stream keeps no cause of its own; the system's open left it in errno.
        reason = errno != 0 ? std::generic_category().message(errno) : "cannot be opened for reading";
        return false;
    }
    file.path = std::string(path);
    file.size = static_cast<int64_t>(size);
    return true;
}

int64_t InputRead(InputFile& file, int64_t offset, std::span<uint8_t> buffer, std::string& reason)
{
    // A read that met the end of the file leaves the stream failed, and the seek would then fail
    // too.
    file.stream.clear();
    file.stream.seekg(offset);
    if (!file.stream) {
        reason = "cannot seek";
        return -1;
    }
    file.stream.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
    const int64_t count = file.stream.gcount();
    // The end of the file sets only the fail and end bits, so a short read gets past this test: 8
    // bytes asked at offset 6 of a 10-byte file return 4.
    if (file.stream.bad()) {
        reason = "read error";
        return -1;
    }
    return count;
}

bool InputExists(std::string_view path)
{
    std::error_code error;
    // symlink_status looks at the link itself, so a dangling link exists; a status that cannot be
    // found out counts as absent.
    return std::filesystem::symlink_status(HostName(path), error).type() != std::filesystem::file_type::not_found &&
           !error;
}

std::string JoinPath(std::string_view folder, std::string_view name)
{
    if (folder.empty())
        return std::string(name);
    std::string joined(folder);
    if (joined.back() != '/' && joined.back() != '\\')
        joined += '/';
    joined += name;
    return joined;
}
