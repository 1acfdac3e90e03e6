/*
 * Starts a child program either on a new pseudo-terminal or with its three standard streams on
 * pipes, and gathers what it writes and how it ends. In the terminal case a read from the master
 * side goes both into a raw log and into a libvterm emulator, whose callbacks feed cursor, bell
 * and alternate-screen state back into the session. Waiting is done by polling: the wait methods
 * alternate between short reads and a non-blocking check for the child's exit until a deadline on
 * the steady clock. The screen methods show only output that some earlier read has taken in, so a
 * test pumps or waits before it looks. The pipe case is one self-contained function that shares
 * the environment, exec and status helpers.
 */
#include "tests/support/pty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tolvenik {

namespace {

using Clock = std::chrono::steady_clock;

int remainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// The child's environment: ours, with the terminal settings and the test's changes.
std::vector<std::string> childEnvironment(const std::map<std::string, std::string>& additions,
                                          const std::vector<std::string>& removals) {
    // A map keeps one value per name, so an addition replaces an inherited entry instead of
    // standing beside it as a duplicate.
    std::map<std::string, std::string> vars;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        // Split at the first '=', since a value may hold more of them: "A=b=c" gives the name A
        // and the value "b=c". An entry without '=' is dropped.
        const size_t eq = text.find('=');
        if (eq != std::string::npos) vars[text.substr(0, eq)] = text.substr(eq + 1);
    }
    for (const auto& [name, value] : additions) vars[name] = value;
    // Removals come after additions, so a name given in both ends up absent.
    for (const std::string& name : removals) vars.erase(name);
    std::vector<std::string> result;
    for (const auto& [name, value] : vars) result.push_back(name + "=" + value);
    return result;
}

// Builds the null-terminated array that exec takes. The pointers lead into the given strings,
// which must stay alive and unchanged for as long as the array is used.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (std::string& s : strings) result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

// In the child, before exec: default signal handling whatever the test process set up.
void resetSignals() {
    // A blocked-signal mask and ignored signals both survive exec, so without this the program
    // would start with whatever the test process had blocked or ignored.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGWINCH, SIGCHLD, SIGTSTP}) {
        signal(sig, SIG_DFL);
    }
}

// Runs only in the forked child and takes arrays built before the fork, so nothing is allocated
// here between fork and exec.
[[noreturn]] void execOrDie(std::vector<char*>& argv, std::vector<char*>& envp) {
    resetSignals();
    // The search for argv[0] uses the PATH of the calling process, not the one in envp; a PATH set
    // for the child affects only what the child itself looks up.
    execvpe(argv[0], argv.data(), envp.data());
    const char* reason = strerror(errno);
    (void)!write(STDERR_FILENO, "exec failed: ", 13);
    (void)!write(STDERR_FILENO, reason, strlen(reason));
    // _exit skips the exit handlers and stdio buffers copied from the test process, which would
    // otherwise run or be flushed a second time. 127 is also the shell's status for a command not
    // found.
    _exit(127);
}

// Folds a wait status into one number as a shell does: exit(3) gives 3, death by SIGKILL (9) gives
// 128 + 9 = 137. The -1 is for a status that is neither.
int statusFromWait(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Adds the flag to those already set. The read loops here go on until EAGAIN, so on a blocking
// descriptor they would hang once the data ran out.
void setNonBlocking(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Appends one code point, at most 0x10FFFF, in one to four bytes. U+20AC takes the three-byte
// branch: 0xE0 | 2, 0x80 | 0x02, 0x80 | 0x2C, that is E2 82 AC.
void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// The value is a union, so a member is read only once the property is known to be of that type.
// Returning 1 tells libvterm the property was accepted.
int onSetTermProp(VTermProp prop, VTermValue* value, void* user) {
    auto* session = static_cast<PtySession*>(user);
    if (prop == VTERM_PROP_CURSORVISIBLE) session->noteProperty(prop, value->boolean);
    if (prop == VTERM_PROP_CURSORSHAPE) session->noteProperty(prop, value->number);
    if (prop == VTERM_PROP_ALTSCREEN) session->noteProperty(prop, value->boolean);
    return 1;
}

int onBell(void* user) {
    static_cast<PtySession*>(user)->noteBell();
    return 1;
}

// Carries on after a partial write and after EINTR; any other error ends it with the rest unsent.
void writeToFd(int fd, const char* bytes, size_t length) {
    while (length > 0) {
        const ssize_t n = write(fd, bytes, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes += n;
        length -= static_cast<size_t>(n);
    }
}

// The emulator's answers (cursor position reports and the like) go back to the program.
void onOutput(const char* bytes, size_t length, void* user) {
    static_cast<PtySession*>(user)->answer(bytes, length);
}

// The entries are positional: the fourth is libvterm's property callback and the fifth its bell
// callback. libvterm skips the null ones.
const VTermScreenCallbacks screenCallbacks = {
    nullptr, nullptr, nullptr, onSetTermProp, onBell, nullptr, nullptr, nullptr,
};

int colourIndex(VTermColor colour, bool foreground) {
    // Tested first because libvterm marks a default colour with a flag beside its type, so a
    // default colour is also an RGB or an indexed one and would match a later case.
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour)) {
        return -1;
    }
    if (VTERM_COLOR_IS_INDEXED(&colour)) return colour.indexed.idx;
    return -2;  // an RGB colour: not one the tests expect
}

}  // namespace

