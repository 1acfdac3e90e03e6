// What the signal handlers share: bytes they write, swapped in whole while a signal may arrive,
// and the one thread they act on.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace tolvenik {

// Up to `Capacity` bytes a handler may write at any moment. Two buffers: the one not in use is
// filled, then published, so that a handler sees the old bytes or the new ones, never a mixture.
// Set from the thread the handlers run on (see handedToTerminalThread).
template <size_t Capacity>
class SignalSafeBytes {
  public:
    static constexpr size_t capacity = Capacity;
    // Empty: none. Longer than the capacity: cut to it.
    void set(std::string_view bytes) {
        if (bytes.empty()) {
            active_.store(-1);
            return;
        }
        const int next = active_.load() == 0 ? 1 : 0;
        const size_t length = bytes.size() < Capacity ? bytes.size() : Capacity;
        std::memcpy(bytes_[next], bytes.data(), length);
        length_[next] = length;
        active_.store(next);
    }
    void clear() { active_.store(-1); }
    // The bytes published; empty where none. Async-signal-safe.
    std::string_view get() const {
        const int active = active_.load();
        if (active < 0) return {};
        return std::string_view(bytes_[active], length_[active]);
    }

  private:
    char bytes_[2][Capacity] = {};
    size_t length_[2] = {};
    std::atomic<int> active_{-1};  // -1: none
    static_assert(std::atomic<int>::is_always_lock_free);
};

// Remembers the calling thread as the one that writes to the terminal.
void rememberTerminalThread();
// In a handler: where it runs on another thread than that one, `sig` is sent on to it (so that
// no write of its own can come between the bytes the handler writes) and true is returned.
// Async-signal-safe.
bool handedToTerminalThread(int sig);

}  // namespace tolvenik
