#include "platform/terminal/terminal_io.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

#include "platform/machine/environment.h"
#include "platform/terminal/suspend.h"
#include "platform/terminal/terminal_guard.h"
#include "platform/terminal/write_all.h"
#include "terminal/terminal_view.h"

namespace tolvenik {

namespace {

constexpr int loneEscapeMs = 50;    // an ESC with nothing after it for this long is the Esc key
constexpr int outputWaitMs = 1000;  // how long output that would block is waited for
constexpr int replyWaitMs = 1000;   // how long the terminal's answers are waited for

volatile sig_atomic_t resizes = 0;
void onWindowChange(int) {
    resizes = resizes + 1;
}

// One poll of standard input: true when a byte (or the end) can be read.
bool inputReady(int milliseconds) {
    struct pollfd p {
        STDIN_FILENO, POLLIN, 0
    };
    return ::poll(&p, 1, milliseconds) > 0 && (p.revents & (POLLIN | POLLHUP));
}

// The output terminal opened again, as a description of its own with O_NONBLOCK: the one the
// process inherited is shared with the shell, whose flags must not change. -1 when the terminal
// cannot be opened again (its writes then may block).
int openOwnTerminalOutput() {
    struct stat out {};
    if (fstat(STDOUT_FILENO, &out) != 0) return -1;
    char name[PATH_MAX] = {};
    const bool named = ttyname_r(STDOUT_FILENO, name, sizeof name) == 0;
    const char* candidates[] = {named ? name : nullptr, "/proc/self/fd/1"};
    for (const char* candidate : candidates) {
        if (!candidate) continue;
        const int fd = open(candidate, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        if (fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == out.st_rdev) return fd;
        close(fd);
    }
    return -1;
}

}  // namespace

int millisecondsSince(std::chrono::steady_clock::time_point t) {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t)
            .count());
}

namespace {

TerminalFacts environmentFacts() {
    TerminalFacts facts;
    facts.term = environmentValue("TERM").value_or("");
    facts.colourTerm = environmentValue("COLORTERM").value_or("");
    facts.insideTmux = environmentValue("TMUX").has_value();
    return facts;
}

}  // namespace

// A terminal that says it is dumb takes no escape sequence: the run talks to it as to
// redirected streams.
TerminalIo::TerminalIo()
    : facts_(environmentFacts()),
      dumb_(facts_.term == "dumb"),
      inputIsTerminal_(isatty(STDIN_FILENO) == 1 && !dumb_),
      outputIsTerminal_(isatty(STDOUT_FILENO) == 1 && !dumb_),
      outputFd_(STDOUT_FILENO) {
    facts_.inputIsTerminal = inputIsTerminal_;
    if (outputIsTerminal_) {
        const int own = openOwnTerminalOutput();
        if (own >= 0) {
            outputFd_ = own;
            ownOutputFd_ = true;
        }
        struct sigaction winch {};
        winch.sa_handler = onWindowChange;
        sigemptyset(&winch.sa_mask);
        sigaction(SIGWINCH, &winch, nullptr);
    }
    installTerminalGuard(STDIN_FILENO, inputIsTerminal_, outputFd_, outputIsTerminal_,
                         outputIsTerminal_ ? TerminalView::restoreSequence() : std::string());
    if (inputIsTerminal_ || outputIsTerminal_) installSuspendHandlers(outputFd_, outputIsTerminal_);
}

TerminalIo::~TerminalIo() {
    finish();
    if (ownOutputFd_) close(outputFd_);
}

void TerminalIo::finish() {
    if (finished_) return;
    finished_ = true;
    restore();
    forgetTerminalGuard();
}

void TerminalIo::enterRawMode() {
    tolvenik::enterRawMode();
    // The answers come back as keys are read, long before the end of the run; a terminal that
    // does not know the questions answers nothing and gets the defaults back. The Linux
    // console knows none of them.
    if (inputIsTerminal_ && outputIsTerminal_ && !facts_.linuxConsole() && !modesAsked_) {
        modesAsked_ = true;
        replyFilter_.awaitModeReplies();
        write(modeQueries());
    }
}

void TerminalIo::restore() {
    if (leavePicture_) leavePicture_();
    restoreTerminal();
}

void TerminalIo::write(std::string_view bytes) {
    if (bytes.empty() || outputBroken_) return;
    const auto bells = [](std::string_view text) {
        return static_cast<size_t>(std::count(text.begin(), text.end(), '\a'));
    };
    if (outputStalled_ && !outputBack(0)) {
        bellsHeld_ += bells(bytes);
        return;
    }
    size_t written = 0;
    const int failure = writeAll(outputFd_, bytes.data(), bytes.size(), outputWaitMs, &written);
    // A full disk, a closed pipe: the run goes on without output. A terminal that takes nothing
    // for a while: without output until it reads again.
    if (failure == ETIMEDOUT && outputIsTerminal_) {
        outputStalled_ = true;
        bellsHeld_ += bells(bytes.substr(written));
    } else if (failure != 0) {
        outputBroken_ = true;
        outputError_ = failure;
    }
}

