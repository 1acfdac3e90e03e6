#include "platform/display/picture_window.h"

#include <SDL.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <system_error>
#include <thread>

#include "platform/display/library_messages.h"
#include "platform/display/sdl_key_table.h"
#include "platform/display/x_connection_guard.h"
#include "platform/machine/child_process.h"
#include "platform/machine/environment.h"
#include "platform/machine/run_limits.h"
#include "terminal/code_page_437.h"

namespace tolvenik {

namespace {

constexpr int decorationWidth = 32;
constexpr int decorationHeight = 64;

// The desktop's usable area (without panels and docks), the whole screen where it is not told.
SDL_Rect usableArea() {
    SDL_Rect usable{0, 0, pictureWidth, pictureHeight};
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0) SDL_GetDisplayBounds(0, &usable);
    return usable;
}

// The largest whole factor up to 8 that fits `usable` with the window's frame around it; 0 when
// not even the picture itself does.
int fittingScale(const SDL_Rect& usable) {
    const int scale = std::min((usable.w - decorationWidth) / pictureWidth,
                               (usable.h - decorationHeight) / pictureHeight);
    return std::clamp(scale, 0, 8);
}

// Looks the raster up in the palette into the texture.
void paint(SDL_Texture* texture, const AttributeRaster& raster, const Palette& palette) {
    std::array<uint32_t, 16> colour{};
    const RgbPalette rgb = rgbOf(palette);
    for (size_t i = 0; i < colour.size(); ++i)
        colour[i] = 0xFF000000u | uint32_t{rgb[i][0]} << 16 | uint32_t{rgb[i][1]} << 8 | rgb[i][2];
    void* pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(texture, nullptr, &pixels, &pitch) != 0) return;
    const ScreenAttribute* from = raster.pixels.data();
    for (int y = 0; y < pictureHeight; ++y) {
        auto* to = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(pixels) +
                                               static_cast<size_t>(y) * static_cast<size_t>(pitch));
        for (int x = 0; x < pictureWidth; ++x) to[x] = colour[from[x] & 15];
        from += pictureWidth;
    }
    SDL_UnlockTexture(texture);
}

// Shows the texture by the largest whole factor that fits the window, centred on black.
void show(SDL_Renderer* renderer, SDL_Texture* texture) {
    int width = 0, height = 0;
    SDL_GetRendererOutputSize(renderer, &width, &height);
    const int factor = std::max(1, std::min(width / pictureWidth, height / pictureHeight));
    const SDL_Rect target{(width - pictureWidth * factor) / 2,
                          (height - pictureHeight * factor) / 2, pictureWidth * factor,
                          pictureHeight * factor};
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    SDL_RenderCopy(renderer, texture, nullptr, &target);
    SDL_RenderPresent(renderer);
}

constexpr int probeWaitMs = 5000;        // how long a display that does not answer is waited for
constexpr size_t probeErrorLimit = 255;  // SDL's error as the probe tells it
constexpr int closeWaitMs = 2000;        // how long the window's closing is waited for
// The descriptors a window's start takes at once: the probe's pipe, the X connection, the
// libraries' own (the GL driver's device, their sockets and event descriptors), the capture of
// their messages; with room to spare. Short of them the libraries fail in ways that name other
// causes, and say so on standard error past the capture that could not be made.
constexpr int windowDescriptors = 16;

// How many more descriptors the process can open now, counted up to `upTo`.
int freeDescriptors(int upTo) {
    std::array<int, windowDescriptors> taken{};
    int n = 0;
    taken[0] = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (taken[0] < 0) return 0;
    for (n = 1; n < upTo && n < static_cast<int>(taken.size()); ++n) {
        taken[static_cast<size_t>(n)] = fcntl(taken[0], F_DUPFD_CLOEXEC, 0);
        if (taken[static_cast<size_t>(n)] < 0) break;
    }
    for (int i = 0; i < n; ++i) ::close(taken[static_cast<size_t>(i)]);
    return n;
}

// The signals whose handlers the probe must not run: they belong to the run (the terminal
// guard's, the stop and continue handlers), not to a child that only tries the display.
constexpr int inheritedSignals[] = {SIGTERM, SIGHUP,  SIGQUIT, SIGINT,  SIGSEGV,  SIGBUS, SIGFPE,
                                    SIGILL,  SIGABRT, SIGTSTP, SIGCONT, SIGWINCH, SIGPIPE};

