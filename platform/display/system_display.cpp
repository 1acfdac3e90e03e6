/*
 * Chooses where the picture of a run appears and passes frames, status lines and input between the
 * run and that output. openPicture sets shown_ according to the view mode; drawing, status, drags
 * and closing requests then go through it and do nothing while it is null. Frames pass through
 * present, which applies the glasses to the palette, and a display lost there or in pollEvents
 * clears shown_. The picture file is separate from the output shown: drawingFinished and
 * savePicture write it even with the picture closed.
 */
#include "platform/display/system_display.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string_view>

#include "platform/display/png_writer.h"
#include "platform/machine/environment.h"
#include "platform/terminal/terminal_io.h"
#include "runtime/errors.h"
#include "runtime/name_text.h"

namespace tolvenik {

namespace {

constexpr int windowPollMs = 10;        // how often window events are taken in while waiting
constexpr int pendingFramePollMs = 50;  // how often a held-back frame is looked at

}  // namespace

SystemDisplay::SystemDisplay(TerminalIo& terminal, DisplayOptions options)
    : terminal_(terminal), options_(std::move(options)) {
    // For the other views window_ stays null. openWindow relies on this choice, as it uses window_
    // without a test; the other methods test it first.
    if (options_.view == ViewMode::automatic || options_.view == ViewMode::window)
        window_ = std::make_unique<WindowOutput>();
}

SystemDisplay::~SystemDisplay() {
    finish();
}

void SystemDisplay::finish() {
    // An explicit finish() leaves the destructor's call nothing to do.
    if (finished_) return;
    finished_ = true;
    if (window_) window_->close();
}

bool SystemDisplay::pictureFileFailed(bool exploring) {
    // drawingFinished has already printed the reason, so no second line is written here.
    if (pictureFailed_) return true;
    if (!options_.picture || options_.picture->written() || exploring) return false;
    std::fprintf(stderr, "tolvenik: the picture %s was not written: the run ended first\n",
                 nameText(options_.picture->path()).c_str());
    return true;
}

PictureOutput* SystemDisplay::openWindow(std::string& windowWhy) {
    std::string why, warning;
    // Has to come before open(), and runs again at each reopening of the window.
    if (options_.beforeForking) options_.beforeForking();
    if (window_->open(options_.scale, why, warning)) {
        if (!warning.empty()) notice(warning);
        return window_.get();
    }
    // With neither variable set, windowWhy stays empty. openPicture takes that as no desktop at
    // all, so the automatic view falls back to the terminal without a notice.
    if (environmentSet("DISPLAY") || environmentSet("WAYLAND_DISPLAY")) windowWhy = why;
    return nullptr;
}

PictureOutput* SystemDisplay::openTerminal() {
    if (!terminal_.outputIsTerminal()) return nullptr;
    // Made once and kept by closePicture, so a later openPicture opens the same object again.
    if (!terminalOutput_)
        terminalOutput_ =
            std::make_unique<TerminalOutput>(terminal_, options_.view, options_.scale,
                                             [this](const std::string& line) { notice(line); });
    terminalOutput_->open();
    return terminalOutput_.get();
}

bool SystemDisplay::openPicture() {
    PictureOutput* open = nullptr;
    // Why the window did not open, where a desktop display was there to open it on.
    std::string windowWhy;
    switch (options_.view) {
        case ViewMode::none:
            open = &noOutput_;
            break;
        case ViewMode::window:
            open = openWindow(windowWhy);
            if (!open && windowWhy.empty())
                windowWhy = "neither DISPLAY nor WAYLAND_DISPLAY is set";
            break;
        case ViewMode::automatic:
            open = openWindow(windowWhy);
            if (!open) {
                open = openTerminal();
                // Said only once the terminal has taken over. If that fails too, windowWhy goes
                // into the refusal below instead, and the user reads the reason once.
                if (open && !windowWhy.empty())
                    notice("no window for the picture (" + windowWhy +
                           "): it is shown in the terminal");
            }
            break;
        case ViewMode::terminal:
        case ViewMode::kitty:
        case ViewMode::sixel:
        case ViewMode::blocks:
            open = openTerminal();
            break;
    }
    if (!open) {
        // The window's reason comes before the terminal's. For example, the automatic view with
        // DISPLAY set, a failed window and output that is no terminal reports the window's error,
        // not the missing display.
        if (!windowWhy.empty())
            notice("no window for the picture: " + windowWhy + "; try --view none");
        else if (terminal_.dumbTerminal())
            notice(
                "no display for the picture (a terminal with TERM=dumb shows none); try --view "
                "none");
        else
            notice("no display for the picture; try --view none");
        return false;
    }
    shown_ = open;
    return true;
}

void SystemDisplay::notice(const std::string& line) {
    if (isatty(STDERR_FILENO) == 1) {
        notices_.push_back(line);
        return;
    }
    std::fprintf(stderr, "tolvenik: %s\n", line.c_str());
}

void SystemDisplay::writeNotices() {
    for (const std::string& line : notices_) std::fprintf(stderr, "tolvenik: %s\n", line.c_str());
    // Emptied so that a second call does not repeat the lines.
    notices_.clear();
}

void SystemDisplay::closePicture() {
    if (window_) window_->close();
    if (terminalOutput_) terminalOutput_->close();
    shown_ = nullptr;
}

template <typename Call>
void SystemDisplay::onShown(Call call) {
    if (!shown_) return;
    try {
        call(*shown_);
    } catch (const PlatformFailure&) {
        // Cleared before the exception goes on, so that calls made while the run winds down find
        // the picture closed and do not reach the lost output. Other exceptions leave shown_ set.
        shown_ = nullptr;
        throw;
    }
}

void SystemDisplay::present(const AttributeRaster& raster, const Palette& palette,
                            PictureOutput::Frame frame) {
    onShown([&](PictureOutput& output) {
        output.frame(raster, paletteForGlasses(palette, options_.glasses), frame);
    });
}

void SystemDisplay::drawingPulse(const AttributeRaster& raster, const Palette& palette) {
    present(raster, palette, PictureOutput::Frame::pulse);
}

void SystemDisplay::showPicture(const AttributeRaster& raster, const Palette& palette) {
    present(raster, palette, PictureOutput::Frame::now);
}

void SystemDisplay::drawingFinished(const AttributeRaster& raster, const Palette& palette) {
    // Takes the palette as it came, because present applies the glasses itself; the file below
    // needs its own conversion to get the same colours.
    showPicture(raster, palette);
    if (!options_.picture) return;
    std::string error;
    if (!options_.picture->write(raster, paletteForGlasses(palette, options_.glasses), &error)) {
        std::fprintf(stderr, "tolvenik: cannot write the picture %s: %s\n",
                     nameText(options_.picture->path()).c_str(), error.c_str());
        pictureFailed_ = true;
    }
}

void SystemDisplay::showStatus(std::string_view text) {
    if (shown_) shown_->status(text);
}

// A failure goes back to the caller in the result: nothing is printed and pictureFailed_ stays as
// it was. With a picture file configured, fileName is ignored.
PictureSave SystemDisplay::savePicture(const AttributeRaster& raster, const Palette& palette,
                                       const std::string& fileName) {
    PictureSave saved;
    const Palette shown = paletteForGlasses(palette, options_.glasses);
    if (options_.picture) {
        saved.path = options_.picture->path();
        saved.written = options_.picture->write(raster, shown, &saved.error, false);
    } else {
        saved.path = fileName;
        saved.written = writePicturePng(saved.path, raster, shown, &saved.error, false);
    }
    return saved;
}

PointerDrag SystemDisplay::takeDrag() {
    return shown_ ? shown_->takeDrag() : PointerDrag{};
}

bool SystemDisplay::closeRequested() {
    return shown_ && shown_->closeRequested();
}

bool SystemDisplay::drawingWatched() {
    // What present and closeRequested act on; with neither, a pulse does nothing.
    return shown_ && shown_->watched();
}

void SystemDisplay::pollEvents(std::deque<Key>& keys) {
    onShown([&](PictureOutput& output) { output.pollEvents(keys); });
}

int SystemDisplay::eventInterval() {
    // Tested first, so a held-back terminal frame gives 50 ms even where the automatic view also
    // made a window_, which alone gives 10 ms. With neither, the result is -1.
    if (terminalOutput_ && terminalOutput_->framePending()) return pendingFramePollMs;
    return window_ ? windowPollMs : -1;
}

void SystemDisplay::discardKeys() {
    // Goes to window_ rather than shown_, so it also reaches a window that is not the output
    // shown.
    if (window_) window_->discardKeys();
}

}  // namespace tolvenik
