/*
 * Keeps one thread's kernel id, to which handlers on other threads redirect their signals.
 */
#include "platform/terminal/signal_safe.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>

namespace tolvenik {

namespace {

volatile sig_atomic_t terminalThread = 0;

}  // namespace

void rememberTerminalThread() {
    terminalThread = static_cast<sig_atomic_t>(syscall(SYS_gettid));
}

bool handedToTerminalThread(int sig) {
    // With no thread remembered (0), the handler acts where it runs.
    if (terminalThread == 0 || syscall(SYS_gettid) == terminalThread) return false;
    syscall(SYS_tgkill, getpid(), terminalThread, sig);
    return true;
}

}  // namespace tolvenik
