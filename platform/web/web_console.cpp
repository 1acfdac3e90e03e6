#include "platform/web/web_console.h"

#include <chrono>

#include "platform/web/page_bridge.h"
#include "platform/web/page_input.h"

namespace tolvenik {

WebConsole::WebConsole(PageInput& input) : input_(input) {}

void WebConsole::showText(TextScreen& screen) {
    std::string out = view_.update(screen);
    // The widget sounds (or shows) its bell for each BEL.
    out.append(screen.bellsPending, '\a');
    screen.pendingOutput.clear();
    screen.bellsPending = 0;
    if (!out.empty()) tolvenik_page_write(pageCopy(out), static_cast<int>(out.size()));
}

void WebConsole::collectKeys() {
    while (std::optional<std::string> chunk = input_.takeChunk()) {
        for (char byte : *chunk) decoder_.feed(static_cast<uint8_t>(byte));
        // The widget hands over each key's bytes whole: an ESC still held at the end of them is
        // the Esc key itself, not the start of a sequence still coming.
        if (decoder_.escapePending()) decoder_.timeout();
        while (decoder_.hasKey()) keys_.push_back(decoder_.takeKey());
    }
}

bool WebConsole::keyWaiting() {
    collectKeys();
    return !keys_.empty();
}

bool WebConsole::waitForKey(int milliseconds) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        if (keyWaiting()) return true;
        int left = -1;
        if (milliseconds >= 0) {
            const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - start);
            left = milliseconds - static_cast<int>(spent.count());
            if (left <= 0) return false;
        }
        input_.waitForChunk(left);
    }
}

Key WebConsole::takeKey() {
    collectKeys();
    if (keys_.empty()) return Key{};
    const Key k = keys_.front();
    keys_.pop_front();
    return k;
}

void WebConsole::discardTypedAhead() {
    collectKeys();
    keys_.clear();
    input_.discardChunks();
}

void WebConsole::pause(int milliseconds) {
    pageSleep(milliseconds);
}

}  // namespace tolvenik
