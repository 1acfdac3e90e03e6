#include "platform/display/terminal_picture.h"

#include <algorithm>
#include <string>

#include "platform/terminal/suspend.h"
#include "platform/terminal/terminal_guard.h"
#include "terminal/terminal_replies.h"

namespace tolvenik {

namespace {

constexpr auto shortestInterval = std::chrono::milliseconds(30);
constexpr int writeTimeFactor = 20;

constexpr const char* enterBytes = "\x1b[?1049h\x1b[?25l\x1b[H\x1b[2J";
// After a stop, before the frame that draws everything again: the rest of a frame cut off by
// the stop lands on the alternate screen, which that frame clears.
constexpr const char* resumeBytes = "\x1b[?1049h\x1b[?25l";
constexpr const char* leaveBytes = "\x1b[?1049l\x1b[?25h";
constexpr const char* stringTerminator = "\x1b\\";
constexpr auto firstAnswerWait = std::chrono::seconds(2);
// Longer than any frame takes on a link that still works: an answer lost on the way does not
// hold the picture back for good.
constexpr auto answerWait = std::chrono::seconds(10);

}  // namespace

std::string PictureLink::picture(std::string_view bytes) const {
    return throughTmux_ ? tmuxPassthrough(bytes) : std::string(bytes);
}

ByteWrap PictureLink::wrap() const {
    if (!throughTmux_) return {};
    return [](std::string_view bytes) { return tmuxPassthrough(bytes); };
}

TerminalPicture::TerminalPicture(std::unique_ptr<PictureEncoder> encoder, const TerminalArea& area,
                                 PictureLink link, Pacing answers, bool answering)
    : encoder_(std::move(encoder)),
      area_(area),
      link_(std::move(link)),
      interval_(shortestInterval),
      answers_(std::move(answers)),
      answering_(answering) {
    encoder_->invalidate(encoderArea());
}

TerminalPicture::~TerminalPicture() {
    leave();
}

TerminalArea TerminalPicture::encoderArea() const {
    TerminalArea area = area_;
    area.top += offset_.top;
    area.left += offset_.left;
    return area;
}

std::string TerminalPicture::eraseBytes() {
    std::string erase = encoder_->erase();
    if (!link_.throughTmux()) return erase;
    // An image cut off halfway reaches the terminal outside only when tmux's own string ends
    // (the ST of the undo bytes): it is ended there by an ST of its own. A sixel image needs
    // nothing more: tmux draws the pane's cells again over it when the main screen is back.
    return link_.picture(stringTerminator + erase);
}

std::string TerminalPicture::undoBytes() {
    return stringTerminator + eraseBytes() + leaveBytes;
}

void TerminalPicture::enter(const TerminalArea& area, PaneOffset offset) {
    if (entered_) return;
    area_ = area;
    offset_ = offset;
    status_.clear();
    encoder_->invalidate(encoderArea());
    setExtraResetBytes(undoBytes());
    setResumeBytes(resumeBytes);
    entered_ = true;
    std::string bytes = enterBytes;
    // Asked at once where it is not known whether the terminal answers: the first frame, the
    // largest, then waits for that small answer instead of running ahead of it. Inside tmux
    // always: tmux answers after it has drawn the pane on its alternate screen.
    if (answers_ && (!answering_ || link_.throughTmux())) {
        bytes += answers_.request();
        requested_ = answers_.count() + 1;
    }
    link_.write(bytes);
    lastFrame_ = std::chrono::steady_clock::now();
    interval_ = shortestInterval;
}

void TerminalPicture::leave() {
    pending_ = false;
    if (!entered_) return;
    link_.write(eraseBytes() + leaveBytes);
    entered_ = false;
    setExtraResetBytes({});
    setResumeBytes({});
}

bool TerminalPicture::awaitingAnswer() {
    if (!answers_) return false;
    const uint32_t seen = answers_.count();
    if (seen >= requested_) {
        if (requested_ > 0) answering_ = true;
        return false;
    }
    if (answering_) return std::chrono::steady_clock::now() - lastFrame_ < answerWait;
    // A terminal that has never answered gets frames by time alone after a while.
    if (std::chrono::steady_clock::now() - lastFrame_ < firstAnswerWait) return true;
    answers_ = {};
    return false;
}

void TerminalPicture::send(const std::string& frame) {
    const auto start = std::chrono::steady_clock::now();
    if (!frame.empty()) {
        std::string bytes = link_.picture(frame);
        // Asked of tmux itself inside tmux, as the answers come from it.
        if (answers_) {
            bytes += answers_.request();
            requested_ = answers_.count() + 1;
        }
        link_.write(bytes);
    }
    const auto end = std::chrono::steady_clock::now();
    lastFrame_ = end;
    interval_ = std::max<std::chrono::steady_clock::duration>(shortestInterval,
                                                              (end - start) * writeTimeFactor);
}

std::string TerminalPicture::nextFrame(const AttributeRaster& raster, const Palette& palette) {
    if (wholeFrames_) encoder_->invalidate(encoderArea());
    return encoder_->frame(raster, palette);
}

void TerminalPicture::pulse(const AttributeRaster& raster, const Palette& palette) {
    if (!entered_ || std::chrono::steady_clock::now() - lastFrame_ < interval_) return;
    if (awaitingAnswer()) return;
    send(nextFrame(raster, palette));
}

void TerminalPicture::show(const AttributeRaster& raster, const Palette& palette) {
    if (!entered_) return;
    // Held back only for a terminal known to answer: one that may never would hold it for long.
    pending_ = awaitingAnswer() && answering_;
    if (!pending_) send(nextFrame(raster, palette));
}

void TerminalPicture::catchUp(const AttributeRaster& raster, const Palette& palette) {
    if (!entered_ || !pending_ || awaitingAnswer()) return;
    pending_ = false;
    send(nextFrame(raster, palette));
}

void TerminalPicture::resize(const TerminalArea& area, PaneOffset offset,
                             const AttributeRaster& raster, const Palette& palette) {
    if (!entered_) return;
    std::string bytes = eraseBytes() + "\x1b[H\x1b[2J";
    area_ = area;
    offset_ = offset;
    encoder_->invalidate(encoderArea());
    if (link_.throughTmux()) {
        setExtraResetBytes(undoBytes());
        // tmux redraws the resized panes first: the frame waits for its answer (catchUp).
        if (answers_) {
            bytes += answers_.request();
            requested_ = answers_.count() + 1;
            link_.write(bytes);
            lastFrame_ = std::chrono::steady_clock::now();
            pending_ = true;
            if (!status_.empty()) writeStatus();
            return;
        }
    }
    link_.write(bytes);
    send(nextFrame(raster, palette));
    if (!status_.empty()) writeStatus();
}

void TerminalPicture::status(std::string_view text) {
    if (!entered_) return;
    status_ = text;
    writeStatus();
}

void TerminalPicture::writeStatus() {
    // Printable ASCII only, and short of the last column, so that nothing wraps or scrolls.
    std::string line;
    for (const char c : status_)
        if (c >= 0x20 && c < 0x7F && static_cast<int>(line.size()) < area_.columns - 1)
            line.push_back(c);
    link_.write("\x1b[" + std::to_string(area_.top + area_.rows) + ";" +
                std::to_string(area_.left) + "H\x1b[0m\x1b[2K" + line + "\x1b[" +
                std::to_string(area_.top) + ";" + std::to_string(area_.left) + "H");
}

}  // namespace tolvenik
