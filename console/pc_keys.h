// The PC keyboard as the program knows it: for every key, what it gives alone, with Shift, with
// Ctrl and with Alt (a character code, a scan code, Ctrl-Break, or nothing), and the control codes
// by name. Both translators of real keys, the terminal's bytes (console/key_decoder.h) and the
// picture window's key events, take their codes from here; each may lack a way to send some of
// them (a terminal has no Ctrl-Backspace).
//
// The table holds what the program gives for each combination, which is not every code a PC
// keyboard could give: Ctrl or Alt with Up, Down, Ins and Del, Alt with the cursor block, and
// Ctrl with the digits other than 2 and 6 give nothing here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "console/keys.h"

namespace tolvenik {

// The control codes, by what the console does with them (the key that types each in brackets).
namespace control {
inline constexpr uint8_t wordLeft = 2;      // Ctrl-B
inline constexpr uint8_t ctrlC = 3;         // the break
inline constexpr uint8_t eraseToEnd = 5;    // Ctrl-E
inline constexpr uint8_t wordRight = 6;     // Ctrl-F
inline constexpr uint8_t bell = 7;          // Ctrl-G
inline constexpr uint8_t backspace = 8;     // Backspace, Ctrl-H
inline constexpr uint8_t tab = 9;           // Tab, Ctrl-I
inline constexpr uint8_t lineFeed = 10;     // Ctrl-Enter, Ctrl-J
inline constexpr uint8_t cursorHome = 11;   // Ctrl-K
inline constexpr uint8_t formFeed = 12;     // Ctrl-L: clears the screen when written
inline constexpr uint8_t enter = 13;        // Enter, Ctrl-M; carriage return
inline constexpr uint8_t cursorEnd = 14;    // Ctrl-N
inline constexpr uint8_t insert = 18;       // Ctrl-R
inline constexpr uint8_t ctrlT = 20;        // the key label row
inline constexpr uint8_t eraseLine = 21;    // Ctrl-U
inline constexpr uint8_t escape = 27;       // Esc, Ctrl-[
inline constexpr uint8_t cursorRight = 28;  // Ctrl-Backslash
inline constexpr uint8_t cursorLeft = 29;   // Ctrl-]
inline constexpr uint8_t cursorUp = 30;     // Ctrl-6
inline constexpr uint8_t cursorDown = 31;   // Ctrl-minus
inline constexpr uint8_t del = 127;         // Ctrl-Backspace
}  // namespace control

// Every key of the table, in its order.
enum class PcKey : uint8_t {
    home,
    up,
    pageUp,
    left,
    right,
    end,
    down,
    pageDown,
    insert,
    del,
    f1,
    f2,
    f3,
    f4,
    f5,
    f6,
    f7,
    f8,
    f9,
    f10,
    f11,
    f12,
    tab,
    enter,
    escape,
    backspace,
    a,
    b,
    c,
    d,
    e,
    f,
    g,
    h,
    i,
    j,
    k,
    l,
    m,
    n,
    o,
    p,
    q,
    r,
    s,
    t,
    u,
    v,
    w,
    x,
    y,
    z,
    digit1,
    digit2,
    digit3,
    digit4,
    digit5,
    digit6,
    digit7,
    digit8,
    digit9,
    digit0,
    minus,
    equals,
    leftBracket,
    backslash,
    rightBracket,
    printScreen,
    pause,
};

inline constexpr size_t pcKeyCount = static_cast<size_t>(PcKey::pause) + 1;

// What one key gives with each modifier; no value: nothing. The characters of the US layout.
struct PcKeyRow {
    PcKey key;
    const char* name;
    std::optional<Key> plain, shift, ctrl, alt;
};

// The modifiers held with a key. As on the PC keyboard, Alt wins over Ctrl and Ctrl over Shift.
struct PcModifiers {
    bool shift = false;
    bool ctrl = false;
    bool alt = false;
};

const PcKeyRow& pcKey(PcKey key);
// The key's code with these modifiers held, marked as shifted when Shift is held.
std::optional<Key> pcKeyCode(PcKey key, PcModifiers modifiers);

// Whether some key of the table gives this scan code (Ctrl-Break, scan code 0, is none).
bool isPcScanCode(uint8_t scan);
// F1 to F12, alone.
bool isFunctionKeyAlone(Key key);
// A character from space to '~': what a key types rather than commands.
constexpr bool isPrintableCharacter(Key key) {
    return key.code >= ' ' && key.code <= '~';
}

}  // namespace tolvenik
