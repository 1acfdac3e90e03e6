#include "platform/display/system_display.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string_view>

#include "platform/display/lazy_libraries.h"
#include "platform/display/picture_window.h"
#include "platform/display/png_writer.h"
#include "platform/terminal/terminal_io.h"
#include "runtime/errors.h"

namespace tolvenik {

namespace {

constexpr int windowPollMs = 10;        // how often window events are taken in while waiting
constexpr int pendingFramePollMs = 50;  // how often a held-back frame is looked at
constexpr int closingWaitMs = 3000;
// How long the cell size asked after a resize is waited for.
constexpr auto cellSizeWait =
    std::chrono::seconds(2);  // how long the picture's end waits for a stalled terminal

bool environmentIs(const char* name, std::initializer_list<std::string_view> values) {
    const char* value = std::getenv(name);
    if (!value) return false;
    return std::find(values.begin(), values.end(), std::string_view(value)) != values.end();
}

bool environmentSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

}  // namespace

SystemDisplay::SystemDisplay(TerminalIo& terminal, DisplayOptions options)
    : terminal_(terminal), options_(std::move(options)), resizesSeen_(terminal.resizeCount()) {
    if (options_.view == ViewMode::automatic || options_.view == ViewMode::window)
        window_ = std::make_unique<PictureWindow>();
}

SystemDisplay::~SystemDisplay() {
    finish();
}

void SystemDisplay::finish() {
    if (finished_) return;
    finished_ = true;
    if (window_) window_->close();
    leaveTerminal();
}

bool SystemDisplay::openPicture() {
    bool open = false;
    const bool terminalOut = terminal_.outputIsTerminal();
    // Why the window did not open, where a desktop display was there to open it on.
    std::string windowWhy;
    auto openWindow = [&] {
        std::string why;
        if (window_->open(options_.scale, &why)) {
            if (!window_->openWarning().empty()) notice(window_->openWarning());
            return true;
        }
        if (environmentSet("DISPLAY") || environmentSet("WAYLAND_DISPLAY")) windowWhy = why;
        return false;
    };
    switch (options_.view) {
        case ViewMode::none:
            open = true;
            break;
        case ViewMode::window:
            open = openWindow();
            if (!open && windowWhy.empty())
                windowWhy = "neither DISPLAY nor WAYLAND_DISPLAY is set";
            break;
        case ViewMode::automatic:
            open = openWindow();
            if (!open && terminalOut) {
                open = openTerminalPicture();
                if (open && !windowWhy.empty())
                    notice("no window for the picture (" + windowWhy +
                           "): it is shown in the terminal");
            }
            break;
        case ViewMode::terminal:
        case ViewMode::kitty:
        case ViewMode::sixel:
        case ViewMode::blocks:
            open = terminalOut && openTerminalPicture();
            break;
    }
    if (!open) {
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
    pictureOpen_ = true;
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
    notices_.clear();
}

TerminalArea SystemDisplay::pictureArea() {
    const TerminalGeometry g = terminal_.geometry();
    const TerminalAnswers& answers = terminal_.answers();
    TerminalArea area;
    // The bottom row stays free, so that nothing drawn can make the screen scroll.
    area.rows = std::max(1, g.rows - 1);
    area.columns = g.columns;
    area.scale = std::max(options_.scale, 1);
    if (answers.cellWidth > 0 && answers.cellHeight > 0) {
        area.cellWidth = answers.cellWidth;
        area.cellHeight = answers.cellHeight;
    } else if (passthrough_ && pane_.cellWidth > 0 && pane_.cellHeight > 0) {
        // The terminal outside, as tmux knows it; its text area is not the pane's.
        area.cellWidth = pane_.cellWidth;
        area.cellHeight = pane_.cellHeight;
    } else if (!passthrough_ && answers.textWidth > 0 && answers.textHeight > 0) {
        area.cellWidth = answers.textWidth / g.columns;
        area.cellHeight = answers.textHeight / g.rows;
    } else if (g.known && g.pixelWidth > 0 && g.pixelHeight > 0) {
        area.cellWidth = g.pixelWidth / g.columns;
        area.cellHeight = g.pixelHeight / g.rows;
    }
    return area;
}

PaneOffset SystemDisplay::paneOffset() const {
    return passthrough_ ? PaneOffset{pane_.top, pane_.left} : PaneOffset{};
}

bool SystemDisplay::openTerminalPicture() {
    if (!terminalPicture_) {
        ViewMode mode = options_.view;
        const bool linuxConsole = environmentIs("TERM", {"linux"});
        const bool graphicsAsked = mode == ViewMode::kitty || mode == ViewMode::sixel;
        // Inside tmux the queries and images go through to the terminal outside only when a
        // graphics protocol was asked for by name, and only where tmux tells where the pane is
        // and that it shows it; blocks need no passthrough.
        bool passthrough = graphicsAsked && std::getenv("TMUX") != nullptr;
        if (passthrough) {
            std::string why;
            if (const auto pane = askTmuxPane(&why)) {
                pane_ = *pane;
            } else {
                notice(std::string("no ") + (mode == ViewMode::kitty ? "kitty" : "sixel") +
                       " picture through tmux (" + why + "): it is shown in blocks");
                passthrough = false;
                mode = ViewMode::blocks;
            }
        }
        passthrough_ = passthrough;
        // Replies come back on standard input: without a terminal there, nothing is asked.
        const bool asked = mode != ViewMode::blocks && terminal_.inputIsTerminal() && !linuxConsole;
        if (asked) terminal_.ask(passthrough);
        const TerminalAnswers& answers = terminal_.answers();
        ViewMode protocol = mode;
        if (mode == ViewMode::automatic || mode == ViewMode::terminal) {
            switch (answeredPicture(answers)) {
                case AnsweredPicture::kittyEdits:
                case AnsweredPicture::kittyWhole:
                    protocol = ViewMode::kitty;
                    break;
                case AnsweredPicture::sixel:
                    protocol = ViewMode::sixel;
                    break;
                case AnsweredPicture::blocks:
                    protocol = ViewMode::blocks;
                    break;
            }
            if (linuxConsole) protocol = ViewMode::blocks;
        }
        const TerminalArea area = pictureArea();
        std::unique_ptr<PictureEncoder> encoder;
        if (protocol == ViewMode::kitty) {
            encoder = makeKittyEncoder(
                area, TerminalIo::kittyImageId,
                kittyAppliesEdits(answers) ? KittyUpdates::edits : KittyUpdates::whole);
        } else if (protocol == ViewMode::sixel && sixelLibraryLoads()) {
            // libsixel is opened here, the first time it is needed; without it, blocks.
            encoder = makeSixelEncoder(area);
        } else {
            // tmux takes 24-bit colour from its programs whatever the terminal outside it
            // shows, and brings it down to what that terminal has; it passes no COLORTERM.
            const bool insideTmux =
                std::getenv("TMUX") != nullptr || terminal_.answers().version.starts_with("tmux ");
            const bool direct = environmentIs("COLORTERM", {"truecolor", "24bit"}) || insideTmux;
            const char* term = std::getenv("TERM");
            const bool colours256 = term && std::string_view(term).ends_with("256color");
            encoder = makeBlockEncoder(area, direct       ? BlockColours::direct24
                                             : colours256 ? BlockColours::ansi256
                                                          : BlockColours::ansi16);
        }
        // The answers come on standard input: only with a terminal there, and one not found
        // silent by the questions, are frames paced by them.
        TerminalPicture::Pacing answerCount;
        if (terminal_.inputIsTerminal() && !(asked && !answers.deviceAttributes)) {
            answerCount.request = [this] { return terminal_.attributesRequest(); };
            answerCount.count = [this] {
                terminal_.readInput(false);
                return terminal_.deviceAttributesAnswers();
            };
        }
        terminalPicture_ = std::make_unique<TerminalPicture>(
            std::move(encoder), area, passthrough,
            [this](std::string_view bytes) { terminal_.write(bytes); }, std::move(answerCount),
            answers.deviceAttributes);
    }
    resizesSeen_ = terminal_.resizeCount();
    lastRaster_ = nullptr;
    terminalPicture_->enter(pictureArea(), paneOffset());
    return true;
}

void SystemDisplay::leaveTerminal() {
    if (!terminalPicture_ || !terminalPicture_->entered()) return;
    // The closing bytes wait a while for a terminal that stopped reading.
    terminal_.awaitOutput(closingWaitMs);
    terminalPicture_->leave();
    lastRaster_ = nullptr;
    // The main screen is back as it was; the console repaints it all the same, so that the
    // cursor's visibility and the pen are known again.
    terminal_.markMainScreenLost();
}

void SystemDisplay::followResize() {
    const bool shown = terminalPicture_ && terminalPicture_->entered() && lastRaster_;
    if (cellSizeAsked_ && (terminal_.cellSizeAnswers() != cellSizeAnswersSeen_ ||
                           std::chrono::steady_clock::now() > cellSizeDeadline_)) {
        // The answer is in (or will not come): the picture laid out on the cells now known.
        cellSizeAsked_ = false;
        terminalPicture_->wholeFrames(false);
        if (shown)
            terminalPicture_->resize(pictureArea(), paneOffset(), *lastRaster_, lastPalette_);
    }
    const uint32_t resizes = terminal_.resizeCount();
    if (resizes == resizesSeen_) return;
    resizesSeen_ = resizes;
    if (!shown) return;
    // The pane may have moved; where tmux no longer tells, what it passes through is dropped
    // anyway (a pane not shown), and the last place known is kept.
    if (passthrough_)
        if (const auto pane = askTmuxPane(nullptr)) pane_ = *pane;
    // A terminal that told its cell size is asked again: a font made larger changes the cells
    // with the size in cells. Until the answer, the picture is sent whole, placed from its top.
    if (terminal_.answers().cellWidth > 0) {
        terminal_.askCellSize(passthrough_);
        cellSizeAsked_ = true;
        cellSizeAnswersSeen_ = terminal_.cellSizeAnswers();
        cellSizeDeadline_ = std::chrono::steady_clock::now() + cellSizeWait;
        terminalPicture_->wholeFrames(true);
    }
    terminalPicture_->resize(pictureArea(), paneOffset(), *lastRaster_, lastPalette_);
}

void SystemDisplay::closePicture() {
    if (window_) window_->close();
    leaveTerminal();
    pictureOpen_ = false;
}

void SystemDisplay::checkWindow() {
    if (!window_ || !window_->lost() || displayLostReported_) return;
    displayLostReported_ = true;
    pictureOpen_ = false;
    std::fprintf(stderr, "tolvenik: the display of the picture went away (%s)\n",
                 window_->lostReason().c_str());
    throw PlatformFailure{1};
}

void SystemDisplay::present(const AttributeRaster& raster, const Palette& palette, Frame frame) {
    if (!pictureOpen_) return;
    const Palette shown = paletteForGlasses(palette, options_.glasses);
    if (window_ && window_->isOpen()) {
        if (frame == Frame::pulse)
            window_->pulse(raster, shown);
        else
            window_->present(raster, shown);
        checkWindow();
    }
    if (terminalPicture_ && terminalPicture_->entered()) {
        lastRaster_ = &raster;
        lastPalette_ = shown;
        followResize();
        if (frame == Frame::pulse)
            terminalPicture_->pulse(raster, shown);
        else
            terminalPicture_->show(raster, shown);
    }
}

void SystemDisplay::drawingPulse(const AttributeRaster& raster, const Palette& palette) {
    present(raster, palette, Frame::pulse);
}

void SystemDisplay::showPicture(const AttributeRaster& raster, const Palette& palette) {
    present(raster, palette, Frame::now);
}

void SystemDisplay::drawingFinished(const AttributeRaster& raster, const Palette& palette) {
    showPicture(raster, palette);
    if (!options_.picture) return;
    std::string error;
    if (!options_.picture->write(raster, paletteForGlasses(palette, options_.glasses), &error)) {
        std::fprintf(stderr, "tolvenik: cannot write the picture %s: %s\n",
                     options_.picture->path().c_str(), error.c_str());
        pictureFailed_ = true;
    }
}

void SystemDisplay::showStatus(std::string_view text) {
    if (!pictureOpen_) return;
    if (window_ && window_->isOpen()) window_->setTitle("TOLVENIK  " + std::string(text));
    if (terminalPicture_ && terminalPicture_->entered()) terminalPicture_->status(text);
}

PictureSave SystemDisplay::savePicture(const AttributeRaster& raster, const Palette& palette,
                                       const std::string& fileName) {
    PictureSave saved;
    const Palette shown = paletteForGlasses(palette, options_.glasses);
    if (options_.picture) {
        saved.path = options_.picture->path();
        saved.written = options_.picture->write(raster, shown, &saved.error);
    } else {
        saved.path = fileName;
        saved.written = writePicturePng(saved.path, raster, shown, &saved.error);
    }
    return saved;
}

PointerDrag SystemDisplay::takeDrag() {
    if (!pictureOpen_ || !window_) return {};
    return window_->takeDrag();
}

bool SystemDisplay::closeRequested() {
    return pictureOpen_ && window_ && window_->closeRequested();
}

bool SystemDisplay::drawingWatched() {
    // What present and closeRequested act on; with neither, a pulse does nothing.
    return pictureOpen_ &&
           ((window_ && window_->isOpen()) || (terminalPicture_ && terminalPicture_->entered()));
}

void SystemDisplay::pollEvents(std::deque<Key>& keys) {
    followResize();
    if (terminalPicture_ && lastRaster_) terminalPicture_->catchUp(*lastRaster_, lastPalette_);
    if (!window_) return;
    window_->pumpEvents();
    checkWindow();
    Key k;
    while (window_->takeKey(k)) keys.push_back(k);
}

int SystemDisplay::eventInterval() {
    if (terminalPicture_ && terminalPicture_->framePending()) return pendingFramePollMs;
    return window_ ? windowPollMs : -1;
}

void SystemDisplay::discardKeys() {
    if (window_) window_->discardKeys();
}

}  // namespace tolvenik
