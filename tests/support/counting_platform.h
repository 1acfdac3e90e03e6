// A platform for graphics tests: no console, no window. The picture can be made unavailable,
// and the graphics calls are counted.
#pragma once

#include <optional>
#include <string>

#include "platform/platform.h"

namespace tolvenik::testing {

class CountingPlatform : public Platform {
  public:
    bool pictureAvailable = true;
    bool closeAfterPulse = false;  // closeRequested() turns true once a pulse has happened
    int openCalls = 0;
    int closeCalls = 0;
    int pulseCalls = 0;
    int showCalls = 0;
    int finishedCalls = 0;
    Palette lastShownPalette{};

    bool inputIsConsole() override { return false; }
    bool outputIsConsole() override { return false; }
    std::optional<std::string> environmentValue(const char*) override { return std::nullopt; }
    int readInputByte() override { return -1; }
    ConsoleSize consoleSize() override { return {}; }
    void showText(TextScreen&) override {}
    void disableBreak() override {}
    void restoreBreak() override {}
    bool keyWaiting() override { return false; }
    bool waitForKey(int) override { return false; }
    Key takeKey() override { return {}; }
    void discardTypedAhead() override {}

    bool openPicture() override {
        ++openCalls;
        return pictureAvailable;
    }
    void closePicture() override { ++closeCalls; }
    void drawingPulse(const AttributeRaster&, const Palette&) override { ++pulseCalls; }
    void showPicture(const AttributeRaster&, const Palette& palette) override {
        ++showCalls;
        lastShownPalette = palette;
    }
    void drawingFinished(const AttributeRaster&, const Palette&) override { ++finishedCalls; }
    bool closeRequested() override { return closeAfterPulse && pulseCalls > 0; }
    void pause(int) override {}
};

}  // namespace tolvenik::testing
