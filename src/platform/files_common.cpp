// The file code every system shares: the event hook, and a whole save as one
// stream.
#include "platform/files.h"
#include "platform/files_system.h"

#include <algorithm>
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

bool FileSave(std::string_view path, std::span<const uint8_t> data, std::string& reason)
{
    SaveStream save;
    return SaveBegin(path, static_cast<int64_t>(data.size()), save, reason) && SaveWrite(save, data, reason) &&
           SaveCommit(save, reason);
}
