// Saving a file whole, or piece by piece, so that the old content stays
// until the new one is complete. Paths are DOS paths as in files.h.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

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
    int64_t replacedSize = -1;  // the length of the old file the new one is to replace by a rename, -1 if none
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
