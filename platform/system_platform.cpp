#include "platform/system_platform.h"

#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "graphics/glasses.h"
#include "platform/picture_window.h"
#include "platform/png_writer.h"
#include "platform/terminal_guard.h"
#include "platform/terminal_view.h"
#include "platform/write_all.h"
#include "runtime/errors.h"

namespace tolvenik {

namespace {

constexpr int lone_escape_ms = 50;    // an ESC with nothing after it for this long is the Esc key
constexpr int window_poll_ms = 10;    // how often window events are taken in while waiting
constexpr int output_wait_ms = 1000;  // how long output that would block is waited for

volatile sig_atomic_t terminalResized = 0;
void onWindowChange(int) {
    terminalResized = 1;
}

bool localeIsUtf8() {
    std::setlocale(LC_CTYPE, "");
    const char* codeset = nl_langinfo(CODESET);
    return codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

ConsoleSize terminalSize(int fd) {
    struct winsize ws {};
    if (ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return {};
    return ConsoleSize{static_cast<uint16_t>(ws.ws_row), static_cast<uint16_t>(ws.ws_col)};
}

int millisecondsSince(std::chrono::steady_clock::time_point t) {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t)
            .count());
}

}  // namespace

SystemPlatform::SystemPlatform(PlatformOptions options)
    : options_(std::move(options)),
      inputIsTerminal_(isatty(STDIN_FILENO) == 1),
      outputIsTerminal_(isatty(STDOUT_FILENO) == 1) {
    if (outputIsTerminal_) {
        ConsoleSize size = terminalSize(STDOUT_FILENO);
        view_ = std::make_unique<TerminalView>(localeIsUtf8(), size.rows, size.columns);
        struct sigaction winch {};
        winch.sa_handler = onWindowChange;
        sigemptyset(&winch.sa_mask);
        sigaction(SIGWINCH, &winch, nullptr);
    }
    installTerminalGuard(STDIN_FILENO, inputIsTerminal_, STDOUT_FILENO, outputIsTerminal_,
                         outputIsTerminal_ ? TerminalView::restoreSequence() : std::string());
    if (options_.view == ViewMode::automatic || options_.view == ViewMode::window)
        window_ = std::make_unique<PictureWindow>();
}

SystemPlatform::~SystemPlatform() {
    finish();
}

void SystemPlatform::finish() {
    if (finished_) return;
    finished_ = true;
    if (window_) window_->close();
    restoreTerminal();
    forgetTerminalGuard();
}

std::optional<std::string> SystemPlatform::environmentValue(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

int SystemPlatform::readInputByte() {
    while (inputPosition_ >= inputBuffer_.size()) {
        if (inputEnded_) return -1;
        char chunk[4096];
        ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            inputEnded_ = true;
            return -1;
        }
        inputBuffer_.assign(chunk, static_cast<size_t>(n));
        inputPosition_ = 0;
    }
    return static_cast<uint8_t>(inputBuffer_[inputPosition_++]);
}

ConsoleSize SystemPlatform::consoleSize() {
    ConsoleSize size = outputIsTerminal_ ? terminalSize(STDOUT_FILENO) : ConsoleSize{};
    // The grid takes the terminal's size, whatever it is; a terminal of one row still gets a
    // print area above the bottom text row, of which it shows the top.
    size.rows = std::max<uint16_t>(size.rows, 2);
    return size;
}

void SystemPlatform::writeOut(std::string_view bytes) {
    if (bytes.empty() || outputBroken_) return;
    // A full disk, a closed pipe, a terminal that takes nothing for a while: the run goes on
    // without output.
    if (writeAll(STDOUT_FILENO, bytes.data(), bytes.size(), output_wait_ms) != 0)
        outputBroken_ = true;
}

void SystemPlatform::showText(TextScreen& screen) {
    lastScreen_ = &screen;
    std::string out;
    if (outputIsTerminal_) {
        if (terminalResized) redrawAfterResize();
        // While the picture is shown, the terminal keeps the dialogue as it was.
        if (!pictureOpen_) out = view_->update(screen);
        out.append(screen.bellsPending, '\a');
    } else {
        out.swap(screen.pendingOutput);
    }
    screen.pendingOutput.clear();
    screen.bellsPending = 0;
    writeOut(out);
}

void SystemPlatform::redrawAfterResize() {
    terminalResized = 0;
    ConsoleSize size = terminalSize(STDOUT_FILENO);
    view_->invalidate(size.rows, size.columns);
}

void SystemPlatform::disableBreak() {
    enterRawMode();
}

void SystemPlatform::restoreBreak() {
    restoreTerminal();
}

// One byte a read, and no further than the end of the next key: what is typed after the last
// key the program takes stays in the terminal's input queue, for the shell after the run (a
// program cannot push bytes back). `all` reads everything waiting, to discard it.
void SystemPlatform::readTerminalBytes(bool all) {
    if (!inputIsTerminal_) return;
    while (all || !decoder_.hasKey()) {
        struct pollfd p {
            STDIN_FILENO, POLLIN, 0
        };
        if (::poll(&p, 1, 0) <= 0 || !(p.revents & (POLLIN | POLLHUP))) break;
        unsigned char byte = 0;
        if (::read(STDIN_FILENO, &byte, 1) != 1) break;
        decoder_.feed(byte);
        lastByte_ = std::chrono::steady_clock::now();
    }
    if (decoder_.escapePending() && millisecondsSince(lastByte_) >= lone_escape_ms)
        decoder_.timeout();
}

void SystemPlatform::checkWindow() {
    if (!window_ || !window_->lost() || displayLostReported_) return;
    displayLostReported_ = true;
    pictureOpen_ = false;
    std::fprintf(stderr, "tolvenik: the display of the picture went away (%s)\n",
                 window_->lostReason().c_str());
    throw PlatformFailure{1};
}

void SystemPlatform::collectKeys(bool all) {
    if (keys_.empty() || all) readTerminalBytes(all);
    while (decoder_.hasKey()) keys_.push_back(decoder_.takeKey());
    if (pictureOpen_ && window_) {
        window_->pumpEvents();
        checkWindow();
        Key k;
        while (window_->takeKey(k)) keys_.push_back(k);
    }
}

bool SystemPlatform::keyWaiting() {
    collectKeys();
    return !keys_.empty();
}

bool SystemPlatform::waitForKey(int milliseconds) {
    auto start = std::chrono::steady_clock::now();
    for (;;) {
        if (keyWaiting()) return true;
        if (closeRequested()) return false;
        if (terminalResized && lastScreen_) showText(*lastScreen_);
        int left = milliseconds < 0 ? -1 : milliseconds - millisecondsSince(start);
        if (milliseconds >= 0 && left <= 0) return false;
        int slice = left;
        if (decoder_.escapePending()) {
            int escLeft = std::max(1, lone_escape_ms - millisecondsSince(lastByte_));
            slice = slice < 0 ? escLeft : std::min(slice, escLeft);
        }
        if (pictureOpen_ && window_)
            slice = slice < 0 ? window_poll_ms : std::min(slice, window_poll_ms);
        if (inputIsTerminal_) {
            struct pollfd p {
                STDIN_FILENO, POLLIN, 0
            };
            ::poll(&p, 1, slice);
        } else {
            pause(slice < 0 ? window_poll_ms : slice);
        }
    }
}

Key SystemPlatform::takeKey() {
    if (keys_.empty()) collectKeys();
    if (keys_.empty()) return Key{};
    Key k = keys_.front();
    keys_.pop_front();
    return k;
}

void SystemPlatform::discardTypedAhead() {
    collectKeys(true);
    keys_.clear();
    decoder_ = KeyDecoder();
    if (window_) window_->discardKeys();
}

bool SystemPlatform::openPicture() {
    if (options_.view == ViewMode::none) {
        pictureOpen_ = true;
        return true;
    }
    std::string why;
    if (!window_ || !window_->open(options_.scale, &why)) {
        std::fprintf(stderr, "tolvenik: no display for the picture; try --view none\n");
        return false;
    }
    pictureOpen_ = true;
    return true;
}

void SystemPlatform::closePicture() {
    if (window_) window_->close();
    pictureOpen_ = false;
}

void SystemPlatform::drawingPulse(const AttributeRaster& raster, const Palette& palette) {
    if (pictureOpen_ && window_) {
        window_->pulse(raster, paletteForGlasses(palette, options_.glasses));
        checkWindow();
    }
}

void SystemPlatform::showPicture(const AttributeRaster& raster, const Palette& palette) {
    if (pictureOpen_ && window_) {
        window_->present(raster, paletteForGlasses(palette, options_.glasses));
        checkWindow();
    }
}

void SystemPlatform::drawingFinished(const AttributeRaster& raster, const Palette& palette) {
    showPicture(raster, palette);
    if (options_.picturePath.empty()) return;
    std::string error;
    if (!writePicturePng(options_.picturePath, raster, paletteForGlasses(palette, options_.glasses),
                         &error)) {
        std::fprintf(stderr, "tolvenik: cannot write the picture %s: %s\n",
                     options_.picturePath.c_str(), error.c_str());
        pictureFailed_ = true;
    }
}

bool SystemPlatform::closeRequested() {
    return pictureOpen_ && window_ && window_->closeRequested();
}

void SystemPlatform::pause(int milliseconds) {
    if (milliseconds <= 0) return;
    struct timespec t {
        milliseconds / 1000, (milliseconds % 1000) * 1000000L
    };
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

}  // namespace tolvenik
