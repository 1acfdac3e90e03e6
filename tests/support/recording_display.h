// The picture display of in-process runs and tests: it can be made unavailable or ask to be
// closed, and it records what it is given.
#pragma once

#include <string>
#include <string_view>
#include <vector>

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
    bool keepShown = false;  // keep every raster shown, in shownRasters
    std::vector<AttributeRaster> shownRasters;
    std::vector<std::string> statuses;    // every status line shown
    std::vector<std::string> savedNames;  // the file names of every picture saved
    std::vector<AttributeRaster> savedRasters;
    int dragX = 0, dragY = 0;  // a drag that the next takeDrag gives

    bool openPicture() override {
        ++opens;
        return available;
    }
    void closePicture() override { ++closes; }
    void drawingPulse(const AttributeRaster&, const Palette&) override { ++pulses; }
    void showPicture(const AttributeRaster& raster, const Palette& palette) override {
        ++shows;
        lastShownPalette = palette;
        if (keepShown) shownRasters.push_back(raster);
    }
    void drawingFinished(const AttributeRaster& raster, const Palette& palette) override {
        ++finishes;
        finishedRaster = raster;
        finishedPalette = palette;
    }
    bool closeRequested() override { return closing || (closeAfterPulse && pulses > 0); }
    void showStatus(std::string_view text) override { statuses.emplace_back(text); }
    PictureSave savePicture(const AttributeRaster& raster, const Palette&,
                            const std::string& fileName) override {
        savedNames.push_back(fileName);
        savedRasters.push_back(raster);
        return {true, fileName, ""};
    }
    PointerDrag takeDrag() override {
        const PointerDrag drag{dragX, dragY};
        dragX = dragY = 0;
        return drag;
    }
    bool drawingWatched() override { return watched; }
};

}  // namespace tolvenik::testing
