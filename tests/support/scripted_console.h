// The console of in-process runs, tests and fuzz targets: keys arrive in bursts (the keys of a
// burst wait together; a wait for a key with none waiting brings the next burst), redirected
// standard input is a byte string, and everything shown is recorded.
#pragma once

#include <deque>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "console/console_port.h"
#include "console/keys.h"
#include "console/text_screen.h"

namespace tolvenik::testing {

using Burst = std::vector<Key>;

// Each character as its own key.
inline Burst keysOf(std::string_view text) {
    Burst keys;
    for (char c : text) keys.push_back(charKey(static_cast<uint8_t>(c)));
    return keys;
}

// Each character as a burst of its own: typed slowly, one key at a time.
inline std::vector<Burst> slowly(std::string_view text) {
    std::vector<Burst> bursts;
    for (char c : text) bursts.push_back({charKey(static_cast<uint8_t>(c))});
    return bursts;
}

// Keys as text, for comparing what a test got with what it expects.
inline std::string keysText(const std::vector<Key>& keys) {
    std::string s;
    for (const Key& k : keys)
        s += k.code ? "char " + std::to_string(k.code) + " "
                    : "scan " + std::to_string(k.scan) + " ";
    return s.empty() ? "(none)" : s;
}

// The program waited for a key that the script does not give.
struct ScriptExhausted : std::runtime_error {
    ScriptExhausted() : std::runtime_error("the program waited for a key after the script") {}
};

class ScriptedConsole : public ConsolePort {
  public:
    // The script.
    bool inputConsole = true;
    bool outputConsole = true;
    ConsoleSize size{25, 80};
    std::map<std::string, std::string> environment;
    std::string input;  // redirected standard input
    size_t inputPosition = 0;
    std::deque<Key> waiting;    // keys typed ahead: waiting from the start
    std::deque<Burst> bursts;   // keys typed later, a burst at each wait
    int idleWaitLimit = 10000;  // timed waits with nothing to give before the script counts
                                // as exhausted (a test that would poll for ever fails instead)
    bool breakAtEnd = false;    // once the script is exhausted, Ctrl-C is typed (once)

    // What the program did.
    std::string output;  // bytes sent to a redirected standard output
    TextScreen shown;    // the console as last shown
    int shows = 0;
    std::vector<CursorShape> shownShapes;  // the cursor shape at every show
    uint32_t bells = 0;
    bool breakDisabled = false;
    int breakRestores = 0;
    int discards = 0;
    int waits = 0;
    bool breakTyped = false;  // breakAtEnd has typed its Ctrl-C

    void add(Burst burst) { bursts.push_back(std::move(burst)); }
    void add(const std::vector<Burst>& more) {
        for (const Burst& b : more) bursts.push_back(b);
    }
    bool allKeysTaken() const { return waiting.empty() && bursts.empty(); }

    bool inputIsConsole() override { return inputConsole; }
    bool outputIsConsole() override { return outputConsole; }
    std::optional<std::string> environmentValue(const char* name) override {
        auto it = environment.find(name);
        if (it == environment.end()) return std::nullopt;
        return it->second;
    }
    int readInputByte() override {
        if (inputPosition >= input.size()) return -1;
        return static_cast<unsigned char>(input[inputPosition++]);
    }
    ConsoleSize consoleSize() override { return size; }
    void showText(TextScreen& screen) override {
        ++shows;
        shownShapes.push_back(screen.cursorShape);
        bells += screen.bellsPending;
        screen.bellsPending = 0;
        output += screen.pendingOutput;
        screen.pendingOutput.clear();
        shown = screen;
    }
    void disableBreak() override { breakDisabled = true; }
    void restoreBreak() override { ++breakRestores; }
    bool keyWaiting() override { return !waiting.empty(); }
    bool waitForKey(int milliseconds) override {
        ++waits;
        while (waiting.empty() && !bursts.empty()) {
            waiting.assign(bursts.front().begin(), bursts.front().end());
            bursts.pop_front();
        }
        if (!waiting.empty()) return true;
        if (breakAtEnd && !breakTyped) {
            breakTyped = true;
            waiting.push_back(charKey(3));
            return true;
        }
        if (milliseconds < 0 || --idleWaitLimit < 0) throw ScriptExhausted();
        return false;
    }
    // Taking a key with none waiting is a fault of the caller.
    Key takeKey() override {
        if (waiting.empty()) throw std::logic_error("a key was taken with none waiting");
        const Key key = waiting.front();
        waiting.pop_front();
        return key;
    }
    // Only what is waiting is typed ahead; the later bursts come after.
    void discardTypedAhead() override {
        ++discards;
        waiting.clear();
    }
    void pause(int) override {}
};

}  // namespace tolvenik::testing