// What the probe child exits with.
enum ProbeResult : int {
    probe_ok = 0,
    probe_software = 10,
    probe_no_video,
    probe_no_desktop,
    probe_no_renderer
};

// The software renderer draws into the window's own surface: no GL driver is loaded.
void useSoftwareRenderer() {
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
}

// In a child: starts the video, makes a hidden window (no title: it is no window of the run's)
// and a renderer (accelerated, else software) that presents a frame, and says how it went
// through its exit status,
// SDL's error on `errors`. Whatever crashes or hangs in SDL, Mesa or a display server (a Wayland
// compositor without input devices crashes SDL's start; a renderer under a low process limit
// hangs) does so here, not in the run.
[[noreturn]] void probeFailed(int errors, int result) {
    const char* error = SDL_GetError();
    if (error) {
        const ssize_t written = ::write(errors, error, std::strlen(error));
        static_cast<void>(written);
    }
    _exit(result);
}

[[noreturn]] void probeChild(int errors, bool softwareOnly) {
    auto fail = [errors](int result) { probeFailed(errors, result); };
    if (softwareOnly) useSoftwareRenderer();
    for (int sig : inheritedSignals) signal(sig, SIG_DFL);
    // A crash here is expected and answered: it leaves no core file behind.
    const struct rlimit noCore { 0, 0 };
    setrlimit(RLIMIT_CORE, &noCore);
    const int quiet = ::open("/dev/null", O_RDWR);
    if (quiet >= 0) {
        dup2(quiet, STDIN_FILENO);
        dup2(quiet, STDOUT_FILENO);
        dup2(quiet, STDERR_FILENO);
    }
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) fail(probe_no_video);
    const char* driver = SDL_GetCurrentVideoDriver();
    const std::string name = driver ? driver : "";
    if (name != "x11" && name != "wayland") _exit(probe_no_desktop);
    SDL_Window* window = SDL_CreateWindow("", 0, 0, pictureWidth, pictureHeight,
                                          SDL_WINDOW_HIDDEN | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!window) fail(probe_no_renderer);
    // A frame presented too: a GL driver short of the threads it wants waits at the first.
    auto presents = [](SDL_Renderer* renderer) {
        if (!renderer) return false;
        SDL_RenderClear(renderer);
        SDL_RenderPresent(renderer);
        return true;
    };
    if (!softwareOnly && presents(SDL_CreateRenderer(window, -1, 0))) {
        // A GL driver under an address-space limit mostly crashes here, on an allocation it
        // does not check; where it got through, its threads took what they could up to the
        // limit, and the run's own start of it, racing the same way, may crash or leave the
        // program no memory. Only a start that left ample room is taken as it is.
        _exit(addressSpaceNearlySpent() ? probe_software : probe_ok);
    }
    if (presents(SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE))) _exit(probe_software);
    probeFailed(errors, probe_no_renderer);
}

// Tries the display in a child process first; "" when a window can be had (software: only
// with the software renderer), otherwise why not.
std::string probeOnce(bool softwareOnly, bool& software) {
    software = false;
    std::fflush(stdout);
    std::fflush(stderr);
    int errors[2];
    if (pipe2(errors, O_CLOEXEC) != 0) return {};
    const pid_t child = fork();
    if (child < 0) {
        // No child to try with (a process limit reached): the run tries itself, with the
        // software renderer, as a GL driver that cannot start its threads waits for them for ever.
        ::close(errors[0]);
        ::close(errors[1]);
        software = true;
        return {};
    }
    if (child == 0) {
        ::close(errors[0]);
        probeChild(errors[1], softwareOnly);
    }
    ::close(errors[1]);
    // SDL's error, as the child left it in the pipe.
    const ChildEnd end =
        awaitChild(child, errors[0], probeErrorLimit, std::chrono::milliseconds(probeWaitMs));
    if (end.how == ChildEnd::How::lost) return {};
    if (end.how == ChildEnd::How::killed)
        return "the display did not answer within " + std::to_string(probeWaitMs / 1000) +
               " seconds";
    const int status = end.status;
    const std::string& error = end.output;
    if (WIFSIGNALED(status))
        return std::string("the video system crashed while starting (") +
               strsignal(WTERMSIG(status)) + ")";
    switch (WEXITSTATUS(status)) {
        case probe_ok:
            return {};
        case probe_software:
            software = true;
            return {};
        case probe_no_renderer:
            return "the window did not open: " + error;
        default:
            return {};  // the run's own start says why
    }
}

