// The process's terminal, shared by the console side and the picture side: the standard streams
// and whether each is a terminal, every write to standard output (bounded in time), the bytes read
// from the terminal with the terminal's answers taken out before the key decoder, the queries
// asked once, and the resizes as they are noticed. Puts the terminal back at the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "console/console_port.h"
#include "terminal/key_decoder.h"
#include "terminal/picture_choice.h"
#include "terminal/terminal_replies.h"

namespace tolvenik {

// No real terminal has more rows or columns than this; a larger size told by the kernel (a pty
// set to 65535 x 65535) is taken as this, so that the grids made for it stay small.
inline constexpr int largestTerminalSide = 1000;

// The terminal's text area as the kernel tells it, each side at most largestTerminalSide.
struct TerminalGeometry {
    bool known = false;  // false: 24 x 80 assumed, no pixel sizes
    int rows = 24;
    int columns = 80;
    int pixelWidth = 0;  // 0: not told
    int pixelHeight = 0;
};

class TerminalIo {
  public:
    // The id of the one kitty image the run shows; the queries ask with it.
    static constexpr uint32_t kittyImageId = 7316;

    TerminalIo();
    ~TerminalIo();
    TerminalIo(const TerminalIo&) = delete;
    TerminalIo& operator=(const TerminalIo&) = delete;

    // False for both where TERM is "dumb": such a terminal gets the streams of a redirected run,
    // no escape sequence and no picture.
    bool inputIsTerminal() const { return inputIsTerminal_; }
    bool outputIsTerminal() const { return outputIsTerminal_; }
    bool dumbTerminal() const { return dumb_; }

    // Standard output; after a write that fails, nothing more is written. A terminal is written
    // through a description of its own that never blocks, so that a terminal that stops reading
    // holds up no write for more than a second: after such a wait, what is written is given up
    // (its bells kept) until the terminal takes bytes again; then any string cut off is ended,
    // the bells go out, and the resize count moves on, so that the console and the picture draw
    // everything again.
    void write(std::string_view bytes);
    bool outputBroken() const { return outputBroken_; }
    // Why the output broke: the errno of the failed write, ETIMEDOUT for one that took nothing
    // for a second; 0 while it holds.
    int outputError() const { return outputError_; }

    TerminalGeometry geometry() const;
    // Counts the resizes noticed so far, the resumes after a stop (the shell may have written
    // over the screen meanwhile) and the returns of a terminal that stopped reading: a side that
    // saw another count draws again.
    uint32_t resizeCount();
    // Where the terminal has stopped reading, waits up to `milliseconds` for it to read again
    // (the end of the picture, whose closing bytes must reach it).
    void awaitOutput(int milliseconds);
    // The main screen was written over (the picture left it): the console repaints it all.
    void markMainScreenLost() { mainScreenLost_ = true; }
    bool takeMainScreenLost();

    // Raw keys for the run; the terminal is asked for the modes it shows (cursor, auto-wrap), so
    // that the end puts back what was found. restore(): the picture taken off the terminal where
    // it is there, then the modes found at start and the visible state put back.
    void enterRawMode();
    void restore();
    // What takes the picture off the terminal (none: nothing on it); set by the picture's side
    // for as long as it may be there.
    void setPictureLeaver(std::function<void()> leave) { leavePicture_ = std::move(leave); }
    // Puts everything back and forgets the guard's state; also done by the destructor.
    void finish();

    // Reads what the terminal has sent, a byte at a time and no further than the end of the next
    // key (`all`: everything waiting); late answers are taken apart, lone escapes timed out.
    void readInput(bool all);
    bool keyDecoded() const { return decoder_.hasKey(); }
    Key takeDecodedKey() { return decoder_.takeKey(); }
    void forgetPartialKey() { decoder_ = KeyDecoder(); }
    // Milliseconds until a half-read escape or answer is settled; -1 when none is pending.
    int millisecondsToSettle() const;
    // Waits up to `milliseconds` (-1: for ever) for a byte from the terminal.
    void waitForInput(int milliseconds);

    // Sends the queries once and reads until the last device attributes asked for or about a
    // second has passed; keys typed meanwhile wait in the decoder, in order.
    // Each query is wrapped by `wrap` (inside tmux: passed through to the terminal outside).
    void ask(const ByteWrap& wrap);
    const TerminalAnswers& answers() const { return facts_.answers; }
    // The terminal's environment as found at the start (TERM, COLORTERM, TMUX), whether its
    // answers can be read, and the answers as far as they came.
    const TerminalFacts& facts() const { return facts_; }
    // How many device attributes answers have come so far (the picture's frames are paced by
    // one asked after each frame).
    uint32_t deviceAttributesAnswers() const { return deviceAttributesAnswers_; }
    // The bytes of one device attributes request, its answer from now on awaited.
    std::string attributesRequest();
    // Asks the cell size again (a resize may come with new cells: a font made larger); the
    // answers of that shape are counted by cellSizeAnswers() and read into answers().
    void askCellSize(const ByteWrap& wrap);
    uint32_t cellSizeAnswers() const { return cellSizeAnswers_; }

  private:
    void takeByte(uint8_t byte);
    // Whether a terminal that stopped reading takes bytes again within `milliseconds`; if so,
    // the repair is written and counted.
    bool outputBack(int milliseconds);
    void passFilteredBytes();

    TerminalFacts facts_;
    std::function<void()> leavePicture_;
    bool dumb_;
    bool inputIsTerminal_;
    bool outputIsTerminal_;
    int outputFd_;
    bool ownOutputFd_ = false;
    bool outputBroken_ = false;
    int outputError_ = 0;
    bool outputStalled_ = false;  // a write waited its whole time: output is given up for now
    size_t bellsHeld_ = 0;        // the bells of what was given up
    uint32_t outputReturns_ = 0;
    bool finished_ = false;
    bool asked_ = false;
    bool modesAsked_ = false;
    bool mainScreenLost_ = false;
    TerminalModes modesKnown_;  // the found modes the guard's reset bytes were made from
    uint32_t deviceAttributesAnswers_ = 0;
    uint32_t cellSizeAnswers_ = 0;
    ReplyFilter replyFilter_;
    KeyDecoder decoder_;
    std::chrono::steady_clock::time_point lastByte_{};
};

int millisecondsSince(std::chrono::steady_clock::time_point t);

}  // namespace tolvenik
