// What a terminal answers about itself: the batch of queries sent once when the picture is first
// shown, a filter that takes the answers out of the terminal's input before the key decoder sees
// them, and the answers read into plain values. Pure: no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace tolvenik {

// The queries, the primary device attributes last (every terminal answers that one, so its reply
// ends the wait). tmuxPassthrough wraps each one for the terminal outside tmux.
std::string terminalQueries(uint32_t kittyImageId, bool tmuxPassthrough);
// `bytes` as tmux passes them to the terminal outside it: ESC P tmux; ... ESC \, ESC doubled.
std::string tmuxPassthrough(std::string_view bytes);

// Splits the terminal's input into key bytes and replies. Only the replies the queries ask for are
// taken out, and only while they are awaited: from awaitReplies() on, each shape once, until the
// device attributes (asked for last, so every other answer has come before) have arrived. The
// shapes: APC ESC _ G ... ESC \ (kitty graphics), DCS ESC P > | ... ESC \ (XTVERSION), CSI ? ... c
// (device attributes), CSI ? ... S (graphics geometry), CSI 4 ; ... t and CSI 6 ; ... t (window
// sizes). Every other byte comes out as key bytes, in the order typed, and none is ever dropped:
// a sequence leaves the shape of a reply at its first byte that does not fit it (a line typed
// after Alt-P, a paste), and one cut off goes on as keys after a pause.
class ReplyFilter {
  public:
    static constexpr size_t maxReplyLength = 512;
    static constexpr size_t maxCsiLength = 64;

    // The queries have been sent.
    void awaitReplies();
    bool awaiting() const { return awaited_ != 0; }

    void feed(uint8_t byte);
    // Part of a sequence is held, waiting for more bytes or for timeout().
    bool holding() const { return state_ != State::ground; }
    // Nothing came for `idleMilliseconds`: after 50 ms a held ESC, an unfinished CSI sequence or
    // a string introducer with nothing after it goes on as key bytes (the key decoder decides
    // what they are); after a second an unfinished string goes on as key bytes too.
    void timeout(int idleMilliseconds);

    // The key bytes let through, oldest first; taking them clears them.
    std::string takeKeyBytes();
    bool hasReply() const { return !replies_.empty(); }
    // The oldest whole reply, introducer and terminator included.
    std::string takeReply();

  private:
    enum class State : uint8_t { ground, escape, csi, string, stringEscape };
    // One bit for each reply shape.
    enum Shape : uint8_t {
        kittyShape = 1,
        versionShape = 2,
        attributesShape = 4,
        geometryShape = 8,
        textAreaShape = 16,
        cellSizeShape = 32,
        allShapes = 63
    };
    void release();
    // Whether the string held so far can still become an awaited reply.
    bool stringFits() const;
    void takeReplyHeld(uint8_t shape);

    State state_ = State::ground;
    uint8_t awaited_ = 0;
    std::string held_;
    std::string keyBytes_;
    std::deque<std::string> replies_;
};

// The answers, as far as they came.
struct TerminalAnswers {
    bool deviceAttributes = false;        // the primary device attributes arrived
    bool sixel = false;                   // ... and name sixel graphics (parameter 4)
    bool kittyGraphics = false;           // the kitty graphics query was answered OK
    std::string version;                  // XTVERSION's text, printable ASCII only
    int textWidth = 0, textHeight = 0;    // the text area in pixels (CSI 14 t)
    int cellWidth = 0, cellHeight = 0;    // one cell in pixels (CSI 16 t)
    int sixelWidth = 0, sixelHeight = 0;  // the largest sixel image (XTSMGRAPHICS)
};

// Reads one whole reply (as ReplyFilter gives it) into `answers`; a reply that is not one of the
// expected forms, or has a number out of range, changes nothing.
void readReply(std::string_view reply, uint32_t kittyImageId, TerminalAnswers& answers);

}  // namespace tolvenik
