// Test helpers that run a program as a user would: in a pseudo-terminal whose output is read
// back through a terminal emulator (libvterm), or with its standard streams on pipes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace tolvenik {

// The program under test.
inline constexpr const char* programPath = TOLVENIK_BINARY;

class PtySession {
  public:
    struct Options {
        int rows = 25;
        int columns = 80;
        // Added to (or replacing in) the child's environment, after TERM=xterm-256color and
        // LANG=C.UTF-8 (LC_ALL and LC_CTYPE are removed), so these may override those two.
        std::map<std::string, std::string> env;
        // Removed from the child's environment (e.g. "DISPLAY").
        std::vector<std::string> unsetEnv;
        // The emulator answers the program's queries (device attributes and the like) itself;
        // false leaves every answer to the test (send()).
        bool emulatorAnswers = true;
        // The program's output is read at about this many bytes a second; 0: as it comes.
        int readBytesPerSecond = 0;
    };

    // Starts argv[0] (searched in PATH when it has no slash) in a new pseudo-terminal.
    explicit PtySession(std::vector<std::string> argv);
    PtySession(std::vector<std::string> argv, Options options);
    ~PtySession();
    PtySession(const PtySession&) = delete;
    PtySession& operator=(const PtySession&) = delete;

    // Bytes typed at the terminal.
    void send(std::string_view bytes);

    // Reads the program's output for timeoutMs and feeds it to the emulator; with 0, only what
    // has already arrived.
    void pump(int timeoutMs);
    // Pumps output until pred holds (checked before and after every read, the program's exit
    // noted first) or the time is up, or the program has ended and its output is all read.
    bool waitFor(const std::function<bool(const PtySession&)>& pred, int timeoutMs);
    // Waits until rowText(row) contains text.
    bool waitForText(int row, std::string_view text, int timeoutMs);

    // The emulated screen. Rows and columns count from 1.
    // One row as UTF-8, one character per cell, with trailing blanks removed (trimmed = true)
    // or all cells kept (trimmed = false). An empty cell reads as a blank.
    std::string rowText(int row, bool trimmed = true) const;
    // Every row, trimmed, joined with '\n' (for failure messages).
    std::string screenText() const;
    // The Unicode code point shown in a cell (0x20 for an empty cell).
    char32_t cellCodePoint(int row, int column) const;
    // The cell's colours as indexed colours 0-15, -1 for the terminal's default colour.
    std::pair<int, int> cellColours(int row, int column) const;
    // The cell's colours as 0xRRGGBB (foreground, background), indexed ones through the
    // emulator's palette.
    std::pair<uint32_t, uint32_t> cellRgb(int row, int column) const;
    std::pair<int, int> cursor() const;  // (row, column)
    bool cursorVisible() const { return cursorVisible_; }
    // VTERM_PROP_CURSORSHAPE_*: 1 block, 2 underline, 3 bar.
    int cursorShape() const { return cursorShape_; }
    int bells() const { return bells_; }
    int rows() const { return rows_; }
    int columns() const { return columns_; }

    // Waits for the program to end, pumping its output meanwhile. The exit status, or
    // 128 + signal number when a signal ended it; nullopt when it is still running.
    std::optional<int> waitExit(int timeoutMs);
    bool running() const { return !exitStatus_.has_value(); }
    // The signal that ended the program, if one did (rather than an exit with 128 + N).
    std::optional<int> endingSignal() const { return endingSignal_; }

    // The terminal modes of the pseudo-terminal (tcgetattr on the master), serialized like
    // `stty -g`: compare the value before and after a run to see they were put back.
    std::string ttyModes() const;
    // ttyModes() as they were before the program started.
    const std::string& foundModes() const { return foundModes_; }

    // A new terminal size: the program receives SIGWINCH from the kernel.
    void resize(int rows, int columns);
    // The size the kernel tells the program, without the emulator's (for sizes it cannot hold).
    void setKernelSize(int rows, int columns);
    // Fills the terminal's output queue from the program's side, as far as it takes bytes, so
    // that the program's next write would block (with stallReading: for as long as it lasts).
    void fillOutputQueue();
    // A reader that stops reading: while stalled nothing the program writes is taken in, so its
    // writes fill the terminal's buffer and then block.
    void stallReading(bool stalled) { stalled_ = stalled; }
    // The emulator shows its alternate screen.
    bool alternateScreen() const { return alternateScreen_; }

    int pid() const { return pid_; }
    // Every byte the program wrote to the terminal so far.
    const std::string& rawOutput() const { return raw_; }

    // Emulator callbacks (internal).
    void answer(const char* bytes, size_t length);
    void noteProperty(int prop, int value);
    void noteBell() { ++bells_; }

  private:
    bool readAvailable(int timeoutMs);
    void pollExit();

    int rows_;
    int columns_;
    int readBytesPerSecond_ = 0;
    bool emulatorAnswers_ = true;
    int masterFd_ = -1;
    int pid_ = -1;
    std::optional<int> exitStatus_;
    std::optional<int> endingSignal_;
    bool stalled_ = false;
    bool alternateScreen_ = false;
    bool outputClosed_ = false;
    std::string raw_;
    std::string foundModes_;
    VTerm* vterm_ = nullptr;
    VTermScreen* screen_ = nullptr;
    bool cursorVisible_ = true;
    int cursorShape_ = 1;
    int bells_ = 0;
};

struct RunResult {
    int exitStatus = -1;  // 128 + signal number when a signal ended it
    std::string stdoutBytes;
    std::string stderrBytes;
    bool timedOut = false;  // killed after the timeout
};

// Runs the program with standard input fed from stdinBytes through a pipe (closed after them)
// and standard output and error collected from pipes: no terminal anywhere.
RunResult runRedirected(const std::vector<std::string>& argv, std::string_view stdinBytes,
                        const std::map<std::string, std::string>& env = {}, int timeoutMs = 20000);

}  // namespace tolvenik
