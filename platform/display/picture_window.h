// The picture shown in a desktop window through SDL2: the 640 x 480 raster looked up in the
// palette at every present, scaled by a whole factor, centred on black. Keys pressed in the
// window are queued as console Keys; the close button is noted, not acted on.
#pragma once

#include <chrono>
#include <string>

#include "console/keys.h"
#include "console/type_ahead.h"
#include "graphics/picture_display.h"
#include "graphics/raster.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
struct SDL_Rect;
union SDL_Event;

namespace tolvenik {

class PictureWindow {
  public:
    PictureWindow() = default;
    PictureWindow(const PictureWindow&) = delete;
    PictureWindow& operator=(const PictureWindow&) = delete;
    ~PictureWindow();

    // Opens the window "TOLVENIK". scale 1..8 asks for that zoom, reduced to the largest whole
    // factor that fits the usable desktop (openWarning() says so); 0 takes the largest that
    // fits. False, with the reason in whyNot, when there is no real display (no DISPLAY or
    // WAYLAND_DISPLAY, SDL cannot start, or only an offscreen driver) or no window can be made;
    // what the libraries wrote meanwhile goes with the reason, never to the terminal.
    bool open(int scale, std::string* whyNot);
    // Why the window is not as asked (a scale reduced, a screen too small); "" when it is.
    const std::string& openWarning() const { return warning_; }
    void close();
    bool isOpen() const { return window_ != nullptr; }

    // Shows the raster through the palette now, then takes in window events.
    void present(const AttributeRaster& raster, const Palette& palette);
    // While drawing: presents when the last present is at least presentInterval() old (a clock
    // read otherwise), then takes in window events.
    void pulse(const AttributeRaster& raster, const Palette& palette);
    void pumpEvents();

    // The title bar's text.
    void setTitle(const std::string& title);
    // The pointer's movement with the left button held since the last call, in picture pixels
    // (window pixels over the scale; the rest is kept for the next call).
    PointerDrag takeDrag();

    // The window's close button was pressed.
    bool closeRequested() const { return closeRequested_; }
    // The display went away (the X server ended or dropped the connection). The window is
    // then dead: every operation is a no-op, and the program should end.
    bool lost() const { return lost_; }
    const std::string& lostReason() const { return lostReason_; }

    // Keys typed in the window. Ctrl-Break arrives as ctrlBreakKey, for the key poll to drop.
    bool keyWaiting();
    bool takeKey(Key& key);
    void discardKeys();

    // The time between presents while drawing: about 30 ms, longer when a present is so slow
    // that it would cost more than a few percent of the drawing.
    std::chrono::nanoseconds presentInterval() const { return interval_; }
    int scale() const { return scale_; }

  private:
    // The steps of open(); each gives "" when done, otherwise why not, with the window closed.
    std::string startVideo();
    // at: where the window's top left goes; nullptr: centred.
    std::string createWindow(const SDL_Rect* at);
    void clearToBlack();

    void render(const AttributeRaster* raster, const Palette* palette);
    void handle(const SDL_Event& event);
    void pushText(const char* utf8);
    void markLost(const std::string& reason);

    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    bool ownsVideo_ = false;
    int scale_ = 0;
    int connection_ = -1;  // the X connection's socket, watched for the server going away

    bool closeRequested_ = false;
    bool closeEventSeen_ = false;
    bool lost_ = false;
    std::string lostReason_;
    std::string warning_;
    bool takeText_ = false;  // the last key press was one whose character comes as text

    std::chrono::steady_clock::time_point lastPresent_{};
    std::chrono::nanoseconds interval_{std::chrono::milliseconds(30)};

    TypeAhead keys_;
    int dragX_ = 0;  // window pixels dragged, not yet taken
    int dragY_ = 0;
};

}  // namespace tolvenik