PtySession::PtySession(std::vector<std::string> argv) : PtySession(std::move(argv), Options{}) {}

PtySession::PtySession(std::vector<std::string> argv, Options options)
    : rows_(options.rows),
      columns_(options.columns),
      readBytesPerSecond_(options.readBytesPerSecond),
      emulatorAnswers_(options.emulatorAnswers) {
    // Checked before anything is opened or forked, since the child uses argv[0].
    if (argv.empty()) throw std::invalid_argument("PtySession: empty argv");
    std::map<std::string, std::string> additions = {{"TERM", "xterm-256color"},
                                                    {"LANG", "C.UTF-8"}};
    for (const auto& [name, value] : options.env) additions[name] = value;
    std::vector<std::string> removals = options.unsetEnv;
    // LC_ALL and LC_CTYPE take precedence over LANG, so inherited ones would defeat the LANG set
    // above. They stay only if the test itself sets them.
    for (const char* name : {"LC_ALL", "LC_CTYPE"}) {
        if (!options.env.contains(name)) removals.push_back(name);
    }
    std::vector<std::string> envStrings = childEnvironment(additions, removals);
    std::vector<char*> envp = pointers(envStrings);
    std::vector<char*> argp = pointers(argv);

    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows_);
    size.ws_col = static_cast<unsigned short>(columns_);
    // The child waits for the gate to close before it starts the command, so that the modes
    // the terminal had before the command are read for certain.
    int gate[2];
    if (pipe2(gate, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe2: ") + strerror(errno));
    // The child becomes leader of a new session with the terminal's slave side as its standard
    // streams and controlling terminal; the parent keeps the master.
    pid_ = forkpty(&masterFd_, nullptr, nullptr, &size);
    if (pid_ < 0) throw std::runtime_error(std::string("forkpty: ") + strerror(errno));
    if (pid_ == 0) {
        // The child must drop its own copy of the write end, or its read would never see end of
        // file and it would wait forever.
        close(gate[1]);
        char byte;
        while (read(gate[0], &byte, 1) < 0 && errno == EINTR) {
        }
        execOrDie(argp, envp);
    }
    close(gate[0]);
    foundModes_ = ttyModes();
    // Closing the last write end makes the child's read return 0, and the child goes on to exec.
    // It has to follow ttyModes(), as the program may change the modes at once.
    close(gate[1]);
    setNonBlocking(masterFd_);

    vterm_ = vterm_new(rows_, columns_);
    vterm_set_utf8(vterm_, 1);
    // The emulator keeps this object's address for its callbacks, which is why a session can be
    // neither copied nor moved.
    vterm_output_set_callback(vterm_, onOutput, this);
    screen_ = vterm_obtain_screen(vterm_);
    vterm_screen_set_callbacks(screen_, &screenCallbacks, this);
    // Without this libvterm refuses the switch to the alternate screen, and alternateScreen()
    // would stay false.
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_reset(screen_, 1);
}

PtySession::~PtySession() {
    // Once the exit status is known the child has been reaped and its pid may belong to another
    // process, so it is signalled only before that. The waitpid after the kill leaves no zombie.
    if (pid_ > 0 && !exitStatus_) {
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    if (masterFd_ >= 0) close(masterFd_);
    if (vterm_ != nullptr) vterm_free(vterm_);
}

// Reached from inside vterm_input_write, hence in the middle of readAvailable, when the output
// just fed in holds a query.
void PtySession::answer(const char* bytes, size_t length) {
    if (emulatorAnswers_) writeToFd(masterFd_, bytes, length);
}

// Writes until the terminal has taken all the bytes: if it takes 4 of 10, the loop goes on with
// the other 6. An error other than EINTR or EAGAIN ends it quietly.
void PtySession::send(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = write(masterFd_, bytes.data(), bytes.size());
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            pump(0);  // the program may be waiting for us to read before it reads
            if (errno == EAGAIN) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

// The one place where terminal output is read. Waits up to timeoutMs for the first bytes, then
// takes what is there, and returns whether it got anything. Once outputClosed_ is set it does not
// touch the descriptor again.
bool PtySession::readAvailable(int timeoutMs) {
    if (outputClosed_) return false;
    if (stalled_) {
        // Sleeping instead of returning at once keeps the loops in pump() and the wait methods
        // from spinning while the reader is stalled.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(timeoutMs, 10)));
        return false;
    }
    pollfd pfd{masterFd_, POLLIN, 0};
    const int ready = poll(&pfd, 1, timeoutMs);
    if (ready <= 0) return false;
    bool got = false;
    char buffer[65536];
    // A slow reader takes one slice every 10 ms.
    const size_t slice =
        readBytesPerSecond_ > 0 ? std::max<size_t>(1, readBytesPerSecond_ / 100) : sizeof buffer;
    for (;;) {
        const ssize_t n = read(masterFd_, buffer, std::min(slice, sizeof buffer));
        if (n > 0) {
            raw_.append(buffer, static_cast<size_t>(n));
            vterm_input_write(vterm_, buffer, static_cast<size_t>(n));
            got = true;
            if (readBytesPerSecond_ > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                // One slice per call when slow, so that the callers can check their deadlines and
                // the child's exit in between.
                break;
            }
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) break;
        outputClosed_ = true;  // EIO or end of file: no process holds the terminal any more
        break;
    }
    return got;
}

void PtySession::pump(int timeoutMs) {
    if (timeoutMs <= 0) {
        while (readAvailable(0)) {
        }
        return;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Ends before the time is up if the terminal closes, as no more output can come.
    while (!outputClosed_) {
        const int left = remainingMs(deadline);
        if (left == 0) break;
        readAvailable(left);
    }
}

bool PtySession::waitFor(const std::function<bool(const PtySession&)>& pred, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    pump(0);
    for (;;) {
        pollExit();  // so that a predicate on running() sees the end
        if (pred(*this)) return true;
        const int left = remainingMs(deadline);
        if (left == 0) return false;
        if (!outputClosed_) {
            // The cap of 50 ms brings the loop back to pollExit() even when the program writes
            // nothing.
            readAvailable(std::min(left, 50));
        } else if (exitStatus_) {
            // The predicate has by now been tried with the last output read and the exit noted, so
            // waiting longer could not change its answer.
            return false;  // nothing more can come
        } else {
            // The terminal is closed: what is left to come is the program's exit.
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(left, 5)));
        }
    }
}

bool PtySession::waitForText(int row, std::string_view text, int timeoutMs) {
    return waitFor(
        [row, text](const PtySession& s) {
            // Untrimmed, so that a searched text ending in blanks can match.
            return s.rowText(row, false).find(text) != std::string::npos;
        },
        timeoutMs);
}

char32_t PtySession::cellCodePoint(int row, int column) const {
    VTermScreenCell cell{};
    // Callers count from 1 and libvterm from 0; the other cell methods and cursor() convert the
    // same way.
    VTermPos pos{row - 1, column - 1};
    if (!vterm_screen_get_cell(screen_, pos, &cell) || cell.chars[0] == 0) return U' ';
    // Only the first code point of the cell; combining marks stored after it appear in rowText().
    return cell.chars[0];
}

std::pair<int, int> PtySession::cellColours(int row, int column) const {
    VTermScreenCell cell{};
    VTermPos pos{row - 1, column - 1};
    vterm_screen_get_cell(screen_, pos, &cell);
    return {colourIndex(cell.fg, true), colourIndex(cell.bg, false)};
}

std::pair<uint32_t, uint32_t> PtySession::cellRgb(int row, int column) const {
    VTermScreenCell cell{};
    VTermPos pos{row - 1, column - 1};
    vterm_screen_get_cell(screen_, pos, &cell);
    // Takes its colour by value because libvterm converts in place. Red 0x12, green 0x34 and blue
    // 0x56 are packed as 0x123456.
    auto rgb = [this](VTermColor colour) {
        vterm_screen_convert_color_to_rgb(screen_, &colour);
        return (uint32_t{colour.rgb.red} << 16) | (uint32_t{colour.rgb.green} << 8) |
               colour.rgb.blue;
    };
    return {rgb(cell.fg), rgb(cell.bg)};
}

std::string PtySession::rowText(int row, bool trimmed) const {
    std::string text;
    for (int column = 1; column <= columns_; ++column) {
        VTermScreenCell cell{};
        VTermPos pos{row - 1, column - 1};
        if (!vterm_screen_get_cell(screen_, pos, &cell)) break;
        if (cell.chars[0] == 0) {
            text.push_back(' ');
            continue;
        }
        for (int k = 0; k < VTERM_MAX_CHARS_PER_CELL && cell.chars[k] != 0; ++k) {
            appendUtf8(text, cell.chars[k]);
        }
        // A double-width character covers two cells; without this step its second cell would be
        // read as a cell of its own. After such a character an offset in the text no longer equals
        // a column.
        if (cell.width > 1) column += cell.width - 1;
    }
    if (trimmed) {
        const size_t end = text.find_last_not_of(' ');
        // A row of blanks alone has no last non-blank character and becomes the empty string.
        text.erase(end == std::string::npos ? 0 : end + 1);
    }
    return text;
}

std::string PtySession::screenText() const {
    std::string text;
    for (int row = 1; row <= rows_; ++row) {
        text += rowText(row);
        text.push_back('\n');
    }
    return text;
}

std::pair<int, int> PtySession::cursor() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &pos);
    return {pos.row + 1, pos.col + 1};
}

