// The file code every system shares: the event hook, and a whole save as one
// stream.
#include "platform/files.h"
#include "platform/files_system.h"
#include "platform/save.h"
#include "platform/update.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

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

// The thread that ends the process removes the temporaries while the main
// thread may still be making one: it says so first, then waits for those
// being made (a few system calls each) before it walks the list, so that
// none is made after the walk or left between its making and its keeping.
// Sequentially consistent, so that of a maker and the remover at least one
// sees the other.
std::atomic<bool> ending{false};
std::atomic<int> making{0};

// Bounds the wait on a maker stuck in the system (a hung network file system).
constexpr auto kMakingWait = std::chrono::seconds(1);

void RemoveKept(KeptTemporary& entry)
{
    if (entry.live.exchange(false))
        (void)SystemRemovePrepared(entry.prepared);
}

}  // namespace

bool TemporaryMaking()
{
    making.fetch_add(1);
    if (!ending.load())
        return true;
    making.fetch_sub(1);
    return false;
}

void TemporaryMade()
{
    making.fetch_sub(1);
}

void TemporaryKeep(const std::string& hostPath)
{
    auto* entry = new KeptTemporary;
    entry->path = hostPath;
    entry->prepared = SystemPrepareRemoval(hostPath);
    entry->next = kept.load(std::memory_order_relaxed);
    while (!kept.compare_exchange_weak(entry->next, entry, std::memory_order_seq_cst, std::memory_order_relaxed)) {
    }
    // Kept after the removal began: removed here.
    if (ending.load())
        RemoveKept(*entry);
}

void TemporaryRelease(const std::string& hostPath)
{
    for (KeptTemporary* entry = kept.load(std::memory_order_acquire); entry != nullptr; entry = entry->next)
        if (entry->path == hostPath && entry->live.exchange(false))
            return;
}

void TemporariesRemoveAll()
{
    ending.store(true);
    const auto deadline = std::chrono::steady_clock::now() + kMakingWait;
    while (making.load() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    for (KeptTemporary* entry = kept.load(); entry != nullptr; entry = entry->next)
        RemoveKept(*entry);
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
    if (!SystemSaveWrite(save, data, reason)) {
        SaveAbort(save);  // the reason is the write's own
        return false;
    }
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
