// What the graphics screen needs from the machine: a display for the 640 x 480 picture. The
// graphics layer and the program reach it only through this port; platform/ implements it (a
// desktop window, memory only) and tests record what it is given.
#pragma once

#include "graphics/raster.h"

namespace tolvenik {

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
    // Whether anything can see the picture grow: while this is false for the whole drawing,
    // neither drawingPulse nor closeRequested has any effect or answers true, so the renderer
    // may leave the pulses out and build the picture in any order that ends the same.
    virtual bool drawingWatched() { return true; }
};

}  // namespace tolvenik
