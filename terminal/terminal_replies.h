// What a terminal answers about itself: the batch of queries sent once when the picture is first
// shown, a filter that takes the answers out of the terminal's input before the key decoder sees
// them, and the answers read into plain values. Pure: no I/O.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tolvenik {

// Bytes for the terminal that shows the picture as they are written: each piece wrapped (inside
// tmux by tmuxPassthrough, for the terminal outside); empty: as they are.
using ByteWrap = std::function<std::string(std::string_view)>;

// The queries, the primary device attributes last (every terminal answers that one, so its reply
// ends the wait), each one wrapped by `wrap`.
std::string terminalQueries(uint32_t kittyImageId, const ByteWrap& wrap = {});
// The questions about the modes the program changes and puts back (DECRQM for cursor
// visibility and auto-wrap, DECRQSS for the cursor style), asked once at the start of the run,
// the device attributes last.
std::string modeQueries();

// `bytes` as tmux passes them to the terminal outside it: ESC P tmux; ... ESC \, ESC doubled.
std::string tmuxPassthrough(std::string_view bytes);

// The shapes of the replies asked for, as the filter tells them apart.
enum class ReplyKind : uint8_t {
    kitty,       // APC G ... ST: the kitty graphics query
    version,     // DCS > | ... ST: XTVERSION
    status,      // DCS 1 $ r ... ST or DCS 0 $ r ... ST: DECRQSS
    attributes,  // CSI ? ... c: primary device attributes
    geometry,    // CSI ? ... S: XTSMGRAPHICS
    mode,        // CSI ? ... $ y: DECRPM
    textArea,    // CSI 4 ; ... t: the text area in pixels
    cellSize,    // CSI 6 ; ... t: a cell in pixels
};
inline constexpr size_t replyKindCount = 8;

// One whole reply: its shape, and its bytes, introducer and terminator included.
struct Reply {
    ReplyKind kind;
    std::string bytes;
    bool operator==(const Reply&) const = default;
};

// Splits the terminal's input into key bytes and replies. Only the replies asked for are taken
// out, and only while they are awaited: each question sent says so (awaitReplies for the
// queries, awaitModeReplies for the mode questions, awaitAttributes for one more device
// attributes request), and every batch of questions ends with the device attributes, which every
// terminal answers, and in order: when the last device attributes asked for have come, nothing
// asked before them is awaited any more. The shapes: APC ESC _ G ... ESC \ (kitty graphics), DCS
// ESC P > | ... ESC \ (XTVERSION) and ESC P 1 $ r ... ESC \ or ESC P 0 $ r ... ESC \ (DECRQSS),
// CSI ? ... c (device attributes), CSI ? ... S (graphics geometry), CSI ? ... $ y (DECRPM, a
// mode's state), CSI 4 ; ... t and CSI 6 ; ... t (window sizes). Every other byte comes out as
// key bytes, in the order typed, and none is ever dropped: a sequence leaves the shape of a reply
// at its first byte that does not fit it (a line typed after Alt-P, a paste), and one cut off
// goes on as keys after a pause.
class ReplyFilter {
  public:
    static constexpr size_t maxReplyLength = 512;
    static constexpr size_t maxCsiLength = 64;

    // The queries (terminalQueries) have been sent.
    void awaitReplies();
    // The mode questions (modeQueries) have been sent.
    void awaitModeReplies();
    // One more device attributes request has been sent.
    void awaitAttributes();
    // The cell size (CSI 16 t) has been asked again; the next device attributes' answer ends the
    // wait for it, as for every question.
    void awaitCellSize();
    bool awaiting() const { return awaited() != 0; }

    void feed(uint8_t byte);
    // Part of a sequence is held, waiting for more bytes or for timeout().
    bool holding() const { return state_ != State::ground; }
    // Nothing came for `idleMilliseconds`: what is held goes on as key bytes (the key decoder
    // decides what they are) once that reaches releaseAfterMs().
    void timeout(int idleMilliseconds);
    // How long what is held waits for its next byte: a second where it can still become an
    // awaited reply (an ESC while any is awaited, the start of an awaited CSI reply, an awaited
    // string), as a slow link brings a reply with pauses between its bytes; 50 ms for what
    // cannot (the start of a key's sequence). 0 when nothing is held.
    int releaseAfterMs() const;

    // The key bytes let through, oldest first; taking them clears them.
    std::string takeKeyBytes();
    bool hasReply() const { return !replies_.empty(); }
    // The oldest whole reply.
    Reply takeReply();

  private:
    enum class State : uint8_t { ground, escape, csi, string, stringEscape };
    // One bit for each shape still awaited.
    uint32_t awaited() const;
    bool awaits(ReplyKind kind) const { return expected_[static_cast<size_t>(kind)] > 0; }
    void expect(ReplyKind kind, uint32_t count) { expected_[static_cast<size_t>(kind)] += count; }
    void release();
    // Whether the string held so far can still become an awaited reply.
    bool stringFits() const;
    // Whether the CSI sequence held so far can still become an awaited reply.
    bool csiFits() const;
    void takeReplyHeld(ReplyKind kind);

    State state_ = State::ground;
    std::array<uint32_t, replyKindCount> expected_{};  // answers of each shape still to come
    std::string held_;
    std::string keyBytes_;
    std::deque<Reply> replies_;
};

// The terminal's modes as found at the start; nullopt where the terminal did not tell.
struct TerminalModes {
    std::optional<bool> cursorVisible;  // DECTCEM
    std::optional<bool> autoWrap;       // DECAWM
    std::optional<int> cursorStyle;     // DECSCUSR 0-6
    bool operator==(const TerminalModes&) const = default;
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
    TerminalModes modes;                  // DECRPM and DECRQSS answers
};

// Reads one whole reply (as ReplyFilter gives it) into `answers`; a reply that is not one of the
// expected forms of its kind, or has a number out of range, changes nothing.
void readReply(const Reply& reply, uint32_t kittyImageId, TerminalAnswers& answers);

}  // namespace tolvenik
