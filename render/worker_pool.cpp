#include "render/worker_pool.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

namespace tolvenik {

namespace {

ThreadStarter& threadStarter() {
    // Never destroyed: a pool that lives to the process's end may still be starting threads
    // while the static objects go.
    static ThreadStarter* starter = new ThreadStarter;  // empty: std::thread itself
    return *starter;
}

// How long a worker that has just finished a task looks for the next before it sleeps: about
// what a drawing takes between handing out two of its steps, far less than a keystroke.
constexpr auto linger = std::chrono::microseconds(300);

void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

}  // namespace

ThreadStarterOverride::ThreadStarterOverride(ThreadStarter starter)
    : previous_(std::exchange(threadStarter(), std::move(starter))) {}

ThreadStarterOverride::~ThreadStarterOverride() {
    threadStarter() = std::move(previous_);
}

WorkerPool::WorkerPool(unsigned threads, std::function<void(unsigned)> setUp, Start start)
    : setUp_(std::move(setUp)), spreading_(start == Start::spreading) {
    // Every seat and thread slot exists before any thread starts, so that no thread sees the
    // vectors grow.
    for (unsigned i = 0; i < threads; ++i) seats_.push_back(std::make_unique<Seat>());
    threads_.resize(threads);
    unsettled_.store(threads, std::memory_order_relaxed);
    settingUp_.store(threads, std::memory_order_relaxed);
    planned_ = threads;
    if (threads == 0) return;
    if (spreading_) {
        if (startThread(0)) {
            settle(1);
        } else {
            planned_ = 0;
            unsettled_.store(0, std::memory_order_relaxed);
            settingUp_.store(0, std::memory_order_relaxed);
        }
        return;
    }
    for (unsigned i = 0; i < threads; ++i) {
        if (!startThread(i)) {
            // Fewer threads do the same work.
            planned_ = i;
            unsettled_.store(0, std::memory_order_relaxed);
            setUpDone(threads - i);
            break;
        }
        unsettled_.fetch_sub(1, std::memory_order_relaxed);
    }
}

bool WorkerPool::startThread(unsigned w) {
    const ThreadStarter& starter = threadStarter();
    try {
        if (starter)
            threads_[w] = starter([this, w] { serve(w); });
        else
            threads_[w] = std::thread([this, w] { serve(w); });
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

unsigned WorkerPool::subtree(unsigned w) const {
    if (w >= seats_.size()) return 0;
    unsigned n = 1;
    for (unsigned child = fanOut * w + 1; child <= fanOut * w + fanOut; ++child)
        n += subtree(child);
    return n;
}

void WorkerPool::spread(unsigned w) {
    for (unsigned child = fanOut * w + 1; child <= fanOut * w + fanOut; ++child) {
        if (child >= seats_.size()) break;
        // Settled once its slot is written; a refused thread's own are never started, and are
        // settled with it.
        if (startThread(child)) {
            settle(1);
        } else {
            const unsigned refused = subtree(child);
            settle(refused);
            setUpDone(refused);
        }
    }
}

void WorkerPool::setUpDone(unsigned threads) {
    if (settingUp_.fetch_sub(threads, std::memory_order_acq_rel) == threads)
        settingUp_.notify_all();
}

void WorkerPool::awaitIdle() {
    finish();
    for (uint32_t u = settingUp_.load(std::memory_order_acquire); u != 0;
         u = settingUp_.load(std::memory_order_acquire))
        settingUp_.wait(u, std::memory_order_acquire);
}

void WorkerPool::settle(unsigned starts) {
    if (unsettled_.fetch_sub(starts, std::memory_order_acq_rel) == starts) unsettled_.notify_all();
}

WorkerPool::~WorkerPool() {
    finish();
    quitting_.store(true, std::memory_order_release);
    // Every start made or refused, so that every slot holds its thread (or none).
    for (uint32_t u = unsettled_.load(std::memory_order_acquire); u != 0;
         u = unsettled_.load(std::memory_order_acquire))
        unsettled_.wait(u, std::memory_order_acquire);
    for (size_t i = 0; i < threads_.size(); ++i) {
        // A new call that no task answers: the worker wakes, sees the pool quitting and ends.
        seats_[i]->call.fetch_add(1, std::memory_order_release);
        seats_[i]->call.notify_one();
    }
    for (std::thread& t : threads_)
        if (t.joinable()) t.join();
}

void WorkerPool::begin(Task& task, unsigned workers) {
    finish();
    uint32_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        task_ = &task;
        generation = ++generation_;
        open_ = true;
        inside_ = 0;
    }
    const size_t n = std::min<size_t>(workers, planned_);
    for (size_t i = 0; i < n; ++i) {
        seats_[i]->call.store(generation, std::memory_order_release);
        seats_[i]->call.notify_one();
    }
}

void WorkerPool::finish() {
    std::unique_lock lock(mutex_);
    if (!open_) return;
    open_ = false;
    left_.wait(lock, [this] { return inside_ == 0; });
    task_ = nullptr;
}

void WorkerPool::serve(unsigned worker) {
    if (spreading_) spread(worker);
    if (setUp_) {
        try {
            setUp_(worker);
        } catch (...) {
            // Whatever the set-up would have made is made when it is needed.
        }
    }
    setUpDone(1);
    Seat& seat = *seats_[worker];
    uint32_t seen = 0;
    bool lingering = false;
    for (;;) {
        uint32_t call = seat.call.load(std::memory_order_acquire);
        if (call == seen && lingering) {
            const auto until = std::chrono::steady_clock::now() + linger;
            for (unsigned spins = 1; call == seen; ++spins) {
                relax();
                call = seat.call.load(std::memory_order_acquire);
                if (spins % 64 == 0 && std::chrono::steady_clock::now() > until) break;
            }
        }
        lingering = false;
        while (call == seen) {
            seat.call.wait(seen, std::memory_order_acquire);
            call = seat.call.load(std::memory_order_acquire);
        }
        seen = call;
        if (quitting_.load(std::memory_order_acquire)) return;
        Task* task = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (!open_ || generation_ != call) continue;  // finished before this worker came
            ++inside_;
            task = task_;
        }
        task->run(worker);
        {
            std::lock_guard lock(mutex_);
            if (--inside_ == 0 && !open_) left_.notify_all();
        }
        lingering = true;
    }
}

}  // namespace tolvenik
