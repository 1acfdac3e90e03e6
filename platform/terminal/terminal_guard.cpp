#include "platform/terminal/terminal_guard.h"

#include <fcntl.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/terminal/signal_safe.h"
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
    SignalSafeBytes<extraResetCapacity> extra;
    // The file to remove: its name is written before the directory is published.
    char removeName[removeNameCapacity] = {};
    std::atomic<int> removeDirectory{-1};  // -1: none
};
GuardState guard;
static_assert(std::atomic<int>::is_always_lock_free);

constexpr int resetWaitMs = 1000;  // how long a terminal that would block is waited for

// The signals whose default action ends the process, other than the crash signals below and
// SIGPIPE (ignored: a closed output is a failed write); the real-time ones are added at install.
constexpr int endingSignals[] = {SIGTERM, SIGHUP,  SIGQUIT,   SIGINT,  SIGUSR1, SIGUSR2, SIGALRM,
                                 SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSTKFLT};
// Signals a fault of the process itself raises: handled on the thread that caused them.
constexpr int crashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP};

// Async-signal-safe: unlinkat, tcsetattr and writeAll only.
void restoreFromAnywhere() {
    const int directory = guard.removeDirectory.exchange(-1);
    if (directory >= 0) unlinkat(directory, guard.removeName, 0);
    const std::string_view extra = guard.extra.get();
    // A terminal that took nothing for the whole wait takes no more: one wait in all.
    bool taking = guard.outputIsTerminal;
    if (taking && !extra.empty())
        taking = writeAll(guard.outputFd, extra.data(), extra.size(), resetWaitMs) != ETIMEDOUT;
    if (taking && guard.resetLength > 0)
        writeAll(guard.outputFd, guard.reset, guard.resetLength, resetWaitMs);
    if (guard.haveModes && guard.rawActive) {
        // At once, not after the output has drained: a terminal that reads nothing would hold
        // the change for ever. Only input modes differ, so nothing written is affected.
        tcsetattr(guard.inputFd, TCSANOW, &guard.saved);
        guard.rawActive = false;
    }
}

// Ends the process by `sig` itself, with its default action, so that the parent sees the signal.
void dieBy(int sig) {
    signal(sig, SIG_DFL);
    raise(sig);  // pending while the handler runs: delivered when it is unblocked
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    _exit(128 + sig);  // not reached
}

void onEndingSignal(int sig, siginfo_t* info, void*) {
    // A file grew past the size limit: the write that did it reports EFBIG.
    if (sig == SIGXFSZ && info && info->si_code == SI_USER && info->si_pid == getpid()) return;
    // Handled on the thread that writes to the terminal, so that no write of its own can follow
    // the reset bytes.
    if (handedToTerminalThread(sig)) return;
    restoreFromAnywhere();
    dieBy(sig);
}

struct sigaction crashAction {};

void onCrashSignal(int sig, siginfo_t* info, void* context) {
    // Sent by a process (kill): no fault of this thread's, so handled as an ending, on the
    // thread that writes to the terminal; the handler, reset by this delivery, is put back.
    if (info && info->si_code <= 0 && sig != SIGABRT) {
        sigaction(sig, &crashAction, nullptr);
        onEndingSignal(sig, info, context);
        return;
    }
    restoreFromAnywhere();
    signal(sig, SIG_DFL);
    raise(sig);
}

// `ending` for `sig`, unless the run started with the signal ignored (nohup, a shell's trap ''):
// then it stays ignored. One call a signal where nothing was ignored: the old action comes back
// from the call that sets the new one, and an ignored one is put back. The caller blocks the
// signals meanwhile, so that none is handled that was to be ignored; one that came is discarded
// when the ignoring is back, as it would have been.
void handleEnding(int sig, const struct sigaction& ending) {
    struct sigaction found {};
    if (sigaction(sig, &ending, &found) != 0) return;
    if (!(found.sa_flags & SA_SIGINFO) && found.sa_handler == SIG_IGN)
        sigaction(sig, &found, nullptr);
}

}  // namespace

void installTerminalGuard(int inputFd, bool inputIsTerminal, int outputFd, bool outputIsTerminal,
                          std::string resetBytes) {
    rememberTerminalThread();
    guard.inputFd = inputFd;
    guard.outputFd = outputFd;
    guard.outputIsTerminal = outputIsTerminal;
    guard.haveModes = inputIsTerminal && tcgetattr(inputFd, &guard.saved) == 0;
    guard.resetLength = std::min(resetBytes.size(), sizeof guard.reset);
    std::memcpy(guard.reset, resetBytes.data(), guard.resetLength);

    struct sigaction ending {};
    ending.sa_sigaction = onEndingSignal;
    ending.sa_flags = SA_SIGINFO;
    sigemptyset(&ending.sa_mask);
    sigset_t endings, before;
    sigemptyset(&endings);
    for (int sig : endingSignals) sigaddset(&endings, sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&endings, sig);
    pthread_sigmask(SIG_BLOCK, &endings, &before);
    for (int sig : endingSignals) handleEnding(sig, ending);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) handleEnding(sig, ending);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);

    crashAction.sa_sigaction = onCrashSignal;
    sigemptyset(&crashAction.sa_mask);
    // A fault in the handler itself meets the default action (SA_RESETHAND, which also leaves
    // the signal unblocked there, so raising it again ends the process at once).
    crashAction.sa_flags =
        static_cast<int>(SA_SIGINFO | SA_RESETHAND);  // flag bits; the field is an int
    for (int sig : crashSignals) sigaction(sig, &crashAction, nullptr);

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
    guard.extra.set(bytes);
}

void setFileToRemove(int directoryFd, const char* name) {
    guard.removeDirectory.store(-1);
    const size_t length = std::min(std::strlen(name), removeNameCapacity - 1);
    std::memcpy(guard.removeName, name, length);
    guard.removeName[length] = '\0';
    guard.removeDirectory.store(directoryFd);
}

void clearFileToRemove() {
    guard.removeDirectory.store(-1);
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
    guard.extra.clear();
    guard.haveModes = false;
    guard.resetLength = 0;
}

}  // namespace tolvenik
