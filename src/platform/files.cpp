#include "platform/files.h"

#include "pathutil/pathutil.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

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

}  // namespace

std::string HostPath(std::string_view dosPath)
{
    std::string host(dosPath.substr(DrivePrefixLength(dosPath)));
    std::replace(host.begin(), host.end(), '\\', '/');
    return host;
}

int64_t FileLoad(std::string_view path, std::span<uint8_t> buffer)
{
    const std::string host = HostPath(path);
    // O_NONBLOCK: a FIFO is refused below instead of waiting for a writer.
    const int descriptor = ::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (descriptor < 0)
        return -1;
    struct stat status;
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        return -1;
    }
    const int64_t done = ReadFully(descriptor, 0, buffer);
    CloseQuietly(descriptor);
    return done;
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

}  // namespace

bool FileOpenForUpdate(std::string_view path, OpenFile& file, std::string& reason)
{
    file.path = path;
    Notify(FileEvent::Opening, file.path, 0);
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
    file.length = static_cast<int64_t>(status.st_size);
    file.device = static_cast<uint64_t>(status.st_dev);
    file.inode = static_cast<uint64_t>(status.st_ino);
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

bool FileStillAsOpened(const OpenFile& file)
{
    // One stat of the name: a file that is still the one opened tells its length too.
    struct stat status;
    return ::stat(HostPath(file.path).c_str(), &status) == 0 &&
           static_cast<uint64_t>(status.st_dev) == file.device &&
           static_cast<uint64_t>(status.st_ino) == file.inode &&
           static_cast<int64_t>(status.st_size) == file.length;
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

namespace {

bool HasWildcard(std::string_view pattern) { return pattern.find_first_of("*?") != std::string_view::npos; }

std::string Folded(std::string_view name)
{
    std::string folded(name);
    std::transform(folded.begin(), folded.end(), folded.begin(), FoldCase);
    return folded;
}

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

void IndexByFoldedName(FolderListing& listing)
{
    if (!listing.byFoldedName.empty() || listing.names.empty())
        return;
    listing.byFoldedName.reserve(listing.names.size());
    for (size_t i = 0; i < listing.names.size(); ++i)
        listing.byFoldedName.emplace_back(Folded(listing.names[i]), static_cast<uint32_t>(i));
    std::sort(listing.byFoldedName.begin(), listing.byFoldedName.end());  // equal names stay in directory order
}

}  // namespace

bool FindFirst(std::string_view pattern, FileSearch& search, FolderCache& cache)
{
    FindEnd(search);
    const std::string host = HostPath(pattern);
    const std::string folder = FolderOf(host);
    search.pattern = host.substr(folder.size());
    search.name.clear();
    auto [place, added] = cache.folders.try_emplace(folder);
    FolderListing& listing = place->second;
    if (added) {
        listing.folder = folder;
        ReadFolder(listing);
    }
    if (!listing.readable)
        return false;
    search.listing = &listing;
    search.exact = !HasWildcard(search.pattern);
    if (search.exact) {
        IndexByFoldedName(listing);
        const auto& index = listing.byFoldedName;
        const std::string key = Folded(search.pattern);
        const auto first = std::lower_bound(index.begin(), index.end(), key,
                                            [](const auto& entry, const std::string& k) { return entry.first < k; });
        auto last = first;
        while (last != index.end() && last->first == key)
            ++last;
        search.next = static_cast<size_t>(first - index.begin());
        search.end = static_cast<size_t>(last - index.begin());
    } else {
        search.next = 0;
        search.end = listing.names.size();
    }
    return FindNext(search);
}

bool FindFirst(std::string_view pattern, FileSearch& search)
{
    search.own.folders.clear();
    return FindFirst(pattern, search, search.own);
}

bool FindNext(FileSearch& search)
{
    FolderListing* listing = search.listing;
    if (listing == nullptr)
        return false;
    while (search.next < search.end) {
        const size_t at = search.exact ? listing->byFoldedName[search.next].second : search.next;
        ++search.next;
        if (!search.exact && !WildcardMatch(search.pattern, listing->names[at]))
            continue;
        if (!IsRegular(*listing, at))
            continue;
        search.name = listing->names[at];
        return true;
    }
    return false;
}

void FindEnd(FileSearch& search)
{
    search.listing = nullptr;
    search.next = search.end = 0;
}

bool OutputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }
