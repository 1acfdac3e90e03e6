// A scripted platform for in-process runs: keys and input bytes from queues, the text screen
// and the picture kept as the program left them, every outside effect counted.
#pragma once

#include <deque>
#include <map>
#include <stdexcept>
#include <string>

#include "platform/platform.h"

namespace tolvenik {

// A test sets the scripted fields first, lets the program call the overrides, then reads the
// recorded ones. Nothing resets between runs, so the counts of a reused instance add up.
class FakePlatform : public Platform {
  public:
    bool inputConsole = true;
    bool outputConsole = true;
    ConsoleSize size{25, 80};
    std::map<std::string, std::string> environment;
    std::string input;  // redirected standard input
    size_t inputPosition = 0;
    std::deque<Key> keys;
    std::deque<Key> laterKeys;       // typed once the keys waiting have been discarded ...
    int laterKeysAfterDiscards = 1;  // ... this many times
    bool pictureAvailable = true;
    bool closing = false;

    // What the program did.
    std::string output;  // bytes sent to a redirected standard output
    TextScreen shown;    // the console as last shown
    int shows = 0;
    uint32_t bells = 0;
    bool breakDisabled = false;
    int breakRestores = 0;
    int discards = 0;
    int pictureOpens = 0;
    int pictureCloses = 0;
    int pulses = 0;
    int finishedDrawings = 0;
    AttributeRaster finishedRaster;
    Palette finishedPalette;

    bool inputIsConsole() override { return inputConsole; }
    bool outputIsConsole() override { return outputConsole; }
    // A variable set to an empty string is still returned as present; nullopt means the name is
    // not in the map.
    std::optional<std::string> environmentValue(const char* name) override {
        auto it = environment.find(name);
        if (it == environment.end()) return std::nullopt;
        return it->second;
    }
    int readInputByte() override {
        // The cast keeps a byte of 0xFF as 255; a signed char would make it -1, the mark for the
        // end of input.
        return inputPosition < input.size() ? static_cast<uint8_t>(input[inputPosition++]) : -1;
    }
    ConsoleSize consoleSize() override { return size; }
    // Bells and output are moved out of the screen before it is copied, so the next call does not
    // count them twice and `shown` holds neither.
    void showText(TextScreen& screen) override {
        ++shows;
        bells += screen.bellsPending;
        screen.bellsPending = 0;
        output += screen.pendingOutput;
        screen.pendingOutput.clear();
        shown = screen;
    }
    // The flag stays true after restoreBreak(), which only counts its calls.
    void disableBreak() override { breakDisabled = true; }
    void restoreBreak() override { ++breakRestores; }
    bool keyWaiting() override { return !keys.empty(); }
    bool waitForKey(int milliseconds) override {
        // A negative time means waiting without limit, which would hang the test once the keys run
        // out, so it throws. With any other time the answer comes at once.
        if (keys.empty() && milliseconds < 0)
            throw std::runtime_error("the program waits for a key that the script does not give");
        return !keys.empty();
    }
    Key takeKey() override {
        if (keys.empty()) return Key{};
        Key k = keys.front();
        keys.pop_front();
        return k;
    }
    void discardTypedAhead() override {
        keys.clear();
        // With laterKeysAfterDiscards at 2, the first discard leaves the queue empty, the second
        // loads laterKeys, and a third empties it again, as the count matches only once.
        if (++discards == laterKeysAfterDiscards) keys = laterKeys;
    }
    bool openPicture() override {
        ++pictureOpens;
        return pictureAvailable;
    }
    void closePicture() override { ++pictureCloses; }
    void drawingPulse(const AttributeRaster&, const Palette&) override { ++pulses; }
    void showPicture(const AttributeRaster&, const Palette&) override {}
    // Copies are kept, so a test can examine the picture after the program has changed or released
    // its own.
    void drawingFinished(const AttributeRaster& raster, const Palette& palette) override {
        ++finishedDrawings;
        finishedRaster = raster;
        finishedPalette = palette;
    }
    bool closeRequested() override { return closing; }
    void pause(int) override {}

    // Columns count from 1. Trailing blanks are dropped, so a blank row gives an empty string.
    std::string shownRow(int row) const {
        std::string s;
        for (int c = 1; c <= shown.columns; ++c) s += static_cast<char>(shown.at(row, c).code);
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    }
};

}  // namespace tolvenik
