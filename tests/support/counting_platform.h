// A platform for graphics tests: no console, no window. The picture can be made unavailable,
// and the graphics calls are counted.
#pragma once

#include "tests/support/fake_platform.h"

namespace tolvenik::testing {

class CountingPlatform : public FakePlatform {
  public:
    bool closeAfterPulse = false;  // closeRequested() turns true once a pulse has happened
    int openCalls = 0;
    int closeCalls = 0;
    int pulseCalls = 0;
    int showCalls = 0;
    int finishedCalls = 0;
    Palette lastShownPalette{};

    CountingPlatform() {
        inputConsole = false;
        outputConsole = false;
    }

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
};

}  // namespace tolvenik::testing
