// The file system on Windows: paths are the system's own (drive letters,
// '\' and '/'), UTF-8 inside and UTF-16 at every call. Files are opened as
// Win32 handles, so table and map bytes are never translated; an open file
// is kept as a C run-time descriptor over its handle.
#include "platform/files.h"

// windows.h declares a function OpenFile of its own; ours is the struct.
#define OpenFile WindowsOpenFile
#include <windows.h>
#undef OpenFile

#include <io.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/control_win.h"
#include "platform/files_system.h"
#include "platform/folder_search.h"
#include "platform/save.h"
#include "platform/update.h"
#include "platform/wide_win.h"

namespace {

// ReadFile and WriteFile take a 32-bit count.
constexpr size_t kMaxTransfer = size_t{1} << 30;

constexpr const char* kDeviceReason = "a device name, not a file";

std::string SystemReason(const char* what, DWORD error)
{
    return std::string(what) + ": " + WindowsErrorText(error);
}

// Owns a handle for the length of one operation.
struct Handle {
    HANDLE value = INVALID_HANDLE_VALUE;
    Handle() = default;
    explicit Handle(HANDLE opened) : value(opened) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle()
    {
        if (Valid()) {
            const DWORD saved = GetLastError();
            CloseHandle(value);
            SetLastError(saved);
        }
    }
    bool Valid() const { return value != INVALID_HANDLE_VALUE && value != nullptr; }
    HANDLE Release()
    {
        HANDLE released = value;
        value = INVALID_HANDLE_VALUE;
        return released;
    }
};

OVERLAPPED At(int64_t offset)
{
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset));
    at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
    return at;
}

// Reads from offset until buffer is full or the file ends. The count, or -1
// with the error in GetLastError.
int64_t ReadFully(HANDLE handle, int64_t offset, std::span<uint8_t> buffer)
{
    size_t done = 0;
    while (done < buffer.size()) {
        const auto want = static_cast<DWORD>(std::min(buffer.size() - done, kMaxTransfer));
        OVERLAPPED at = At(offset + static_cast<int64_t>(done));
        DWORD got = 0;
        if (!ReadFile(handle, buffer.data() + done, want, &got, &at)) {
            if (GetLastError() == ERROR_HANDLE_EOF)
                break;
            return -1;
        }
        if (got == 0)
            break;
        done += got;
    }
    return static_cast<int64_t>(done);
}

// Writes all of data at offset; false with a reason.
bool WriteFully(HANDLE handle, int64_t offset, std::span<const uint8_t> data, std::string& reason)
{
    size_t done = 0;
    while (done < data.size()) {
        const auto want = static_cast<DWORD>(std::min(data.size() - done, kMaxTransfer));
        OVERLAPPED at = At(offset + static_cast<int64_t>(done));
        DWORD put = 0;
        if (!WriteFile(handle, data.data() + done, want, &put, &at)) {
            reason = SystemReason("cannot write", GetLastError());
            return false;
        }
        if (put == 0) {
            reason = "cannot write: no progress";
            return false;
        }
        done += put;
    }
    return true;
}

HANDLE Descriptor(const OpenFile& file)
{
    return file.descriptor < 0 ? INVALID_HANDLE_VALUE
                               : reinterpret_cast<HANDLE>(_get_osfhandle(file.descriptor));
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }


// A name beside target that no other file has yet.
std::wstring TemporaryName(const std::string& target)
{
    static std::atomic<unsigned> serial{0};
    const std::string folder = HostFolderOf(target);
    return WideFromUtf8(folder + "." + target.substr(folder.size()) + "." +
                        std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++serial) + ".tmp");
}

// Where another program holds a file, Windows says "access denied" or
// "sharing violation": the user is told who stands in the way.
std::string HeldReason(const char* what, DWORD error, const std::wstring& target)
{
    const DWORD attributes = GetFileAttributesW(target.c_str());
    const bool readOnly = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
        (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES && !readOnly &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0))
        return std::string(what) + ": in use by another program";
    return SystemReason(what, error);
}

