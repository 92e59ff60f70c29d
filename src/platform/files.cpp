#include "platform/files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

FileEventHook fileEventHook = nullptr;

namespace {

void Notify(FileEvent event, const std::string& path, int64_t bytes)
{
    if (fileEventHook != nullptr)
        fileEventHook(event, path, bytes);
}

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

// Closes without losing the errno of a failure being reported.
void CloseQuietly(int descriptor)
{
    const int saved = errno;
    ::close(descriptor);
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

// Where WriteFully writes when a descriptor has no offsets (a FIFO, a device).
constexpr int64_t kAtFilePosition = -1;

// Writes all of data at offset, or at the file position; false with a reason.
bool WriteFully(int descriptor, int64_t offset, std::span<const uint8_t> data, std::string& reason)
{
    size_t done = 0;
    while (done < data.size()) {
        const size_t want = std::min(data.size() - done, kMaxTransfer);
        const ssize_t put =
            offset == kAtFilePosition
                ? ::write(descriptor, data.data() + done, want)
                : ::pwrite(descriptor, data.data() + done, want,
                           static_cast<off_t>(offset + static_cast<int64_t>(done)));
        if (put < 0) {
            if (errno == EINTR)
                continue;
            reason = SystemReason("cannot write", errno);
            return false;
        }
        if (put == 0) {
            reason = "cannot write: no progress";
            return false;
        }
        done += static_cast<size_t>(put);
    }
    return true;
}

char FoldCase(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

DIR* Directory(const FileSearch& search) { return static_cast<DIR*>(search.directory); }

// Regular files and links that lead to one; the entry type saves a stat
// for most names.
bool IsRegularEntry(DIR* directory, const dirent& entry)
{
#if defined(_DIRENT_HAVE_D_TYPE)
    if (entry.d_type == DT_REG)
        return true;
    if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN)
        return false;
#endif
    struct stat status;
    if (::fstatat(::dirfd(directory), entry.d_name, &status, 0) != 0)
        return false;
    return S_ISREG(status.st_mode);
}

}  // namespace

std::string HostPath(std::string_view dosPath)
{
    if (dosPath.size() >= 2 && dosPath[1] == ':')
        dosPath.remove_prefix(2);
    std::string host(dosPath);
    std::replace(host.begin(), host.end(), '\\', '/');
    return host;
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

namespace {

// The folder part of a host path, up to and with its last '/'; "" for none.
std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// What a save writes through: the end of any chain of symbolic links, so
// the link stays a link and its target gets the new content.
std::string FinalTarget(std::string path)
{
    for (int depth = 0; depth < 40; ++depth) {
        struct stat status;
        if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
            return path;
        std::string link(static_cast<size_t>(status.st_size > 0 ? status.st_size : 255) + 1, '\0');
        const ssize_t length = ::readlink(path.c_str(), link.data(), link.size());
        if (length < 0 || static_cast<size_t>(length) >= link.size())
            return path;
        link.resize(static_cast<size_t>(length));
        path = link.starts_with('/') ? link : FolderOf(path) + link;
    }
    return path;
}

// Writes over what the name holds now: for FIFOs and devices, and where no
// new file can be made beside an existing one. O_NONBLOCK: a FIFO with no
// reader fails instead of hanging the run.
bool SaveInPlace(const std::string& host, std::span<const uint8_t> data, std::string& reason)
{
    const int descriptor = ::open(host.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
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
    if (S_ISREG(status.st_mode)) {
        if (NoWriteBit(status)) {
            reason = "read-only file";
            ::close(descriptor);
            return false;
        }
        if (::ftruncate(descriptor, 0) != 0) {
            reason = SystemReason("cannot truncate", errno);
            CloseQuietly(descriptor);
            return false;
        }
    }
    if (!WriteFully(descriptor, kAtFilePosition, data, reason)) {
        CloseQuietly(descriptor);
        return false;
    }
    if (::close(descriptor) != 0) {
        reason = SystemReason("cannot close", errno);
        return false;
    }
    return true;
}

// A name beside target, hidden, that no other file has yet.
std::string TemporaryName(const std::string& target)
{
    static std::atomic<unsigned> serial{0};
    const std::string folder = FolderOf(target);
    return folder + "." + target.substr(folder.size()) + "." + std::to_string(::getpid()) + "-" +
           std::to_string(++serial);
}

// The file that takes the new content. Unnamed where the system can make one
// (temporary then empty): if the process dies before it is complete, nothing
// is left behind. Otherwise under a temporary name, made with O_EXCL.
int OpenReplacement(const std::string& target, mode_t mode, std::string& temporary)
{
    temporary.clear();
#if defined(O_TMPFILE)
    // Naming it later goes through /proc; without /proc it would stay unnamed.
    if (::access("/proc/self/fd", X_OK) == 0) {
        const std::string folder = FolderOf(target);
        const int descriptor = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
        if (descriptor >= 0)
            return descriptor;
        // Not every file system makes unnamed files: fall back to a named one.
    }
#endif
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = TemporaryName(target);
        const int descriptor =
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, mode);
        if (descriptor >= 0 || errno != EEXIST)
            return descriptor;
    }
    return -1;
}

// Gives a complete unnamed file a temporary name beside target, so that it
// can be renamed over target.
bool NameReplacement(int descriptor, const std::string& target, std::string& temporary)
{
    const std::string self = "/proc/self/fd/" + std::to_string(descriptor);
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = TemporaryName(target);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return true;
        if (errno != EEXIST)
            break;
    }
    temporary.clear();
    return false;
}

}  // namespace

