#include "platform/picture_window.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <dlfcn.h>
#include <iconv.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "platform/terminal_guard.h"

namespace tolvenik {

namespace {

// ---------------------------------------------------------------------------------------------
// The key table: what each key gives alone, with Shift, with Ctrl and with Alt. A key not in
// the table gives its character (as text) when pressed alone or with Shift, nothing otherwise.

using KeyValue = uint16_t;
constexpr KeyValue none = 0;
constexpr KeyValue text = 0xFFFF;  // the character arrives as a text-input event
constexpr KeyValue C(int code) {
    return static_cast<KeyValue>(0x100 | code);
}
constexpr KeyValue S(int scanCode) {
    return static_cast<KeyValue>(0x200 | scanCode);
}
constexpr KeyValue ctrlBreak = S(0);

struct KeyRow {
    SDL_Keycode sym;
    KeyValue plain, shift, ctrl, alt;
};

constexpr KeyRow keyTable[] = {
    // letters: Ctrl gives 1..26, Alt the letter key's scan code
    {SDLK_a, text, text, C(1), S(30)},
    {SDLK_b, text, text, C(2), S(48)},
    {SDLK_c, text, text, C(3), S(46)},
    {SDLK_d, text, text, C(4), S(32)},
    {SDLK_e, text, text, C(5), S(18)},
    {SDLK_f, text, text, C(6), S(33)},
    {SDLK_g, text, text, C(7), S(34)},
    {SDLK_h, text, text, C(8), S(35)},
    {SDLK_i, text, text, C(9), S(23)},
    {SDLK_j, text, text, C(10), S(36)},
    {SDLK_k, text, text, C(11), S(37)},
    {SDLK_l, text, text, C(12), S(38)},
    {SDLK_m, text, text, C(13), S(50)},
    {SDLK_n, text, text, C(14), S(49)},
    {SDLK_o, text, text, C(15), S(24)},
    {SDLK_p, text, text, C(16), S(25)},
    {SDLK_q, text, text, C(17), S(16)},
    {SDLK_r, text, text, C(18), S(19)},
    {SDLK_s, text, text, C(19), S(31)},
    {SDLK_t, text, text, C(20), S(20)},
    {SDLK_u, text, text, C(21), S(22)},
    {SDLK_v, text, text, C(22), S(47)},
    {SDLK_w, text, text, C(23), S(17)},
    {SDLK_x, text, text, C(24), S(45)},
    {SDLK_y, text, text, C(25), S(21)},
    {SDLK_z, text, text, C(26), S(44)},
    // digits and the keys right of them: Alt gives 120..131, Ctrl-2 the scan code 3
    {SDLK_1, text, text, none, S(120)},
    {SDLK_2, text, text, S(3), S(121)},
    {SDLK_3, text, text, none, S(122)},
    {SDLK_4, text, text, none, S(123)},
    {SDLK_5, text, text, none, S(124)},
    {SDLK_6, text, text, C(30), S(125)},
    {SDLK_7, text, text, none, S(126)},
    {SDLK_8, text, text, none, S(127)},
    {SDLK_9, text, text, none, S(128)},
    {SDLK_0, text, text, none, S(129)},
    {SDLK_MINUS, text, text, C(31), S(130)},
    {SDLK_EQUALS, text, text, none, S(131)},
    {SDLK_LEFTBRACKET, text, text, C(27), none},
    {SDLK_BACKSLASH, text, text, C(28), none},
    {SDLK_RIGHTBRACKET, text, text, C(29), none},
    // control characters
    {SDLK_RETURN, C(13), C(13), C(10), none},
    {SDLK_KP_ENTER, C(13), C(13), C(10), none},
    {SDLK_ESCAPE, C(27), C(27), C(27), none},
    {SDLK_BACKSPACE, C(8), C(8), C(127), none},
    {SDLK_TAB, C(9), S(15), none, none},
    // function keys
    {SDLK_F1, S(59), S(84), S(94), S(104)},
    {SDLK_F2, S(60), S(85), S(95), S(105)},
    {SDLK_F3, S(61), S(86), S(96), S(106)},
    {SDLK_F4, S(62), S(87), S(97), S(107)},
    {SDLK_F5, S(63), S(88), S(98), S(108)},
    {SDLK_F6, S(64), S(89), S(99), S(109)},
    {SDLK_F7, S(65), S(90), S(100), S(110)},
    {SDLK_F8, S(66), S(91), S(101), S(111)},
    {SDLK_F9, S(67), S(92), S(102), S(112)},
    {SDLK_F10, S(68), S(93), S(103), S(113)},
    {SDLK_F11, S(133), S(135), S(137), S(139)},
    {SDLK_F12, S(134), S(136), S(138), S(140)},
    // the cursor block (the keypad's, with Num Lock off, is mapped onto it)
    {SDLK_HOME, S(71), S(71), S(119), none},
    {SDLK_UP, S(72), S(72), none, none},
    {SDLK_PAGEUP, S(73), S(73), S(132), none},
    {SDLK_LEFT, S(75), S(75), S(115), none},
    {SDLK_RIGHT, S(77), S(77), S(116), none},
    {SDLK_END, S(79), S(79), S(117), none},
    {SDLK_DOWN, S(80), S(80), none, none},
    {SDLK_PAGEDOWN, S(81), S(81), S(118), none},
    {SDLK_INSERT, S(82), S(82), none, none},
    {SDLK_DELETE, S(83), S(83), none, none},
    {SDLK_PRINTSCREEN, none, none, S(114), none},
    {SDLK_PAUSE, none, none, ctrlBreak, none},
};

SDL_Keycode keypadAsCursorKey(SDL_Keycode sym) {
    switch (sym) {
        case SDLK_KP_7:
            return SDLK_HOME;
        case SDLK_KP_8:
            return SDLK_UP;
        case SDLK_KP_9:
            return SDLK_PAGEUP;
        case SDLK_KP_4:
            return SDLK_LEFT;
        case SDLK_KP_6:
            return SDLK_RIGHT;
        case SDLK_KP_1:
            return SDLK_END;
        case SDLK_KP_2:
            return SDLK_DOWN;
        case SDLK_KP_3:
            return SDLK_PAGEDOWN;
        case SDLK_KP_0:
            return SDLK_INSERT;
        case SDLK_KP_PERIOD:
            return SDLK_DELETE;
        default:
            return sym;
    }
}

KeyValue lookUpKey(SDL_Keycode sym, uint16_t mod) {
    if (!(mod & KMOD_NUM)) sym = keypadAsCursorKey(sym);
    const bool alt = (mod & KMOD_ALT) && !(mod & KMOD_MODE);
    const bool ctrl = mod & KMOD_CTRL;
    const bool shift = mod & KMOD_SHIFT;
    for (const KeyRow& row : keyTable) {
        if (row.sym != sym) continue;
        return alt ? row.alt : ctrl ? row.ctrl : shift ? row.shift : row.plain;
    }
    return alt || ctrl ? none : text;
}

// ---------------------------------------------------------------------------------------------
// The X server going away. Xlib reports a lost connection to a handler that must not return
// (it exits the process when it does). The window watches the connection's socket before each
// batch of SDL calls; for the server dying in the middle of one, the handler jumps back to the
// window's operation that made the call, which then marks the window lost and never touches
// SDL again.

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
    ssize_t ignored = write(STDERR_FILENO, message, sizeof message - 1);
    (void)ignored;
    _exit(1);
}

using XIOHandler = int (*)(void*);
using SetXIOHandler = XIOHandler (*)(XIOHandler);
SetXIOHandler setIOHandler = nullptr;

// Installs the handler in the libX11 that SDL loaded for itself (SDL opens it at run time, so
// this program does not link it).
void watchXConnection() {
    void* library = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (!library) return;
    setIOHandler = reinterpret_cast<SetXIOHandler>(dlsym(library, "XSetIOErrorHandler"));
    if (setIOHandler) setIOHandler(onXConnectionLost);
    dlclose(library);
}

// Runs `calls` (SDL calls, no objects with destructors) under the guard; false when the
// display went away meanwhile.
template <class Calls>
bool guarded(Calls&& calls) {
    sigjmp_buf here;
    sigjmp_buf* const outer = activeGuard;
    if (sigsetjmp(here, 0) != 0) {
        activeGuard = outer;
        return false;
    }
    activeGuard = &here;
    // Put back in case a library has installed a handler of its own meanwhile.
    if (setIOHandler) setIOHandler(onXConnectionLost);
    calls();
    activeGuard = outer;
    return true;
}

bool envSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

constexpr int decorationWidth = 32;
constexpr int decorationHeight = 64;

}  // namespace

