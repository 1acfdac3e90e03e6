// SDL2 and libsixel loaded when they are first called, not when the program starts.
//
// The program is not linked with either library. This file defines, under the libraries' own
// names and with the signatures of their headers (a mismatch does not compile), every function
// of theirs the program calls; each one looks its function up in the library, opened with
// dlopen at the first call, and calls it. A headless run or one in the terminal without sixels
// thus never loads SDL2 and the fifty libraries it needs (X11, Wayland, audio, ...), nor
// libsixel and its image libraries, and starts without their relocations and constructors.
//
// Written by hand: the few dozen functions are all the program uses, and a generated stub
// library would need a tool that Debian does not package.
//
// When a library cannot be loaded, its functions do nothing and report failure the way the
// library itself does: SDL_InitSubSystem returns -1 and SDL_GetError gives the loader's reason;
// sixel_output_new and sixel_dither_new return SIXEL_RUNTIME_ERROR.
#include "platform/display/lazy_libraries.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <dlfcn.h>
#include <sixel.h>

#include <mutex>
#include <string>

namespace tolvenik {

namespace {

struct Library {
    const char* name;
    std::once_flag opened;
    void* handle = nullptr;
    std::string failure;
};

Library sdl2{"libSDL2-2.0.so.0", {}, nullptr, {}};
Library sixel{"libsixel.so.1", {}, nullptr, {}};

void* handleOf(Library& library) {
    std::call_once(library.opened, [&library] {
        library.handle = dlopen(library.name, RTLD_NOW | RTLD_LOCAL);
        if (!library.handle) {
            const char* why = dlerror();
            library.failure = why ? why : std::string("cannot load ") + library.name;
        }
    });
    return library.handle;
}

void* symbolOf(Library& library, const char* name) {
    void* handle = handleOf(library);
    return handle ? dlsym(handle, name) : nullptr;
}

// The library's function of this name and type, looked up once; null without the library.
template <typename Function>
Function* lookUp(Library& library, const char* name, Function* /*declared*/) {
    return reinterpret_cast<Function*>(symbolOf(library, name));
}

}  // namespace

bool sdlLibraryLoads() {
    return handleOf(sdl2) != nullptr;
}

bool sixelLibraryLoads() {
    return handleOf(sixel) != nullptr;
}

}  // namespace tolvenik

using tolvenik::lookUp;

