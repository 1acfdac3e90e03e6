#include "platform/web/web_display.h"

#include <emscripten.h>
#if defined(__EMSCRIPTEN_PTHREADS__)
#include <emscripten/threading.h>
#endif

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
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

    void keep(const AttributeRaster& shown, const Palette& shownPalette) {
        std::lock_guard lock(mutex);
        if (!raster) raster = std::make_unique<AttributeRaster>();
        *raster = shown;
        palette = shownPalette;
    }
};

// Whether the row's attributes are all 0.
bool allZero(const ScreenAttribute* row) {
    static_assert(pictureWidth % sizeof(uint64_t) == 0);
    uint64_t any = 0;
    for (size_t i = 0; i < pictureWidth; i += sizeof(uint64_t)) {
        uint64_t word;
        std::memcpy(&word, row + i, sizeof word);
        any |= word;
    }
    return any == 0;
}

// How often the canvas is brought up to date while drawing.
constexpr auto frameInterval = std::chrono::milliseconds(25);

}  // namespace

WebDisplay::WebDisplay(Glasses glasses, int scale)
    : glasses_(glasses),
      scale_(scale),
      rgba_(size_t{pictureWidth} * pictureHeight),
      shown_(rgba_.size()) {}

bool WebDisplay::openPicture() {
    awaitFrameTaken();
    tolvenik_page_open_picture(scale_);
    // The page shows an opaque black canvas.
    canvasBlack_ = true;
    frameOwed_ = false;
    drawn_ = false;
    finished_ = false;
    lastFrame_ = std::chrono::steady_clock::now();
    return true;
}

void WebDisplay::closePicture() {
    awaitFrameTaken();
    tolvenik_page_close_picture();
}

void WebDisplay::awaitFrameTaken() {
#if defined(__EMSCRIPTEN_PTHREADS__)
    // The page wakes this wait when it has taken the frame (Atomics.notify on the flag).
    while (frameInFlight()) emscripten_futex_wait(&frameInFlight_, 1, 1000);
#else
    // Single-threaded the page takes each frame before the call that sends it returns.
    while (frameInFlight()) pageSleep(1);
#endif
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
    frameOwed_ = false;
    lastFrame_ = std::chrono::steady_clock::now();
    // Only the rows that differ from what the canvas shows are converted and sent: the canvas
    // takes a few milliseconds for a whole frame, and a frame it shows already is not sent.
    int top = 0, bottom = pictureHeight;
    const ScreenAttribute* now = raster.pixels.data();
    const auto at = [](int row) { return size_t{pictureWidth} * static_cast<size_t>(row); };
    const auto trim = [&](const auto& unchanged) {
        while (top < bottom && unchanged(top)) ++top;
        while (bottom > top && unchanged(bottom - 1)) --bottom;
    };
    if (canvasBlack_) {
        // The opened canvas is opaque black: rows that are black in these colours stay as they
        // are (so the black picture of the preparations is never sent).
        constexpr uint32_t opaqueBlack = uint32_t{0xFF} << 24;
        // Where attribute 0 is black, a row of zeros (all of them, at the preparation's frames)
        // is found a word at a time.
        const bool zeroIsBlack = colours[0] == opaqueBlack;
        trim([&](int row) {
            if (zeroIsBlack && allZero(now + at(row))) return true;
            return std::all_of(now + at(row), now + at(row + 1),
                               [&](ScreenAttribute a) { return colours[a & 0x0F] == opaqueBlack; });
        });
    } else if (colours == shownColours_) {
        trim([&](int row) {
            return std::memcmp(now + at(row), shown_.data() + at(row), pictureWidth) == 0;
        });
    }
    if (top == bottom) return;
    // Rows outside top .. bottom - 1 show these attributes in these colours already.
    const size_t begin = at(top), end = at(bottom);
    if (canvasBlack_)
        std::copy(raster.pixels.begin(), raster.pixels.end(), shown_.begin());
    else
        std::copy(now + begin, now + end, shown_.begin() + static_cast<std::ptrdiff_t>(begin));
    canvasBlack_ = false;
    shownColours_ = colours;
    uint32_t* out = rgba_.data() + begin;
    for (size_t p = begin; p < end; ++p) *out++ = colours[shown_[p] & 0x0F];
    frameInFlight_.store(1, std::memory_order_release);
    static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t));
    tolvenik_page_show_frame(reinterpret_cast<const uint8_t*>(rgba_.data() + begin), top,
                             bottom - top, reinterpret_cast<int32_t*>(&frameInFlight_));
    // Single-threaded, the browser paints the frame and takes in the keys only when it has its
    // turn.
#if !defined(__EMSCRIPTEN_PTHREADS__)
    if (frame == Frame::pulse) pageYield();
#endif
}

void WebDisplay::drawingPulse(const AttributeRaster& raster, const Palette& palette) {
    drawn_ = true;
    sendFrame(raster, palette, Frame::pulse);
}

void WebDisplay::showPicture(const AttributeRaster& raster, const Palette& palette) {
    if (!drawn_) return sendFrame(raster, palette, Frame::now);
    // No pulse follows to carry a frame left out: this one waits for the page.
    sendFrame(raster, palette, Frame::last);
    awaitFrameTaken();
    FinishedPicture::instance().keep(raster, paletteForGlasses(palette, glasses_));
    if (!finished_) {
        finished_ = true;
        tolvenik_page_drawing_finished();
    }
}

bool WebDisplay::drawingWatched() {
    drawn_ = true;
    return true;
}

void WebDisplay::showStatus(std::string_view text) {
    tolvenik_page_status(pageCopy(text), static_cast<int>(text.size()));
}

PictureSave WebDisplay::savePicture(const AttributeRaster& raster, const Palette& palette,
                                    const std::string& fileName) {
    PictureSave saved;
    saved.path = fileName;
    std::string bytes;
    if (!encodePicturePng(raster, paletteForGlasses(palette, glasses_), bytes, &saved.error))
        return saved;
    tolvenik_page_save_file(fileName.data(), static_cast<int>(fileName.size()),
                            reinterpret_cast<const uint8_t*>(bytes.data()),
                            static_cast<int>(bytes.size()));
    saved.written = true;
    return saved;
}

PointerDrag WebDisplay::takeDrag() {
    return PageInput::instance().takeDrag();
}

void WebDisplay::drawingFinished(const AttributeRaster& raster, const Palette& palette) {
    sendFrame(raster, palette, Frame::last);
    // The canvas holds the whole picture before the page hears that the drawing has ended.
    awaitFrameTaken();
    FinishedPicture::instance().keep(raster, paletteForGlasses(palette, glasses_));
    drawn_ = finished_ = true;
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
