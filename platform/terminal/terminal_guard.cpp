#include "platform/terminal/terminal_guard.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>

#include "platform/terminal/write_all.h"

namespace tolvenik {

namespace {

// Everything a signal handler reads: plain data, filled in before the handlers are installed.
struct GuardState {
    int inputFd = -1;
    int outputFd = -1;
    bool haveModes = false;
    bool rawActive = false;
    bool outputIsTerminal = false;
    struct termios saved {};
    char reset[128] = {};
    size_t resetLength = 0;
    long mainThread = 0;  // the thread that writes to the terminal
    // Two buffers for the extra reset bytes: the one not in use is filled, then published.
    char extra[2][extraResetCapacity] = {};
    size_t extraLength[2] = {};
    std::atomic<int> extraActive{-1};  // -1: none
};
GuardState guard;
static_assert(std::atomic<int>::is_always_lock_free);

constexpr int reset_wait_ms = 1000;  // how long a terminal that would block is waited for

// Async-signal-safe: tcsetattr and writeAll only.
void restoreFromAnywhere() {
    const int extra = guard.extraActive.load();
    if (guard.outputIsTerminal && extra >= 0)
        writeAll(guard.outputFd, guard.extra[extra], guard.extraLength[extra], reset_wait_ms);
    if (guard.outputIsTerminal && guard.resetLength > 0)
        writeAll(guard.outputFd, guard.reset, guard.resetLength, reset_wait_ms);
    if (guard.haveModes && guard.rawActive) {
        tcsetattr(guard.inputFd, TCSADRAIN, &guard.saved);
        guard.rawActive = false;
    }
}

void onEndingSignal(int sig) {
    // Handled on the thread that writes to the terminal, so that no write of its own can follow
    // the reset bytes.
    if (guard.mainThread != 0 && syscall(SYS_gettid) != guard.mainThread) {
        syscall(SYS_tgkill, getpid(), guard.mainThread, sig);
        return;
    }
    restoreFromAnywhere();
    _exit(128 + sig);
}

void onCrashSignal(int sig) {
    restoreFromAnywhere();
    signal(sig, SIG_DFL);
    raise(sig);
}

}  // namespace

void installTerminalGuard(int inputFd, bool inputIsTerminal, int outputFd, bool outputIsTerminal,
                          std::string resetBytes) {
    guard.mainThread = syscall(SYS_gettid);
    guard.inputFd = inputFd;
    guard.outputFd = outputFd;
    guard.outputIsTerminal = outputIsTerminal;
    guard.haveModes = inputIsTerminal && tcgetattr(inputFd, &guard.saved) == 0;
    guard.resetLength = std::min(resetBytes.size(), sizeof guard.reset);
    std::memcpy(guard.reset, resetBytes.data(), guard.resetLength);

    struct sigaction ending {};
    ending.sa_handler = onEndingSignal;
    sigemptyset(&ending.sa_mask);
    for (int sig : {SIGTERM, SIGHUP, SIGQUIT, SIGINT}) sigaction(sig, &ending, nullptr);

    struct sigaction crash {};
    crash.sa_handler = onCrashSignal;
    sigemptyset(&crash.sa_mask);
    crash.sa_flags = static_cast<int>(SA_RESETHAND);  // a flag bit; the field is an int
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(sig, &crash, nullptr);

    signal(SIGPIPE, SIG_IGN);  // a closed output pipe is a failed write, not a death
}

void enterRawMode() {
    if (!guard.haveModes) return;
    struct termios raw = guard.saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | BRKINT | ISTRIP);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(guard.inputFd, TCSADRAIN, &raw) == 0) guard.rawActive = true;
}

void restoreTerminal() {
    restoreFromAnywhere();
}

void setExtraResetBytes(std::string_view bytes) {
    if (bytes.empty()) {
        guard.extraActive.store(-1);
        return;
    }
    const int next = guard.extraActive.load() == 0 ? 1 : 0;
    const size_t length = std::min(bytes.size(), extraResetCapacity);
    std::memcpy(guard.extra[next], bytes.data(), length);
    guard.extraLength[next] = length;
    guard.extraActive.store(next);
}

void setResetBytes(std::string_view bytes) {
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    guard.resetLength = std::min(bytes.size(), sizeof guard.reset);
    std::memcpy(guard.reset, bytes.data(), guard.resetLength);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void forgetTerminalGuard() {
    guard.extraActive.store(-1);
    guard.haveModes = false;
    guard.resetLength = 0;
}

}  // namespace tolvenik