bool FileSave(std::string_view path, std::span<const uint8_t> data, std::string& reason)
{
    const std::string host = HostPath(path);
    const std::string target = FinalTarget(host);
    struct stat status;
    const bool exists = ::stat(target.c_str(), &status) == 0;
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
        return SaveInPlace(host, data, reason);

    // The new content goes into a file of its own beside the old one and
    // replaces it, whole, only once every byte is written: a full disk or
    // a stop half-way leaves the old file as it was. A new file gets what
    // 0666 under the umask gives, whatever that is; it is written through
    // the descriptor that made it.
    std::string temporary;
    const int descriptor = OpenReplacement(target, exists ? 0600 : 0666, temporary);
    if (descriptor < 0) {
        if (exists)  // a folder that takes no new file: the old one is written in place
            return SaveInPlace(host, data, reason);
        reason = SystemReason("cannot open for writing", errno);
        return false;
    }
    auto fail = [&](std::string why, bool closed) {
        if (!closed)
            CloseQuietly(descriptor);
        if (!temporary.empty())
            ::unlink(temporary.c_str());
        reason = std::move(why);
        return false;
    };
    if (exists) {
        // The replacement keeps the old file's permissions and, where allowed, its owner.
        if (::fchmod(descriptor, status.st_mode & 07777) != 0)
            return fail(SystemReason("cannot set permissions", errno), false);
        if (::fchown(descriptor, status.st_uid, status.st_gid) != 0) {
            // Only root may give a file away; anyone else keeps what they made.
        }
    }
    if (!WriteFully(descriptor, kAtFilePosition, data, reason))
        return fail(reason, false);
    if (temporary.empty() && !NameReplacement(descriptor, target, temporary))
        return fail(SystemReason("cannot name the new file", errno), false);
    if (::close(descriptor) != 0)
        return fail(SystemReason("cannot close", errno), true);
    if (::rename(temporary.c_str(), target.c_str()) != 0)
        return fail(SystemReason("cannot replace", errno), true);
    return true;
}

OpenFile::~OpenFile()
{
    if (descriptor >= 0)
        ::close(descriptor);
}

