#include "platform/display/x_connection_guard.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <dlfcn.h>
#include <poll.h>
#include <unistd.h>

#include <csetjmp>
#include <string>

#include "platform/terminal/terminal_guard.h"
#include "platform/terminal/write_all.h"

namespace tolvenik {

namespace {

sigjmp_buf* activeGuard = nullptr;

// Outside a guarded call (a library's own call at some other moment), there is nothing to jump
// back to: put the terminal back, say why in one line, and end, rather than let Xlib end the
// process with the terminal still in raw mode.
int onXConnectionLost(void* /*display*/) {
    if (activeGuard) siglongjmp(*activeGuard, 1);
    restoreTerminal();
    static const char message[] =
        "tolvenik: the display of the picture went away (the connection to the X server was "
        "lost)\n";
    writeAll(STDERR_FILENO, message, sizeof message - 1, 1000);
    _exit(1);
}

using XIOHandler = int (*)(void*);
using SetXIOHandler = XIOHandler (*)(XIOHandler);
SetXIOHandler setIOHandler = nullptr;

// A request the server refused: Xlib's own handler would print it and exit the process with the
// terminal still raw. Noted instead, for the window to end the run through its normal end.
int refusedError = 0;
int refusedRequest = 0;
int onXError(Display* /*display*/, XErrorEvent* event) {
    if (refusedError == 0) {
        refusedError = event->error_code;
        refusedRequest = event->request_code;
    }
    return 0;
}
using XErrorHandlerFunction = int (*)(Display*, XErrorEvent*);
using SetXErrorHandler = XErrorHandlerFunction (*)(XErrorHandlerFunction);
SetXErrorHandler setErrorHandler = nullptr;

}  // namespace

void watchXConnection() {
    void* library = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (!library) return;
    setIOHandler = reinterpret_cast<SetXIOHandler>(dlsym(library, "XSetIOErrorHandler"));
    if (setIOHandler) setIOHandler(onXConnectionLost);
    setErrorHandler = reinterpret_cast<SetXErrorHandler>(dlsym(library, "XSetErrorHandler"));
    if (setErrorHandler) setErrorHandler(onXError);
    dlclose(library);
}

bool runGuarded(void (*calls)(void*), void* context) {
    sigjmp_buf here;
    sigjmp_buf* const outer = activeGuard;
    if (sigsetjmp(here, 0) != 0) {
        activeGuard = outer;
        return false;
    }
    activeGuard = &here;
    // Put back in case a library has installed a handler of its own meanwhile.
    if (setIOHandler) setIOHandler(onXConnectionLost);
    calls(context);
    activeGuard = outer;
    return true;
}

int xConnectionSocket(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11)
        return ConnectionNumber(info.info.x11.display);
    return -1;
}

std::string takeXError() {
    if (refusedError == 0) return {};
    std::string what = "the X server refused a request (error " + std::to_string(refusedError) +
                       ", request " + std::to_string(refusedRequest) + ")";
    refusedError = refusedRequest = 0;
    return what;
}

bool xConnectionAlive(int socket) {
    if (socket < 0) return true;
    pollfd watch{socket, POLLRDHUP, 0};
    if (poll(&watch, 1, 0) <= 0) return true;
    return !(watch.revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL));
}

}  // namespace tolvenik
