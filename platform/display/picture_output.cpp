#include "platform/display/picture_output.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "platform/display/lazy_libraries.h"
#include "platform/display/picture_window.h"
#include "platform/terminal/terminal_io.h"
#include "runtime/errors.h"

namespace tolvenik {

WindowOutput::WindowOutput() : window_(std::make_unique<PictureWindow>()) {}

WindowOutput::~WindowOutput() = default;

bool WindowOutput::open(int scale, std::string& why, std::string& warning) {
    if (!window_->open(scale, &why)) return false;
    warning = window_->openWarning();
    return true;
}

void WindowOutput::checkLost() {
    if (!window_->lost() || lostReported_) return;
    lostReported_ = true;
    std::fprintf(stderr, "tolvenik: the display of the picture went away (%s)\n",
                 window_->lostReason().c_str());
    throw PlatformFailure{1};
}

void WindowOutput::frame(const AttributeRaster& raster, const Palette& shown, Frame when) {
    if (!window_->isOpen()) return;
    if (when == Frame::pulse)
        window_->pulse(raster, shown);
    else
        window_->present(raster, shown);
    checkLost();
}

void WindowOutput::status(std::string_view text) {
    if (window_->isOpen()) window_->setTitle("TOLVENIK  " + std::string(text));
}

void WindowOutput::pollEvents(std::deque<Key>& keys) {
    window_->pumpEvents();
    checkLost();
    Key k;
    while (window_->takeKey(k)) keys.push_back(k);
}

bool WindowOutput::closeRequested() {
    return window_->closeRequested();
}

PointerDrag WindowOutput::takeDrag() {
    return window_->takeDrag();
}

void WindowOutput::close() {
    window_->close();
}

void WindowOutput::discardKeys() {
    window_->discardKeys();
}

namespace {

constexpr int closingWaitMs = 3000;  // how long the picture's end waits for a stalled terminal
// How long the cell size asked after a resize is waited for.
constexpr auto cellSizeWait = std::chrono::seconds(2);

// The protocol named on the command line; nothing: the best the terminal shows.
std::optional<PictureProtocol> protocolAsked(ViewMode mode) {
    switch (mode) {
        case ViewMode::kitty:
            return PictureProtocol::kitty;
        case ViewMode::sixel:
            return PictureProtocol::sixel;
        case ViewMode::blocks:
            return PictureProtocol::blocks;
        default:
            return std::nullopt;
    }
}

std::unique_ptr<PictureEncoder> makeEncoder(const PictureChoice& choice, const TerminalArea& area) {
    switch (choice.protocol) {
        case PictureProtocol::kitty:
            return makeKittyEncoder(area, TerminalIo::kittyImageId, choice.kittyUpdates);
        case PictureProtocol::sixel:
            // libsixel is opened here, the first time it is needed; without it, blocks.
            if (sixelLibraryLoads()) return makeSixelEncoder(area);
            break;
        case PictureProtocol::blocks:
            break;
    }
    return makeBlockEncoder(area, choice.colours);
}

}  // namespace

TerminalOutput::TerminalOutput(TerminalIo& terminal, ViewMode view, int scale, Notice notice)
    : terminal_(terminal),
      view_(view),
      scale_(scale),
      notice_(std::move(notice)),
      resizesSeen_(terminal.resizeCount()) {
    terminal_.setPictureLeaver([this] { close(); });
}

TerminalOutput::~TerminalOutput() {
    terminal_.setPictureLeaver({});
    close();
}

bool TerminalOutput::passThroughTmux(PictureProtocol asked) {
    std::string why;
    if (const auto pane = askTmuxPane(&why)) {
        pane_ = *pane;
        return true;
    }
    notice_(std::string("no ") + (asked == PictureProtocol::kitty ? "kitty" : "sixel") +
            " picture through tmux (" + why + "): it is shown in blocks");
    return false;
}

std::unique_ptr<TerminalPicture> TerminalOutput::makePicture() {
    std::optional<PictureProtocol> asked = protocolAsked(view_);
    const bool throughTmux = wantsTmuxPassthrough(asked, terminal_.facts());
    passthrough_ = throughTmux && passThroughTmux(*asked);
    if (throughTmux && !passthrough_) asked = PictureProtocol::blocks;
    auto write = [this](std::string_view bytes) { terminal_.write(bytes); };
    const PictureLink link =
        passthrough_ ? PictureLink::throughTmux(write) : PictureLink::direct(write);
    if (asksTerminal(asked, terminal_.facts())) terminal_.ask(link.wrap());
    const PictureChoice choice = choosePicture(asked, terminal_.facts());
    TerminalPicture::Pacing answerCount;
    if (choice.pacedByAnswers) {
        answerCount.request = [this] { return terminal_.attributesRequest(); };
        answerCount.count = [this] {
            terminal_.readInput(false);
            return terminal_.deviceAttributesAnswers();
        };
    }
    return std::make_unique<TerminalPicture>(makeEncoder(choice, pictureArea()), pictureArea(),
                                             link, std::move(answerCount),
                                             terminal_.answers().deviceAttributes);
}

void TerminalOutput::open() {
    if (!picture_) picture_ = makePicture();
    resizesSeen_ = terminal_.resizeCount();
    lastRaster_ = nullptr;
    picture_->enter(pictureArea(), paneOffset());
}

TerminalArea TerminalOutput::pictureArea() {
    const TerminalGeometry g = terminal_.geometry();
    const TerminalAnswers& answers = terminal_.answers();
    TerminalArea area;
    // The bottom row stays free, so that nothing drawn can make the screen scroll.
    area.rows = std::max(1, g.rows - 1);
    area.columns = g.columns;
    area.scale = std::max(scale_, 1);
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

PaneOffset TerminalOutput::paneOffset() const {
    return passthrough_ ? PaneOffset{pane_.top, pane_.left} : PaneOffset{};
}

void TerminalOutput::followResize() {
    const bool shown = picture_ && picture_->entered() && lastRaster_;
    if (cellSizeAsked_ && (terminal_.cellSizeAnswers() != cellSizeAnswersSeen_ ||
                           std::chrono::steady_clock::now() > cellSizeDeadline_)) {
        // The answer is in (or will not come): the picture laid out on the cells now known.
        cellSizeAsked_ = false;
        picture_->wholeFrames(false);
        if (shown) picture_->resize(pictureArea(), paneOffset(), *lastRaster_, lastPalette_);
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
        terminal_.askCellSize(passthrough_ ? ByteWrap(tmuxPassthrough) : ByteWrap());
        cellSizeAsked_ = true;
        cellSizeAnswersSeen_ = terminal_.cellSizeAnswers();
        cellSizeDeadline_ = std::chrono::steady_clock::now() + cellSizeWait;
        picture_->wholeFrames(true);
    }
    picture_->resize(pictureArea(), paneOffset(), *lastRaster_, lastPalette_);
}

void TerminalOutput::frame(const AttributeRaster& raster, const Palette& shown, Frame when) {
    if (!picture_ || !picture_->entered()) return;
    lastRaster_ = &raster;
    lastPalette_ = shown;
    followResize();
    if (when == Frame::pulse)
        picture_->pulse(raster, shown);
    else
        picture_->show(raster, shown);
}

void TerminalOutput::status(std::string_view text) {
    if (picture_) picture_->status(text);
}

void TerminalOutput::pollEvents(std::deque<Key>&) {
    followResize();
    if (picture_ && lastRaster_) picture_->catchUp(*lastRaster_, lastPalette_);
}

void TerminalOutput::close() {
    if (!picture_ || !picture_->entered()) return;
    // The closing bytes wait a while for a terminal that stopped reading.
    terminal_.awaitOutput(closingWaitMs);
    picture_->leave();
    lastRaster_ = nullptr;
    // The main screen is back as it was; the console repaints it all the same, so that the
    // cursor's visibility and the pen are known again.
    terminal_.markMainScreenLost();
}

}  // namespace tolvenik
