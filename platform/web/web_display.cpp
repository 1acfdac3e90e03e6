#include "platform/web/web_display.h"

#include <emscripten.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "platform/display/png_encoding.h"
#include "platform/web/page_bridge.h"
#include "platform/web/page_input.h"

namespace tolvenik {

namespace {

// The last picture drawn to its end, as the page can save it; encoded as a PNG only when the page
// asks, on the page's thread.
struct FinishedPicture {
    static FinishedPicture& instance() {
        static FinishedPicture picture;
        return picture;
    }
    std::mutex mutex;
    std::unique_ptr<AttributeRaster> raster;
    Palette palette{};
};

// How often the canvas is brought up to date while drawing.
constexpr auto frameInterval = std::chrono::milliseconds(25);

}  // namespace

WebDisplay::WebDisplay(Glasses glasses, int scale)
    : glasses_(glasses),
      scale_(scale),
      rgba_(size_t{pictureWidth} * pictureHeight * 4),
      next_(rgba_.size()) {}

bool WebDisplay::openPicture() {
    awaitFrameTaken();
    tolvenik_page_open_picture(scale_);
    // The page shows a black canvas: the first frame always goes (its pixels are opaque).
    std::fill(rgba_.begin(), rgba_.end(), uint8_t{0});
    frameOwed_ = false;
    lastFrame_ = std::chrono::steady_clock::now();
    return true;
}

void WebDisplay::closePicture() {
    awaitFrameTaken();
    tolvenik_page_close_picture();
}

void WebDisplay::awaitFrameTaken() {
    while (frameInFlight()) pageSleep(1);
}

void WebDisplay::sendFrame(const AttributeRaster& raster, const Palette& palette, Frame frame) {
    if (frame == Frame::last) {
        awaitFrameTaken();
    } else if (frameInFlight()) {
        if (frame == Frame::now) frameOwed_ = true;
        return;
    } else if (frame == Frame::pulse && !frameOwed_ &&
               std::chrono::steady_clock::now() - lastFrame_ < frameInterval) {
        return;
    }
    const Palette shown = paletteForGlasses(palette, glasses_);
    std::array<uint32_t, 16> colours{};
    const RgbPalette rgb = rgbOf(shown);
    for (size_t i = 0; i < colours.size(); ++i)
        colours[i] = uint32_t{rgb[i][0]} | uint32_t{rgb[i][1]} << 8 | uint32_t{rgb[i][2]} << 16 |
                     uint32_t{0xFF} << 24;
    uint8_t* out = next_.data();
    for (const ScreenAttribute a : raster.pixels) {
        const uint32_t c = colours[a & 0x0F];
        *out++ = static_cast<uint8_t>(c);
        *out++ = static_cast<uint8_t>(c >> 8);
        *out++ = static_cast<uint8_t>(c >> 16);
        *out++ = static_cast<uint8_t>(c >> 24);
    }
    frameOwed_ = false;
    lastFrame_ = std::chrono::steady_clock::now();
    // The page's canvas takes a few milliseconds for a frame: one it shows already is not sent.
    if (next_ == rgba_) return;
    rgba_.swap(next_);
    frameInFlight_.store(1, std::memory_order_release);
    static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t));
    tolvenik_page_show_frame(rgba_.data(), reinterpret_cast<int32_t*>(&frameInFlight_));
    // Single-threaded, the browser paints the frame and takes in the keys only when it has its
    // turn.
#if !defined(__EMSCRIPTEN_PTHREADS__)
    if (frame == Frame::pulse) emscripten_sleep(0);
#endif
}

void WebDisplay::drawingPulse(const AttributeRaster& raster, const Palette& palette) {
    sendFrame(raster, palette, Frame::pulse);
}

void WebDisplay::showPicture(const AttributeRaster& raster, const Palette& palette) {
    sendFrame(raster, palette, Frame::now);
}

void WebDisplay::drawingFinished(const AttributeRaster& raster, const Palette& palette) {
    sendFrame(raster, palette, Frame::last);
    // The canvas holds the whole picture before the page hears that the drawing has ended.
    awaitFrameTaken();
    FinishedPicture& finished = FinishedPicture::instance();
    {
        std::lock_guard lock(finished.mutex);
        if (!finished.raster) finished.raster = std::make_unique<AttributeRaster>();
        *finished.raster = raster;
        finished.palette = paletteForGlasses(palette, glasses_);
    }
    tolvenik_page_drawing_finished();
}

}  // namespace tolvenik

extern "C" EMSCRIPTEN_KEEPALIVE void tolvenik_web_save() {
    using namespace tolvenik;
    FinishedPicture& finished = FinishedPicture::instance();
    std::lock_guard lock(finished.mutex);
    if (!finished.raster) return;
    std::string error;
    std::string png;
    if (!encodePicturePng(*finished.raster, finished.palette, png, &error)) {
        std::fprintf(stderr, "tolvenik: cannot make the picture file: %s\n", error.c_str());
        return;
    }
    tolvenik_page_picture_file(reinterpret_cast<const uint8_t*>(png.data()),
                               static_cast<int>(png.size()));
}
