// Waiting for an atomic value to change, and waking its waiters: what
// std::atomic's wait and notify do, through the system's own address wait
// where the C++ library's is unreliable (libstdc++ before GCC 12.3 on
// systems without futexes can miss a wake-up and wait forever).
#pragma once

#include <atomic>
#include <cstdint>

// Returns once value no longer holds old (it may also return spuriously
// early; callers look again). Loads with acquire order.
void AtomicWait(const std::atomic<int32_t>& value, int32_t old);

// Wakes one or every thread waiting in AtomicWait on value.
void AtomicNotifyOne(std::atomic<int32_t>& value);
void AtomicNotifyAll(std::atomic<int32_t>& value);