// The display tried as it is, then, where that crashed, hung or found no renderer (a GL driver
// under a memory or process limit), with the software renderer alone.
std::string probeDisplay(bool& software) {
    const std::string why = probeOnce(false, software);
    if (why.empty()) return why;
    bool unused = false;
    if (probeOnce(true, unused).empty()) {
        software = true;
        return {};
    }
    return why;
}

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
    if (!environmentSet("DISPLAY") && !environmentSet("WAYLAND_DISPLAY"))
        return refuse("neither DISPLAY nor WAYLAND_DISPLAY is set");
    if (const int free = freeDescriptors(windowDescriptors); free < windowDescriptors)
        return refuse("too few file descriptors are free: a window needs " +
                      std::to_string(windowDescriptors) + ", the limit (ulimit -n) leaves " +
                      std::to_string(free));

    closeRequested_ = closeEventSeen_ = lost_ = false;
    lostReason_.clear();
    warning_.clear();
    // What the libraries say meanwhile stays off the terminal; where it explains a failure, it
    // goes with the reason.
    LibraryMessages messages;
    auto refuseWithMessages = [&](std::string reason) {
        const std::string said = messages.lastLine();
        if (!said.empty() && reason.find(said) == std::string::npos)
            reason += " (\"" + said + "\")";
        return refuse(reason);
    };
    bool software = false;
    if (std::string why = probeDisplay(software); !why.empty()) return refuse(why);
    if (software) useSoftwareRenderer();
    if (std::string why = startVideo(); !why.empty()) return refuseWithMessages(why);
    const SDL_Rect usable = usableArea();
    const int fits = fittingScale(usable);
    const int asked = scale >= 1 && scale <= 8 ? scale : 0;
    scale_ = asked > 0 ? std::min(asked, std::max(fits, 1)) : std::max(fits, 1);
    const std::string area = std::to_string(usable.w) + " x " + std::to_string(usable.h);
    if (fits == 0) {
        warning_ = "the picture (640 x 480) is larger than the screen's usable area (" + area +
                   "): the window does not fit";
    } else if (asked > fits) {
        warning_ = "--scale " + std::to_string(asked) + " does not fit the screen's usable area (" +
                   area + "): the window is at scale " + std::to_string(scale_);
    }
    if (std::string why = createWindow(fits == 0 ? &usable : nullptr); !why.empty()) {
        // Once more with the software renderer, where the accelerated one failed here.
        if (software || lost_) return refuseWithMessages(why);
        useSoftwareRenderer();
        if (!startVideo().empty() || !createWindow(fits == 0 ? &usable : nullptr).empty())
            return refuseWithMessages(why);
    }
    connection_ = xConnectionSocket(window_);
    clearToBlack();
    lastPresent_ = {};
    interval_ = std::chrono::milliseconds(30);
    takeText_ = false;
    return true;
}

std::string PictureWindow::startVideo() {
    // The program handles its own signals and its own break keys.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        return std::string("the video system did not start: ") + SDL_GetError();
    ownsVideo_ = true;
    const char* driver = SDL_GetCurrentVideoDriver();
    const std::string driverName = driver ? driver : "";
    if (driverName != "x11" && driverName != "wayland") {
        close();
        return "no desktop display (video driver \"" + driverName + "\")";
    }
    // From here on a server that goes away, even while the window is being made, is noticed.
    if (driverName == "x11") watchXConnection();
    return {};
}

std::string PictureWindow::createWindow(const SDL_Rect* at) {
    const int width = pictureWidth * scale_, height = pictureHeight * scale_;
    // A window larger than the usable area starts at its top left, so that the title bar can
    // be reached; any other is centred.
    const int x = at ? at->x : static_cast<int>(SDL_WINDOWPOS_CENTERED);
    const int y = at ? at->y : static_cast<int>(SDL_WINDOWPOS_CENTERED);
    const bool made = guarded([&] {
        window_ = SDL_CreateWindow("TOLVENIK", x, y, width, height,
                                   SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
        if (window_) renderer_ = SDL_CreateRenderer(window_, -1, 0);
        if (renderer_)
            texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888,
                                         SDL_TEXTUREACCESS_STREAMING, pictureWidth, pictureHeight);
    });
    if (!made) {
        markLost("the connection to the X server was lost");
        close();
        return "the display went away while the window was being opened";
    }
    if (std::string refused = takeXError(); !refused.empty()) {
        close();
        return "the window did not open: " + refused;
    }
    if (!texture_) {
        const std::string reason = std::string("the window did not open: ") + SDL_GetError();
        close();
        return reason;
    }
    SDL_SetWindowMinimumSize(window_, pictureWidth, pictureHeight);
    return {};
}

