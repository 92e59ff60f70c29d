// The file system as the tools see it: DOS-style paths ('\' or '/' as
// separators, an optional drive prefix "X:" naming the current file system)
// opened on the system's file system. Failures come back as one-line reasons
// (no newline) so that callers can print them after their own prefix.
#pragma once

#include "platform/system.h"

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The path that the host opens for a DOS path: a leading "X:" (any character
// before a colon in second place) is dropped and every '\' becomes '/'.
std::string HostPath(std::string_view dosPath);

// Reads the first buffer.size() bytes of a regular file (fewer when it is
// shorter). Returns the count read, or -1 when the file cannot be opened or
// read, or is not a regular file (a FIFO would wait for a writer forever),
// with the cause in *reason when given ("No such file or directory").
int64_t FileLoad(std::string_view path, std::span<uint8_t> buffer, std::string* reason = nullptr);

// Saving a file whole. The new content goes into a file of its own beside
// the old one (unnamed where the file system makes such files, so a process
// killed half-way leaves nothing behind; otherwise under a hidden temporary
// name) and replaces the old file, by a rename, only once complete and
// synced to the disk: a failed or abandoned save, a crash or a power cut
// leaves the old file byte for byte as it was or the new one whole.
// - Links: a chain of symbolic links is followed and stays as it is; its
//   last file gets the content. A chain that loops or runs longer than 40
//   links is a failed save, and nothing is written; so is a link, in a
//   sticky folder anyone may write, that belongs neither to the user
//   running the tool nor to the folder's owner.
// - A replaced file keeps its permission bits and the sticky bit, its owner
//   and group where the process may set them (root may; anyone else keeps
//   the group if a member of it and becomes the owner), and its extended
//   attributes (the access control list among them) where the process may
//   set them; set-ID bits are dropped, as on any write, and other hard
//   links to the old file keep the old content. A new file gets what 0666
//   under the umask gives.
// - A regular file without any write permission bit is read-only and never
//   written, even for root. A directory is refused.
// - Written in place, over the old content: FIFOs and devices (at their
//   position, never cut; a FIFO with no reader fails at once, one whose
//   reader leaves fails with EPIPE instead of raising SIGPIPE), and a regular
//   file whose folder refuses a new file by its permissions (EACCES, EPERM)
//   or that cannot be renamed over (EBUSY, EXDEV: a mount point, as with a
//   single-file bind mount; EPERM: another user's file in a sticky folder).
//   The whole new length is reserved from offset 0 before an old byte is
//   touched (where the file system has no fallocate, its holes are filled
//   with zeros and the growth is written ahead), so a full disk still
//   leaves the old file whole, except on copy-on-write file systems; a stop
//   half-way there leaves old and new bytes mixed. The file is synced before SaveCommit succeeds. Where the folder
//   refuses a new file that is from the first SaveWrite to SaveCommit; a
//   mount point or a file in a sticky folder takes the complete new file at
//   SaveCommit. Such a file stays the same file: owner, group, bits,
//   attributes and hard links stay (the system may drop its set-ID bits on
//   the write).
// - Any other failure (a full disk, no free inode, a read-only file system)
//   fails the save with its reason; the old file stays.
// Reasons are one line (no newline).

// A save in progress, written piece by piece: SaveBegin with the whole
// length, SaveWrite for each piece in file order (any sizes, empty ones
// too), then SaveCommit. One thread at a time per stream. Destroyed before
// SaveCommit, it is abandoned (as by SaveAbort). After a failed SaveBegin,
// SaveWrite or SaveCommit the save is over: further calls fail, and
// SaveBegin may start another on the same record. The fields are for
// reading only.
struct SaveStream {
    int descriptor = -1;     // the file being written; -1 when no save runs
    std::string target;      // the file that takes the content: the end of any links
    std::string temporary;   // the new file's name beside target; "" while unnamed
    int64_t size = 0;        // the whole length, as promised to SaveBegin
    int64_t written = 0;     // bytes written so far
    int64_t oldSize = -1;    // in place: the old length, restored if nothing was written
    bool inPlace = false;    // writing over the old file itself
    bool regular = true;     // false for a FIFO or a device
    SaveStream() = default;
    SaveStream(const SaveStream&) = delete;
    SaveStream& operator=(const SaveStream&) = delete;
    ~SaveStream();
};

// Starts saving totalSize bytes as the whole content of path (a DOS path),
// abandoning any save the record still holds. A name that cannot be
// written (read-only, a loop of links, a folder that takes no new file
// beside a missing one) fails here, before any piece is made.
bool SaveBegin(std::string_view path, int64_t totalSize, SaveStream& save, std::string& reason);

// Writes the next bytes of the content; more than totalSize in all fails.
bool SaveWrite(SaveStream& save, std::span<const uint8_t> data, std::string& reason);

// Puts the new content in place once all totalSize bytes are written; false
// with a reason (the old file as it was) otherwise.
bool SaveCommit(SaveStream& save, std::string& reason);

// Drops a save in progress: the new file goes, the old one stays. Safe to
// call on a save that is over.
void SaveAbort(SaveStream& save);

// Writes all of data as the file's whole content: SaveBegin, SaveWrite and
// SaveCommit in one call. True when every byte was written.
bool FileSave(std::string_view path, std::span<const uint8_t> data, std::string& reason);

// A regular file open for reading and writing in place. Closes on destruction;
// FileClose reports what closing says.
struct OpenFile {
    int descriptor = -1;
    std::string path;     // as given to FileOpenForUpdate
    int64_t length = 0;   // when it was opened
    uint64_t device = 0;  // which file it is: the name may later lead to another
    uint64_t inode = 0;
    // When the file's content or status last changed, as the system keeps it
    // (nanoseconds on POSIX, 100 ns ticks on Windows), when it was opened.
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

// The file's current length in bytes, or -1 with a reason.
int64_t FileLength(const OpenFile& file, std::string& reason);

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

// How many files this process may hold open at once (the soft limit on
// descriptors, `ulimit -n`), or -1 where the system sets none that matters.
int64_t OpenFileLimit();

// Test support: the points of an in-place update where a test may inject a
// fault (stop the process, change the file under it), and the steps that
// make a save durable. Called on whichever thread does the work, so a hook
// must be thread-safe. Null in the tools.
enum class FileEvent : uint8_t {
    Opening,  // FileOpenForUpdate is about to look at path; bytes 0
    Read,     // FileReadAt has just read bytes from path
    Writing,  // FileWriteAt is about to write bytes to path
    Written,  // FileWriteAt has written them all
    Synced,   // a save has made its new content durable: path is the save's target, bytes its length
    Renamed,  // a save's new file has taken the target's name (after its Synced)
};
using FileEventHook = void (*)(FileEvent event, const std::string& path, int64_t bytes);
extern FileEventHook fileEventHook;

#if HUEMILL_LINUX
// Test support: false makes saves use a named temporary file, as on a file
// system that makes no unnamed ones, so that this path runs too. True in
// the tools. (Windows makes no unnamed files: every save is a named one.)
extern bool fileSaveUnnamed;
#endif

// The directory search: the files of one directory whose names match the
// last component of a DOS pattern, in the order the directory yields them.
// '*' stands for any run of characters and '?' for one; letters match in
// either case. Only regular files (or links to them) match; directories,
// other kinds of file, dot-files and names holding '\' or ':' (which would
// name another file once opened again as a DOS path) never do.
//
// A folder is read once into a listing kept in a FolderCache; every later
// search of the same folder through that cache matches against the listing,
// and a pattern without '*' or '?' looks its name up in a case-folded index.
struct FolderListing {
    bool readable = false;
    std::string folder;               // the host folder, "" for the current one
    std::vector<std::string> names;   // the candidates, in directory order
    std::vector<int8_t> regular;      // per name: 1 regular, 0 not, -1 not looked at yet
    // (case-folded name, position in names), sorted; built on the first exact-name search.
    std::vector<std::pair<std::string, uint32_t>> byFoldedName;
};

struct FolderCache {
    std::map<std::string, FolderListing> folders;  // by host folder as typed
};

struct FileSearch {
    FolderCache own;                  // the cache of a search started without one
    FolderListing* listing = nullptr; // the folder being searched
    std::string pattern;              // the last component of the pattern
    std::string name;                 // the match just found, as the directory holds it
    bool exact = false;               // no wildcard: walking byFoldedName
    size_t next = 0;                  // where FindNext goes on
    size_t end = 0;
    FileSearch() = default;
    FileSearch(const FileSearch&) = delete;
    FileSearch& operator=(const FileSearch&) = delete;
};

// Starts a search and finds its first match into search.name; false when
// nothing matches or the directory cannot be read. The directory is read
// now unless cache holds it already; the two-argument form always reads it.
bool FindFirst(std::string_view pattern, FileSearch& search, FolderCache& cache);
bool FindFirst(std::string_view pattern, FileSearch& search);

// The next match into search.name; false when there is none left.
bool FindNext(FileSearch& search);

// Ends the search; safe to call more than once.
void FindEnd(FileSearch& search);

// True when name matches the DOS wildcard pattern, letters in either case.
bool WildcardMatch(std::string_view pattern, std::string_view name);

// True when standard output is a terminal rather than a file or a pipe.
bool OutputIsTerminal();
