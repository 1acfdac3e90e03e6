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

// How often the single-threaded build looks at the queue while it waits.
constexpr int pollSliceMs = 10;

}  // namespace
#endif

PageInput& PageInput::instance() {
    static PageInput input;
    return input;
}

void PageInput::pushByte(char byte) {
    std::lock_guard lock(mutex_);
    partial_.push_back(byte);
}

void PageInput::endChunk() {
    {
        std::lock_guard lock(mutex_);
        if (partial_.empty()) return;
        chunks_.push_back(std::move(partial_));
        partial_.clear();
    }
    changed_.notify_all();
}

void PageInput::requestAgain() {
    {
        std::lock_guard lock(mutex_);
        again_ = true;
    }
    changed_.notify_all();
}

void PageInput::addDrag(int x, int y) {
    {
        std::lock_guard lock(mutex_);
        drag_.x += x;
        drag_.y += y;
    }
    changed_.notify_all();
}

PointerDrag PageInput::takeDrag() {
    std::lock_guard lock(mutex_);
    return std::exchange(drag_, PointerDrag{});
}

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
    // One thread: nothing arrives unless the browser runs the page's handlers meanwhile.
    int left = milliseconds;
    for (;;) {
        if (ready()) return true;
        if (milliseconds >= 0 && left <= 0) return false;
        const int slice = milliseconds < 0 ? pollSliceMs : std::min(left, pollSliceMs);
        emscripten_sleep(static_cast<unsigned>(slice));
        left -= slice;
    }
#endif
}

bool PageInput::waitForChunk(int milliseconds) {
    return waitUntil(milliseconds, [this] { return !chunks_.empty(); });
}

std::optional<std::string> PageInput::takeChunk() {
    std::lock_guard lock(mutex_);
    if (chunks_.empty()) return std::nullopt;
    std::string chunk = std::move(chunks_.front());
    chunks_.pop_front();
    return chunk;
}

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
