// Starting helper threads where the system may refuse more: a refused
// thread is reported, so the caller does that work itself.
#pragma once

#include <atomic>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "huecheck/test_hooks.h"

// True when the thread was started; false when the system (or the limit)
// refused it.
template <typename Work>
bool StartThread(std::vector<std::thread>& threads, Work&& work)
{
    int left = threadsLeft.load();
    while (left >= 0) {
        if (left == 0)
            return false;
        if (threadsLeft.compare_exchange_weak(left, left - 1))
            break;
    }
    try {
        threads.emplace_back(std::forward<Work>(work));
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}
