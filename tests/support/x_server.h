// A private X server (Xvfb) for tests of the picture window: started in the constructor, ended
// in the destructor. It runs X tools against itself, reads its screen back and plays the part
// of a window manager where the tests need one.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolvenik::testing {

struct Screenshot {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;  // 0xRRGGBB, row-major
    uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

class XServer {
  public:
    // screen: Xvfb's screen as WIDTHxHEIGHTxDEPTH.
    explicit XServer(const std::string& screen = "1280x1024x24");
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    bool running() const { return pid_ > 0; }
    const std::string& failure() const { return failure_; }
    // ":N"
    const std::string& display() const { return display_; }

    // Runs a shell command with DISPLAY set to this server; its standard output, without the
    // final line end. `status` gets the exit status (-1 when it did not exit normally).
    std::string run(const std::string& command, int* status = nullptr) const;

    // A part of the root window as it is on the screen.
    std::optional<Screenshot> screenshot(int x, int y, int width, int height) const;

    // Sends a window the WM_DELETE_WINDOW message a window manager sends for its close button.
    bool requestClose(unsigned long window) const;

    // Ends the server at once, as a crash would.
    void stop();
    // Stops the server (SIGSTOP) and lets it go on (SIGCONT): a display that does not answer.
    void pause() const;
    void resume() const;

  private:
    pid_t pid_ = -1;
    std::string display_;
    std::string failure_;
};

}  // namespace tolvenik::testing