void PtySession::noteProperty(int prop, int value) {
    if (prop == VTERM_PROP_CURSORVISIBLE) cursorVisible_ = value != 0;
    if (prop == VTERM_PROP_CURSORSHAPE) cursorShape_ = value;
    if (prop == VTERM_PROP_ALTSCREEN) alternateScreen_ = value != 0;
}

// Reaps the child at most once: after that the pid is no longer ours to wait for, so the stored
// status guards every later call.
void PtySession::pollExit() {
    if (exitStatus_ || pid_ <= 0) return;
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done != pid_) return;
    exitStatus_ = statusFromWait(status);
    // Kept apart from the status because 137 alone could be either SIGKILL or an exit with 137.
    if (WIFSIGNALED(status)) endingSignal_ = WTERMSIG(status);
}

std::optional<int> PtySession::waitExit(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        pollExit();
        if (exitStatus_) {
            pump(0);  // what it wrote last is still in the terminal's buffer
            return exitStatus_;
        }
        const int left = remainingMs(deadline);
        if (left == 0) return std::nullopt;
        if (outputClosed_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(left, 5)));
        } else {
            // Reading while waiting is necessary: a program with more to write than the terminal
            // buffers would block and never reach its end.
            readAvailable(std::min(left, 20));
        }
    }
}

