#include "platform/terminal/suspend.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

#include "platform/terminal/signal_safe.h"
#include "platform/terminal/terminal_guard.h"
#include "platform/terminal/write_all.h"

namespace tolvenik {

namespace {

constexpr int resumeWaitMs = 1000;  // how long a terminal that would block is waited for

// Everything the handlers read: plain data.
struct SuspendState {
    int outputFd = -1;
    bool outputIsTerminal = false;
    SignalSafeBytes<resumeBytesCapacity> resume;
    std::atomic<uint32_t> resumes{0};
};
SuspendState state;
static_assert(std::atomic<uint32_t>::is_always_lock_free);

// Each handler runs on the thread that writes to the terminal, so that no write of its own comes
// between the bytes written here.
void onContinue(int sig) {
    if (handedToTerminalThread(sig)) return;
    const int savedErrno = errno;
    enterRawMode();
    const std::string_view resume = state.resume.get();
    if (!resume.empty() && state.outputIsTerminal)
        writeAll(state.outputFd, resume.data(), resume.size(), resumeWaitMs);
    state.resumes.fetch_add(1);
    errno = savedErrno;
}

void onStop(int sig) {
    if (handedToTerminalThread(sig)) return;
    const int savedErrno = errno;
    restoreTerminal();
    // Stopped by the default action, which the kernel discards in an orphaned process group
    // (no shell's job control above it): then by SIGSTOP, which nothing discards.
    const uint32_t before = state.resumes.load();
    struct sigaction original {};
    struct sigaction stop {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGTSTP, &stop, &original);
    sigset_t tstp;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &tstp, nullptr);
    kill(getpid(), SIGTSTP);
    sigprocmask(SIG_BLOCK, &tstp, nullptr);  // as it was while this handler runs
    sigaction(SIGTSTP, &original, nullptr);
    if (state.resumes.load() == before) kill(getpid(), SIGSTOP);
    errno = savedErrno;
}

}  // namespace

void installSuspendHandlers(int outputFd, bool outputIsTerminal) {
    rememberTerminalThread();
    state.outputFd = outputFd;
    state.outputIsTerminal = outputIsTerminal;
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    action.sa_handler = onStop;
    sigaction(SIGTSTP, &action, nullptr);
    action.sa_handler = onContinue;
    sigaction(SIGCONT, &action, nullptr);
}

void setResumeBytes(std::string_view bytes) {
    state.resume.set(bytes);
}

uint32_t resumeCount() {
    return state.resumes.load();
}

}  // namespace tolvenik