// The body of a forwarding function: the library's function called with the same arguments,
// or `otherwise` returned when the library or the function is missing.
#define TOLVENIK_FORWARD(library, name, otherwise, ...)                      \
    static auto* const function = lookUp(tolvenik::library, #name, &::name); \
    if (!function) return otherwise;                                         \
    return function(__VA_ARGS__)

extern "C" {

// SDL2 (platform/display/picture_window.cpp, x_connection_guard.cpp, sdl_key_table.cpp).

SDL_bool SDL_SetHint(const char* name, const char* value) {
    TOLVENIK_FORWARD(sdl2, SDL_SetHint, SDL_FALSE, name, value);
}
int SDL_InitSubSystem(Uint32 flags) {
    TOLVENIK_FORWARD(sdl2, SDL_InitSubSystem, -1, flags);
}
void SDL_QuitSubSystem(Uint32 flags) {
    TOLVENIK_FORWARD(sdl2, SDL_QuitSubSystem, , flags);
}
const char* SDL_GetError(void) {
    if (!tolvenik::sdlLibraryLoads()) return tolvenik::sdl2.failure.c_str();
    TOLVENIK_FORWARD(sdl2, SDL_GetError, "");
}
const char* SDL_GetCurrentVideoDriver(void) {
    TOLVENIK_FORWARD(sdl2, SDL_GetCurrentVideoDriver, nullptr);
}
int SDL_GetDisplayUsableBounds(int displayIndex, SDL_Rect* rect) {
    TOLVENIK_FORWARD(sdl2, SDL_GetDisplayUsableBounds, -1, displayIndex, rect);
}
int SDL_GetDisplayBounds(int displayIndex, SDL_Rect* rect) {
    TOLVENIK_FORWARD(sdl2, SDL_GetDisplayBounds, -1, displayIndex, rect);
}
SDL_Window* SDL_CreateWindow(const char* title, int x, int y, int w, int h, Uint32 flags) {
    TOLVENIK_FORWARD(sdl2, SDL_CreateWindow, nullptr, title, x, y, w, h, flags);
}
void SDL_SetWindowTitle(SDL_Window* window, const char* title) {
    TOLVENIK_FORWARD(sdl2, SDL_SetWindowTitle, , window, title);
}
void SDL_SetWindowMinimumSize(SDL_Window* window, int min_w, int min_h) {
    TOLVENIK_FORWARD(sdl2, SDL_SetWindowMinimumSize, , window, min_w, min_h);
}
SDL_bool SDL_GetWindowWMInfo(SDL_Window* window, SDL_SysWMinfo* info) {
    TOLVENIK_FORWARD(sdl2, SDL_GetWindowWMInfo, SDL_FALSE, window, info);
}
void SDL_DestroyWindow(SDL_Window* window) {
    TOLVENIK_FORWARD(sdl2, SDL_DestroyWindow, , window);
}
SDL_Renderer* SDL_CreateRenderer(SDL_Window* window, int index, Uint32 flags) {
    TOLVENIK_FORWARD(sdl2, SDL_CreateRenderer, nullptr, window, index, flags);
}
int SDL_GetRendererOutputSize(SDL_Renderer* renderer, int* w, int* h) {
    TOLVENIK_FORWARD(sdl2, SDL_GetRendererOutputSize, -1, renderer, w, h);
}
int SDL_SetRenderDrawColor(SDL_Renderer* renderer, Uint8 r, Uint8 g, Uint8 b, Uint8 a) {
    TOLVENIK_FORWARD(sdl2, SDL_SetRenderDrawColor, -1, renderer, r, g, b, a);
}
int SDL_RenderClear(SDL_Renderer* renderer) {
    TOLVENIK_FORWARD(sdl2, SDL_RenderClear, -1, renderer);
}
int SDL_RenderCopy(SDL_Renderer* renderer, SDL_Texture* texture, const SDL_Rect* srcrect,
                   const SDL_Rect* dstrect) {
    TOLVENIK_FORWARD(sdl2, SDL_RenderCopy, -1, renderer, texture, srcrect, dstrect);
}
void SDL_RenderPresent(SDL_Renderer* renderer) {
    TOLVENIK_FORWARD(sdl2, SDL_RenderPresent, , renderer);
}
void SDL_DestroyRenderer(SDL_Renderer* renderer) {
    TOLVENIK_FORWARD(sdl2, SDL_DestroyRenderer, , renderer);
}
SDL_Texture* SDL_CreateTexture(SDL_Renderer* renderer, Uint32 format, int access, int w, int h) {
    TOLVENIK_FORWARD(sdl2, SDL_CreateTexture, nullptr, renderer, format, access, w, h);
}
int SDL_LockTexture(SDL_Texture* texture, const SDL_Rect* rect, void** pixels, int* pitch) {
    TOLVENIK_FORWARD(sdl2, SDL_LockTexture, -1, texture, rect, pixels, pitch);
}
void SDL_UnlockTexture(SDL_Texture* texture) {
    TOLVENIK_FORWARD(sdl2, SDL_UnlockTexture, , texture);
}
void SDL_DestroyTexture(SDL_Texture* texture) {
    TOLVENIK_FORWARD(sdl2, SDL_DestroyTexture, , texture);
}
void SDL_PumpEvents(void) {
    TOLVENIK_FORWARD(sdl2, SDL_PumpEvents, );
}
int SDL_PollEvent(SDL_Event* event) {
    TOLVENIK_FORWARD(sdl2, SDL_PollEvent, 0, event);
}
const char* SDL_GetKeyName(SDL_Keycode key) {
    TOLVENIK_FORWARD(sdl2, SDL_GetKeyName, "", key);
}

// libsixel (terminal/sixel_encoder.cpp).

SIXELSTATUS sixel_output_new(sixel_output_t** output, sixel_write_function fn_write, void* priv,
                             sixel_allocator_t* allocator) {
    TOLVENIK_FORWARD(sixel, sixel_output_new, SIXEL_RUNTIME_ERROR, output, fn_write, priv,
                     allocator);
}
void sixel_output_set_encode_policy(sixel_output_t* output, int encode_policy) {
    TOLVENIK_FORWARD(sixel, sixel_output_set_encode_policy, , output, encode_policy);
}
void sixel_output_unref(sixel_output_t* output) {
    TOLVENIK_FORWARD(sixel, sixel_output_unref, , output);
}
SIXELSTATUS sixel_dither_new(sixel_dither_t** ppdither, int ncolors, sixel_allocator_t* allocator) {
    TOLVENIK_FORWARD(sixel, sixel_dither_new, SIXEL_RUNTIME_ERROR, ppdither, ncolors, allocator);
}
void sixel_dither_set_pixelformat(sixel_dither_t* dither, int pixelformat) {
    TOLVENIK_FORWARD(sixel, sixel_dither_set_pixelformat, , dither, pixelformat);
}
void sixel_dither_set_diffusion_type(sixel_dither_t* dither, int method_for_diffuse) {
    TOLVENIK_FORWARD(sixel, sixel_dither_set_diffusion_type, , dither, method_for_diffuse);
}
void sixel_dither_set_palette(sixel_dither_t* dither, unsigned char* palette) {
    TOLVENIK_FORWARD(sixel, sixel_dither_set_palette, , dither, palette);
}
void sixel_dither_unref(sixel_dither_t* dither) {
    TOLVENIK_FORWARD(sixel, sixel_dither_unref, , dither);
}
SIXELSTATUS sixel_encode(unsigned char* pixels, int width, int height, int depth,
                         sixel_dither_t* dither, sixel_output_t* context) {
    TOLVENIK_FORWARD(sixel, sixel_encode, SIXEL_RUNTIME_ERROR, pixels, width, height, depth, dither,
                     context);
}

}  // extern "C"