// Puts a complete temporary file in target's place with one write-through
// rename, which either happens whole or not at all. (ReplaceFileW would keep
// more of the old file, but where it fails half-way it may leave the old
// content under another name.) The caller has flushed the data: the
// write-through flag covers the rename, not the file's content.
bool PutInPlace(const std::wstring& temporary, const std::wstring& target, std::string& reason)
{
    if (MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    reason = HeldReason("cannot replace", GetLastError(), target);
    return false;
}

// Sets the file's length: growth is allocated, so a full disk fails here.
bool SetLength(HANDLE handle, int64_t length)
{
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = length;
    return SetFileInformationByHandle(handle, FileEndOfFileInfo, &end, sizeof end) != 0;
}

// What a replaced table keeps of its old attributes.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

}  // namespace

// Windows makes a device of these names in every folder, whatever the
// extension: CON.MAP opens the console. Known by the name alone, so none is
// ever opened to find out.
bool IsDeviceName(std::string_view path)
{
    if (path.starts_with(R"(\\.\)") || path.starts_with("//./") || path.starts_with(R"(\\?\GLOBALROOT)"))
        return true;
    size_t start = path.size();
    while (start > 0 && !IsSeparator(path[start - 1]) && !(start == 2 && path[1] == ':'))
        --start;
    std::string_view name = path.substr(start);
    name = name.substr(0, std::min(name.find('.'), name.find(':')));
    while (!name.empty() && name.back() == ' ')
        name.remove_suffix(1);
    std::string upper;
    for (char c : name)
        upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL" || upper == "CONIN$" ||
        upper == "CONOUT$")
        return true;
    // COM1-COM9 and LPT1-LPT9, with the superscript digits ¹ ² ³ too.
    if (upper.starts_with("COM") || upper.starts_with("LPT")) {
        const std::string_view digit = std::string_view(upper).substr(3);
        return (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') || digit == "\xC2\xB9" ||
               digit == "\xC2\xB2" || digit == "\xC2\xB3";
    }
    return false;
}

std::string HostPath(std::string_view dosPath)
{
    return std::string(dosPath);
}

// The UTF-16 name with its terminating NUL, as bytes.
std::string SystemPrepareRemoval(const std::string& hostPath)
{
    const std::wstring wide = WideFromUtf8(hostPath);
    const auto* bytes = reinterpret_cast<const char*>(wide.c_str());
    return std::string(bytes, (wide.size() + 1) * sizeof(wchar_t));
}

bool SystemRemovePrepared(const std::string& prepared)
{
    std::wstring_view wide(reinterpret_cast<const wchar_t*>(prepared.data()), prepared.size() / sizeof(wchar_t));
    return !wide.empty() && wide.back() == L'\0' && DeleteFileW(wide.data()) != 0;
}

int64_t FileLoad(std::string_view path, std::span<uint8_t> buffer, std::string* reason)
{
    const auto fail = [reason](std::string cause) {
        if (reason != nullptr)
            *reason = std::move(cause);
        return int64_t{-1};
    };
    if (IsDeviceName(path))
        return fail(kDeviceReason);
    const std::wstring host = WideFromUtf8(path);
    Handle file(CreateFileW(host.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    // A folder does not open without backup semantics.
    if (!file.Valid()) {
        const DWORD error = GetLastError();
        const DWORD attributes = GetFileAttributesW(host.c_str());
        const bool folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        return fail(folder ? "not a regular file" : WindowsErrorText(error));
    }
    if (GetFileType(file.value) != FILE_TYPE_DISK)
        return fail("not a regular file");
    const int64_t done = ReadFully(file.value, 0, buffer);
    return done >= 0 ? done : fail(WindowsErrorText(GetLastError()));
}

namespace {

// The handle under a save's descriptor.
HANDLE SaveHandle(const SaveStream& save)
{
    return save.descriptor < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(_get_osfhandle(save.descriptor));
}

// Keeps handle as save's descriptor; false (the handle closed) when the C
// run-time has no descriptor left.
bool Adopt(SaveStream& save, HANDLE handle)
{
    save.descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), 0);
    if (save.descriptor >= 0)
        return true;
    CloseHandle(handle);
    return false;
}

}  // namespace

SaveStream::~SaveStream() { SaveAbort(*this); }

void SaveAbort(SaveStream& save)
{
    // In place with nothing written yet: the reserved growth goes again.
    if (save.descriptor >= 0 && save.inPlace && save.regular && save.written == 0 && save.oldSize >= 0)
        SetLength(SaveHandle(save), save.oldSize);
    if (save.descriptor >= 0)
        _close(save.descriptor);
    save.descriptor = -1;
    if (!save.temporary.empty()) {
        DeleteFileW(WideFromUtf8(save.temporary).c_str());
        TemporaryRelease(save.temporary);
    }
    save.temporary.clear();
}

