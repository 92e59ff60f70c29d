// A regular file opened once and updated in place (reseal's repairs): reads
// and writes at offsets, and whether the file changed since it was opened.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// A regular file open for reading and writing in place. Closes on destruction;
// FileClose reports what closing says.
struct OpenFile {
    int descriptor = -1;
    std::string path;     // as given to FileOpenForUpdate
    int64_t length = 0;   // when it was opened
    uint64_t device = 0;  // which file it is: the name may later lead to another
    uint64_t inode = 0;
    // When the file's content or status last changed, as the system keeps it
    // (nanoseconds on Linux, 100 ns ticks on Windows), when it was opened.
    int64_t changeTime = 0;
    int64_t writeTime = 0;
    bool sparse = false;  // fewer blocks than its length needs: it may hold a hole
    OpenFile() = default;
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile();
};

// Opens an existing regular file for in-place update. Refuses, with a reason,
// what is missing, not a regular file (symbolic links are followed), or
// read-only by its permission bits (whoever runs the tool). One open and one
// fstat when it succeeds: what counts is what was opened, whatever the name
// leads to by then. Other processes may read and write the file meanwhile
// (FileSinceOpened tells whether one did); on Windows a program that holds
// it without sharing makes the open fail.
bool FileOpenForUpdate(std::string_view path, OpenFile& file, std::string& reason);

// The open file now against what was taken when it was opened: the same
// length and change times, another length, or the same length but changed
// (written or its status changed, by any process, this one too); Unknown
// with a reason when the system cannot say.
enum class SinceOpened : uint8_t { Same, LengthChanged, Changed, Unknown };
SinceOpened FileSinceOpened(const OpenFile& file, std::string& reason);

// Takes the open file's length and change times again, as if opened now.
bool FileRetakeStatus(OpenFile& file, std::string& reason);

// True when the file's path still names the open file (same device and inode)
// and that file still has the length it was opened with; false when the path
// names another file or none, or the length has changed.
bool FileStillAsOpened(const OpenFile& file);

// Reads up to buffer.size() bytes at offset (looping over short reads).
// Returns the count, smaller only at the end of the file, or -1 with a reason.
int64_t FileReadAt(const OpenFile& file, int64_t offset, std::span<uint8_t> buffer,
                   std::string& reason);

// Writes all of data at offset, inside the file's length; false with a
// reason when any byte fails. In a sparse file the blocks under the range
// are reserved first where the file system can (a hole needs a new block),
// so that a full disk writes none of the bytes rather than some.
bool FileWriteAt(const OpenFile& file, int64_t offset, std::span<const uint8_t> data,
                 std::string& reason);

// Closes the file; false with a reason when the system reports a failure
// (a delayed write error, for one).
bool FileClose(OpenFile& file, std::string& reason);
