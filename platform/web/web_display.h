// The picture of a run in the browser: a canvas on the page, shown through the glasses' palette,
// a frame at least every ~30 ms while drawing. The finished picture is kept, so that the page
// can have it as the same PNG file the native program writes with --picture (tolvenik_web_save)
// while the run waits for its last key and after it has ended.
#pragma once

#include <atomic>
#include <chrono>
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
    std::vector<uint8_t> rgba_;  // the frame the page was last sent
    std::vector<uint8_t> next_;  // the frame being made
    bool frameOwed_ = false;
    std::atomic<int32_t> frameInFlight_{0};
    std::chrono::steady_clock::time_point lastFrame_{};
};

}  // namespace tolvenik
