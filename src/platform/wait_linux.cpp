/*
 * Passes waiting and waking straight to std::atomic, whose wait sleeps while value equals old.
 */
#include "platform/wait.h"

void AtomicWait(const std::atomic<int32_t>& value, int32_t old)
{
    value.wait(old, std::memory_order_acquire);
}

void AtomicNotifyOne(std::atomic<int32_t>& value) { value.notify_one(); }

void AtomicNotifyAll(std::atomic<int32_t>& value) { value.notify_all(); }
