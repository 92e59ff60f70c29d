#include "platform/files.h"

#include <algorithm>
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

int64_t FileLoad(std::string_view path, std::span<uint8_t> buffer)
{
    const std::string host = HostPath(path);
    const int descriptor = ::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0)
        return -1;
    size_t done = 0;
    while (done < buffer.size()) {
        const size_t want = std::min(buffer.size() - done, kMaxTransfer);
        const ssize_t got = ::read(descriptor, buffer.data() + done, want);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            CloseQuietly(descriptor);
            return -1;
        }
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
    }
    ::close(descriptor);
    return static_cast<int64_t>(done);
}

bool FileSave(std::string_view path, std::span<const uint8_t> data, std::string& reason)
{
    const std::string host = HostPath(path);
    // Root may write anything; a read-only file is refused by its bits, before it is opened.
    struct stat status;
    if (::stat(host.c_str(), &status) == 0 && S_ISREG(status.st_mode) && NoWriteBit(status)) {
        reason = "read-only file";
        return false;
    }
    // A file made here is written whatever bits the umask left it. An existing
    // one is opened without O_TRUNC, and cut only once the open descriptor
    // shows it writable. O_NONBLOCK: a FIFO with no reader fails instead of
    // hanging the run.
    constexpr int kFlags = O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    int descriptor = ::open(host.c_str(), kFlags | O_CREAT | O_EXCL, 0666);
    bool created = descriptor >= 0;
    if (!created && errno == EEXIST) {
        descriptor = ::open(host.c_str(), kFlags);
        if (descriptor < 0 && errno == ENOENT) {  // a dangling link: its target is made
            descriptor = ::open(host.c_str(), kFlags | O_CREAT, 0666);
            created = descriptor >= 0;
        }
    }
    if (descriptor < 0) {
        reason = SystemReason("cannot open for writing", errno);
        return false;
    }
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags < 0 || ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        reason = SystemReason("cannot open for writing", errno);
        CloseQuietly(descriptor);
        return false;
    }
    if (::fstat(descriptor, &status) != 0) {
        reason = SystemReason("cannot examine", errno);
        CloseQuietly(descriptor);
        return false;
    }
    if (S_ISREG(status.st_mode) && !created) {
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
    size_t done = 0;
    while (done < data.size()) {
        const size_t want = std::min(data.size() - done, kMaxTransfer);
        const ssize_t put = ::write(descriptor, data.data() + done, want);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            reason = SystemReason("cannot write", errno);
            CloseQuietly(descriptor);
            return false;
        }
        if (put == 0) {
            reason = "cannot write: no progress";
            ::close(descriptor);
            return false;
        }
        done += static_cast<size_t>(put);
    }
    if (::close(descriptor) != 0) {
        reason = SystemReason("cannot close", errno);
        return false;
    }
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
    size_t done = 0;
    while (done < buffer.size()) {
        const size_t want = std::min(buffer.size() - done, kMaxTransfer);
        const ssize_t got = ::pread(file.descriptor, buffer.data() + done, want,
                                    static_cast<off_t>(offset + static_cast<int64_t>(done)));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            reason = SystemReason("cannot read", errno);
            return -1;
        }
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
    }
    Notify(FileEvent::Read, file.path, static_cast<int64_t>(done));
    return static_cast<int64_t>(done);
}

bool FileWriteAt(const OpenFile& file, int64_t offset, std::span<const uint8_t> data,
                 std::string& reason)
{
    Notify(FileEvent::Writing, file.path, static_cast<int64_t>(data.size()));
    size_t done = 0;
    while (done < data.size()) {
        const size_t want = std::min(data.size() - done, kMaxTransfer);
        const ssize_t put = ::pwrite(file.descriptor, data.data() + done, want,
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
    Notify(FileEvent::Written, file.path, static_cast<int64_t>(done));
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
