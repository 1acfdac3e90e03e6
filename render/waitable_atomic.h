// An atomic value a thread can sleep on until it changes, as std::atomic's wait and notify, with
// a wait that sleeps until it is woken on every platform the program is built for.
//
// The C++ library's std::atomic::wait sleeps in the kernel until notified on Linux and macOS
// only. Elsewhere (the browser's threaded build among them) it polls the value with growing
// sleeps, and notify does nothing: a thread that has waited long, as a worker waits through the
// dialogue, then sees the change only at the end of its current sleep, several milliseconds late.
// There the value is paired with a mutex and a condition variable, whose wait is a true one.
#pragma once

#include <atomic>

#if !defined(__linux__) && !defined(__APPLE__)
#include <condition_variable>
#include <mutex>
#define TOLVENIK_WAIT_BY_CONDITION 1
#endif

namespace tolvenik {

template <typename T>
class WaitableAtomic {
  public:
    constexpr WaitableAtomic(T initial = T{}) : value_(initial) {}
    WaitableAtomic(const WaitableAtomic&) = delete;
    WaitableAtomic& operator=(const WaitableAtomic&) = delete;

    T load(std::memory_order order = std::memory_order_seq_cst) const { return value_.load(order); }
    void store(T v, std::memory_order order = std::memory_order_seq_cst) { value_.store(v, order); }
    T fetch_add(T v, std::memory_order order = std::memory_order_seq_cst) {
        return value_.fetch_add(v, order);
    }
    T fetch_sub(T v, std::memory_order order = std::memory_order_seq_cst) {
        return value_.fetch_sub(v, order);
    }

    // Returns once the value is seen other than `old` (possibly long after it changed back).
    void wait(T old, std::memory_order order = std::memory_order_seq_cst) const {
#if defined(TOLVENIK_WAIT_BY_CONDITION)
        if (value_.load(order) != old) return;
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return value_.load(order) != old; });
#else
        value_.wait(old, order);
#endif
    }

    // Wakes one waiter, or all, after the value has been changed.
    void notify_one() {
#if defined(TOLVENIK_WAIT_BY_CONDITION)
        // Taking the mutex orders the change before a waiter's check or after its sleep began.
        { const std::lock_guard lock(mutex_); }
        changed_.notify_one();
#else
        value_.notify_one();
#endif
    }
    void notify_all() {
#if defined(TOLVENIK_WAIT_BY_CONDITION)
        { const std::lock_guard lock(mutex_); }
        changed_.notify_all();
#else
        value_.notify_all();
#endif
    }

  private:
    std::atomic<T> value_;
#if defined(TOLVENIK_WAIT_BY_CONDITION)
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
#endif
};

}  // namespace tolvenik
