// The platform of a real run: the process's standard streams and terminal, and the picture in an
// SDL2 window, inside the terminal or (headless) in memory only, written to a PNG file when asked
// for.
#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <string>

#include "app/options.h"
#include "console/console_port.h"
#include "console/key_decoder.h"
#include "graphics/picture_display.h"
#include "platform/picture_encoder.h"
#include "platform/terminal_replies.h"

namespace tolvenik {

class PictureWindow;
class TerminalPicture;
class TerminalView;

struct PlatformOptions {
    ViewMode view = ViewMode::automatic;
    Glasses glasses = Glasses::redBlue;
    std::string picturePath;  // empty: no picture file
    int scale = 0;            // 0: the largest that fits
};

class SystemPlatform final : public ConsolePort, public PictureDisplay {
  public:
    explicit SystemPlatform(PlatformOptions options);
    ~SystemPlatform() override;

    bool inputIsConsole() override { return inputIsTerminal_; }
    bool outputIsConsole() override { return outputIsTerminal_; }
    std::optional<std::string> environmentValue(const char* name) override;
    int readInputByte() override;

    ConsoleSize consoleSize() override;
    void showText(TextScreen& screen) override;

    void disableBreak() override;
    void restoreBreak() override;

    bool keyWaiting() override;
    bool waitForKey(int milliseconds) override;
    Key takeKey() override;
    void discardTypedAhead() override;

    bool openPicture() override;
    void closePicture() override;
    void drawingPulse(const AttributeRaster& raster, const Palette& palette) override;
    void showPicture(const AttributeRaster& raster, const Palette& palette) override;
    void drawingFinished(const AttributeRaster& raster, const Palette& palette) override;
    bool closeRequested() override;

    void pause(int milliseconds) override;

    // Whether writing the picture file failed (the run then exits with status 1).
    bool pictureFailed() const { return pictureFailed_; }
    // Puts the terminal back as it was found; also done by the destructor.
    void finish();

  private:
    void writeOut(std::string_view bytes);
    void readTerminalBytes(bool all);
    // One byte from the terminal: replies taken apart, key bytes on to the key decoder.
    void takeTerminalByte(uint8_t byte);
    void passFilteredBytes();
    // Sends the queries once and reads until the device attributes or about a second has passed.
    void askTerminal(bool passthrough);
    bool openTerminalPicture();
    TerminalArea pictureArea();
    void leaveTerminalPicture();
    void collectKeys(bool all = false);
    void redrawAfterResize();
    // Ends the run when the picture's display has gone away.
    void checkWindow();

    PlatformOptions options_;
    bool inputIsTerminal_;
    bool outputIsTerminal_;
    bool outputBroken_ = false;
    bool finished_ = false;
    std::unique_ptr<TerminalView> view_;
    std::unique_ptr<PictureWindow> window_;
    std::unique_ptr<TerminalPicture> terminalPicture_;
    const AttributeRaster* lastRaster_ = nullptr;  // the raster last shown in the terminal
    Palette lastPalette_{};
    ReplyFilter replyFilter_;
    TerminalAnswers answers_;
    bool asked_ = false;
    bool pictureOpen_ = false;
    bool pictureFailed_ = false;
    bool displayLostReported_ = false;
    KeyDecoder decoder_;
    std::chrono::steady_clock::time_point lastByte_{};
    std::deque<Key> keys_;
    TextScreen* lastScreen_ = nullptr;
    std::string inputBuffer_;
    size_t inputPosition_ = 0;
    bool inputEnded_ = false;
};

}  // namespace tolvenik
