// The picture's display of a real run: an SDL2 window, the picture inside the terminal (kitty
// graphics, sixel or blocks), or memory only; written to a PNG file at the end when asked for.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "graphics/glasses.h"
#include "graphics/picture_display.h"
#include "platform/console/system_console.h"
#include "platform/display/picture_output.h"
#include "platform/display/view_mode.h"

namespace tolvenik {

class PictureFile;
class TerminalIo;

struct DisplayOptions {
    ViewMode view = ViewMode::automatic;
    Glasses glasses = Glasses::redBlue;
    PictureFile* picture = nullptr;  // none: no picture file
    int scale = 0;                   // 0: the largest that fits
    // Called before the window is tried in a forked child, which has the forking thread alone:
    // whatever else runs must then hold no lock the child could need (the allocator's above all).
    std::function<void()> beforeForking;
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

    bool pictureShown() override { return shown_ != nullptr; }
    void pollEvents(std::deque<Key>& keys) override;
    int eventInterval() override;
    void discardKeys() override;

    // Whether the run ends with status 1 for its picture file: writing it failed (said when it
    // did), or a run that draws once ended before it was written (said here). Exploring, the
    // file is where `s` saves the view shown, when it is pressed.
    bool pictureFileFailed(bool exploring);
    // Closes the window; also done by the destructor. The picture in the terminal is taken off
    // when the terminal is put back (TerminalIo::restore).
    void finish();
    // Writes the lines kept for the end of the run (see notice()) to standard error: called once
    // the terminal is back as found, so that they stand below whatever the run left.
    void writeNotices();

  private:
    // The picture to the output open: at the pace of a pulse, or now.
    void present(const AttributeRaster& raster, const Palette& palette, PictureOutput::Frame frame);
    // Shows through whichever output is open; an output whose display went away (it throws)
    // leaves the picture closed.
    template <typename Call>
    void onShown(Call call);
    // The window, where one opens: why not in `windowWhy` where a desktop display was there.
    PictureOutput* openWindow(std::string& windowWhy);
    PictureOutput* openTerminal();
    // One line of ours for the user ("tolvenik: " is put before it). Where standard error is the
    // terminal the dialogue is on, it is kept for writeNotices(); otherwise written at once.
    void notice(const std::string& line);

    TerminalIo& terminal_;
    DisplayOptions options_;
    bool finished_ = false;
    std::unique_ptr<WindowOutput> window_;            // where a window may show the picture
    std::unique_ptr<TerminalOutput> terminalOutput_;  // made when the terminal first shows it
    NoOutput noOutput_;
    PictureOutput* shown_ = nullptr;  // the output open; none while the picture is closed
    bool pictureFailed_ = false;
    std::vector<std::string> notices_;
};

}  // namespace tolvenik
