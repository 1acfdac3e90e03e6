#include "platform/terminal/suspend.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/terminal/terminal_guard.h"
#include "platform/terminal/write_all.h"

namespace tolvenik {

namespace {

constexpr int resumeWaitMs = 1000;  // how long a terminal that would block is waited for

// Everything the handlers read: plain data, two buffers for the resume bytes as in the guard.
struct SuspendState {
    long mainThread = 0;
    int outputFd = -1;
    bool outputIsTerminal = false;
    char resume[2][resumeBytesCapacity] = {};
    size_t resumeLength[2] = {};
    std::atomic<int> resumeActive{-1};  // -1: none
    std::atomic<uint32_t> resumes{0};
};
SuspendState state;
static_assert(std::atomic<uint32_t>::is_always_lock_free);

// The signal goes on to the thread that writes to the terminal, so that no write of its own
// comes between the bytes written here.
bool passedOn(int sig) {
    if (state.mainThread == 0 || syscall(SYS_gettid) == state.mainThread) return false;
    syscall(SYS_tgkill, getpid(), state.mainThread, sig);
    return true;
}

void onContinue(int sig) {
    if (passedOn(sig)) return;
    const int savedErrno = errno;
    enterRawMode();
    const int active = state.resumeActive.load();
    if (active >= 0 && state.outputIsTerminal)
        writeAll(state.outputFd, state.resume[active], state.resumeLength[active], resumeWaitMs);
    state.resumes.fetch_add(1);
    errno = savedErrno;
}

void onStop(int sig) {
    if (passedOn(sig)) return;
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
    state.mainThread = syscall(SYS_gettid);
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
    if (bytes.empty()) {
        state.resumeActive.store(-1);
        return;
    }
    const int next = state.resumeActive.load() == 0 ? 1 : 0;
    const size_t length = std::min(bytes.size(), resumeBytesCapacity);
    std::memcpy(state.resume[next], bytes.data(), length);
    state.resumeLength[next] = length;
    state.resumeActive.store(next);
}

uint32_t resumeCount() {
    return state.resumes.load();
}

}  // namespace tolvenik
