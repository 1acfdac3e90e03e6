#include "platform/display/terminal_picture.h"

#include <algorithm>

#include "platform/terminal/suspend.h"
#include "platform/terminal/terminal_guard.h"
#include "terminal/terminal_replies.h"

namespace tolvenik {

namespace {

constexpr auto shortest_interval = std::chrono::milliseconds(30);
constexpr int write_time_factor = 20;

constexpr const char* enter_bytes = "\x1b[?1049h\x1b[?25l\x1b[H\x1b[2J";
// After a stop, before the frame that draws everything again: the rest of a frame cut off by
// the stop lands on the alternate screen, which that frame clears.
constexpr const char* resume_bytes = "\x1b[?1049h\x1b[?25l";
constexpr const char* leave_bytes = "\x1b[?1049l\x1b[?25h";
constexpr const char* string_terminator = "\x1b\\";

}  // namespace

TerminalPicture::TerminalPicture(std::unique_ptr<PictureEncoder> encoder, const TerminalArea& area,
                                 bool passthrough, Writer write)
    : encoder_(std::move(encoder)),
      passthrough_(passthrough),
      write_(std::move(write)),
      interval_(shortest_interval) {
    encoder_->invalidate(area);
}

TerminalPicture::~TerminalPicture() {
    leave();
}

std::string TerminalPicture::eraseBytes() {
    std::string erase = encoder_->erase();
    return passthrough_ && !erase.empty() ? tmuxPassthrough(erase) : erase;
}

std::string TerminalPicture::undoBytes() {
    return string_terminator + eraseBytes() + leave_bytes;
}

void TerminalPicture::enter(const TerminalArea& area) {
    if (entered_) return;
    encoder_->invalidate(area);
    setExtraResetBytes(undoBytes());
    setResumeBytes(resume_bytes);
    entered_ = true;
    write_(enter_bytes);
    lastFrame_ = {};
    interval_ = shortest_interval;
}

void TerminalPicture::leave() {
    if (!entered_) return;
    write_(eraseBytes() + leave_bytes);
    entered_ = false;
    setExtraResetBytes({});
    setResumeBytes({});
}

void TerminalPicture::send(const std::string& frame) {
    const auto start = std::chrono::steady_clock::now();
    if (!frame.empty()) write_(passthrough_ ? tmuxPassthrough(frame) : frame);
    const auto end = std::chrono::steady_clock::now();
    lastFrame_ = end;
    interval_ = std::max<std::chrono::steady_clock::duration>(shortest_interval,
                                                              (end - start) * write_time_factor);
}

void TerminalPicture::pulse(const AttributeRaster& raster, const Palette& palette) {
    if (!entered_ || std::chrono::steady_clock::now() - lastFrame_ < interval_) return;
    send(encoder_->frame(raster, palette));
}

void TerminalPicture::show(const AttributeRaster& raster, const Palette& palette) {
    if (!entered_) return;
    send(encoder_->frame(raster, palette));
}

void TerminalPicture::resize(const TerminalArea& area, const AttributeRaster& raster,
                             const Palette& palette) {
    if (!entered_) return;
    write_(eraseBytes() + "\x1b[H\x1b[2J");
    encoder_->invalidate(area);
    send(encoder_->frame(raster, palette));
}

}  // namespace tolvenik