namespace {

// The folder takes no new file but the old one may be written: the new
// content goes over the old, with the whole new length reserved first, so
// a full disk fails before an old byte changes.
bool BeginInPlace(const std::wstring& host, SaveStream& save, std::string& reason)
{
    HANDLE file = CreateFileW(host.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        reason = HeldReason("cannot open for writing", GetLastError(), host);
        return false;
    }
    LARGE_INTEGER old{};
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileSizeEx(file, &old)) {
        CloseHandle(file);
        reason = "not a regular file";
        return false;
    }
    if (!Adopt(save, file)) {
        reason = std::string("cannot open for writing: ") + std::strerror(errno);
        return false;
    }
    save.inPlace = true;
    save.oldSize = old.QuadPart;
    // Sparse ranges would need new clusters under the old bytes: made whole
    // first (the old bytes stay). Then the clusters of the whole new length,
    // and the growth as file length: a full disk fails here. Where the file
    // system has no say in allocation (Wine), extending the length is the
    // reservation; a non-sparse file overwrites its own clusters in place.
    DWORD returned = 0;
    FILE_SET_SPARSE_BUFFER dense{FALSE};
    if ((GetFileAttributesW(host.c_str()) & FILE_ATTRIBUTE_SPARSE_FILE) != 0 &&
        !DeviceIoControl(file, FSCTL_SET_SPARSE, &dense, sizeof dense, nullptr, 0, &returned, nullptr))
        return SaveFail(save, reason, SystemReason("cannot write", GetLastError()));
    FILE_ALLOCATION_INFO allocation{};
    allocation.AllocationSize.QuadPart = std::max(save.size, save.oldSize);
    if (!SetFileInformationByHandle(file, FileAllocationInfo, &allocation, sizeof allocation) &&
        GetLastError() == ERROR_DISK_FULL)
        return SaveFail(save, reason, SystemReason("cannot write", ERROR_DISK_FULL));
    if (save.size > save.oldSize && !SetLength(file, save.size))
        return SaveFail(save, reason, SystemReason("cannot write", GetLastError()));
    return true;
}

}  // namespace

bool SaveBegin(std::string_view path, int64_t totalSize, SaveStream& save, std::string& reason)
{
    SaveAbort(save);
    save.target = std::string(path);
    save.size = totalSize;
    save.written = 0;
    save.oldSize = -1;
    save.inPlace = false;
    save.regular = true;
    if (IsDeviceName(save.target)) {
        reason = kDeviceReason;
        return false;
    }
    const std::wstring host = WideFromUtf8(save.target);
    const DWORD attributes = GetFileAttributesW(host.c_str());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        reason = "cannot open for writing: a folder";
        return false;
    }
    // Read-only is the user's word: the tools never clear it.
    if (exists && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        reason = "read-only file";
        return false;
    }
    // The new content goes into a file of its own beside the old one and
    // replaces it, whole, only once every byte is written: a full disk or
    // a stop half-way leaves the old file as it was.
    // Ctrl-C from now on removes the temporary before the process ends.
    ConsoleControlInstall();
    HANDLE file = INVALID_HANDLE_VALUE;
    std::wstring temporary;
    // Made and kept before the control thread's removal, or not made at all.
    if (!TemporaryMaking()) {
        reason = SystemReason("cannot open for writing", ERROR_OPERATION_ABORTED);
        return false;
    }
    for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
        temporary = TemporaryName(save.target);
        // Shared for deletion only: the control thread may remove it while it is open.
        file = CreateFileW(temporary.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        TemporaryMade();
        if (exists && error == ERROR_ACCESS_DENIED)
            return BeginInPlace(host, save, reason);
        reason = SystemReason("cannot open for writing", error);
        return false;
    }
    Utf8FromWide(temporary, save.temporary);
    TemporaryKeep(save.temporary);
    TemporaryMade();
    if (!Adopt(save, file))
        return SaveFail(save, reason, std::string("cannot open for writing: ") + std::strerror(errno));
    // The whole length is asked for now, so a full disk fails before any byte is written.
    FILE_ALLOCATION_INFO allocation{};
    allocation.AllocationSize.QuadPart = totalSize;
    if (totalSize > 0 && !SetFileInformationByHandle(file, FileAllocationInfo, &allocation, sizeof allocation) &&
        GetLastError() == ERROR_DISK_FULL)
        return SaveFail(save, reason, SystemReason("cannot write", ERROR_DISK_FULL));
    return true;
}