bool TerminalIo::outputBack(int milliseconds) {
    struct pollfd p {
        outputFd_, POLLOUT, 0
    };
    if (::poll(&p, 1, milliseconds) <= 0) return false;
    outputStalled_ = false;
    // Whatever sequence the last write cut off ends here (ST ends a string; its ESC a control
    // sequence), and the bells given up are rung.
    std::string repair = "\x1b\\";
    repair.append(bellsHeld_, '\a');
    const int failure = writeAll(outputFd_, repair.data(), repair.size(), outputWaitMs);
    if (failure == ETIMEDOUT) {
        outputStalled_ = true;
        return false;
    }
    if (failure != 0) {
        outputBroken_ = true;
        outputError_ = failure;
    }
    bellsHeld_ = 0;
    ++outputReturns_;
    return !outputBroken_;
}

void TerminalIo::awaitOutput(int milliseconds) {
    if (outputStalled_ && !outputBroken_) outputBack(milliseconds);
}

TerminalGeometry TerminalIo::geometry() const {
    TerminalGeometry g;
    struct winsize ws {};
    if (!outputIsTerminal_ || ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 ||
        ws.ws_col == 0)
        return g;
    g.known = true;
    g.rows = std::min<int>(ws.ws_row, largestTerminalSide);
    g.columns = std::min<int>(ws.ws_col, largestTerminalSide);
    g.pixelWidth = ws.ws_xpixel;
    g.pixelHeight = ws.ws_ypixel;
    return g;
}

uint32_t TerminalIo::resizeCount() {
    if (outputStalled_) outputBack(0);
    return static_cast<uint32_t>(resizes) + resumeCount() + outputReturns_;
}

bool TerminalIo::takeMainScreenLost() {
    const bool lost = mainScreenLost_;
    mainScreenLost_ = false;
    return lost;
}

// One byte a read, and no further than the end of the next key: what is typed after the last
// key the program takes stays in the terminal's input queue, for the shell after the run (a
// program cannot push bytes back). The terminal's replies to the queries, late ones too, are
// taken out before the key decoder.
void TerminalIo::readInput(bool all) {
    if (!inputIsTerminal_) return;
    while (all || !decoder_.hasKey()) {
        if (!inputReady(0)) break;
        unsigned char byte = 0;
        if (::read(STDIN_FILENO, &byte, 1) != 1) break;
        takeByte(byte);
    }
    const int idle = millisecondsSince(lastByte_);
    if (replyFilter_.holding()) {
        replyFilter_.timeout(idle);
        passFilteredBytes();
    }
    if (decoder_.escapePending() && idle >= loneEscapeMs) decoder_.timeout();
}

int TerminalIo::millisecondsToSettle() const {
    if (!decoder_.escapePending() && !replyFilter_.holding()) return -1;
    int wait = replyFilter_.holding() ? replyFilter_.releaseAfterMs() : loneEscapeMs;
    if (decoder_.escapePending()) wait = std::min(wait, loneEscapeMs);
    return std::max(1, wait - millisecondsSince(lastByte_));
}

void TerminalIo::waitForInput(int milliseconds) {
    if (inputIsTerminal_) inputReady(milliseconds);
}

void TerminalIo::takeByte(uint8_t byte) {
    replyFilter_.feed(byte);
    lastByte_ = std::chrono::steady_clock::now();
    passFilteredBytes();
}

void TerminalIo::passFilteredBytes() {
    for (char c : replyFilter_.takeKeyBytes()) decoder_.feed(static_cast<uint8_t>(c));
    while (replyFilter_.hasReply()) {
        const Reply reply = replyFilter_.takeReply();
        if (reply.kind == ReplyKind::attributes) ++deviceAttributesAnswers_;
        if (reply.kind == ReplyKind::cellSize) ++cellSizeAnswers_;
        readReply(reply, kittyImageId, facts_.answers);
    }
    if (facts_.answers.modes != modesKnown_) {
        modesKnown_ = facts_.answers.modes;
        setResetBytes(TerminalView::restoreSequence(modesKnown_));
    }
}

void TerminalIo::askCellSize(const ByteWrap& wrap) {
    replyFilter_.awaitCellSize();
    const std::string question = "\x1b[16t";
    write(wrap ? wrap(question) : question);
}

std::string TerminalIo::attributesRequest() {
    replyFilter_.awaitAttributes();
    return "\x1b[c";
}

void TerminalIo::ask(const ByteWrap& wrap) {
    if (asked_) return;
    asked_ = true;
    replyFilter_.awaitReplies();
    write(terminalQueries(kittyImageId, wrap));
    const auto start = std::chrono::steady_clock::now();
    // Until the last device attributes asked for have come (the mode questions sent at the start
    // end with one of their own, which may still be on its way): the answers before it are whole.
    while (replyFilter_.awaiting() && !outputBroken_) {
        const int left = replyWaitMs - millisecondsSince(start);
        if (left <= 0) break;
        struct pollfd p {
            STDIN_FILENO, POLLIN, 0
        };
        if (::poll(&p, 1, left) <= 0) continue;
        if (!(p.revents & (POLLIN | POLLHUP))) break;
        unsigned char byte = 0;
        ssize_t n = ::read(STDIN_FILENO, &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n != 1) break;
        takeByte(byte);
    }
}

}  // namespace tolvenik
