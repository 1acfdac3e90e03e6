// The bytes an xterm-compatible terminal sends for its keys (xterm, VTE, kitty, tmux, screen, the
// Linux console), turned into Keys: a character code, or 0 and the PC scan code of a key without
// a character.
//
// - Printable ASCII and the control codes pass as themselves; CR is Enter (13), DEL (0x7F) and
//   ^H are Backspace (8), NUL (Ctrl-Space, Ctrl-2, Ctrl-@) is Ctrl-2 (scan code 3).
// - A UTF-8 character beyond ASCII, and any other byte from 0x80 on, is one keyWithoutCode: a
//   key press with no code (the program never needs such characters, but it is a key press).
// - ESC starts a sequence. ESC [ is a CSI sequence (parameter bytes 0x30-0x3F, intermediate
//   bytes 0x20-0x2F, one final byte 0x40-0x7E), ESC O an SS3 sequence (optional modifier digits
//   and one final byte), ESC [ [ the Linux console's F1-F5. Any other byte after ESC is that
//   key with Alt. A complete sequence that is not in the key table, or a key with a modifier that
//   gives nothing, is one keyWithoutCode; a control byte inside an unfinished sequence abandons
//   it and then counts as its own key.
// - A lone ESC cannot be told from the start of a sequence until some time has passed: the
//   platform calls timeout() when about 50 ms go by with nothing after it.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>

#include "console/keys.h"

namespace tolvenik {

class KeyDecoder {
  public:
    void feed(uint8_t byte);
    bool hasKey() const { return !keys_.empty(); }
    // The oldest decoded key; call only when hasKey() is true.
    Key takeKey();
    // An ESC or an unfinished sequence is held, waiting for more bytes or for timeout().
    bool escapePending() const { return state_ != State::ground; }
    // Nothing came after a held ESC in time: a lone ESC becomes Esc (27), an unfinished
    // sequence is dropped.
    void timeout();

  private:
    enum class State : uint8_t { ground, escape, csi, linuxFunction, ss3, utf8 };

    void ground(uint8_t byte);
    void afterEscape(uint8_t byte);
    void inCsi(uint8_t byte);
    void inSs3(uint8_t byte);
    void inUtf8(uint8_t byte);
    void startSequence(State state);
    bool appendParameter(uint8_t byte);
    // The control byte (or a byte from 0x80 on) that cut a sequence short: the sequence is
    // dropped and the byte is taken on its own.
    void abandonFor(uint8_t byte);
    // The key a sequence stands for; nothing when it is dropped.
    void emit(std::optional<Key> key);

    State state_ = State::ground;
    std::array<char, 16> parameters_{};
    uint8_t parameterLength_ = 0;
    uint8_t utf8BytesLeft_ = 0;  // continuation bytes still to come
    bool malformed_ = false;     // too long, or with intermediate bytes: no key of the table
    std::deque<Key> keys_;
};

}  // namespace tolvenik
