// The file code every system shares: the event hook, and a whole save as one
// stream.
#include "platform/files.h"
#include "platform/files_system.h"

FileEventHook fileEventHook = nullptr;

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
