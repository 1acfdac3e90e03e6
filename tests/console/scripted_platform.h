// A platform for the line editor and input line tests: keys arrive in bursts (keyWaiting stays
// true while the current burst has keys; waitForKey starts the next burst), redirected input is
// a byte string, and showText records the cursor shape it was asked to show.
#pragma once

#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "console/keys.h"
#include "platform/platform.h"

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

struct ScriptExhausted : std::runtime_error {
    ScriptExhausted() : std::runtime_error("the editor waited for a key after the script") {}
};

class ScriptedPlatform : public Platform {
  public:
    std::deque<Burst> bursts;
    std::string input;  // redirected standard input
    size_t inputPosition = 0;
    std::vector<CursorShape> shownShapes;  // the cursor shape at every showText
    unsigned bellsRung = 0;

    void add(Burst burst) { bursts.push_back(std::move(burst)); }
    void add(const std::vector<Burst>& more) {
        for (const Burst& b : more) bursts.push_back(b);
    }

    bool inputIsConsole() override { return input.empty(); }
    bool outputIsConsole() override { return true; }
    std::optional<std::string> environmentValue(const char*) override { return std::nullopt; }
    int readInputByte() override {
        if (inputPosition >= input.size()) return -1;
        return static_cast<unsigned char>(input[inputPosition++]);
    }
    ConsoleSize consoleSize() override { return {}; }
    void showText(TextScreen& screen) override {
        shownShapes.push_back(screen.cursorShape);
        bellsRung += screen.bellsPending;
        screen.bellsPending = 0;
    }
    void disableBreak() override {}
    void restoreBreak() override {}
    bool keyWaiting() override { return !current_.empty(); }
    bool waitForKey(int) override {
        if (current_.empty()) {
            if (bursts.empty()) throw ScriptExhausted();
            const Burst next = bursts.front();
            bursts.pop_front();
            current_.assign(next.begin(), next.end());
        }
        return !current_.empty();
    }
    Key takeKey() override {
        const Key key = current_.front();
        current_.pop_front();
        return key;
    }
    void discardTypedAhead() override {
        current_.clear();
        bursts.clear();
    }
    bool openPicture() override { return false; }
    void closePicture() override {}
    void drawingPulse(const AttributeRaster&, const Palette&) override {}
    void showPicture(const AttributeRaster&, const Palette&) override {}
    void drawingFinished(const AttributeRaster&, const Palette&) override {}
    bool closeRequested() override { return false; }
    void pause(int) override {}

  private:
    std::deque<Key> current_;
};

// The characters of one row, trailing blanks kept.
inline std::string rowText(const TextScreen& screen, uint16_t row) {
    std::string s;
    for (uint16_t c = 1; c <= screen.columns; ++c)
        s.push_back(static_cast<char>(screen.at(row, c).code));
    return s;
}

// The characters of one row without the blanks at its end.
inline std::string rowTrimmed(const TextScreen& screen, uint16_t row) {
    std::string s = rowText(screen, row);
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

}  // namespace tolvenik::testing