bool SystemSaveWrite(SaveStream& save, std::span<const uint8_t> data, std::string& reason)
{
    const HANDLE handle = SaveHandle(save);
    bool written = true;
    if (save.regular) {
        written = WriteFully(handle, save.written, data, reason);
    } else {
        for (size_t done = 0; done < data.size() && written;) {
            const auto want = static_cast<DWORD>(std::min(data.size() - done, kMaxTransfer));
            DWORD put = 0;
            written = WriteFile(handle, data.data() + done, want, &put, nullptr) && put > 0;
            if (!written)
                reason = SystemReason("cannot write", GetLastError());
            done += put;
        }
    }
    return written;
}

bool SystemSaveCommit(SaveStream& save, std::string& reason)
{
    const HANDLE handle = SaveHandle(save);
    // In place, a shorter content ends where it ends.
    if (save.inPlace && save.regular && save.size < save.oldSize && !SetLength(handle, save.size))
        return SaveFail(save, reason, SystemReason("cannot write", GetLastError()));
    // The data reach the disk before the new file takes the old name: a
    // crash or power cut leaves the old table or the new one, never an empty one.
    if (save.regular && !FlushFileBuffers(handle))
        return SaveFail(save, reason, SystemReason("cannot write", GetLastError()));
    const int descriptor = save.descriptor;
    save.descriptor = -1;
    // Closed before the rename: a delayed write error must not replace the old file.
    if (_close(descriptor) != 0)
        return SaveFail(save, reason, std::string("cannot close: ") + std::strerror(errno));
    if (save.inPlace)
        return true;
    const std::wstring temporary = WideFromUtf8(save.temporary);
    const std::wstring host = WideFromUtf8(save.target);
    const DWORD attributes = GetFileAttributesW(host.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & kKeptAttributes) != 0 &&
        !SetFileAttributesW(temporary.c_str(), attributes & kKeptAttributes))
        return SaveFail(save, reason, SystemReason("cannot set attributes", GetLastError()));
    if (!PutInPlace(temporary, host, reason)) {
        SaveAbort(save);  // the reason is PutInPlace's own
        return false;
    }
    TemporaryRelease(save.temporary);
    save.temporary.clear();
    return true;
}

OpenFile::~OpenFile()
{
    if (descriptor >= 0)
        _close(descriptor);
}

bool FileOpenForUpdate(std::string_view path, OpenFile& file, std::string& reason)
{
    file.path = path;
    NotifyFileEvent(FileEvent::Opening, file.path, 0);
    if (IsDeviceName(path)) {
        reason = kDeviceReason;
        return false;
    }
    const std::wstring host = WideFromUtf8(path);
    // Checked before the open so that devices are never opened at all.
    const DWORD attributes = GetFileAttributesW(host.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        reason = SystemReason("cannot open", GetLastError());
        return false;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        reason = "not a regular file";
        return false;
    }
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        reason = "read-only file";
        return false;
    }
    // Shared for reading and writing, as a file is on POSIX: the same map
    // named twice in one run opens twice, and a writer meanwhile shows in the
    // change times. A program holding the file without sharing makes the open
    // fail at once with its reason.
    Handle opened(CreateFileW(host.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!opened.Valid()) {
        reason = SystemReason("cannot open for writing", GetLastError());
        return false;
    }
    // The name may have changed hands since the check: what counts is what was opened.
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileType(opened.value) != FILE_TYPE_DISK) {
        reason = "not a regular file";
        return false;
    }
    if (!GetFileInformationByHandle(opened.value, &information)) {
        reason = SystemReason("cannot examine", GetLastError());
        return false;
    }
    if ((information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
        reason = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? "not a regular file"
                                                                                : "read-only file";
        return false;
    }
    FILE_BASIC_INFO times{};
    if (!GetFileInformationByHandleEx(opened.value, FileBasicInfo, &times, sizeof times)) {
        reason = SystemReason("cannot examine", GetLastError());
        return false;
    }
    file.changeTime = times.ChangeTime.QuadPart;
    file.writeTime = times.LastWriteTime.QuadPart;
    file.length = (static_cast<int64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    file.device = information.dwVolumeSerialNumber;
    file.inode = (static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(opened.value), 0);
    if (descriptor < 0) {
        reason = std::string("cannot open for writing: ") + std::strerror(errno);
        return false;
    }
    opened.Release();
    if (file.descriptor >= 0)
        _close(file.descriptor);
    file.descriptor = descriptor;
    return true;
}

namespace {

// The length and change times of an open file now.
bool StatusNow(const OpenFile& file, int64_t& length, FILE_BASIC_INFO& times, std::string& reason)
{
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(Descriptor(file), &size) ||
        !GetFileInformationByHandleEx(Descriptor(file), FileBasicInfo, &times, sizeof times)) {
        reason = SystemReason("cannot examine", GetLastError());
        return false;
    }
    length = static_cast<int64_t>(size.QuadPart);
    return true;
}

}  // namespace

