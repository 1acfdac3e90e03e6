// The picture inside the terminal: on the alternate screen, so that the dialogue stays behind it,
// drawn by one of the picture encoders as the raster grows. Frames come at most every 30 ms, and
// no sooner than 20 times the last frame's write took; where the terminal answers, each frame is
// followed by a request for its device attributes and the next frame waits for the answer, so
// that a slow link (which takes writes long before the terminal sees them) drops frames instead
// of queueing them. While the picture is up the terminal guard holds the bytes that take it down
// again, for an end by signal. Inside tmux the frames pass through to the terminal outside, placed
// there by the pane's offset; tmux drops what passes through while the pane waits to be drawn
// again (after its switch to the alternate screen or a resize), so a frame there waits for tmux's
// answer to a request sent after that switch.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "graphics/raster.h"
#include "terminal/picture_encoder.h"
#include "terminal/terminal_replies.h"

namespace tolvenik {

// Inside tmux: the cells above and to the left of the pane in the terminal outside.
struct PaneOffset {
    int top = 0;
    int left = 0;
};

// Where the picture's bytes go: a writer to the terminal the program runs in (it writes all the
// bytes, or gives up on a broken output), and around it, inside tmux, the picture's own bytes
// (the images and their deletion) passed through to the terminal outside, piece by piece.
class PictureLink {
  public:
    using Writer = std::function<void(std::string_view)>;
    static PictureLink direct(Writer write) { return PictureLink(std::move(write), false); }
    static PictureLink throughTmux(Writer write) { return PictureLink(std::move(write), true); }

    bool throughTmux() const { return throughTmux_; }
    void write(std::string_view bytes) const { write_(bytes); }
    // The picture's own bytes as they go out.
    std::string picture(std::string_view bytes) const;
    // The same as a wrap of each piece (the queries); empty: as they are.
    ByteWrap wrap() const;

  private:
    PictureLink(Writer write, bool throughTmux)
        : write_(std::move(write)), throughTmux_(throughTmux) {}
    Writer write_;
    bool throughTmux_;
};

class TerminalPicture {
  public:
    // Frames paced by the terminal's answers: `request` gives the bytes of one more question
    // (the device attributes, its answer then awaited), `count` reads what the terminal has sent
    // and gives the number of device attributes answers so far.
    struct Pacing {
        std::function<std::string()> request;
        std::function<uint32_t()> count;
        explicit operator bool() const { return static_cast<bool>(count); }
    };

    // link: where the bytes go (through tmux: the encoder's bytes to the terminal outside).
    // answers: where frames are paced by the terminal's answers (empty: by time alone);
    // answering: the terminal is known to answer (otherwise a first answer is waited for up to
    // two seconds).
    TerminalPicture(std::unique_ptr<PictureEncoder> encoder, const TerminalArea& area,
                    PictureLink link, Pacing answers = {}, bool answering = false);
    ~TerminalPicture();
    TerminalPicture(const TerminalPicture&) = delete;
    TerminalPicture& operator=(const TerminalPicture&) = delete;

    // The alternate screen, cleared, the cursor hidden; the picture goes in `area` (of the
    // pane at `offset` when passed through). The next frame sends everything.
    void enter(const TerminalArea& area, PaneOffset offset = {});
    // The image removed, the main screen back, the cursor shown. Nothing when not entered.
    void leave();
    bool entered() const { return entered_; }

    // A frame if enough time has passed since the last one.
    void pulse(const AttributeRaster& raster, const Palette& palette);
    // A frame now, or, while the terminal has not answered for the last one, as soon as it has
    // (catchUp()): on a slow link the key that ends the run may come first, and then no frame
    // is left queued.
    void show(const AttributeRaster& raster, const Palette& palette);
    // The frame show() held back, once the terminal has answered.
    void catchUp(const AttributeRaster& raster, const Palette& palette);
    bool framePending() const { return pending_; }
    // While set, every frame is the whole picture (where the cells may have changed size unknown
    // to the encoder, a part placed by cell rows would land in the wrong place).
    void wholeFrames(bool whole) { wholeFrames_ = whole; }
    // The terminal has a new size: the screen cleared and the whole picture sent again.
    void resize(const TerminalArea& area, PaneOffset offset, const AttributeRaster& raster,
                const Palette& palette);

    // One line of text on the row below the picture's area, kept there through a resize.
    void status(std::string_view text);

    // The bytes that take the picture down from any point, even the middle of a frame: ST ends
    // an image cut off halfway (a CSI sequence cut off is ended by its ESC), then as leave().
    std::string undoBytes();

  private:
    void send(const std::string& frame);
    std::string nextFrame(const AttributeRaster& raster, const Palette& palette);
    std::string eraseBytes();
    // Where the encoder places the picture: the area, moved by the pane's offset (none where
    // nothing passes through tmux).
    TerminalArea encoderArea() const;

    void writeStatus();

    std::unique_ptr<PictureEncoder> encoder_;
    TerminalArea area_;
    PaneOffset offset_;
    std::string status_;
    PictureLink link_;
    bool entered_ = false;
    // The terminal has not yet answered the request sent after the last frame.
    bool awaitingAnswer();

    std::chrono::steady_clock::time_point lastFrame_{};
    std::chrono::steady_clock::duration interval_;
    Pacing answers_;
    bool answering_;
    uint32_t requested_ = 0;  // the answers count the last request waits for
    bool pending_ = false;    // show() held a frame back
    bool wholeFrames_ = false;
};

}  // namespace tolvenik
