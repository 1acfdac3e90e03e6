// The picture display of in-process runs and tests: it can be made unavailable or ask to be
// closed, and it records what it is given.
#pragma once

#include "graphics/picture_display.h"
#include "graphics/raster.h"

namespace tolvenik::testing {

class RecordingDisplay : public PictureDisplay {
  public:
    // The script.
    bool available = true;         // what openPicture answers
    bool closing = false;          // the close button has been pressed
    bool closeAfterPulse = false;  // ... or is pressed at the first pulse
    bool watched = true;           // what drawingWatched answers

    // What the program did.
    int opens = 0;
    int closes = 0;
    int pulses = 0;
    int shows = 0;
    int finishes = 0;
    Palette lastShownPalette{};
    AttributeRaster finishedRaster{};
    Palette finishedPalette{};

    bool openPicture() override {
        ++opens;
        return available;
    }
    void closePicture() override { ++closes; }
    void drawingPulse(const AttributeRaster&, const Palette&) override { ++pulses; }
    void showPicture(const AttributeRaster&, const Palette& palette) override {
        ++shows;
        lastShownPalette = palette;
    }
    void drawingFinished(const AttributeRaster& raster, const Palette& palette) override {
        ++finishes;
        finishedRaster = raster;
        finishedPalette = palette;
    }
    bool closeRequested() override { return closing || (closeAfterPulse && pulses > 0); }
    bool drawingWatched() override { return watched; }
};

}  // namespace tolvenik::testing
