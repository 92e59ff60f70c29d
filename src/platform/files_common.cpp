// The file code every system shares: the event hook, and a whole save as one
// stream.
#include "platform/files.h"
#include "platform/files_system.h"
#include "platform/save.h"
#include "platform/update.h"

#include <algorithm>
#include <utility>
#include <mutex>
#include <vector>

FileEventHook fileEventHook = nullptr;

namespace {

// Guarded by a mutex, not a signal mask: the removal runs on an ordinary
// thread (the signal thread, or the console's control thread).
std::mutex temporariesLock;
std::vector<std::string> temporaries;

}  // namespace

void TemporaryKeep(const std::string& hostPath)
{
    const std::lock_guard<std::mutex> hold(temporariesLock);
    temporaries.push_back(hostPath);
}

void TemporaryRelease(const std::string& hostPath)
{
    const std::lock_guard<std::mutex> hold(temporariesLock);
    const auto found = std::find(temporaries.begin(), temporaries.end(), hostPath);
    if (found != temporaries.end())
        temporaries.erase(found);
}

void TemporariesRemoveAll()
{
    const std::lock_guard<std::mutex> hold(temporariesLock);
    for (const std::string& path : temporaries)
        (void)SystemRemoveFile(path);
    temporaries.clear();
}

void NotifyFileEvent(FileEvent event, const std::string& path, int64_t bytes)
{
    if (fileEventHook != nullptr)
        fileEventHook(event, path, bytes);
}

int64_t FileReadAt(const OpenFile& file, int64_t offset, std::span<uint8_t> buffer, std::string& reason)
{
    const int64_t done = SystemFileReadAt(file, offset, buffer, reason);
    if (done < 0)
        return -1;
    NotifyFileEvent(FileEvent::Read, file.path, done);
    return done;
}

bool FileWriteAt(const OpenFile& file, int64_t offset, std::span<const uint8_t> data, std::string& reason)
{
    NotifyFileEvent(FileEvent::Writing, file.path, static_cast<int64_t>(data.size()));
    if (!SystemFileWriteAt(file, offset, data, reason))
        return false;
    NotifyFileEvent(FileEvent::Written, file.path, static_cast<int64_t>(data.size()));
    return true;
}

bool FileClose(OpenFile& file, std::string& reason)
{
    if (file.descriptor < 0)
        return true;
    const int descriptor = file.descriptor;
    file.descriptor = -1;
    return SystemFileClose(descriptor, reason);
}

bool SaveFail(SaveStream& save, std::string& reason, std::string why)
{
    SaveAbort(save);
    reason = std::move(why);
    return false;
}

bool SaveWrite(SaveStream& save, std::span<const uint8_t> data, std::string& reason)
{
    if (save.descriptor < 0) {
        reason = "no save in progress";
        return false;
    }
    if (static_cast<int64_t>(data.size()) > save.size - save.written)
        return SaveFail(save, reason, "more bytes than the size promised");
    if (!SystemSaveWrite(save, data, reason))
        return SaveFail(save, reason, reason);
    save.written += static_cast<int64_t>(data.size());
    return true;
}

bool SaveCommit(SaveStream& save, std::string& reason)
{
    if (save.descriptor < 0) {
        reason = "no save in progress";
        return false;
    }
    if (save.written != save.size)
        return SaveFail(save, reason, "fewer bytes than the size promised");
    return SystemSaveCommit(save, reason);
}

bool FileSave(std::string_view path, std::span<const uint8_t> data, std::string& reason)
{
    SaveStream save;
    return SaveBegin(path, static_cast<int64_t>(data.size()), save, reason) && SaveWrite(save, data, reason) &&
           SaveCommit(save, reason);
}