PictureWindow::~PictureWindow() {
    close();
}

bool PictureWindow::open(int scale, std::string* whyNot) {
    if (isOpen()) return true;
    auto refuse = [&](const std::string& reason) {
        if (whyNot) *whyNot = reason;
        return false;
    };
    if (!envSet("DISPLAY") && !envSet("WAYLAND_DISPLAY"))
        return refuse("neither DISPLAY nor WAYLAND_DISPLAY is set");

    closeRequested_ = closeEventSeen_ = lost_ = false;
    lostReason_.clear();
    // The program handles its own signals and its own break keys.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        return refuse(std::string("the video system did not start: ") + SDL_GetError());
    ownsVideo_ = true;
    const char* driver = SDL_GetCurrentVideoDriver();
    const std::string driverName = driver ? driver : "";
    if (driverName != "x11" && driverName != "wayland") {
        close();
        return refuse("no desktop display (video driver \"" + driverName + "\")");
    }
    // From here on a server that goes away, even while the window is being made, is noticed.
    if (driverName == "x11") watchXConnection();

    if (scale < 1 || scale > 8) {
        SDL_Rect usable{0, 0, pictureWidth, pictureHeight};
        if (SDL_GetDisplayUsableBounds(0, &usable) != 0) SDL_GetDisplayBounds(0, &usable);
        scale = std::min((usable.w - decorationWidth) / pictureWidth,
                         (usable.h - decorationHeight) / pictureHeight);
        scale = std::clamp(scale, 1, 8);
    }
    scale_ = scale;

    const bool made = guarded([&] {
        window_ =
            SDL_CreateWindow("TOLVENIK", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                             pictureWidth * scale, pictureHeight * scale, SDL_WINDOW_RESIZABLE);
        if (window_) renderer_ = SDL_CreateRenderer(window_, -1, 0);
        if (renderer_)
            texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888,
                                         SDL_TEXTUREACCESS_STREAMING, pictureWidth, pictureHeight);
    });
    if (!made) {
        markLost("the connection to the X server was lost");
        close();
        return refuse("the display went away while the window was being opened");
    }
    if (!texture_) {
        const std::string reason = std::string("the window did not open: ") + SDL_GetError();
        close();
        return refuse(reason);
    }
    SDL_SetWindowMinimumSize(window_, pictureWidth, pictureHeight);

    connection_ = -1;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window_, &info) && info.subsystem == SDL_SYSWM_X11)
        connection_ = ConnectionNumber(info.info.x11.display);
    iconv_t converter = iconv_open("CP437", "UTF-8");
    textConverter_ = converter == reinterpret_cast<iconv_t>(-1) ? nullptr : converter;

    // Black until the first present.
    void* pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(texture_, nullptr, &pixels, &pitch) == 0) {
        std::memset(pixels, 0, static_cast<size_t>(pitch) * pictureHeight);
        SDL_UnlockTexture(texture_);
    }
    render(nullptr, nullptr);
    lastPresent_ = {};
    interval_ = std::chrono::milliseconds(30);
    takeText_ = false;
    return true;
}

