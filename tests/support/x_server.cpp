/*
 * Forks Xvfb and reads from a pipe the display number it picked; shell commands and Xlib calls
 * then reach the server by that name. The constructor ends either with a live child in pid_ and
 * its name in display_, or with a text in failure_ and pid_ at -1. Screenshots and close requests
 * each open their own connection and close it again, so only the process id and the name last
 * between calls.
 */
#include "tests/support/x_server.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace tolvenik::testing {

namespace {

// Xlib's default handlers end the process; a test would rather see the failed request.
int ignoreXError(Display*, XErrorEvent*) {
    return 0;
}

// The error handler is process-wide, so it is set before there is a connection that could raise an
// error.
Display* openDisplay(const std::string& name) {
    XSetErrorHandler(ignoreXError);
    return XOpenDisplay(name.c_str());
}

}  // namespace

XServer::XServer(const std::string& screen) {
    int channel[2];
    if (pipe2(channel, O_CLOEXEC) != 0) {
        failure_ = std::string("pipe: ") + std::strerror(errno);
        return;
    }
    const pid_t child = fork();
    if (child < 0) {
        failure_ = std::string("fork: ") + std::strerror(errno);
        close(channel[0]);
        close(channel[1]);
        return;
    }
    if (child == 0) {
        // The display number comes back on the pipe, as descriptor 3; everything else Xvfb
        // says is dropped, and it inherits nothing else (a test's pipes would stay open).
        const int quiet = open("/dev/null", O_RDWR);
        dup2(quiet, 0);
        dup2(quiet, 1);
        dup2(quiet, 2);
        const int writeEnd = 3;
        // dup2 onto the same descriptor does nothing and would leave close-on-exec set, so that
        // case clears the flag by hand; a real copy starts without it.
        if (channel[1] == writeEnd)
            fcntl(writeEnd, F_SETFD, 0);
        else
            dup2(channel[1], writeEnd);
        close_range(writeEnd + 1, ~0U, 0);
        // The server ends with the process that started it, however that ends.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // In a process group of its own, the server does not get a Ctrl-C typed at the test's
        // terminal.
        setpgid(0, 0);
        const std::string fd = std::to_string(writeEnd);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
               "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
        // Reached only if exec fails. The pipe closes with the child, so the parent reads end of
        // file at once instead of waiting out its deadline.
        _exit(127);
    }
    // With the parent's copy open, a dead child would never show as end of file.
    close(channel[1]);
    pid_ = child;
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The number may arrive in pieces and is complete only at its newline; the 20 seconds cover
    // all the reads together.
    while (number.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd watch{channel[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&watch, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[32];
        const ssize_t n = read(channel[0], buffer, sizeof buffer);
        if (n <= 0) break;
        number.append(buffer, static_cast<size_t>(n));
    }
    close(channel[0]);
    if (number.find('\n') == std::string::npos || number.empty() ||
        !std::isdigit(static_cast<unsigned char>(number[0]))) {
        failure_ = "Xvfb did not report a display";
        stop();
        return;
    }
    char name[24];
    // strtol stops at the newline: "99\n" gives ":99".
    std::snprintf(name, sizeof name, ":%ld", std::strtol(number.c_str(), nullptr, 10));
    display_ = name;
}

XServer::~XServer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // Up to 200 waits of 10 ms, about 2 seconds. A paused server cannot act on SIGTERM, so it is
    // left to the SIGKILL in stop().
    for (int i = 0; i < 200; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop();
}

void XServer::stop() {
    // kill with -1 would signal every process it may reach, so this guard also makes a second stop
    // harmless.
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

std::string XServer::run(const std::string& command, int* status) const {
    int channel[2];
    if (pipe2(channel, O_CLOEXEC) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        dup2(channel[1], 1);
        setenv("DISPLAY", display_.c_str(), 1);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(channel[1]);
    std::string output;
    char buffer[4096];
    ssize_t n;
    // Read to the end before waiting: a command with more output than the pipe holds would
    // otherwise block for ever.
    while ((n = read(channel[0], buffer, sizeof buffer)) > 0)
        output.append(buffer, static_cast<size_t>(n));
    close(channel[0]);
    int result = 0;
    waitpid(child, &result, 0);
    if (status) *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
    while (!output.empty() && output.back() == '\n') output.pop_back();
    return output;
}

// Read through Xlib rather than a screen-grabbing tool: no file format in between, and the
// pixels are exactly the server's.
std::optional<Screenshot> XServer::screenshot(int x, int y, int width, int height) const {
    Display* display = openDisplay(display_);
    if (!display) return std::nullopt;
    // A rectangle reaching outside the root window makes this null, and the result is then empty.
    XImage* image =
        XGetImage(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(width),
                  static_cast<unsigned>(height), AllPlanes, ZPixmap);
    std::optional<Screenshot> shot;
    if (image) {
        // Scales a channel of any width to 0..255: mask 0xF800 has shift 11 and top 31, so a value
        // of 16 gives 16 * 255 / 31 = 131. A zero mask has no lowest set bit to find.
        auto channel = [](unsigned long pixel, unsigned long mask) -> uint32_t {
            if (mask == 0) return 0;
            const int shift = __builtin_ctzl(mask);
            const unsigned long top = mask >> shift;
            return static_cast<uint32_t>(((pixel & mask) >> shift) * 255 / top);
        };
        shot.emplace();
        shot->width = width;
        shot->height = height;
        shot->pixels.resize(static_cast<size_t>(width) * height);
        for (int row = 0; row < height; ++row)
            for (int column = 0; column < width; ++column) {
                const unsigned long pixel = XGetPixel(image, column, row);
                shot->pixels[static_cast<size_t>(row) * width + column] =
                    channel(pixel, image->red_mask) << 16 | channel(pixel, image->green_mask) << 8 |
                    channel(pixel, image->blue_mask);
            }
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return shot;
}

bool XServer::requestClose(unsigned long window) const {
    Display* display = openDisplay(display_);
    if (!display) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const Status sent = XSendEvent(display, window, False, NoEventMask, &event);
    // Waits until the server has handled the event before the connection closes. The result says
    // that the message was sent, not that the window acted on it.
    XSync(display, False);
    XCloseDisplay(display);
    return sent != 0;
}

void XServer::pause() const {
    // A stopped server still counts as running(), and its clients' connections stay open.
    if (pid_ > 0) kill(pid_, SIGSTOP);
}

void XServer::resume() const {
    if (pid_ > 0) kill(pid_, SIGCONT);
}

}  // namespace tolvenik::testing
