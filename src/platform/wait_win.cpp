// WaitOnAddress: no wake-up is lost between the comparison and the sleep.
#include "platform/wait.h"

#include <windows.h>

namespace {

static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t) && std::atomic<int32_t>::is_always_lock_free);
static_assert(sizeof(std::atomic<uint64_t>) == sizeof(uint64_t) && std::atomic<uint64_t>::is_always_lock_free);

template <typename T>
void Wait(const std::atomic<T>& value, T old)
{
    if (value.load(std::memory_order_acquire) != old)
        return;
    WaitOnAddress(const_cast<std::atomic<T>*>(&value), &old, sizeof old, INFINITE);
    std::atomic_thread_fence(std::memory_order_acquire);
}

}  // namespace

void AtomicWait(const std::atomic<int32_t>& value, int32_t old) { Wait(value, old); }

void AtomicWait(const std::atomic<uint64_t>& value, uint64_t old) { Wait(value, old); }

void AtomicNotifyOne(std::atomic<int32_t>& value) { WakeByAddressSingle(&value); }

void AtomicNotifyAll(std::atomic<uint64_t>& value) { WakeByAddressAll(&value); }