void PictureWindow::close() {
    if (textConverter_) iconv_close(static_cast<iconv_t>(textConverter_));
    textConverter_ = nullptr;
    if (!lost_) {
        guarded([&] {
            if (texture_) SDL_DestroyTexture(texture_);
            if (renderer_) SDL_DestroyRenderer(renderer_);
            if (window_) SDL_DestroyWindow(window_);
            if (ownsVideo_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
        });
    }
    // After a lost display SDL's objects are left as they are: freeing them would talk to a
    // connection that no longer exists.
    texture_ = nullptr;
    renderer_ = nullptr;
    window_ = nullptr;
    ownsVideo_ = false;
    connection_ = -1;
}

bool PictureWindow::connectionAlive() {
    if (connection_ < 0) return true;
    pollfd watch{connection_, POLLRDHUP, 0};
    if (poll(&watch, 1, 0) <= 0) return true;
    return !(watch.revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL));
}

void PictureWindow::markLost(const std::string& reason) {
    if (lost_) return;
    lost_ = true;
    lostReason_ = reason;
}

void PictureWindow::render(const AttributeRaster* raster, const Palette* palette) {
    if (!isOpen() || lost_) return;
    if (!connectionAlive()) return markLost("the X server closed the connection");
    const bool done = guarded([&] {
        if (raster && palette) {
            std::array<uint32_t, 16> colour{};
            for (size_t i = 0; i < colour.size(); ++i) {
                const PaletteColour c = palette->entries[i];
                colour[i] = 0xFF000000u | uint32_t{toEightBit(redOf(c))} << 16 |
                            uint32_t{toEightBit(greenOf(c))} << 8 | toEightBit(blueOf(c));
            }
            void* pixels = nullptr;
            int pitch = 0;
            if (SDL_LockTexture(texture_, nullptr, &pixels, &pitch) == 0) {
                const ScreenAttribute* from = raster->pixels.data();
                for (int y = 0; y < pictureHeight; ++y) {
                    auto* to = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(pixels) +
                                                           static_cast<size_t>(y) * pitch);
                    for (int x = 0; x < pictureWidth; ++x) to[x] = colour[from[x] & 15];
                    from += pictureWidth;
                }
                SDL_UnlockTexture(texture_);
            }
        }
        int width = 0, height = 0;
        SDL_GetRendererOutputSize(renderer_, &width, &height);
        const int factor = std::max(1, std::min(width / pictureWidth, height / pictureHeight));
        const SDL_Rect target{(width - pictureWidth * factor) / 2,
                              (height - pictureHeight * factor) / 2, pictureWidth * factor,
                              pictureHeight * factor};
        SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
        SDL_RenderClear(renderer_);
        SDL_RenderCopy(renderer_, texture_, nullptr, &target);
        SDL_RenderPresent(renderer_);
    });
    if (!done) markLost("the connection to the X server was lost");
}