std::string PtySession::ttyModes() const {
    termios modes{};
    if (tcgetattr(masterFd_, &modes) != 0) return "tcgetattr failed";
    char text[64];
    snprintf(text, sizeof text, "%x:%x:%x:%x", modes.c_iflag, modes.c_oflag, modes.c_cflag,
             modes.c_lflag);
    std::string result = text;
    // The control characters follow the four flag words, so a changed interrupt key, for example,
    // also shows up in a comparison.
    for (cc_t c : modes.c_cc) {
        snprintf(text, sizeof text, ":%x", c);
        result += text;
    }
    return result;
}

void PtySession::fillOutputQueue() {
    const char* name = ptsname(masterFd_);
    if (!name) return;
    // O_NOCTTY keeps this terminal from becoming the test process's controlling one. O_NONBLOCK
    // makes the write fail when the queue is full, which is what ends the loop below. The blanks
    // are later read back like program output and end up in rawOutput() too.
    const int slave = open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave < 0) return;
    const std::string filler(4096, ' ');
    while (write(slave, filler.data(), filler.size()) > 0) {
    }
    close(slave);
}

// Leaves rows_, columns_ and the emulator as they are, so the screen methods keep working with the
// old size.
void PtySession::setKernelSize(int rows, int columns) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    ioctl(masterFd_, TIOCSWINSZ, &size);
}

void PtySession::resize(int rows, int columns) {
    // rowText() and screenText() take their bounds from these, so they must change together with
    // the emulator's size.
    rows_ = rows;
    columns_ = columns;
    vterm_set_size(vterm_, rows, columns);
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    ioctl(masterFd_, TIOCSWINSZ, &size);
}

