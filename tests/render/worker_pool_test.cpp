#include "render/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "tests/support/thread_limit.h"

namespace tolvenik {
namespace {

using namespace std::chrono_literals;

// Records which workers ran it, on which threads; holds each worker until released when asked.
class RecordingTask : public WorkerPool::Task {
  public:
    void run(unsigned worker) override {
        {
            std::lock_guard lock(mutex_);
            workers.insert(worker);
            threads.insert(std::this_thread::get_id());
        }
        ++entered;
        entered.notify_all();
        while (hold.load()) std::this_thread::yield();
        ++left;
    }

    std::mutex mutex_;
    std::set<unsigned> workers;
    std::set<std::thread::id> threads;
    std::atomic<int> entered{0};
    std::atomic<int> left{0};
    std::atomic<bool> hold{false};
};

// Waits (with a generous deadline) until the task has `n` workers inside.
bool awaitEntered(RecordingTask& task, int n) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (task.entered.load() < n) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

// The task's workers, once all have come: those asked, each on a thread of its own that is not
// the caller's; finish returns only once every worker that came has left.
TEST(WorkerPool, RunsATaskOnTheWorkersAskedAndFinishWaitsForThem) {
    for (WorkerPool::Start start : {WorkerPool::Start::here, WorkerPool::Start::spreading}) {
        for (unsigned threads : {1u, 3u, 6u, 15u}) {
            SCOPED_TRACE(::testing::Message()
                         << threads << " threads, "
                         << (start == WorkerPool::Start::here ? "here" : "spreading"));
            WorkerPool pool(threads, {}, start);
            ASSERT_EQ(pool.threads(), threads);
            for (unsigned asked : {threads, (threads + 1) / 2, threads + 2}) {
                RecordingTask task;
                task.hold = true;
                pool.begin(task, asked);
                const unsigned expected = std::min(asked, threads);
                ASSERT_TRUE(awaitEntered(task, static_cast<int>(expected)));
                std::atomic<bool> finished{false};
                std::thread finisher([&] {
                    pool.finish();
                    finished = true;
                });
                // Held inside, the workers keep finish waiting.
                std::this_thread::yield();
                EXPECT_FALSE(finished.load());
                task.hold = false;
                finisher.join();
                EXPECT_EQ(task.left.load(), static_cast<int>(expected));
                std::set<unsigned> want;
                for (unsigned w = 0; w < expected; ++w) want.insert(w);
                EXPECT_EQ(task.workers, want);
                EXPECT_EQ(task.threads.size(), expected);
                EXPECT_EQ(task.threads.count(std::this_thread::get_id()), 0u);
            }
        }
    }
}

// A task finished before its workers come is never run by them, and the next task is.
TEST(WorkerPool, ATaskFinishedEarlyIsNotRunLater) {
    WorkerPool pool(4);
    for (int round = 0; round < 50; ++round) {
        RecordingTask early;
        pool.begin(early, 4);
        pool.finish();
        const int ranEarly = early.entered.load();
        RecordingTask next;
        pool.begin(next, 4);
        ASSERT_TRUE(awaitEntered(next, 4)) << "round " << round;
        pool.finish();
        EXPECT_EQ(early.entered.load(), ranEarly) << "round " << round;
        EXPECT_EQ(early.left.load(), ranEarly) << "round " << round;
    }
}

// Each thread runs the set-up once, with its own number, on itself, before any task.
TEST(WorkerPool, EachThreadSetsItselfUp) {
    constexpr unsigned threads = 9;
    std::mutex mutex;
    std::vector<std::thread::id> setUpOn(threads);
    std::vector<int> setUps(threads, 0);
    WorkerPool pool(
        threads,
        [&](unsigned w) {
            std::lock_guard lock(mutex);
            setUpOn.at(w) = std::this_thread::get_id();
            ++setUps.at(w);
        },
        WorkerPool::Start::spreading);
    RecordingTask task;
    pool.begin(task, threads);
    ASSERT_TRUE(awaitEntered(task, threads));
    pool.finish();
    std::lock_guard lock(mutex);
    EXPECT_EQ(setUps, std::vector<int>(threads, 1));
    std::set<std::thread::id> setUpThreads(setUpOn.begin(), setUpOn.end());
    EXPECT_EQ(setUpThreads, task.threads);
}

// awaitIdle returns only once every thread has started and made its set-up, for a pool still
// spreading and for one refused some threads.
TEST(WorkerPool, AwaitIdleWaitsForEverySetUp) {
    for (unsigned allowed : {100u, 3u}) {
        SCOPED_TRACE(::testing::Message() << allowed << " threads allowed");
        const ThreadStarterOverride limit(testing::threadsRefusedAfter(allowed));
        std::atomic<bool> release{false};
        std::atomic<int> setUps{0};
        WorkerPool pool(
            12,
            [&](unsigned) {
                while (!release.load()) std::this_thread::yield();
                ++setUps;
            },
            WorkerPool::Start::spreading);
        std::atomic<bool> idle{false};
        std::thread waiter([&] {
            pool.awaitIdle();
            idle = true;
        });
        std::this_thread::yield();
        EXPECT_FALSE(idle.load());
        release = true;
        waiter.join();
        EXPECT_EQ(setUps.load(), static_cast<int>(std::min(allowed, 12u)));
    }
}

// Refused threads: starting here, the pool keeps those started; spreading, a refused thread's
// own are not started either (the starts counted are the allowed ones all the same, as the
// threads start while some are refused), and a task asked of every worker is done by those
// there, worker 0 among them.
TEST(WorkerPool, RefusedThreadsLeaveThePoolWithThoseStarted) {
    for (unsigned allowed : {0u, 1u, 2u, 5u}) {
        SCOPED_TRACE(::testing::Message() << allowed << " threads allowed");
        {
            const ThreadStarterOverride limit(testing::threadsRefusedAfter(allowed));
            WorkerPool pool(8);
            EXPECT_EQ(pool.threads(), std::min(allowed, 8u));
        }
        const ThreadStarterOverride limit(testing::threadsRefusedAfter(allowed));
        WorkerPool pool(8, {}, WorkerPool::Start::spreading);
        if (allowed == 0) {
            EXPECT_EQ(pool.threads(), 0u);
            continue;
        }
        RecordingTask task;
        task.hold = true;
        pool.begin(task, 8);
        const int started = static_cast<int>(std::min(allowed, 8u));
        ASSERT_TRUE(awaitEntered(task, started));
        task.hold = false;
        pool.finish();
        EXPECT_EQ(task.left.load(), started);
        EXPECT_EQ(task.workers.count(0), 1u);
    }
}

// A pool whose threads wait, and one just made whose threads are still starting, both end at
// once.
TEST(WorkerPool, EndsPromptly) {
    for (WorkerPool::Start start : {WorkerPool::Start::here, WorkerPool::Start::spreading}) {
        for (int round = 0; round < 20; ++round) {
            const auto made = std::chrono::steady_clock::now();
            { WorkerPool pool(15, {}, start); }
            EXPECT_LT(std::chrono::steady_clock::now() - made, 20s);
        }
        WorkerPool pool(15, {}, start);
        RecordingTask task;
        pool.begin(task, 15);
        ASSERT_TRUE(awaitEntered(task, 15));
    }  // the pool finishes the task and stops
}

}  // namespace
}  // namespace tolvenik
