/*
 * Collects key bytes, drags and run requests from the page's exported calls at the end, and hands
 * them to the program through one shared PageInput. Bytes gather in a partial chunk that readers
 * cannot see until its end is signalled; then it joins a first-in, first-out queue. Each completed
 * hand-in updates the state under the mutex, releases it, and wakes the waiter. Both waits go
 * through waitUntil, which blocks on the condition variable with threads and otherwise gives the
 * browser short turns.
 */
#include "platform/web/page_input.h"

#include <emscripten.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "platform/web/page_bridge.h"

namespace tolvenik {

#if !defined(__EMSCRIPTEN_PTHREADS__)
namespace {

// How often the single-threaded build looks at the queue while it waits, besides when the page
// hands something in.
constexpr int pollSliceMs = 10;
// How long a wait finds nothing before the idle task runs.
constexpr int idleAfterMs = 50;

}  // namespace
#endif

PageInput& PageInput::instance() {
    static PageInput input;
    return input;
}

void PageInput::changed() {
#if defined(__EMSCRIPTEN_PTHREADS__)
    changed_.notify_all();
#else
    tolvenik_page_input_came();
#endif
}

void PageInput::pushByte(char byte) {
    std::lock_guard lock(mutex_);
    partial_.push_back(byte);
}

// An end without bytes queues nothing and wakes nobody, so a queued chunk is never empty. The
// clear is needed because a moved-from string has no guaranteed content.
void PageInput::endChunk() {
    {
        std::lock_guard lock(mutex_);
        if (partial_.empty()) return;
        chunks_.push_back(std::move(partial_));
        partial_.clear();
    }
    changed();
}

// A flag, not a count: two requests before waitForAgain takes them start one run.
void PageInput::requestAgain() {
    {
        std::lock_guard lock(mutex_);
        again_ = true;
    }
    changed();
}

// Moves add up until taken: (3, 1) then (2, -4) leaves (5, -3).
void PageInput::addDrag(int x, int y) {
    {
        std::lock_guard lock(mutex_);
        drag_.x += x;
        drag_.y += y;
    }
    changed();
}

PointerDrag PageInput::takeDrag() {
    std::lock_guard lock(mutex_);
    return std::exchange(drag_, PointerDrag{});
}

// With threads `ready` runs with mutex_ held, so it must not lock it again. A wake for something
// else, such as a drag during a key wait, just tests `ready` again.
template <class Ready>
bool PageInput::waitUntil(int milliseconds, Ready ready) {
#if defined(__EMSCRIPTEN_PTHREADS__)
    std::unique_lock lock(mutex_);
    if (milliseconds < 0) {
        changed_.wait(lock, ready);
        return true;
    }
    return changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), ready);
#else
    // One thread: nothing arrives unless the browser runs the page's handlers meanwhile; what
    // they hand in ends the browser's turn at once.
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        if (ready()) return true;
        const auto spent = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::steady_clock::now() - start)
                                                .count());
        if (milliseconds >= 0 && spent >= milliseconds) return false;
        if (idleTask_ && spent >= idleAfterMs) {
            // Cleared before the call, so a wait inside the task cannot start it a second time.
            void (*task)(PageInput&) = std::exchange(idleTask_, nullptr);
            task(*this);
            continue;
        }
        // The last slice is cut to the time left: with 25 ms asked and 18 spent, it is 7, not 10.
        tolvenik_page_input_wait(milliseconds < 0 ? pollSliceMs
                                                  : std::min(milliseconds - spent, pollSliceMs));
    }
#endif
}

bool PageInput::waitForChunk(int milliseconds) {
    return waitUntil(milliseconds, [this] { return !chunks_.empty(); });
}

bool PageInput::chunkWaiting() {
    std::lock_guard lock(mutex_);
    return !chunks_.empty();
}

void PageInput::whenIdle(void (*task)(PageInput&)) {
    idleTask_ = task;
}

std::optional<std::string> PageInput::takeChunk() {
    std::lock_guard lock(mutex_);
    if (chunks_.empty()) return std::nullopt;
    std::string chunk = std::move(chunks_.front());
    chunks_.pop_front();
    return chunk;
}

// A pending request for another run survives this.
void PageInput::discardChunks() {
    std::lock_guard lock(mutex_);
    chunks_.clear();
    partial_.clear();
    drag_ = {};
}

void PageInput::waitForAgain() {
    waitUntil(-1, [this] { return again_; });
    std::lock_guard lock(mutex_);
    again_ = false;
}

void pageSleep(int milliseconds) {
    if (milliseconds <= 0) return;
#if defined(__EMSCRIPTEN_PTHREADS__)
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
#else
    emscripten_sleep(static_cast<unsigned>(milliseconds));
#endif
}

void pageYield() {
#if !defined(__EMSCRIPTEN_PTHREADS__)
    tolvenik_page_yield();
#endif
}

}  // namespace tolvenik

extern "C" {

EMSCRIPTEN_KEEPALIVE void tolvenik_web_input_byte(int byte) {
    tolvenik::PageInput::instance().pushByte(static_cast<char>(byte));
}

EMSCRIPTEN_KEEPALIVE void tolvenik_web_input_end() {
    tolvenik::PageInput::instance().endChunk();
}

EMSCRIPTEN_KEEPALIVE void tolvenik_web_drag(int x, int y) {
    tolvenik::PageInput::instance().addDrag(x, y);
}

EMSCRIPTEN_KEEPALIVE void tolvenik_web_again() {
    tolvenik::PageInput::instance().requestAgain();
}
}