bool FileOpenForUpdate(std::string_view path, OpenFile& file, std::string& reason)
{
    file.path = path;
    Notify(FileEvent::Opening, file.path, 0);
    const std::string host = HostPath(path);
    // Checked before the open so that devices and FIFOs are never opened at all.
    struct stat status;
    if (::stat(host.c_str(), &status) != 0) {
        reason = SystemReason("cannot open", errno);
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        reason = "not a regular file";
        return false;
    }
    if (NoWriteBit(status)) {
        reason = "read-only file";
        return false;
    }
    const int descriptor =
        ::open(host.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (descriptor < 0) {
        reason = SystemReason("cannot open for writing", errno);
        return false;
    }
    // The name may have changed hands since the check: what counts is what was opened.
    if (::fstat(descriptor, &status) != 0) {
        reason = SystemReason("cannot examine", errno);
        CloseQuietly(descriptor);
        return false;
    }
    if (!S_ISREG(status.st_mode) || NoWriteBit(status)) {
        reason = S_ISREG(status.st_mode) ? "read-only file" : "not a regular file";
        ::close(descriptor);
        return false;
    }
    if (file.descriptor >= 0)
        ::close(file.descriptor);
    file.descriptor = descriptor;
    return true;
}

int64_t FileLength(const OpenFile& file, std::string& reason)
{
    struct stat status;
    if (::fstat(file.descriptor, &status) != 0) {
        reason = SystemReason("cannot examine", errno);
        return -1;
    }
    return static_cast<int64_t>(status.st_size);
}

int64_t FileReadAt(const OpenFile& file, int64_t offset, std::span<uint8_t> buffer,
                   std::string& reason)
{
    const int64_t done = ReadFully(file.descriptor, offset, buffer);
    if (done < 0) {
        reason = SystemReason("cannot read", errno);
        return -1;
    }
    Notify(FileEvent::Read, file.path, done);
    return done;
}

bool FileWriteAt(const OpenFile& file, int64_t offset, std::span<const uint8_t> data,
                 std::string& reason)
{
    Notify(FileEvent::Writing, file.path, static_cast<int64_t>(data.size()));
    if (!WriteFully(file.descriptor, offset, data, reason))
        return false;
    Notify(FileEvent::Written, file.path, static_cast<int64_t>(data.size()));
    return true;
}

bool FileClose(OpenFile& file, std::string& reason)
{
    if (file.descriptor < 0)
        return true;
    const int descriptor = file.descriptor;
    file.descriptor = -1;
    // Linux releases the descriptor even when close fails: never retry it.
    if (::close(descriptor) != 0) {
        reason = SystemReason("cannot close", errno);
        return false;
    }
    return true;
}

FileSearch::~FileSearch() { FindEnd(*this); }

bool WildcardMatch(std::string_view pattern, std::string_view name)
{
    size_t p = 0;
    size_t n = 0;
    size_t starAt = std::string_view::npos;  // pattern position just after the last '*'
    size_t starName = 0;                     // name position that star now covers up to
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starAt = ++p;
            starName = n;
        } else if (p < pattern.size() &&
                   (pattern[p] == '?' || FoldCase(pattern[p]) == FoldCase(name[n]))) {
            ++p;
            ++n;
        } else if (starAt != std::string_view::npos) {
            p = starAt;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

bool FindFirst(std::string_view pattern, FileSearch& search)
{
    FindEnd(search);
    const std::string host = HostPath(pattern);
    const size_t slash = host.rfind('/');
    std::string directory = slash == std::string::npos ? std::string(".") : host.substr(0, slash + 1);
    search.pattern = slash == std::string::npos ? host : host.substr(slash + 1);
    search.name.clear();
    DIR* stream = ::opendir(directory.c_str());
    if (stream == nullptr)
        return false;
    search.directory = stream;
    return FindNext(search);
}

bool FindNext(FileSearch& search)
{
    DIR* stream = Directory(search);
    if (stream == nullptr)
        return false;
    while (const dirent* entry = ::readdir(stream)) {
        const std::string_view name = entry->d_name;
        // Dot-files are hidden; a name holding '\\' or ':' would name another
        // file once it is opened again as a DOS path.
        if (name.empty() || name[0] == '.' || name.find_first_of("\\:") != std::string_view::npos)
            continue;
        if (!WildcardMatch(search.pattern, name) || !IsRegularEntry(stream, *entry))
            continue;
        search.name = name;
        return true;
    }
    return false;
}

void FindEnd(FileSearch& search)
{
    if (DIR* stream = Directory(search)) {
        ::closedir(stream);
        search.directory = nullptr;
    }
}
