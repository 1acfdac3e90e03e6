#include "platform/web/web_display.h"

#include <emscripten.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/display/png_writer.h"
#include "platform/web/page_bridge.h"
#include "platform/web/page_input.h"

namespace tolvenik {

namespace {

// How often the canvas is brought up to date while drawing.
constexpr auto frameInterval = std::chrono::milliseconds(25);
// Where the PNG is written in emscripten's memory file system before it goes to the page.
constexpr const char* picturePath = "/tmp/tolvenik.png";

}  // namespace

WebDisplay::WebDisplay(Glasses glasses, int scale)
    : glasses_(glasses), scale_(scale), rgba_(size_t{pictureWidth} * pictureHeight * 4) {}

bool WebDisplay::openPicture() {
    tolvenik_page_open_picture(scale_);
    lastFrame_ = std::chrono::steady_clock::now();
    return true;
}

void WebDisplay::closePicture() {
    awaitFrameTaken();
    tolvenik_page_close_picture();
}

void WebDisplay::awaitFrameTaken() {
    while (frameInFlight_.load(std::memory_order_acquire) != 0) pageSleep(1);
}

void WebDisplay::sendFrame(const AttributeRaster& raster, const Palette& palette, bool pulse) {
    if (pulse && frameInFlight_.load(std::memory_order_acquire) != 0) return;
    awaitFrameTaken();
    const Palette shown = paletteForGlasses(palette, glasses_);
    std::array<uint32_t, 16> colours{};
    for (size_t i = 0; i < colours.size(); ++i) {
        const PaletteColour c = shown.entries[i];
        colours[i] = uint32_t{toEightBit(redOf(c))} | uint32_t{toEightBit(greenOf(c))} << 8 |
                     uint32_t{toEightBit(blueOf(c))} << 16 | uint32_t{0xFF} << 24;
    }
    uint8_t* out = rgba_.data();
    for (const ScreenAttribute a : raster.pixels) {
        const uint32_t c = colours[a & 0x0F];
        *out++ = static_cast<uint8_t>(c);
        *out++ = static_cast<uint8_t>(c >> 8);
        *out++ = static_cast<uint8_t>(c >> 16);
        *out++ = static_cast<uint8_t>(c >> 24);
    }
    frameInFlight_.store(1, std::memory_order_release);
    static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t));
    tolvenik_page_show_frame(rgba_.data(), reinterpret_cast<int32_t*>(&frameInFlight_));
    lastFrame_ = std::chrono::steady_clock::now();
}

void WebDisplay::drawingPulse(const AttributeRaster& raster, const Palette& palette) {
    if (std::chrono::steady_clock::now() - lastFrame_ < frameInterval) return;
    sendFrame(raster, palette, true);
    // Single-threaded, the browser paints the frame and takes in the keys only now.
#if !defined(__EMSCRIPTEN_PTHREADS__)
    emscripten_sleep(0);
#endif
}

void WebDisplay::showPicture(const AttributeRaster& raster, const Palette& palette) {
    sendFrame(raster, palette, false);
}

void WebDisplay::drawingFinished(const AttributeRaster& raster, const Palette& palette) {
    sendFrame(raster, palette, false);
    // The canvas holds the whole picture before the page hears that the drawing has ended.
    awaitFrameTaken();
    std::string error;
    if (!writePicturePng(picturePath, raster, paletteForGlasses(palette, glasses_), &error)) {
        std::fprintf(stderr, "tolvenik: cannot make the picture file: %s\n", error.c_str());
        return;
    }
    std::ifstream file(picturePath, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(file),
                                  std::istreambuf_iterator<char>()};
    std::remove(picturePath);
    tolvenik_page_picture_file(reinterpret_cast<const uint8_t*>(bytes.data()),
                               static_cast<int>(bytes.size()));
}

}  // namespace tolvenik