// Feeds input and collects both outputs in one loop. Doing them one after another could deadlock:
// the program might block on a full output pipe while this side was still blocked writing its
// input.
RunResult runRedirected(const std::vector<std::string>& argv, std::string_view stdinBytes,
                        const std::map<std::string, std::string>& env, int timeoutMs) {
    if (argv.empty()) throw std::invalid_argument("runRedirected: empty argv");
    std::vector<std::string> argStrings = argv;
    std::vector<std::string> envStrings = childEnvironment(env, {});
    std::vector<char*> argp = pointers(argStrings);
    std::vector<char*> envp = pointers(envStrings);

    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe2: ") + strerror(errno));
    }
    // A program that stops reading early must not end the test process with SIGPIPE.
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    // Set before the fork, so the child inherits it; resetSignals() puts the default back there,
    // as an ignored signal would stay ignored through exec.
    sigaction(SIGPIPE, &ignore, &previous);

    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error(std::string("fork: ") + strerror(errno));
    if (pid == 0) {
        // The copies made by dup2 do not carry close-on-exec, so descriptors 0 to 2 survive exec
        // while the original pipe ends close.
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        setsid();  // no controlling terminal: the program cannot reach ours through /dev/tty
        execOrDie(argp, envp);
    }
    // As long as the parent held the write ends of the output pipes, they would never report end
    // of file and the loop below would run until the deadline.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    setNonBlocking(in[1]);
    setNonBlocking(out[0]);
    setNonBlocking(err[0]);

    RunResult result;
    int inFd = in[1];
    int outFd = out[0];
    int errFd = err[0];
    size_t written = 0;
    if (stdinBytes.empty()) {
        close(inFd);
        inFd = -1;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::optional<int> status;
    // Drains one pipe until it is empty for now. At end of file or on an error it closes the
    // descriptor and sets it to -1, which takes it out of the poll set.
    auto readInto = [](int& fd, std::string& sink) {
        char buffer[65536];
        for (;;) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n > 0) {
                sink.append(buffer, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) return;
            close(fd);
            fd = -1;
            return;
        }
    };
    // Both outputs must be at end of file and the exit known, since either can come first: output
    // may remain after the exit, and a program may close its streams and run on.
    while (outFd >= 0 || errFd >= 0 || !status) {
        if (!status) {
            int raw = 0;
            if (waitpid(pid, &raw, WNOHANG) == pid) status = statusFromWait(raw);
        }
        const int left = remainingMs(deadline);
        if (left == 0 && !status) {
            // The wait after SIGKILL may block, but only until the kill takes effect. The status
            // is then normally 128 + 9 = 137, with timedOut telling it from a kill by someone
            // else.
            kill(pid, SIGKILL);
            int raw = 0;
            waitpid(pid, &raw, 0);
            status = statusFromWait(raw);
            result.timedOut = true;
        }
        if (status && left == 0) break;  // a grandchild may hold the pipes open
        pollfd fds[3];
        nfds_t count = 0;
        if (outFd >= 0) fds[count++] = {outFd, POLLIN, 0};
        if (errFd >= 0) fds[count++] = {errFd, POLLIN, 0};
        if (inFd >= 0) fds[count++] = {inFd, POLLOUT, 0};
        if (count == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(std::max(left, 1), 5)));
            continue;
        }
        // At most 20 ms, because the child's exit by itself need not wake poll, for instance while
        // a grandchild still holds the pipes.
        poll(fds, count, std::min(std::max(left, 1), 20));
        if (outFd >= 0) readInto(outFd, result.stdoutBytes);
        if (errFd >= 0) readInto(errFd, result.stderrBytes);
        if (inFd >= 0) {
            const ssize_t n = write(inFd, stdinBytes.data() + written, stdinBytes.size() - written);
            if (n > 0) written += static_cast<size_t>(n);
            // Closing after the last byte gives the program its end of file. An error such as
            // EPIPE, when it has stopped reading, also ends the feeding without failing the run.
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == stdinBytes.size()) {
                close(inFd);
                inFd = -1;
            }
        }
    }
    // Descriptors can still be open here after the time ran out, or if the program ended without
    // reading all its input.
    for (int fd : {inFd, outFd, errFd}) {
        if (fd >= 0) close(fd);
    }
    sigaction(SIGPIPE, &previous, nullptr);
    result.exitStatus = status.value_or(-1);
    return result;
}

}  // namespace tolvenik
