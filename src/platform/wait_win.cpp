// WaitOnAddress: no wake-up is lost between the comparison and the sleep.
#include "platform/wait.h"

#include <windows.h>

// WaitOnAddress compares raw bytes, so the atomic must be exactly its four-byte integer with no
// lock beside it.
static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t) && std::atomic<int32_t>::is_always_lock_free);

void AtomicWait(const std::atomic<int32_t>& value, int32_t old)
{
    if (value.load(std::memory_order_acquire) != old)
        return;
    // The cast only satisfies the parameter type; WaitOnAddress reads the value and never writes
    // it.
    WaitOnAddress(const_cast<std::atomic<int32_t>*>(&value), &old, sizeof old, INFINITE);
    std::atomic_thread_fence(std::memory_order_acquire);
}

void AtomicNotifyOne(std::atomic<int32_t>& value) { WakeByAddressSingle(&value); }

void AtomicNotifyAll(std::atomic<int32_t>& value) { WakeByAddressAll(&value); }
