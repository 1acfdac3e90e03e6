#include "platform/console/system_console.h"

#include <langinfo.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstring>
#include <ctime>

#include "platform/machine/environment.h"
#include "platform/terminal/terminal_io.h"
#include "terminal/terminal_view.h"

namespace tolvenik {

namespace {

bool localeIsUtf8() {
    std::setlocale(LC_CTYPE, "");
    const char* codeset = nl_langinfo(CODESET);
    return codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

ConsoleSize sizeOf(const TerminalGeometry& g) {
    if (!g.known) return {};
    return ConsoleSize{static_cast<uint16_t>(g.rows), static_cast<uint16_t>(g.columns)};
}

}  // namespace

SystemConsole::SystemConsole(TerminalIo& terminal, PictureEvents& picture)
    : terminal_(terminal), picture_(picture), resizesSeen_(terminal.resizeCount()) {
    if (terminal_.outputIsTerminal()) {
        const ConsoleSize size = sizeOf(terminal_.geometry());
        view_ = std::make_unique<TerminalView>(localeIsUtf8(), size.rows, size.columns);
    }
}

SystemConsole::~SystemConsole() = default;

bool SystemConsole::inputIsConsole() {
    return terminal_.inputIsTerminal();
}

bool SystemConsole::outputIsConsole() {
    return terminal_.outputIsTerminal();
}

std::optional<std::string> SystemConsole::environmentValue(const char* name) {
    return tolvenik::environmentValue(name);
}

// While the picture is shown, its display's events are taken in meanwhile; its close ends the
// wait as the end of the input does. The display's keys do not count here: redirected input
// takes its keys from the input alone.
bool SystemConsole::waitForInputOrClose() {
    for (;;) {
        const int interval = picture_.eventInterval();
        struct pollfd p {
            STDIN_FILENO, POLLIN, 0
        };
        if (::poll(&p, 1, interval) > 0) return true;
        if (interval < 0) continue;  // interrupted by a signal
        std::deque<Key> ignored;
        picture_.pollEvents(ignored);
        if (picture_.closeRequested()) return false;
    }
}

int SystemConsole::readInputByte() {
    while (inputPosition_ >= inputBuffer_.size()) {
        if (inputEnded_) return -1;
        // What the run has written so far goes out before a read that may wait; so the output
        // held at a time is what one chunk of input brings.
        if (lastScreen_) showText(*lastScreen_);
        if (picture_.pictureShown() && !waitForInputOrClose()) return -1;
        char chunk[4096];
        ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Standard input set not to block: nothing yet is not the end.
            struct pollfd p {
                STDIN_FILENO, POLLIN, 0
            };
            ::poll(&p, 1, -1);
            continue;
        }
        if (n <= 0) {
            inputEnded_ = true;
            return -1;
        }
        inputBuffer_.assign(chunk, static_cast<size_t>(n));
        inputPosition_ = 0;
    }
    return static_cast<uint8_t>(inputBuffer_[inputPosition_++]);
}

ConsoleSize SystemConsole::consoleSize() {
    ConsoleSize size = sizeOf(terminal_.geometry());
    // The grid takes the terminal's size, whatever it is; a terminal of one row still gets a
    // print area above the bottom text row, of which it shows the top.
    size.rows = std::max<uint16_t>(size.rows, 2);
    return size;
}

void SystemConsole::catchUpWithTerminal() {
    const uint32_t resizes = terminal_.resizeCount();
    const bool lost = terminal_.takeMainScreenLost();
    if (resizes == resizesSeen_ && !lost) return;
    resizesSeen_ = resizes;
    const ConsoleSize size = sizeOf(terminal_.geometry());
    view_->invalidate(size.rows, size.columns);
}

void SystemConsole::showText(TextScreen& screen) {
    lastScreen_ = &screen;
    std::string out;
    if (terminal_.outputIsTerminal()) {
        catchUpWithTerminal();
        // While the picture is shown, the terminal keeps the dialogue as it was.
        if (!picture_.pictureShown()) out = view_->update(screen);
        out.append(screen.bellsPending, '\a');
    } else {
        out.swap(screen.pendingOutput);
    }
    screen.pendingOutput.clear();
    screen.bellsPending = 0;
    terminal_.write(out);
}

void SystemConsole::disableBreak() {
    terminal_.enterRawMode();
}

void SystemConsole::restoreBreak() {
    terminal_.restore();
}

void SystemConsole::collectKeys(bool all) {
    if (keys_.empty() || all) terminal_.readInput(all);
    while (terminal_.keyDecoded()) keys_.push_back(terminal_.takeDecodedKey());
    if (picture_.pictureShown()) picture_.pollEvents(keys_);
}

bool SystemConsole::keyWaiting() {
    collectKeys();
    return !keys_.empty();
}

bool SystemConsole::waitForKey(int milliseconds) {
    auto start = std::chrono::steady_clock::now();
    for (;;) {
        if (keyWaiting()) return true;
        if (picture_.pictureShown() && picture_.closeRequested()) return false;
        if (lastScreen_ && terminal_.resizeCount() != resizesSeen_) showText(*lastScreen_);
        int left = milliseconds < 0 ? -1 : milliseconds - millisecondsSince(start);
        if (milliseconds >= 0 && left <= 0) return false;
        int slice = left;
        for (int limit : {terminal_.millisecondsToSettle(),
                          picture_.pictureShown() ? picture_.eventInterval() : -1})
            if (limit >= 0) slice = slice < 0 ? limit : std::min(slice, limit);
        if (terminal_.inputIsTerminal())
            terminal_.waitForInput(slice);
        else
            pause(slice < 0 ? 10 : slice);
    }
}

Key SystemConsole::takeKey() {
    if (keys_.empty()) collectKeys();
    if (keys_.empty()) return Key{};
    Key k = keys_.front();
    keys_.pop_front();
    return k;
}

void SystemConsole::discardTypedAhead() {
    collectKeys(true);
    keys_.clear();
    terminal_.forgetPartialKey();
    picture_.discardKeys();
}

void SystemConsole::pause(int milliseconds) {
    if (milliseconds <= 0) return;
    struct timespec t {
        milliseconds / 1000, (milliseconds % 1000) * 1000000L
    };
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

}  // namespace tolvenik