SinceOpened FileSinceOpened(const OpenFile& file, std::string& reason)
{
    int64_t length = 0;
    FILE_BASIC_INFO times{};
    if (!StatusNow(file, length, times, reason))
        return SinceOpened::Unknown;
    if (length != file.length)
        return SinceOpened::LengthChanged;
    if (times.ChangeTime.QuadPart != file.changeTime || times.LastWriteTime.QuadPart != file.writeTime)
        return SinceOpened::Changed;
    return SinceOpened::Same;
}

bool FileRetakeStatus(OpenFile& file, std::string& reason)
{
    FILE_BASIC_INFO times{};
    if (!StatusNow(file, file.length, times, reason))
        return false;
    file.changeTime = times.ChangeTime.QuadPart;
    file.writeTime = times.LastWriteTime.QuadPart;
    return true;
}

bool FileStillAsOpened(const OpenFile& file)
{
    Handle named(CreateFileW(WideFromUtf8(file.path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION information{};
    return named.Valid() && GetFileInformationByHandle(named.value, &information) &&
           information.dwVolumeSerialNumber == file.device &&
           ((static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow) == file.inode &&
           ((static_cast<int64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow) == file.length;
}

int64_t SystemFileReadAt(const OpenFile& file, int64_t offset, std::span<uint8_t> buffer, std::string& reason)
{
    const int64_t done = ReadFully(Descriptor(file), offset, buffer);
    if (done < 0)
        reason = SystemReason("cannot read", GetLastError());
    return done;
}

bool SystemFileWriteAt(const OpenFile& file, int64_t offset, std::span<const uint8_t> data, std::string& reason)
{
    return WriteFully(Descriptor(file), offset, data, reason);
}

bool SystemFileClose(int descriptor, std::string& reason)
{
    if (_close(descriptor) != 0) {
        reason = std::string("cannot close: ") + std::strerror(errno);
        return false;
    }
    return true;
}

// Drive letters and both separators are the system's own: "C:" ends a folder part too.
std::string HostFolderOf(std::string_view hostPath)
{
    size_t end = hostPath.size();
    while (end > 0 && !IsSeparator(hostPath[end - 1]) && !(end == 2 && hostPath[1] == ':'))
        --end;
    return std::string(hostPath.substr(0, end));
}

// In the order Windows gives. A candidate is what a DOS search with normal
// attributes finds: folders, hidden and system files never are; nor a name
// that UTF-8 cannot hold.
void ReadFolder(FolderListing& listing)
{
    // Every name is listed and our rule picks: the system's own matching
    // also looks at short 8.3 names, so "*.MAP" would find "a.mapx".
    const std::wstring all = WideFromUtf8(listing.folder + "*");
    WIN32_FIND_DATAW entry{};
    HANDLE handle = FindFirstFileExW(all.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr,
                                     FIND_FIRST_EX_LARGE_FETCH);
    if (handle == INVALID_HANDLE_VALUE)
        return;
    listing.readable = true;
    do {
        std::string name;
        if (!Utf8FromWide(entry.cFileName, name) || name.empty())
            continue;
        if ((entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0)
            continue;
        listing.names.push_back(std::move(name));
        listing.regular.push_back(1);
    } while (FindNextFileW(handle, &entry));
    FindClose(handle);
}

// The listing knows every entry's kind: only candidates are kept.
bool IsRegular(FolderListing& listing, size_t at) { return listing.regular[at] == 1; }

// The C run-time's descriptors over handles run to thousands; handles far beyond.
int64_t OpenFileLimit() { return -1; }
