/*
 * Connects the program to the process's real streams, its terminal and an optional picture window.
 * Terminal bytes pass through the reply filter and then the key decoder into one key queue, which
 * keys from the window join directly. Text goes out through the terminal view, or as plain bytes
 * when output is redirected. A picture has to be opened before the drawing calls show anything,
 * and it goes to the window or to the terminal itself. A resize signal only sets a flag, which the
 * display and waiting calls act on later; finish undoes the terminal changes once.
 */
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
#include "platform/picture_encoder.h"
#include "platform/picture_window.h"
#include "platform/png_writer.h"
#include "platform/terminal_guard.h"
#include "platform/terminal_picture.h"
#include "platform/terminal_view.h"
#include "platform/write_all.h"
#include "runtime/errors.h"

namespace tolvenik {

namespace {

constexpr int lone_escape_ms = 50;    // an ESC with nothing after it for this long is the Esc key
constexpr int window_poll_ms = 10;    // how often window events are taken in while waiting
constexpr int output_wait_ms = 1000;  // how long output that would block is waited for
constexpr int reply_wait_ms = 1000;   // how long the terminal's answers are waited for
constexpr uint32_t kitty_image_id = 7316;

// The handler does no more than set this flag, because few library calls are allowed inside a
// signal handler.
volatile sig_atomic_t terminalResized = 0;
void onWindowChange(int) {
    terminalResized = 1;
}

// nl_langinfo reports on the locale in force, so setlocale has to run first.
bool localeIsUtf8() {
    std::setlocale(LC_CTYPE, "");
    const char* codeset = nl_langinfo(CODESET);
    return codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

ConsoleSize terminalSize(int fd) {
    struct winsize ws {};
    // A terminal that reports no size, or zero rows or columns, gets the ConsoleSize defaults of
    // 25 by 80.
    if (ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return {};
    return ConsoleSize{static_cast<uint16_t>(ws.ws_row), static_cast<uint16_t>(ws.ws_col)};
}

// The whole value has to match, case included; an unset variable matches nothing.
bool environmentIs(const char* name, std::initializer_list<std::string_view> values) {
    const char* value = std::getenv(name);
    if (!value) return false;
    return std::find(values.begin(), values.end(), std::string_view(value)) != values.end();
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
        // SA_RESTART is not set, so a resize can end a blocking read with EINTR; readInputByte
        // then reads again.
        sigaction(SIGWINCH, &winch, nullptr);
    }
    installTerminalGuard(STDIN_FILENO, inputIsTerminal_, STDOUT_FILENO, outputIsTerminal_,
                         outputIsTerminal_ ? TerminalView::restoreSequence() : std::string());
    // In the other view modes window_ stays null, which is why its users test it first.
    if (options_.view == ViewMode::automatic || options_.view == ViewMode::window)
        window_ = std::make_unique<PictureWindow>();
}

SystemPlatform::~SystemPlatform() {
    finish();
}

void SystemPlatform::finish() {
    // An explicit call followed by the destructor runs the steps below only once.
    if (finished_) return;
    finished_ = true;
    if (window_) window_->close();
    leaveTerminalPicture();
    restoreTerminal();
    // Forgotten last, so that the guard stays installed while the picture is left and the terminal
    // restored.
    forgetTerminalGuard();
}

std::optional<std::string> SystemPlatform::environmentValue(const char* name) {
    const char* value = std::getenv(name);
    // An unset variable gives nullopt, while one set to nothing gives an empty string.
    if (!value) return std::nullopt;
    return std::string(value);
}

int SystemPlatform::readInputByte() {
    while (inputPosition_ >= inputBuffer_.size()) {
        if (inputEnded_) return -1;
        char chunk[4096];
        ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        // End of input and a read error are treated alike, and inputEnded_ makes the result final:
        // no later call reads again.
        if (n <= 0) {
            inputEnded_ = true;
            return -1;
        }
        inputBuffer_.assign(chunk, static_cast<size_t>(n));
        inputPosition_ = 0;
    }
    // The cast keeps byte 0xFF at 255; as a signed char it would come back as -1 and look like the
    // end of input.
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
    // Nothing resets outputBroken_, so after one failed write all later output is dropped here;
    // askTerminal also stops waiting when it is set.
    if (bytes.empty() || outputBroken_) return;
    // A full disk, a closed pipe, a terminal that takes nothing for a while: the run goes on
    // without output.
    if (writeAll(STDOUT_FILENO, bytes.data(), bytes.size(), output_wait_ms) != 0)
        outputBroken_ = true;
}

void SystemPlatform::showText(TextScreen& screen) {
    // Only the address is kept, and waitForKey repaints through it after a resize, so the screen
    // has to outlive later waits.
    lastScreen_ = &screen;
    std::string out;
    if (outputIsTerminal_) {
        if (terminalResized) redrawAfterResize();
        // While the picture is shown, the terminal keeps the dialogue as it was.
        if (!pictureOpen_) out = view_->update(screen);
        // Bells sound even while the picture hides the text: a count of 3 appends three BEL bytes.
        out.append(screen.bellsPending, '\a');
    } else {
        out.swap(screen.pendingOutput);
    }
    // On a terminal these bytes are dropped unwritten, since the view has the screen model itself
    // to paint from.
    screen.pendingOutput.clear();
    screen.bellsPending = 0;
    writeOut(out);
}

// view_ is not null here: the flag is set only by the handler, which is installed only when output
// is a terminal.
void SystemPlatform::redrawAfterResize() {
    // Cleared before the size is read, so a signal that arrives in between sets it again and leads
    // to another redraw.
    terminalResized = 0;
    ConsoleSize size = terminalSize(STDOUT_FILENO);
    view_->invalidate(size.rows, size.columns);
    if (terminalPicture_ && terminalPicture_->entered() && lastRaster_)
        terminalPicture_->resize(pictureArea(), *lastRaster_, lastPalette_);
}

void SystemPlatform::disableBreak() {
    enterRawMode();
}

void SystemPlatform::restoreBreak() {
    leaveTerminalPicture();
    restoreTerminal();
}

// One byte a read, and no further than the end of the next key: what is typed after the last
// key the program takes stays in the terminal's input queue, for the shell after the run (a
// program cannot push bytes back). `all` reads everything waiting, to discard it. The
// terminal's replies to the queries, late ones too, are taken out before the key decoder.
void SystemPlatform::readTerminalBytes(bool all) {
    if (!inputIsTerminal_) return;
    while (all || !decoder_.hasKey()) {
        struct pollfd p {
            STDIN_FILENO, POLLIN, 0
        };
        // A zero timeout makes this a check that does not block, and the read follows only when
        // input or a hang-up is reported.
        if (::poll(&p, 1, 0) <= 0 || !(p.revents & (POLLIN | POLLHUP))) break;
        unsigned char byte = 0;
        if (::read(STDIN_FILENO, &byte, 1) != 1) break;
        takeTerminalByte(byte);
    }
    const int idle = millisecondsSince(lastByte_);
    // This comes before the Esc test because bytes the filter lets go on timeout are fed to the
    // decoder, and an ESC among them has to be counted below.
    if (replyFilter_.holding()) {
        replyFilter_.timeout(idle);
        passFilteredBytes();
    }
    if (decoder_.escapePending() && idle >= lone_escape_ms) decoder_.timeout();
}

void SystemPlatform::takeTerminalByte(uint8_t byte) {
    replyFilter_.feed(byte);
    lastByte_ = std::chrono::steady_clock::now();
    passFilteredBytes();
}

void SystemPlatform::passFilteredBytes() {
    // Replies end up in answers_ and never reach the key decoder.
    for (char c : replyFilter_.takeKeyBytes()) decoder_.feed(static_cast<uint8_t>(c));
    while (replyFilter_.hasReply()) readReply(replyFilter_.takeReply(), kitty_image_id, answers_);
}

void SystemPlatform::askTerminal(bool passthrough) {
    if (asked_) return;
    // Set before anything is sent, so the queries go out at most once per run, even if no answer
    // comes.
    asked_ = true;
    writeOut(terminalQueries(kitty_image_id, passthrough));
    const auto start = std::chrono::steady_clock::now();
    // The device attributes end the wait. A terminal that never sends them costs about 1000 ms,
    // and other answers received by then are kept.
    while (!answers_.deviceAttributes && !outputBroken_) {
        const int left = reply_wait_ms - millisecondsSince(start);
        if (left <= 0) break;
        struct pollfd p {
            STDIN_FILENO, POLLIN, 0
        };
        // A timeout and an interrupted poll both go round again; the time left, worked out afresh,
        // decides when to stop.
        if (::poll(&p, 1, left) <= 0) continue;
        if (!(p.revents & (POLLIN | POLLHUP))) break;
        unsigned char byte = 0;
        ssize_t n = ::read(STDIN_FILENO, &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n != 1) break;
        // Keys typed meanwhile go on to the decoder and wait there, in order.
        takeTerminalByte(byte);
    }
}

void SystemPlatform::checkWindow() {
    if (!window_ || !window_->lost() || displayLostReported_) return;
    // Set before the throw, so that calls made while the run is being ended do not report or throw
    // a second time.
    displayLostReported_ = true;
    pictureOpen_ = false;
    std::fprintf(stderr, "tolvenik: the display of the picture went away (%s)\n",
                 window_->lostReason().c_str());
    throw PlatformFailure{1};
}

void SystemPlatform::collectKeys(bool all) {
    // Reading only when the queue is empty leaves type-ahead in the terminal: with a, b and c
    // typed, a is taken in, and b and c stay there until a has been taken.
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

// Sleeps in slices, each the shortest of the time left, the Esc deadline and the window interval,
// and checks all sources again after each one. It returns false on timeout and also when the
// window's close button was pressed, so callers have to tell the two apart with closeRequested.
bool SystemPlatform::waitForKey(int milliseconds) {
    auto start = std::chrono::steady_clock::now();
    for (;;) {
        if (keyWaiting()) return true;
        if (closeRequested()) return false;
        if (terminalResized && lastScreen_) showText(*lastScreen_);
        int left = milliseconds < 0 ? -1 : milliseconds - millisecondsSince(start);
        if (milliseconds >= 0 && left <= 0) return false;
        int slice = left;
        if (decoder_.escapePending() || replyFilter_.holding()) {
            // A last byte 45 ms old leaves 5 ms. One 80 ms old would give -30, which poll takes as
            // waiting for ever, so the floor is 1.
            int escLeft = std::max(1, lone_escape_ms - millisecondsSince(lastByte_));
            slice = slice < 0 ? escLeft : std::min(slice, escLeft);
        }
        // poll watches standard input only, so window events would go unnoticed without this short
        // slice.
        if (pictureOpen_ && window_)
            slice = slice < 0 ? window_poll_ms : std::min(slice, window_poll_ms);
        if (inputIsTerminal_) {
            struct pollfd p {
                STDIN_FILENO, POLLIN, 0
            };
            ::poll(&p, 1, slice);
        } else {
            // With no terminal to poll, an endless wait is cut into 10 ms pauses, so the loop
            // neither spins nor hangs.
            pause(slice < 0 ? window_poll_ms : slice);
        }
    }
}

Key SystemPlatform::takeKey() {
    if (keys_.empty()) collectKeys();
    // Without a waiting key the caller gets a default Key at once; this call does not block.
    if (keys_.empty()) return Key{};
    Key k = keys_.front();
    keys_.pop_front();
    return k;
}

void SystemPlatform::discardTypedAhead() {
    collectKeys(true);
    keys_.clear();
    // A new decoder drops a half-read key sequence. The reply filter keeps its state, so a reply
    // cut in two can still be completed.
    decoder_ = KeyDecoder();
    if (window_) window_->discardKeys();
}

bool SystemPlatform::openPicture() {
    bool open = false;
    switch (options_.view) {
        case ViewMode::none:
            // Counts as open with neither window nor terminal picture: the drawing calls show
            // nothing, but drawingFinished can still write the file.
            open = true;
            break;
        case ViewMode::window:
            open = window_ && window_->open(options_.scale, nullptr);
            break;
        case ViewMode::automatic:
            // The terminal is tried only after the window has failed to open.
            open = (window_ && window_->open(options_.scale, nullptr)) ||
                   (outputIsTerminal_ && openTerminalPicture());
            break;
        case ViewMode::terminal:
        case ViewMode::kitty:
        case ViewMode::sixel:
        case ViewMode::blocks:
            open = outputIsTerminal_ && openTerminalPicture();
            break;
    }
    if (!open) {
        std::fprintf(stderr, "tolvenik: no display for the picture; try --view none\n");
        return false;
    }
    pictureOpen_ = true;
    return true;
}

TerminalArea SystemPlatform::pictureArea() {
    TerminalArea area;
    struct winsize ws {};
    const bool known = ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0;
    const int rows = known ? ws.ws_row : 24;
    const int columns = known ? ws.ws_col : 80;
    // The bottom row stays free, so that nothing drawn can make the screen scroll.
    area.rows = std::max(1, rows - 1);
    area.columns = columns;
    // Cell size is taken from the terminal's direct answer, then from its text area, then from the
    // kernel's pixel size; failing all three, the TerminalArea defaults stay.
    if (answers_.cellWidth > 0 && answers_.cellHeight > 0) {
        area.cellWidth = answers_.cellWidth;
        area.cellHeight = answers_.cellHeight;
    } else if (answers_.textWidth > 0 && answers_.textHeight > 0) {
        area.cellWidth = answers_.textWidth / columns;
        // Divided by all the rows, not area.rows, because the text area includes the free bottom
        // row: 1080 pixels over 54 rows give 20.
        area.cellHeight = answers_.textHeight / rows;
    } else if (known && ws.ws_xpixel > 0 && ws.ws_ypixel > 0) {
        area.cellWidth = ws.ws_xpixel / columns;
        area.cellHeight = ws.ws_ypixel / rows;
    }
    return area;
}

bool SystemPlatform::openTerminalPicture() {
    // The protocol and encoder are chosen on the first opening and reused by later ones.
    if (!terminalPicture_) {
        const ViewMode mode = options_.view;
        const bool linuxConsole = environmentIs("TERM", {"linux"});
        const bool graphicsAsked = mode == ViewMode::kitty || mode == ViewMode::sixel;
        // Inside tmux the queries and images go through to the terminal outside only when a
        // graphics protocol was asked for by name; blocks need no passthrough.
        const bool passthrough = graphicsAsked && std::getenv("TMUX") != nullptr;
        // Replies come back on standard input: without a terminal there, nothing is asked.
        if (mode != ViewMode::blocks && inputIsTerminal_ && !linuxConsole) askTerminal(passthrough);
        ViewMode protocol = mode;
        if (mode == ViewMode::automatic || mode == ViewMode::terminal) {
            // Kitty graphics are preferred to sixel, and blocks serve when neither was reported,
            // as when nothing was asked. A protocol requested by name skips this choice.
            protocol = answers_.kittyGraphics ? ViewMode::kitty
                       : answers_.sixel       ? ViewMode::sixel
                                              : ViewMode::blocks;
            if (linuxConsole) protocol = ViewMode::blocks;
        }
        const TerminalArea area = pictureArea();
        std::unique_ptr<PictureEncoder> encoder;
        if (protocol == ViewMode::kitty) {
            encoder = makeKittyEncoder(area, kitty_image_id);
        } else if (protocol == ViewMode::sixel) {
            encoder = makeSixelEncoder(area);
        } else {
            const bool direct = environmentIs("COLORTERM", {"truecolor", "24bit"});
            encoder =
                makeBlockEncoder(area, direct ? BlockColours::direct24 : BlockColours::ansi16);
        }
        terminalPicture_ =
            std::make_unique<TerminalPicture>(std::move(encoder), area, passthrough,
                                              [this](std::string_view bytes) { writeOut(bytes); });
    }
    if (terminalResized) {
        terminalResized = 0;
        ConsoleSize size = terminalSize(STDOUT_FILENO);
        view_->invalidate(size.rows, size.columns);
    }
    // Forgets the raster of an earlier picture, so a resize before the first drawing call cannot
    // draw through an old pointer.
    lastRaster_ = nullptr;
    // The area is measured again, as the terminal may have changed size since the encoder was
    // made.
    terminalPicture_->enter(pictureArea());
    return true;
}

void SystemPlatform::leaveTerminalPicture() {
    // Does nothing unless the picture is up, so closePicture, restoreBreak and finish can each
    // call it.
    if (!terminalPicture_ || !terminalPicture_->entered()) return;
    terminalPicture_->leave();
    lastRaster_ = nullptr;
    // The main screen is back as it was; the view repaints it all the same, so that the cursor's
    // visibility and the pen are known again.
    if (view_) {
        ConsoleSize size = terminalSize(STDOUT_FILENO);
        view_->invalidate(size.rows, size.columns);
    }
}

void SystemPlatform::closePicture() {
    if (window_) window_->close();
    leaveTerminalPicture();
    // From here on showText updates the text view again.
    pictureOpen_ = false;
}

void SystemPlatform::drawingPulse(const AttributeRaster& raster, const Palette& palette) {
    if (pictureOpen_ && window_ && window_->isOpen()) {
        window_->pulse(raster, paletteForGlasses(palette, options_.glasses));
        checkWindow();
    }
    if (pictureOpen_ && terminalPicture_ && terminalPicture_->entered()) {
        // The raster is kept by address and redrawn from on a resize, so it has to live until the
        // picture is left. It and the palette are stored before the resize check, which uses both.
        lastRaster_ = &raster;
        lastPalette_ = paletteForGlasses(palette, options_.glasses);
        if (terminalResized) redrawAfterResize();
        terminalPicture_->pulse(raster, lastPalette_);
    }
}

void SystemPlatform::showPicture(const AttributeRaster& raster, const Palette& palette) {
    if (pictureOpen_ && window_ && window_->isOpen()) {
        window_->present(raster, paletteForGlasses(palette, options_.glasses));
        checkWindow();
    }
    if (pictureOpen_ && terminalPicture_ && terminalPicture_->entered()) {
        lastRaster_ = &raster;
        lastPalette_ = paletteForGlasses(palette, options_.glasses);
        if (terminalResized) redrawAfterResize();
        terminalPicture_->show(raster, lastPalette_);
    }
}

void SystemPlatform::drawingFinished(const AttributeRaster& raster, const Palette& palette) {
    showPicture(raster, palette);
    // The file does not depend on the view: it is written with the glasses palette even when
    // nothing was shown.
    if (options_.picturePath.empty()) return;
    std::string error;
    if (!writePicturePng(options_.picturePath, raster, paletteForGlasses(palette, options_.glasses),
                         &error)) {
        std::fprintf(stderr, "tolvenik: cannot write the picture %s: %s\n",
                     options_.picturePath.c_str(), error.c_str());
        // A failed write does not stop the run; it is only noted for pictureFailed.
        pictureFailed_ = true;
    }
}

bool SystemPlatform::closeRequested() {
    return pictureOpen_ && window_ && window_->closeRequested();
}

void SystemPlatform::pause(int milliseconds) {
    if (milliseconds <= 0) return;
    struct timespec t {
        // 1500 ms becomes 1 s and 500000000 ns, which keeps the nanoseconds below the full second
        // nanosleep requires.
        milliseconds / 1000, (milliseconds % 1000) * 1000000L
    };
    // When a signal interrupts it, nanosleep writes the remaining time back into t, so the retry
    // sleeps only for the rest.
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

}  // namespace tolvenik