// Black until the first present.
void PictureWindow::clearToBlack() {
    void* pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(texture_, nullptr, &pixels, &pitch) == 0) {
        std::memset(pixels, 0, static_cast<size_t>(pitch) * pictureHeight);
        SDL_UnlockTexture(texture_);
    }
    render(nullptr, nullptr);
}

void PictureWindow::close() {
    LibraryMessages messages;  // nothing said while the window closes is shown
    if (!lost_ && (texture_ || renderer_ || window_ || ownsVideo_)) {
        // On a thread of its own, waited for a while only: a display that has stopped answering
        // (an X server stopped) would hold the end of the run, and the terminal, for ever.
        // Left behind, the thread ends with the process.
        auto finished = std::make_shared<std::promise<void>>();
        std::future<void> done = finished->get_future();
        auto destroy = [finished, texture = texture_, renderer = renderer_, window = window_,
                        video = ownsVideo_] {
            guarded([&] {
                if (texture) SDL_DestroyTexture(texture);
                if (renderer) SDL_DestroyRenderer(renderer);
                if (window) SDL_DestroyWindow(window);
                if (video) SDL_QuitSubSystem(SDL_INIT_VIDEO);
            });
            finished->set_value();
        };
        try {
            std::thread(destroy).detach();
        } catch (const std::system_error&) {
            destroy();  // no thread to be had (a process limit): here, then
        }
        if (done.wait_for(std::chrono::milliseconds(closeWaitMs)) != std::future_status::ready)
            markLost("the display did not answer while the window closed");
    }
    // After a lost display SDL's objects are left as they are: freeing them would talk to a
    // connection that no longer exists.
    texture_ = nullptr;
    renderer_ = nullptr;
    window_ = nullptr;
    ownsVideo_ = false;
    connection_ = -1;
}

void PictureWindow::markLost(const std::string& reason) {
    if (lost_) return;
    lost_ = true;
    lostReason_ = reason;
}

void PictureWindow::render(const AttributeRaster* raster, const Palette* palette) {
    if (!isOpen() || lost_) return;
    if (!xConnectionAlive(connection_)) return markLost("the X server closed the connection");
    const bool done = guarded([&] {
        if (raster && palette) paint(texture_, *raster, *palette);
        show(renderer_, texture_);
    });
    if (!done) return markLost("the connection to the X server was lost");
    if (std::string refused = takeXError(); !refused.empty()) markLost(refused);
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
    if (!xConnectionAlive(connection_)) return markLost("the X server closed the connection");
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
    if (std::string refused = takeXError(); !refused.empty()) return markLost(refused);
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
            const SdlKeyMeaning meaning =
                meaningOfSdlKey(event.key.keysym.sym, event.key.keysym.mod);
            takeText_ = meaning.gives == SdlKeyMeaning::Gives::text;
            if (meaning.gives == SdlKeyMeaning::Gives::key) keys_.push(meaning.key);
            break;
        }
        case SDL_MOUSEMOTION:
            if (event.motion.state & SDL_BUTTON_LMASK) {
                dragX_ += event.motion.xrel;
                dragY_ += event.motion.yrel;
            }
            break;
        case SDL_TEXTINPUT:
            if (takeText_) pushText(event.text.text);
            takeText_ = false;
            break;
        default:
            break;
    }
}

void PictureWindow::pushText(const char* utf8) {
    for (const char c : cp437FromUtf8(utf8)) keys_.push(charKey(static_cast<uint8_t>(c)));
}

void PictureWindow::setTitle(const std::string& title) {
    if (!isOpen() || lost_) return;
    if (!guarded([&] { SDL_SetWindowTitle(window_, title.c_str()); }))
        markLost("the connection to the X server was lost");
}

PointerDrag PictureWindow::takeDrag() {
    const int factor = std::max(scale_, 1);
    const PointerDrag drag{dragX_ / factor, dragY_ / factor};
    dragX_ -= drag.x * factor;
    dragY_ -= drag.y * factor;
    return drag;
}

bool PictureWindow::keyWaiting() {
    if (keys_.empty()) pumpEvents();
    return !keys_.empty();
}

bool PictureWindow::takeKey(Key& key) {
    if (!keyWaiting()) return false;
    return keys_.take(key);
}

void PictureWindow::discardKeys() {
    pumpEvents();
    keys_.clear();
}

}  // namespace tolvenik
