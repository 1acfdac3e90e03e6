#include "render/waitable_atomic.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

namespace tolvenik {
namespace {

using namespace std::chrono_literals;

// Runs `work` on a thread of its own and fails (ending the process, as a thread that sleeps for
// ever cannot be taken back) when it has not returned within a generous deadline.
template <typename Work>
void finishesInTime(Work work) {
    std::packaged_task<void()> task(work);
    std::future<void> done = task.get_future();
    std::thread thread(std::move(task));
    if (done.wait_for(120s) != std::future_status::ready) {
        ADD_FAILURE() << "a waiter was never woken";
        std::_Exit(1);
    }
    thread.join();
    done.get();
}

// Two threads hand a turn back and forth, each sleeping until the other's change: a change made
// just before the other's wait begins is never missed, and each wait returns only on a change.
TEST(WaitableAtomic, TurnsHandedBackAndForthAreNeverMissed) {
    constexpr int64_t rounds = 20000;
    finishesInTime([] {
        WaitableAtomic<int64_t> turn{0};
        std::thread other([&] {
            for (int64_t t = 1; t < 2 * rounds; t += 2) {
                for (int64_t v = turn.load(std::memory_order_acquire); v != t;
                     v = turn.load(std::memory_order_acquire)) {
                    ASSERT_LT(v, t);
                    turn.wait(v, std::memory_order_acquire);
                }
                turn.store(t + 1, std::memory_order_release);
                turn.notify_one();
            }
        });
        for (int64_t t = 0; t < 2 * rounds; t += 2) {
            for (int64_t v = turn.load(std::memory_order_acquire); v != t;
                 v = turn.load(std::memory_order_acquire))
                turn.wait(v, std::memory_order_acquire);
            turn.store(t + 1, std::memory_order_release);
            turn.notify_one();
        }
        other.join();
        EXPECT_EQ(turn.load(), 2 * rounds);
    });
}

// Several threads sleep on one counter, each until it reaches its own mark; counting up with
// notify_all wakes every one by the time its mark is passed, and the count is what they added.
TEST(WaitableAtomic, EveryWaiterWakesAtItsMark) {
    finishesInTime([] {
        WaitableAtomic<uint32_t> count{0};
        WaitableAtomic<uint32_t> arrived{0};
        constexpr uint32_t marks[] = {1, 7, 7, 300, 1000};
        std::vector<std::thread> waiters;
        for (const uint32_t mark : marks)
            waiters.emplace_back([&, mark] {
                for (uint32_t v = count.load(); v < mark; v = count.load()) count.wait(v);
                arrived.fetch_add(1);
                arrived.notify_all();
            });
        for (uint32_t i = 0; i < 1000; ++i) {
            count.fetch_add(1);
            count.notify_all();
        }
        for (uint32_t a = arrived.load(); a != std::size(marks); a = arrived.load())
            arrived.wait(a);
        for (std::thread& t : waiters) t.join();
        EXPECT_EQ(count.load(), 1000u);
    });
}

}  // namespace
}  // namespace tolvenik
