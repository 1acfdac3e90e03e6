// What the page hands in, queued for the program: the bytes of each key as the terminal widget
// sends them (one chunk a key press), the pointer's drag on the canvas, and requests for another
// run. In the threaded build the
// page's thread pushes and the program's thread waits; in the single-threaded one a wait gives
// the browser its turn (Asyncify) until something arrives.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "graphics/picture_display.h"

namespace tolvenik {

class PageInput {
  public:
    // The one queue the page's calls reach.
    static PageInput& instance();

    void pushByte(char byte);
    void endChunk();
    void requestAgain();
    // The pointer moved this far, in picture pixels, with its button held or a finger down.
    void addDrag(int x, int y);

    // Waits up to `milliseconds` (-1: for ever) for a chunk; true when one is there.
    bool waitForChunk(int milliseconds);
    // Whether a chunk is there, without waiting.
    bool chunkWaiting();
    // Single-threaded: `task` runs once, within the first wait that has found nothing for a
    // while (so that what the page was about to show is shown first).
    void whenIdle(void (*task)(PageInput&));
    std::optional<std::string> takeChunk();
    // The drag since the last call.
    PointerDrag takeDrag();
    // Drops the keys and the drag not yet taken.
    void discardChunks();
    // Waits until the page asks for another run.
    void waitForAgain();

  private:
    template <class Ready>
    bool waitUntil(int milliseconds, Ready ready);
    // Wakes a wait: something has been handed in.
    void changed();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::string partial_;
    std::deque<std::string> chunks_;
    PointerDrag drag_;
    bool again_ = false;
    void (*idleTask_)(PageInput&) = nullptr;
};

// A pause that lets the page go on: a sleep of this thread, or, single-threaded, the browser's
// turn for that long.
void pageSleep(int milliseconds);
// The browser's turn, as short as it can be: nothing with threads (the page has its own), else
// a return to the browser that resumes as soon as what waits there is done.
void pageYield();

}  // namespace tolvenik
