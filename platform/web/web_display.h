// The picture of a run in the browser: a canvas on the page, shown through the glasses' palette,
// a frame at least every ~30 ms while drawing. The finished picture is kept, so that the page
// can have it as the same PNG file the native program writes with --picture (tolvenik_web_save)
// while the run waits for its last key and after it has ended. Exploring, each view shown after
// the first drawing takes its place; the status line, the saves and the canvas's drag go to and
// come from the page.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "graphics/glasses.h"
#include "graphics/picture_display.h"

namespace tolvenik {

class WebDisplay final : public PictureDisplay {
  public:
    // scale: the canvas's integer scale, 0 for the largest that fits the page.
    WebDisplay(Glasses glasses, int scale);

    bool openPicture() override;
    void closePicture() override;
    void drawingPulse(const AttributeRaster& raster, const Palette& palette) override;
    void showPicture(const AttributeRaster& raster, const Palette& palette) override;
    void drawingFinished(const AttributeRaster& raster, const Palette& palette) override;
    bool closeRequested() override { return false; }
    void showStatus(std::string_view text) override;
    PictureSave savePicture(const AttributeRaster& raster, const Palette& palette,
                            const std::string& fileName) override;
    PointerDrag takeDrag() override;
    bool drawingWatched() override;

  private:
    enum class Frame : uint8_t { pulse, now, last };
    // The picture to the canvas, where it differs from what the canvas shows. A pulse's frame
    // waits for its interval and is left out while the page has not yet taken the last one;
    // a frame shown now is then owed to the next pulse; the last one waits for the page.
    void sendFrame(const AttributeRaster& raster, const Palette& palette, Frame frame);
    // Waits until the page has copied the last frame's pixels.
    void awaitFrameTaken();
    bool frameInFlight() const { return frameInFlight_.load(std::memory_order_acquire) != 0; }

    Glasses glasses_;
    int scale_;
    // The canvas's picture as the page was last sent it: the attributes, their RGBA colours,
    // and the colours (byte order R, G, B, A in memory) of the 16 attributes; none of them
    // while the canvas is still the black one the page opened.
    std::vector<uint32_t> rgba_;
    std::vector<ScreenAttribute> shown_;
    std::array<uint32_t, 16> shownColours_{};
    bool canvasBlack_ = true;
    bool frameOwed_ = false;
    // A drawing has begun since the picture opened: a picture shown from now on is one drawn
    // (exploring, the first one is never told finished), sent whole and kept for the page.
    bool drawn_ = false;
    bool finished_ = false;
    std::atomic<int32_t> frameInFlight_{0};
    std::chrono::steady_clock::time_point lastFrame_{};
};

}  // namespace tolvenik
