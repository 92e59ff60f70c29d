// The file system as the tools see it: DOS-style paths ('\' or '/' as
// separators, an optional drive prefix "X:" naming the current file system)
// opened on a POSIX file system. Failures come back as one-line reasons
// (no newline) so that callers can print them after their own prefix.
#pragma once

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

// Writes all of data as the file's whole content, creating it when missing.
// A regular file is replaced only once the new content is complete (written
// beside it, then renamed over it, with the old permissions and owner), so
// a failed save leaves the old file as it was; where the file system makes
// unnamed files, the new one gets a name only once complete, so a process
// killed half-way leaves nothing behind. A link is followed and stays
// a link. FIFOs and devices are written in place. A file without any write
// permission bit is read-only and never written, even for root.
// Returns true when every byte was written; otherwise false with a one-line
// reason (no newline) in reason.
bool FileSave(std::string_view path, std::span<const uint8_t> data, std::string& reason);

// A regular file open for reading and writing in place. Closes on destruction;
// FileClose reports what closing says.
struct OpenFile {
    int descriptor = -1;
    std::string path;  // as given to FileOpenForUpdate
    OpenFile() = default;
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile();
};

// Opens an existing regular file for in-place update. Refuses, with a reason,
// what is missing, not a regular file (symbolic links are followed), or
// read-only by its permission bits (whoever runs the tool).
bool FileOpenForUpdate(std::string_view path, OpenFile& file, std::string& reason);

// The file's current length in bytes, or -1 with a reason.
int64_t FileLength(const OpenFile& file, std::string& reason);

// Reads up to buffer.size() bytes at offset (looping over short reads).
// Returns the count, smaller only at the end of the file, or -1 with a reason.
int64_t FileReadAt(const OpenFile& file, int64_t offset, std::span<uint8_t> buffer,
                   std::string& reason);

// Writes all of data at offset; false with a reason when any byte fails.
bool FileWriteAt(const OpenFile& file, int64_t offset, std::span<const uint8_t> data,
                 std::string& reason);

// Closes the file; false with a reason when the system reports a failure
// (a delayed write error, for one).
bool FileClose(OpenFile& file, std::string& reason);

// Test support: the points of an in-place update where a test may inject a
// fault (stop the process, change the file under it). Called on whichever
// thread does the work, so a hook must be thread-safe. Null in the tools.
enum class FileEvent : uint8_t {
    Opening,  // FileOpenForUpdate is about to look at path; bytes 0
    Read,     // FileReadAt has just read bytes from path
    Writing,  // FileWriteAt is about to write bytes to path
    Written,  // FileWriteAt has written them all
};
using FileEventHook = void (*)(FileEvent event, const std::string& path, int64_t bytes);
extern FileEventHook fileEventHook;

// The directory search: the files of one directory whose names match the
// last component of a DOS pattern, in the order the directory yields them.
// '*' stands for any run of characters and '?' for one; letters match in
// either case. Only regular files (or links to them) match; directories,
// other kinds of file and dot-files never do.
struct FileSearch {
    void* directory = nullptr;  // the open directory stream while a search runs
    std::string pattern;        // the last component of the pattern
    std::string name;           // the match just found, as the directory holds it
    FileSearch() = default;
    FileSearch(const FileSearch&) = delete;
    FileSearch& operator=(const FileSearch&) = delete;
    ~FileSearch();
};

// Starts a search and finds its first match into search.name; false when
// nothing matches or the directory cannot be read.
bool FindFirst(std::string_view pattern, FileSearch& search);

// The next match into search.name; false when there is none left.
bool FindNext(FileSearch& search);

// Ends the search and releases the directory; safe to call more than once.
void FindEnd(FileSearch& search);

// True when name matches the DOS wildcard pattern, letters in either case.
bool WildcardMatch(std::string_view pattern, std::string_view name);
