// The X server going away. Xlib reports a lost connection to a handler that must not return
// (it exits the process when it does). The window watches the connection's socket before each
// batch of SDL calls; for the server dying in the middle of one, the handler jumps back to the
// window's operation that made the call, which then marks the window lost and never touches
// SDL again.
#pragma once

#include <string>
#include <type_traits>

struct SDL_Window;

namespace tolvenik {

// Installs the handler for a lost connection in the libX11 that SDL loaded for itself (SDL
// opens it at run time, so this program does not link it). Without libX11 loaded, nothing.
void watchXConnection();

// Runs `calls(context)` under the guard; false when the display went away meanwhile.
bool runGuarded(void (*calls)(void*), void* context);

// Runs `calls` (SDL calls, no objects with destructors: a lost connection jumps out of them)
// under the guard; false when the display went away meanwhile.
template <class Calls>
bool guarded(Calls&& calls) {
    using Callable = std::remove_reference_t<Calls>;
    return runGuarded([](void* context) { (*static_cast<Callable*>(context))(); },
                      const_cast<void*>(static_cast<const void*>(&calls)));
}

// The socket of the X connection `window` is shown through; -1 when it is not on X.
int xConnectionSocket(SDL_Window* window);

// A request the X server refused since the last call (Xlib's error handler would have ended the
// process there), said in a few words; "" when none. SDL's own handlers, set around the calls
// whose errors it expects, take those first.
std::string takeXError();

// False once the server has closed the connection on `socket` (-1: nothing to watch, true).
bool xConnectionAlive(int socket);

}  // namespace tolvenik
