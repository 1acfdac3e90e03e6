// The picture's display of a real run: an SDL2 window, the picture inside the terminal (kitty
// graphics, sixel or blocks), or memory only; written to a PNG file at the end when asked for.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "graphics/glasses.h"
#include "graphics/picture_display.h"
#include "platform/console/system_console.h"
#include "platform/display/terminal_picture.h"
#include "platform/display/tmux_pane.h"
#include "platform/display/view_mode.h"
#include "terminal/picture_encoder.h"

namespace tolvenik {

class PictureFile;
class PictureWindow;
class TerminalIo;

struct DisplayOptions {
    ViewMode view = ViewMode::automatic;
    Glasses glasses = Glasses::redBlue;
    PictureFile* picture = nullptr;  // none: no picture file
    int scale = 0;                   // 0: the largest that fits
};

class SystemDisplay final : public PictureDisplay, public PictureEvents {
  public:
    SystemDisplay(TerminalIo& terminal, DisplayOptions options);
    ~SystemDisplay() override;

    bool openPicture() override;
    void closePicture() override;
    void drawingPulse(const AttributeRaster& raster, const Palette& palette) override;
    void showPicture(const AttributeRaster& raster, const Palette& palette) override;
    void drawingFinished(const AttributeRaster& raster, const Palette& palette) override;
    bool closeRequested() override;
    void showStatus(std::string_view text) override;
    PictureSave savePicture(const AttributeRaster& raster, const Palette& palette,
                            const std::string& fileName) override;
    PointerDrag takeDrag() override;
    bool drawingWatched() override;

    bool pictureShown() override { return pictureOpen_; }
    void pollEvents(std::deque<Key>& keys) override;
    int eventInterval() override;
    void discardKeys() override;
    void leaveTerminal() override;

    // Whether writing the picture file failed (the run then exits with status 1).
    bool pictureFailed() const { return pictureFailed_; }
    // Closes the window and takes the picture out of the terminal; also done by the destructor.
    void finish();
    // Writes the lines kept for the end of the run (see notice()) to standard error: called once
    // the terminal is back as found, so that they stand below whatever the run left.
    void writeNotices();

  private:
    enum class Frame : uint8_t { pulse, now };
    // The picture to every display that is open: at the pace of a pulse, or now.
    void present(const AttributeRaster& raster, const Palette& palette, Frame frame);
    bool openTerminalPicture();
    TerminalArea pictureArea();
    // Inside tmux with the picture passed through: the pane's place in the terminal outside.
    PaneOffset paneOffset() const;
    // Draws the terminal picture again after a resize of the terminal.
    void followResize();
    // Ends the run when the picture's display has gone away.
    void checkWindow();
    // One line of ours for the user ("tolvenik: " is put before it). Where standard error is the
    // terminal the dialogue is on, it is kept for writeNotices(); otherwise written at once.
    void notice(const std::string& line);

    TerminalIo& terminal_;
    DisplayOptions options_;
    bool finished_ = false;
    bool pictureOpen_ = false;
    bool pictureFailed_ = false;
    bool displayLostReported_ = false;
    std::unique_ptr<PictureWindow> window_;
    std::unique_ptr<TerminalPicture> terminalPicture_;
    bool passthrough_ = false;  // the picture passes through tmux
    TmuxPane pane_;             // where the pane was when last asked
    uint32_t resizesSeen_ = 0;
    // The cell size asked again after a resize, its answer not yet in: whole frames meanwhile.
    bool cellSizeAsked_ = false;
    uint32_t cellSizeAnswersSeen_ = 0;
    std::chrono::steady_clock::time_point cellSizeDeadline_{};
    const AttributeRaster* lastRaster_ = nullptr;  // the raster last shown in the terminal
    Palette lastPalette_{};
    std::vector<std::string> notices_;
};

}  // namespace tolvenik