void PictureWindow::present(const AttributeRaster& raster, const Palette& palette) {
    if (!isOpen() || lost_) return;
    const auto start = std::chrono::steady_clock::now();
    render(&raster, &palette);
    const auto end = std::chrono::steady_clock::now();
    lastPresent_ = end;
    // Keep the presents under 5% of the drawing time, however slow the display is.
    interval_ =
        std::max<std::chrono::nanoseconds>(std::chrono::milliseconds(30), (end - start) * 20);
    pumpEvents();
}

void PictureWindow::pulse(const AttributeRaster& raster, const Palette& palette) {
    if (std::chrono::steady_clock::now() - lastPresent_ < interval_) return;
    present(raster, palette);
}

void PictureWindow::pumpEvents() {
    if (!isOpen() || lost_) return;
    if (!connectionAlive()) return markLost("the X server closed the connection");
    SDL_Event event;
    bool redraw = false;
    bool quit = false;
    const bool done = guarded([&] {
        SDL_PumpEvents();
        while (SDL_PollEvent(&event)) {
            if (event.type == SDL_QUIT) quit = true;
            if (event.type == SDL_WINDOWEVENT &&
                (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                 event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED))
                redraw = true;
            handle(event);
        }
    });
    if (!done) return markLost("the connection to the X server was lost");
    // The close button gives a close event first; a quit without one is the display itself
    // ending (a Wayland compositor going away).
    if (quit && !closeEventSeen_) return markLost("the display connection ended");
    if (redraw) render(nullptr, nullptr);
}

void PictureWindow::handle(const SDL_Event& event) {
    switch (event.type) {
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_CLOSE)
                closeRequested_ = closeEventSeen_ = true;
            break;
        case SDL_KEYDOWN: {
            const KeyValue value = lookUpKey(event.key.keysym.sym, event.key.keysym.mod);
            takeText_ = value == text;
            if (value == none || value == text) break;
            pushKey(value & 0x100 ? charKey(value & 0xFF) : scanKey(value & 0xFF));
            break;
        }
        case SDL_TEXTINPUT:
            if (takeText_) pushText(event.text.text);
            takeText_ = false;
            break;
        default:
            break;
    }
}

void PictureWindow::pushText(const char* utf8) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(utf8);
    while (*bytes) {
        if (*bytes < 0x80) {
            if (*bytes >= 0x20 && *bytes != 0x7F) pushKey(charKey(*bytes));
            ++bytes;
            continue;
        }
        size_t length = (*bytes & 0xE0) == 0xC0 ? 2 : (*bytes & 0xF0) == 0xE0 ? 3 : 4;
        length = std::min(length, std::strlen(reinterpret_cast<const char*>(bytes)));
        // Characters beyond ASCII are given in the PC character set when it has them.
        if (textConverter_) {
            char in[4];
            std::memcpy(in, bytes, length);
            char out[4];
            char* inPointer = in;
            char* outPointer = out;
            size_t inLeft = length, outLeft = sizeof out;
            auto converter = static_cast<iconv_t>(textConverter_);
            if (iconv(converter, &inPointer, &inLeft, &outPointer, &outLeft) != size_t(-1) &&
                outPointer == out + 1)
                pushKey(charKey(static_cast<uint8_t>(out[0])));
            iconv(converter, nullptr, nullptr, nullptr, nullptr);
        }
        bytes += length;
    }
}

void PictureWindow::pushKey(Key key) {
    if (keyCount_ == keyCapacity) return;  // a full type-ahead buffer takes no more
    keys_[(keyHead_ + keyCount_) % keyCapacity] = key;
    ++keyCount_;
}

bool PictureWindow::keyWaiting() {
    if (keyCount_ == 0) pumpEvents();
    return keyCount_ > 0;
}

bool PictureWindow::takeKey(Key& key) {
    if (!keyWaiting()) return false;
    key = keys_[keyHead_];
    keyHead_ = (keyHead_ + 1) % keyCapacity;
    --keyCount_;
    return true;
}

void PictureWindow::discardKeys() {
    pumpEvents();
    keyHead_ = keyCount_ = 0;
}

}  // namespace tolvenik
