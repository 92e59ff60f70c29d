#include "platform/files.h"

#include "pathutil/pathutil.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <signal.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/files_system.h"
#include "platform/folder_search.h"
#include "platform/save.h"
#include "platform/test_hooks.h"
#include "platform/update.h"
#include "platform/write_all.h"

bool fileSaveUnnamed = true;

namespace {

// One system call moves at most this much; Linux caps a transfer near 2 GiB.
constexpr size_t kMaxTransfer = size_t{1} << 30;

std::string SystemReason(const char* what, int error)
{
    return std::string(what) + ": " + std::strerror(error);
}

bool NoWriteBit(const struct stat& status)
{
    return (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

int64_t Nanoseconds(const struct timespec& time)
{
    return static_cast<int64_t>(time.tv_sec) * 1000000000 + static_cast<int64_t>(time.tv_nsec);
}

// Closes without losing the errno of a failure being reported.
void CloseQuietly(int descriptor)
{
    const int saved = errno;
    ::close(descriptor);
    errno = saved;
}

// Cuts a file back to length after a failure already being reported: that
// reason stays the one shown, so a failure here is let go. (ftruncate's
// result may not be dropped by a cast: glibc marks it warn_unused_result.)
void TruncateQuietly(int descriptor, int64_t length)
{
    const int saved = errno;
    const bool cut = ::ftruncate(descriptor, static_cast<off_t>(length)) == 0;
    (void)cut;
    errno = saved;
}

// Reads from offset until buffer is full or the file ends (looping over
// short reads). The count, or -1 with errno set.
int64_t ReadFully(int descriptor, int64_t offset, std::span<uint8_t> buffer)
{
    size_t done = 0;
    while (done < buffer.size()) {
        const size_t want = std::min(buffer.size() - done, kMaxTransfer);
        const ssize_t got = ::pread(descriptor, buffer.data() + done, want,
                                    static_cast<off_t>(offset + static_cast<int64_t>(done)));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
    }
    return static_cast<int64_t>(done);
}

// Writes all of data at offset, or at the file position; false with a reason.
bool WriteFully(int descriptor, int64_t offset, std::span<const uint8_t> data, std::string& reason,
                int* error = nullptr)
{
    if (WriteAll(descriptor, data.data(), data.size(), offset))
        return true;
    if (error != nullptr)
        *error = errno;
    reason = errno != 0 ? SystemReason("cannot write", errno) : std::string("cannot write: no progress");
    return false;
}

}  // namespace

std::string HostPath(std::string_view dosPath)
{
    std::string host(dosPath.substr(DrivePrefixLength(dosPath)));
    std::replace(host.begin(), host.end(), '\\', '/');
    return host;
}

std::string SystemPrepareRemoval(const std::string& hostPath)
{
    return hostPath;
}

bool SystemRemovePrepared(const std::string& prepared)
{
    return ::unlink(prepared.c_str()) == 0;
}

int64_t FileLoad(std::string_view path, std::span<uint8_t> buffer, std::string* reason)
{
    const auto fail = [reason](std::string cause) {
        if (reason != nullptr)
            *reason = std::move(cause);
        return int64_t{-1};
    };
    const std::string host = HostPath(path);
    // O_NONBLOCK: a FIFO is refused below instead of waiting for a writer.
    const int descriptor = ::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (descriptor < 0)
        return fail(std::strerror(errno));
    struct stat status;
    const bool statted = ::fstat(descriptor, &status) == 0;
    if (!statted || !S_ISREG(status.st_mode)) {
        const std::string cause = statted ? "not a regular file" : std::strerror(errno);
        ::close(descriptor);
        return fail(cause);
    }
    const int64_t done = ReadFully(descriptor, 0, buffer);
    CloseQuietly(descriptor);
    return done >= 0 ? done : fail(std::strerror(errno));
}

std::string HostFolderOf(std::string_view hostPath)
{
    const size_t slash = hostPath.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(hostPath.substr(0, slash + 1));
}

namespace {

// As many links as the system follows in one name.
constexpr int kMaxLinks = 40;

// The kernel's rule for links in shared folders, applied here because a
// save resolves its links itself: in a sticky folder that anyone may write
// (/tmp, a team folder), a link is followed only when it belongs to the
// user running the tool or to the folder's owner, so that another user
// cannot plant one that steers the write elsewhere.
bool MayFollow(const std::string& linkPath, const struct stat& link)
{
    const std::string folder = HostFolderOf(linkPath);
    struct stat status;
    if (::stat(folder.empty() ? "." : folder.c_str(), &status) != 0)
        return false;
    const bool shared = (status.st_mode & S_ISVTX) != 0 && (status.st_mode & S_IWOTH) != 0;
    return !shared || link.st_uid == ::geteuid() || link.st_uid == status.st_uid;
}

// What a save writes through: the end of any chain of symbolic links, so
// the link stays a link and its target gets the new content. A missing
// name (or a dangling link's target) is where a new file goes. Fails with
// a reason where the name cannot be resolved (a loop, too many links, a
// folder that cannot be searched) or a link may not be followed. `exists`
// says whether the target is there; if so, `status` is its status (not a
// link's, so the same a stat of the target gives).
bool FinalTarget(std::string path, std::string& target, struct stat& status, bool& exists, std::string& reason)
{
    for (int links = 0;; ++links) {
        exists = ::lstat(path.c_str(), &status) == 0;
        if (!exists) {
            if (errno != ENOENT) {
                reason = SystemReason("cannot open for writing", errno);
                return false;
            }
            break;
        }
        if (!S_ISLNK(status.st_mode))
            break;
        if (links == kMaxLinks) {
            reason = SystemReason("cannot open for writing", ELOOP);
            return false;
        }
        if (!MayFollow(path, status)) {
            reason = "cannot open for writing: a link of another user in a shared folder";
            return false;
        }
        // Some file systems report no length for a link: grow until it fits.
        std::string link(static_cast<size_t>(std::max<off_t>(status.st_size, 64)) + 1, '\0');
        ssize_t length;
        while ((length = ::readlink(path.c_str(), link.data(), link.size())) >= 0 &&
               static_cast<size_t>(length) >= link.size())
            link.resize(link.size() * 2);
        if (length < 0) {
            reason = SystemReason("cannot open for writing", errno);
            return false;
        }
        link.resize(static_cast<size_t>(length));
        path = link.starts_with('/') ? link : HostFolderOf(path) + link;
    }
    target = std::move(path);
    return true;
}

// A write to a FIFO whose reader has gone raises SIGPIPE, which would end
// the whole run: it is held back in this thread for the write, which then
// fails with EPIPE, and the signal the write raised is discarded. One that
// was pending before stays pending.
bool WriteWithoutSigpipe(int descriptor, std::span<const uint8_t> data, std::string& reason)
{
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    ::sigpending(&pending);
    const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
    sigset_t saved;
    ::pthread_sigmask(SIG_BLOCK, &pipeOnly, &saved);
    int error = 0;
    const bool written = WriteFully(descriptor, kWriteAtPosition, data, reason, &error);
    if (!written && error == EPIPE && !wasPending) {
        const timespec now{0, 0};
        while (::sigtimedwait(&pipeOnly, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    return written;
}

// Gives the holes of [0, end) blocks by writing zeros into them: a hole
// reads as zeros, so the content stays what it was. A file system that
// reports no holes has them filled by nothing. 0 or the error.
int FillHoles(int descriptor, int64_t end)
{
    const std::vector<uint8_t> zeros(size_t{1} << 16, 0);
    for (off_t at = 0; at < end;) {
        const off_t hole = ::lseek(descriptor, at, SEEK_HOLE);
        if (hole < 0)
            return errno == ENXIO ? 0 : errno;
        if (hole >= end)
            return 0;
        off_t data = ::lseek(descriptor, hole, SEEK_DATA);
        if (data < 0 && errno != ENXIO)
            return errno;
        data = data < 0 ? static_cast<off_t>(end) : std::min<off_t>(data, static_cast<off_t>(end));
        for (off_t from = hole; from < data;) {
            const size_t part = static_cast<size_t>(std::min<off_t>(data - from, static_cast<off_t>(zeros.size())));
            if (!WriteAll(descriptor, zeros.data(), part, from))
                return errno != 0 ? errno : EIO;
            from += static_cast<off_t>(part);
        }
        at = data;
    }
    return 0;
}

// Reserves blocks for the whole new length, from offset 0, before an old
// byte is written: an old file with holes (copied sparse) needs new blocks
// for them, and the growth alone would let a full disk stop the writes
// half-way. Where the file system has no fallocate (ext4 in its old format,
// some network file systems), the holes of the old part are filled with
// zeros and the growth made as the C library can without reading the old
// bytes (a write-only descriptor cannot). 0 or the error.
int ReserveWhole(int descriptor, int64_t size, int64_t oldSize)
{
    if (size <= 0)
        return 0;
    int result;
    while ((result = ::fallocate(descriptor, 0, 0, static_cast<off_t>(size))) != 0 && errno == EINTR) {
    }
    if (result == 0)
        return 0;
    if (errno != EOPNOTSUPP)
        return errno;
    if (const int error = FillHoles(descriptor, std::min(size, oldSize)); error != 0)
        return error;
    return size > oldSize ? ::posix_fallocate(descriptor, static_cast<off_t>(oldSize),
                                              static_cast<off_t>(size - oldSize))
                          : 0;
}

// Opens what the name holds now for writing over it. O_NONBLOCK: a FIFO
// with no reader fails instead of hanging the run. A regular file gets
// the new length reserved first, so that the writes cannot run out of space.
bool OpenInPlace(const std::string& target, SaveStream& save, std::string& reason)
{
    const int descriptor = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (descriptor < 0) {
        reason = SystemReason("cannot open for writing", errno);
        return false;
    }
    struct stat status;
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags < 0 || ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
        ::fstat(descriptor, &status) != 0) {
        reason = SystemReason("cannot open for writing", errno);
        CloseQuietly(descriptor);
        return false;
    }
    save.regular = S_ISREG(status.st_mode);
    if (save.regular) {
        if (NoWriteBit(status)) {
            reason = "read-only file";
            ::close(descriptor);
            return false;
        }
        save.oldSize = static_cast<int64_t>(status.st_size);
        const int error = ReserveWhole(descriptor, save.size, save.oldSize);
        if (error != 0) {
            // A reservation that fails part-way may have grown the file;
            // if cutting it back fails too, the reason stays the first one.
            TruncateQuietly(descriptor, save.oldSize);
            reason = SystemReason("cannot write", error);
            ::close(descriptor);
            return false;
        }
    }
    save.descriptor = descriptor;
    save.inPlace = true;
    return true;
}

// A name beside target, hidden, that no other file has yet.
std::string TemporaryName(const std::string& target)
{
    static std::atomic<unsigned> serial{0};
    const std::string folder = HostFolderOf(target);
    return folder + "." + target.substr(folder.size()) + "." + std::to_string(::getpid()) + "-" +
           std::to_string(++serial);
}

// Makes a file under a fresh temporary name beside target with make(name)
// (false with errno EEXIST where the name is taken: the next one is tried)
// and keeps it for removal at the process's end, all within the making
// that such an end waits for. Fails with errno set, temporary empty, where
// nothing was made, EINTR where the process is ending.
template <typename Make>
bool MakeTemporary(const std::string& target, std::string& temporary, Make make)
{
    if (!TemporaryMaking()) {
        errno = EINTR;
        return false;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = TemporaryName(target);
        if (make(temporary)) {
            TemporaryKeep(temporary);
            TemporaryMade();
            return true;
        }
        if (errno != EEXIST)
            break;
    }
    const int error = errno;
    TemporaryMade();
    temporary.clear();
    errno = error;
    return false;
}

// The file that takes the new content. Unnamed where the system can make one
// (temporary then empty): if the process dies before it is complete, nothing
// is left behind. Otherwise under a temporary name, made with O_EXCL. The
// modes are the ones asked of open for each kind.
int OpenReplacement(const std::string& target, mode_t unnamedMode, mode_t namedMode, std::string& temporary)
{
    temporary.clear();
#if defined(O_TMPFILE)
    // Naming it later goes through /proc; without /proc it would stay
    // unnamed. /proc is there or not for the whole run: asked once.
    static const bool procFds = ::access("/proc/self/fd", X_OK) == 0;
    if (fileSaveUnnamed && procFds) {
        const std::string folder = HostFolderOf(target);
        // No other user can reach a file without a name: it may have its
        // final mode from the start.
        const int descriptor =
            ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, unnamedMode);
        if (descriptor >= 0)
            return descriptor;
        // Not every file system makes unnamed files: fall back to a named one.
    }
#endif
    (void)unnamedMode;
    int descriptor = -1;
    MakeTemporary(target, temporary, [&](const std::string& name) {
        descriptor = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, namedMode);
        return descriptor >= 0;
    });
    return descriptor;
}

// Gives a complete unnamed file a temporary name beside target, so that it
// can be renamed over target.
bool NameReplacement(int descriptor, const std::string& target, std::string& temporary)
{
    const std::string self = "/proc/self/fd/" + std::to_string(descriptor);
    return MakeTemporary(target, temporary, [&self](const std::string& name) {
        return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
    });
}

// The replacement takes the old file's owner and group where the process may
// set them, then its permission bits; set-ID bits go, as on any write. What
// the new file already has is not set again (mostly our own file, made with
// its mode): one fstat instead of a change of owner and of mode.
bool KeepOwnerAndMode(int descriptor, const struct stat& old, std::string& reason)
{
    struct stat made;
    const bool known = ::fstat(descriptor, &made) == 0;
    const bool sameOwner = known && made.st_uid == old.st_uid && made.st_gid == old.st_gid;
    if (!sameOwner && ::fchown(descriptor, old.st_uid, old.st_gid) != 0 &&
        ::fchown(descriptor, static_cast<uid_t>(-1), old.st_gid) != 0) {
        // Only root gives a file away, and a group needs membership: the file stays the process's own.
    }
    // A change of owner may drop bits: the mode is set again after one.
    if (sameOwner && (made.st_mode & 07777) == (old.st_mode & 01777))
        return true;
    if (::fchmod(descriptor, old.st_mode & 01777) != 0) {
        reason = SystemReason("cannot set permissions", errno);
        return false;
    }
    return true;
}

// Attribute sizes come from the system; one may grow between the two calls.
template <typename Call>
ssize_t ReadSized(std::string& into, Call call)
{
    for (;;) {
        const ssize_t size = call(nullptr, 0);
        if (size <= 0)
            return size;
        into.assign(static_cast<size_t>(size), '\0');
        const ssize_t got = call(into.data(), into.size());
        if (got >= 0) {
            into.resize(static_cast<size_t>(got));
            return got;
        }
        if (errno != ERANGE)
            return -1;
    }
}

// The names in a list the system gives (each ends with a NUL).
std::vector<std::string> SplitNames(const std::string& list)
{
    std::vector<std::string> names;
    for (size_t at = 0; at < list.size();) {
        const size_t end = list.find('\0', at);
        names.emplace_back(list, at, (end == std::string::npos ? list.size() : end) - at);
        at = end == std::string::npos ? list.size() : end + 1;
    }
    return names;
}

// What the system answers when an attribute is not for this process or this
// file system to read or set: left out, as by a copy that keeps what it may.
bool NotOurs(int error)
{
    return error == EPERM || error == EACCES || error == ENOTSUP || error == EOPNOTSUPP || error == ENODATA;
}

// The replacement takes the old file's extended attributes (its access
// control list is one), after its mode: a change of mode after the list
// would rewrite the list's mask. An attribute that this process may not
// read or set (trusted.*, security.* without the privilege) or that the
// file system does not hold is left out; any other failure (no space for
// it) fails the save. Attributes the new file got from its folder's
// defaults and the old file had not are removed.
bool KeepExtendedAttributes(const std::string& old, int descriptor, std::string& reason)
{
    std::string list;
    if (ReadSized(list, [&](char* into, size_t size) { return ::listxattr(old.c_str(), into, size); }) < 0) {
        if (NotOurs(errno))
            return true;
        reason = SystemReason("cannot read extended attributes", errno);
        return false;
    }
    const std::vector<std::string> names = SplitNames(list);
    for (const std::string& name : names) {
        std::string value;
        if (ReadSized(value, [&](char* into, size_t size) { return ::getxattr(old.c_str(), name.c_str(), into, size); }) < 0) {
            if (NotOurs(errno))
                continue;
            reason = SystemReason("cannot read extended attributes", errno);
            return false;
        }
        if (::fsetxattr(descriptor, name.c_str(), value.data(), value.size(), 0) != 0 && !NotOurs(errno)) {
            reason = SystemReason("cannot copy extended attributes", errno);
            return false;
        }
    }
    std::string own;
    if (ReadSized(own, [&](char* into, size_t size) { return ::flistxattr(descriptor, into, size); }) > 0)
        for (const std::string& name : SplitNames(own))
            if (std::find(names.begin(), names.end(), name) == names.end())
                (void)::fremovexattr(descriptor, name.c_str());
    return true;
}

// An old file of at least this many bytes is let go of on a thread of its
// own: the rename that drops its last name frees its blocks, which at
// hundreds of MiB takes tens of milliseconds (38 ms for 256 MiB in memory
// here) that the saver need not wait for, and several such files are then
// freed at once.
constexpr int64_t kReleaseApartBytes = int64_t{16} << 20;

// Closes the last hold on a replaced file (a descriptor taken before the
// rename) on a thread of its own, or here where no thread starts.
void ReleaseApart(int descriptor)
{
    if (descriptor < 0)
        return;
    try {
        std::thread([descriptor] { ::close(descriptor); }).detach();
    } catch (const std::system_error&) {
        ::close(descriptor);
    }
}

// Where the complete replacement cannot be renamed over the target (a mount
// point, another device), its content is written over the target in place.
bool CopyOverTarget(const SaveStream& save, std::string& reason)
{
    const int source = ::open(save.temporary.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    if (source < 0) {
        reason = SystemReason("cannot read the new file", errno);
        return false;
    }
    SaveStream over;
    over.size = save.size;
    over.target = save.target;
    bool copied = OpenInPlace(save.target, over, reason);
    std::vector<uint8_t> chunk(static_cast<size_t>(std::min<int64_t>(save.size, int64_t{1} << 20)));
    for (int64_t offset = 0; copied && offset < save.size;) {
        const int64_t got = ReadFully(source, offset, chunk);
        if (got <= 0) {
            reason = got < 0 ? SystemReason("cannot read the new file", errno) : "cannot read the new file: it is short";
            copied = false;
            break;
        }
        copied = SaveWrite(over, std::span<const uint8_t>(chunk.data(), static_cast<size_t>(got)), reason);
        offset += got;
    }
    ::close(source);
    return copied && SaveCommit(over, reason);
}

}  // namespace

SaveStream::~SaveStream() { SaveAbort(*this); }

void SaveAbort(SaveStream& save)
{
    if (save.descriptor >= 0) {
        // Nothing of the new content written in place: the old length comes back.
        if (save.inPlace && save.regular && save.written == 0 && save.oldSize >= 0)
            TruncateQuietly(save.descriptor, save.oldSize);
        CloseQuietly(save.descriptor);
    }
    if (!save.temporary.empty()) {
        const int saved = errno;
        ::unlink(save.temporary.c_str());
        TemporaryRelease(save.temporary);
        errno = saved;
    }
    save.descriptor = -1;
    save.temporary.clear();
    save.written = 0;
    save.oldSize = -1;
    save.replacedSize = -1;
    save.inPlace = false;
    save.regular = true;
}

bool SaveBegin(std::string_view path, int64_t totalSize, SaveStream& save, std::string& reason)
{
    SaveAbort(save);
    save.size = totalSize;
    if (totalSize < 0) {
        reason = "negative size";
        return false;
    }
    struct stat status;
    bool exists = false;
    if (!FinalTarget(HostPath(path), save.target, status, exists, reason))
        return false;
    // Root may write anything; a read-only file is refused by its bits.
    if (exists && S_ISREG(status.st_mode) && NoWriteBit(status)) {
        reason = "read-only file";
        return false;
    }
    if (exists && S_ISDIR(status.st_mode)) {
        reason = SystemReason("cannot open for writing", EISDIR);
        return false;
    }
    if (exists && !S_ISREG(status.st_mode))
        return OpenInPlace(save.target, save, reason);

    const int descriptor =
        OpenReplacement(save.target, exists ? status.st_mode & 01777 : 0666, exists ? 0600 : 0666, save.temporary);
    if (descriptor < 0) {
        // Only a folder that refuses a new file by its permissions makes the
        // old file be written over; a full disk or any other failure is reported.
        if (exists && (errno == EACCES || errno == EPERM))
            return OpenInPlace(save.target, save, reason);
        reason = SystemReason("cannot open for writing", errno);
        return false;
    }
    save.descriptor = descriptor;
    save.replacedSize = exists ? static_cast<int64_t>(status.st_size) : -1;
    if (exists && (!KeepOwnerAndMode(descriptor, status, reason) ||
                   !KeepExtendedAttributes(save.target, descriptor, reason))) {
        SaveAbort(save);  // the reason is theirs
        return false;
    }
    return true;
}

bool SystemSaveWrite(SaveStream& save, std::span<const uint8_t> data, std::string& reason)
{
    return save.regular ? WriteFully(save.descriptor, kWriteAtPosition, data, reason)
                        : WriteWithoutSigpipe(save.descriptor, data, reason);
}

bool SystemSaveCommit(SaveStream& save, std::string& reason)
{
    if (save.inPlace) {
        // The reservation may have left the file longer than the new content.
        if (save.regular && ::ftruncate(save.descriptor, static_cast<off_t>(save.size)) != 0)
            return SaveFail(save, reason, SystemReason("cannot truncate", errno));
        // Done only once on the disk: a power cut after the run must not undo it.
        if (save.regular) {
            if (::fdatasync(save.descriptor) != 0)
                return SaveFail(save, reason, SystemReason("cannot sync", errno));
            NotifyFileEvent(FileEvent::Synced, save.target, save.size);
        }
        const int descriptor = save.descriptor;
        save.descriptor = -1;
        SaveAbort(save);
        if (::close(descriptor) != 0) {
            reason = SystemReason("cannot close", errno);
            return false;
        }
        return true;
    }
    // On the disk before it takes the old name: otherwise a crash or power
    // cut can leave the name on a file whose data never got there (empty),
    // the old content gone. fsync, not fdatasync: the new file's mode, owner
    // and attributes must be there too.
    if (::fsync(save.descriptor) != 0)
        return SaveFail(save, reason, SystemReason("cannot sync", errno));
    NotifyFileEvent(FileEvent::Synced, save.target, save.size);
    if (save.temporary.empty() && !NameReplacement(save.descriptor, save.target, save.temporary))
        return SaveFail(save, reason, SystemReason("cannot name the new file", errno));
    // Closed before the rename: a delayed write error must not replace the old file.
    const int descriptor = save.descriptor;
    save.descriptor = -1;
    if (::close(descriptor) != 0)
        return SaveFail(save, reason, SystemReason("cannot close", errno));
    const int replaced = save.replacedSize >= kReleaseApartBytes
                             ? ::open(save.target.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC)
                             : -1;
    const bool renamed = ::rename(save.temporary.c_str(), save.target.c_str()) == 0;
    const int error = errno;
    // Let go of either way: where the rename failed the old file keeps its
    // name, and the close frees nothing.
    ReleaseApart(replaced);
    if (!renamed) {
        // A mount point (a single-file bind mount), a file on another
        // device, or another user's file in a sticky folder (which only its
        // owner may replace, though anyone allowed may write it) stays where
        // it is and takes the content in place.
        if (error != EBUSY && error != EXDEV && error != EPERM)
            return SaveFail(save, reason, SystemReason("cannot replace", error));
        const bool copied = CopyOverTarget(save, reason);
        SaveAbort(save);
        return copied;
    }
    NotifyFileEvent(FileEvent::Renamed, save.target, save.size);
    TemporaryRelease(save.temporary);
    save.temporary.clear();
    SaveAbort(save);
    return true;
}

OpenFile::~OpenFile()
{
    if (descriptor >= 0)
        ::close(descriptor);
}

namespace {

// Why a file cannot be opened for update, looked for only once the open has failed.
std::string OpenRefusal(const std::string& host, int openError)
{
    struct stat status;
    if (::stat(host.c_str(), &status) != 0)
        return SystemReason("cannot open", errno);
    if (!S_ISREG(status.st_mode))
        return "not a regular file";
    if (NoWriteBit(status))
        return "read-only file";
    return SystemReason("cannot open for writing", openError);
}

// What an open and a retake both keep of the file's status.
void TakeStatus(OpenFile& file, const struct stat& status)
{
    file.length = static_cast<int64_t>(status.st_size);
    file.changeTime = Nanoseconds(status.st_ctim);
    file.writeTime = Nanoseconds(status.st_mtim);
    file.sparse = static_cast<int64_t>(status.st_blocks) * 512 < file.length;
}

}  // namespace

bool FileOpenForUpdate(std::string_view path, OpenFile& file, std::string& reason)
{
    file.path = path;
    NotifyFileEvent(FileEvent::Opening, file.path, 0);
    const std::string host = HostPath(path);
    // O_NONBLOCK: a FIFO put in the name's place opens at once and is refused below.
    const int descriptor = ::open(host.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (descriptor < 0) {
        reason = OpenRefusal(host, errno);
        return false;
    }
    struct stat status;
    if (::fstat(descriptor, &status) != 0) {
        reason = SystemReason("cannot examine", errno);
        CloseQuietly(descriptor);
        return false;
    }
    // Root opens anything: a read-only file is refused by its bits.
    if (!S_ISREG(status.st_mode) || NoWriteBit(status)) {
        reason = S_ISREG(status.st_mode) ? "read-only file" : "not a regular file";
        ::close(descriptor);
        return false;
    }
    if (file.descriptor >= 0)
        ::close(file.descriptor);
    file.descriptor = descriptor;
    file.device = static_cast<uint64_t>(status.st_dev);
    file.inode = static_cast<uint64_t>(status.st_ino);
    TakeStatus(file, status);
    return true;
}

SinceOpened FileSinceOpened(const OpenFile& file, std::string& reason)
{
    struct stat status;
    if (::fstat(file.descriptor, &status) != 0) {
        reason = SystemReason("cannot examine", errno);
        return SinceOpened::Unknown;
    }
    if (static_cast<int64_t>(status.st_size) != file.length)
        return SinceOpened::LengthChanged;
    // The change time moves on every write and every change of status, and no
    // process can set it back.
    if (Nanoseconds(status.st_ctim) != file.changeTime || Nanoseconds(status.st_mtim) != file.writeTime)
        return SinceOpened::Changed;
    return SinceOpened::Same;
}

bool FileRetakeStatus(OpenFile& file, std::string& reason)
{
    struct stat status;
    if (::fstat(file.descriptor, &status) != 0) {
        reason = SystemReason("cannot examine", errno);
        return false;
    }
    TakeStatus(file, status);
    return true;
}

bool FileStillAsOpened(const OpenFile& file)
{
    // One stat of the name: a file that is still the one opened tells its length too.
    struct stat status;
    return ::stat(HostPath(file.path).c_str(), &status) == 0 &&
           static_cast<uint64_t>(status.st_dev) == file.device &&
           static_cast<uint64_t>(status.st_ino) == file.inode &&
           static_cast<int64_t>(status.st_size) == file.length;
}

int64_t SystemFileReadAt(const OpenFile& file, int64_t offset, std::span<uint8_t> buffer, std::string& reason)
{
    const int64_t done = ReadFully(file.descriptor, offset, buffer);
    if (done < 0)
        reason = SystemReason("cannot read", errno);
    return done;
}

bool SystemFileWriteAt(const OpenFile& file, int64_t offset, std::span<const uint8_t> data, std::string& reason)
{
    // A write over a hole on a full disk can put some bytes and then fail.
    // Only a range across a page can stop part-way (within one, the write
    // takes its blocks before it copies a byte). In a sparse file the range
    // is reserved first, which changes neither the length nor a byte. Where
    // the system reserves nothing (ext4 without extents), and where the file
    // only looks whole (its block count holds the file system's own blocks
    // too, which can hide a hole), the bytes the range holds now (a hole
    // reads as zeros) are written back first: that write takes the blocks,
    // and where it stops part-way it has changed nothing.
    if (data.empty())
        return true;
    const auto page = [](int64_t at) { return at / 4096; };
    const bool acrossPages = page(offset) != page(offset + static_cast<int64_t>(data.size()) - 1);
    bool reserved = false;
    if (file.sparse) {
        reserved = ::fallocate(file.descriptor, 0, static_cast<off_t>(offset), static_cast<off_t>(data.size())) == 0;
        if (!reserved && errno != EOPNOTSUPP && errno != ENOSYS && errno != EINTR) {
            reason = SystemReason("cannot write", errno);
            return false;
        }
    }
    if (!reserved && (file.sparse || acrossPages)) {
        std::vector<uint8_t> held(data.size());
        const int64_t got = ReadFully(file.descriptor, offset, held);
        if (got < 0) {
            reason = SystemReason("cannot read", errno);
            return false;
        }
        held.resize(static_cast<size_t>(got));
        if (!WriteFully(file.descriptor, offset, held, reason))
            return false;
    }
    return WriteFully(file.descriptor, offset, data, reason);
}

bool SystemFileClose(int descriptor, std::string& reason)
{
    // Linux releases the descriptor even when close fails: never retry it.
    if (::close(descriptor) != 0) {
        reason = SystemReason("cannot close", errno);
        return false;
    }
    return true;
}

int64_t OpenFileLimit()
{
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return -1;
    return static_cast<int64_t>(limit.rlim_cur);
}

namespace {

// Regular files and links that lead to one; the entry type saves a stat
// for most names.
int8_t EntryKind(const dirent& entry)
{
#if defined(_DIRENT_HAVE_D_TYPE)
    if (entry.d_type == DT_REG)
        return 1;
    if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN)
        return 0;
#endif
    (void)entry;
    return -1;
}

}  // namespace

void ReadFolder(FolderListing& listing)
{
    DIR* stream = ::opendir(listing.folder.empty() ? "." : listing.folder.c_str());
    if (stream == nullptr)
        return;
    listing.readable = true;
    while (const dirent* entry = ::readdir(stream)) {
        const std::string_view name = entry->d_name;
        if (name.empty() || name[0] == '.' || name.find_first_of("\\:") != std::string_view::npos)
            continue;
        const int8_t kind = EntryKind(*entry);
        if (kind == 0)
            continue;
        listing.names.emplace_back(name);
        listing.regular.push_back(kind);
    }
    ::closedir(stream);
}

// Links and entries of unknown type are looked at once, when a pattern first matches them.
bool IsRegular(FolderListing& listing, size_t at)
{
    if (listing.regular[at] < 0) {
        struct stat status;
        const std::string path = listing.folder + listing.names[at];
        listing.regular[at] = ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) ? 1 : 0;
    }
    return listing.regular[at] == 1;
}
