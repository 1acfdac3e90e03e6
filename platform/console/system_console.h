// The console of a real run: the process's standard streams, the text screen on the terminal
// (only what changed is sent), the keys of the terminal and of the picture while it is shown.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "console/console_port.h"

namespace tolvenik {

class TerminalIo;
class TerminalView;

// What the console needs of the picture's side while the picture is shown.
class PictureEvents {
  public:
    virtual ~PictureEvents() = default;
    // The picture is open: the terminal keeps the dialogue as it was meanwhile.
    virtual bool pictureShown() = 0;
    // Takes in the display's events: its keys are appended to `keys`; a resized terminal
    // redraws the picture. Throws PlatformFailure when the display has gone away.
    virtual void pollEvents(std::deque<Key>& keys) = 0;
    // How often the events must be taken in while waiting (milliseconds); -1: not at all.
    virtual int eventInterval() = 0;
    virtual bool closeRequested() = 0;
    virtual void discardKeys() = 0;
};

class SystemConsole final : public ConsolePort {
  public:
    SystemConsole(TerminalIo& terminal, PictureEvents& picture);
    ~SystemConsole() override;

    bool inputIsConsole() override;
    bool outputIsConsole() override;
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

    void pause(int milliseconds) override;

  private:
    void collectKeys(bool all = false);
    // Redirected input: true once a byte (or the end) can be read; false when the picture's
    // display asked to close first.
    bool waitForInputOrClose();
    // Repaints the whole grid when the terminal was resized or its main screen written over.
    void catchUpWithTerminal();

    TerminalIo& terminal_;
    PictureEvents& picture_;
    std::unique_ptr<TerminalView> view_;
    uint32_t resizesSeen_ = 0;
    std::deque<Key> keys_;
    TextScreen* lastScreen_ = nullptr;
    std::string inputBuffer_;
    size_t inputPosition_ = 0;
    bool inputEnded_ = false;
};

}  // namespace tolvenik
