// The file code every system shares: the event hook, and a whole save as one
// stream.
#include "platform/files.h"
#include "platform/files_system.h"

#include <atomic>

FileEventHook fileEventHook = nullptr;

namespace {

// A list that only grows, walked without a lock: the thread that ends the
// process (on a signal, or a console control event) may run while another
// thread is stopped holding any lock, the heap's included, so removing
// neither locks nor allocates. A run keeps a few temporaries (one a table):
// their entries stay for the process's life.
struct KeptTemporary {
    std::string path;
    std::string prepared;  // the system's own form of path, made when kept
    std::atomic<bool> live{true};
    KeptTemporary* next = nullptr;
};

std::atomic<KeptTemporary*> kept{nullptr};

}  // namespace

void TemporaryKeep(const std::string& hostPath)
{
    auto* entry = new KeptTemporary;
    entry->path = hostPath;
    entry->prepared = SystemPrepareRemoval(hostPath);
    entry->next = kept.load(std::memory_order_relaxed);
    while (!kept.compare_exchange_weak(entry->next, entry, std::memory_order_release, std::memory_order_relaxed)) {
    }
}

void TemporaryRelease(const std::string& hostPath)
{
    for (KeptTemporary* entry = kept.load(std::memory_order_acquire); entry != nullptr; entry = entry->next)
        if (entry->path == hostPath && entry->live.exchange(false))
            return;
}

void TemporariesRemoveAll()
{
    for (KeptTemporary* entry = kept.load(std::memory_order_acquire); entry != nullptr; entry = entry->next)
        if (entry->live.exchange(false))
            (void)SystemRemovePrepared(entry->prepared);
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
