// The ways an open picture is shown: a desktop window, the picture inside the terminal, or
// nowhere (memory only). The display chooses one when the picture opens and hands it every frame,
// status line and event poll while it is open.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "console/keys.h"
#include "graphics/picture_display.h"
#include "graphics/raster.h"
#include "platform/display/terminal_picture.h"
#include "platform/display/tmux_pane.h"
#include "platform/display/view_mode.h"
#include "terminal/picture_choice.h"

namespace tolvenik {

class PictureWindow;
class TerminalIo;

class PictureOutput {
  public:
    enum class Frame : uint8_t { pulse, now };

    virtual ~PictureOutput() = default;
    // The picture through the palette as shown (the glasses' already): at the pace of a pulse,
    // or now.
    virtual void frame(const AttributeRaster& raster, const Palette& shown, Frame when) = 0;
    virtual void status(std::string_view text) = 0;
    // Takes in the output's events: its keys appended to `keys`. Throws PlatformFailure when the
    // output has gone away.
    virtual void pollEvents(std::deque<Key>& keys) = 0;
    virtual bool closeRequested() { return false; }
    virtual PointerDrag takeDrag() { return {}; }
    // Whether anything sees the picture grow.
    virtual bool watched() { return true; }
    // Takes the picture down; the output may be opened again.
    virtual void close() = 0;
};

// Memory only: nothing is shown.
class NoOutput final : public PictureOutput {
  public:
    void frame(const AttributeRaster&, const Palette&, Frame) override {}
    void status(std::string_view) override {}
    void pollEvents(std::deque<Key>&) override {}
    bool watched() override { return false; }
    void close() override {}
};

// A desktop window.
class WindowOutput final : public PictureOutput {
  public:
    WindowOutput();
    ~WindowOutput() override;
    // False, with the reason in `why`, where no window opens; `warning`: why the window is not
    // as asked ("" when it is).
    bool open(int scale, std::string& why, std::string& warning);
    void frame(const AttributeRaster& raster, const Palette& shown, Frame when) override;
    void status(std::string_view text) override;
    void pollEvents(std::deque<Key>& keys) override;
    bool closeRequested() override;
    PointerDrag takeDrag() override;
    void close() override;
    void discardKeys();

  private:
    // Ends the run when the display has gone away.
    void checkLost();

    std::unique_ptr<PictureWindow> window_;
    bool lostReported_ = false;
};

// The picture inside the terminal, by the protocol chosen from the terminal's facts when it
// first opens; it follows the terminal's resizes, and is taken off when the terminal is put back.
class TerminalOutput final : public PictureOutput {
  public:
    using Notice = std::function<void(const std::string&)>;
    TerminalOutput(TerminalIo& terminal, ViewMode view, int scale, Notice notice);
    ~TerminalOutput() override;

    // The alternate screen taken; the first time, the terminal is asked and the encoder chosen.
    void open();
    void frame(const AttributeRaster& raster, const Palette& shown, Frame when) override;
    void status(std::string_view text) override;
    void pollEvents(std::deque<Key>& keys) override;
    void close() override;
    // A frame held back waits for the terminal's answer.
    bool framePending() const { return picture_ && picture_->framePending(); }

  private:
    std::unique_ptr<TerminalPicture> makePicture();
    // Inside tmux, the pane asked where it is, for a protocol named on the command line; false,
    // with a notice, where it cannot show what is passed through.
    bool passThroughTmux(PictureProtocol asked);
    TerminalArea pictureArea();
    // Inside tmux with the picture passed through: the pane's place in the terminal outside.
    PaneOffset paneOffset() const;
    // Draws the picture again after a resize of the terminal.
    void followResize();

    TerminalIo& terminal_;
    ViewMode view_;
    int scale_;
    Notice notice_;
    std::unique_ptr<TerminalPicture> picture_;
    bool passthrough_ = false;  // the picture passes through tmux
    TmuxPane pane_;             // where the pane was when last asked
    uint32_t resizesSeen_ = 0;
    // The cell size asked again after a resize, its answer not yet in: whole frames meanwhile.
    bool cellSizeAsked_ = false;
    uint32_t cellSizeAnswersSeen_ = 0;
    std::chrono::steady_clock::time_point cellSizeDeadline_{};
    const AttributeRaster* lastRaster_ = nullptr;  // the raster last shown
    Palette lastPalette_{};
};

}  // namespace tolvenik
