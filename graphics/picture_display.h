// What the graphics screen needs from the machine: a display for the 640 x 480 picture. The
// graphics layer and the program reach it only through this port; platform/ implements it (a
// desktop window, the picture inside the terminal, memory only) and tests record what it is
// given.
#pragma once

#include <string>
#include <string_view>

#include "graphics/raster.h"

namespace tolvenik {

// What writing the picture to a file came to.
struct PictureSave {
    bool written = false;
    std::string path;   // the file written, or that could not be
    std::string error;  // why not
};

// The pointer's movement with its button held, in picture pixels (x to the right, y down).
struct PointerDrag {
    int x = 0;
    int y = 0;
};

class PictureDisplay {
  public:
    virtual ~PictureDisplay() = default;

    // Opens the display; false when the picture cannot be shown here.
    virtual bool openPicture() = 0;
    virtual void closePicture() = 0;
    // While drawing, every few thousand points: show the picture if enough time has passed and
    // take in the display's events (keys are handed to the console, a close request noted).
    virtual void drawingPulse(const AttributeRaster& raster, const Palette& palette) = 0;
    // Show the picture now (after a palette change, at the end of the drawing).
    virtual void showPicture(const AttributeRaster& raster, const Palette& palette) = 0;
    // The drawing has ended: the picture as it will stay (written to a file when asked for).
    virtual void drawingFinished(const AttributeRaster& raster, const Palette& palette) = 0;
    // The display's close button was pressed.
    virtual bool closeRequested() = 0;

    // For a run that stays on the picture and turns it (the defaults: displays without them).
    // One line of text shown with the picture: in a window's title, on the terminal's bottom row.
    virtual void showStatus(std::string_view /*text*/) {}
    // The picture as a PNG: to the picture file the run was given, else to `fileName`; the keys
    // wait meanwhile, so a target that would hold the write (a FIFO nobody reads) is not saved.
    virtual PictureSave savePicture(const AttributeRaster& /*raster*/, const Palette& /*palette*/,
                                    const std::string& fileName) {
        return {false, fileName, "this display writes no picture files"};
    }
    // The pointer's movement since the last call while its button was held; taken in with the
    // display's events.
    virtual PointerDrag takeDrag() { return {}; }
    // Whether anything can see the picture grow: while this is false for the whole drawing,
    // neither drawingPulse nor closeRequested has any effect or answers true, so the renderer
    // may leave the pulses out and build the picture in any order that ends the same.
    virtual bool drawingWatched() { return true; }
};

}  // namespace tolvenik
