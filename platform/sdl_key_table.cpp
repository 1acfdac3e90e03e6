/*
 * Turns an SDL key symbol and modifier mask into one of three outcomes: a key of the program, a
 * mark that the press gives text, or nothing. A constant table holds a 16-bit cell for each listed
 * key and modifier column; lookUpKey picks the cell, after folding the keypad onto the cursor
 * block when Num Lock is off, and meaningOfSdlKey unpacks it. No state is kept between calls.
 */
#include "platform/sdl_key_table.h"

namespace tolvenik {

namespace {

// A table cell: nothing, the character as text, a character code or a scan code.
using KeyValue = uint16_t;
constexpr KeyValue none = 0;
// This value has the 0x100 bit set too, so it has to be compared as a whole before that bit is
// tested; otherwise it would decode as character 255.
constexpr KeyValue text = 0xFFFF;
// Bit 0x100 marks a character code: C(13) is 0x10D. A code over 255 would run into the marker
// bits.
constexpr KeyValue C(int code) {
    return static_cast<KeyValue>(0x100 | code);
}
// Bit 0x200 marks a scan code, so S(48) is 0x230.
constexpr KeyValue S(int scanCode) {
    return static_cast<KeyValue>(0x200 | scanCode);
}
// With its marker bit, scan code 0 becomes 0x200, which differs from none, so the press still
// reaches the caller as a key.
constexpr KeyValue ctrlBreak = S(0);

struct KeyRow {
    SDL_Keycode sym;
    KeyValue plain, shift, ctrl, alt;
};

using namespace scan;

// The first row with a matching symbol wins, so a second row for the same symbol would never be
// reached.
constexpr KeyRow keyTable[] = {
    // letters: Ctrl gives 1..26, Alt the letter key's scan code
    {SDLK_a, text, text, C(1), S(altA)},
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
    {SDLK_l, text, text, C(12), S(altL)},
    {SDLK_m, text, text, C(13), S(altM)},
    {SDLK_n, text, text, C(14), S(49)},
    {SDLK_o, text, text, C(15), S(24)},
    {SDLK_p, text, text, C(16), S(altP)},
    {SDLK_q, text, text, C(17), S(altQ)},
    {SDLK_r, text, text, C(18), S(19)},
    {SDLK_s, text, text, C(19), S(31)},
    {SDLK_t, text, text, C(20), S(20)},
    {SDLK_u, text, text, C(21), S(22)},
    {SDLK_v, text, text, C(22), S(47)},
    {SDLK_w, text, text, C(23), S(17)},
    {SDLK_x, text, text, C(24), S(45)},
    {SDLK_y, text, text, C(25), S(21)},
    {SDLK_z, text, text, C(26), S(altZ)},
    // digits and the keys right of them: Alt gives 120..131, Ctrl-2 the scan code 3
    {SDLK_1, text, text, none, S(alt1)},
    {SDLK_2, text, text, S(ctrl2), S(alt1 + 1)},
    {SDLK_3, text, text, none, S(alt1 + 2)},
    {SDLK_4, text, text, none, S(alt1 + 3)},
    {SDLK_5, text, text, none, S(alt1 + 4)},
    {SDLK_6, text, text, C(30), S(alt1 + 5)},
    {SDLK_7, text, text, none, S(alt1 + 6)},
    {SDLK_8, text, text, none, S(alt1 + 7)},
    {SDLK_9, text, text, none, S(alt1 + 8)},
    {SDLK_0, text, text, none, S(alt0)},
    {SDLK_MINUS, text, text, C(31), S(altMinus)},
    {SDLK_EQUALS, text, text, none, S(altEquals)},
    {SDLK_LEFTBRACKET, text, text, C(27), none},
    {SDLK_BACKSLASH, text, text, C(28), none},
    {SDLK_RIGHTBRACKET, text, text, C(29), none},
    // control characters
    {SDLK_RETURN, C(13), C(13), C(10), none},
    {SDLK_KP_ENTER, C(13), C(13), C(10), none},
    {SDLK_ESCAPE, C(27), C(27), C(27), none},
    {SDLK_BACKSPACE, C(8), C(8), C(127), none},
    {SDLK_TAB, C(9), S(shiftTab), none, none},
    // function keys: F1..F10 run on in each of the four blocks
    {SDLK_F1, S(f1), S(shiftF1), S(ctrlF1), S(altF1)},
    {SDLK_F2, S(f1 + 1), S(shiftF1 + 1), S(ctrlF1 + 1), S(altF1 + 1)},
    {SDLK_F3, S(f1 + 2), S(shiftF1 + 2), S(ctrlF1 + 2), S(altF1 + 2)},
    {SDLK_F4, S(f1 + 3), S(shiftF1 + 3), S(ctrlF1 + 3), S(altF1 + 3)},
    {SDLK_F5, S(f1 + 4), S(shiftF1 + 4), S(ctrlF1 + 4), S(altF1 + 4)},
    {SDLK_F6, S(f1 + 5), S(shiftF1 + 5), S(ctrlF1 + 5), S(altF1 + 5)},
    {SDLK_F7, S(f1 + 6), S(shiftF1 + 6), S(ctrlF1 + 6), S(altF1 + 6)},
    {SDLK_F8, S(f1 + 7), S(shiftF1 + 7), S(ctrlF1 + 7), S(altF1 + 7)},
    {SDLK_F9, S(f1 + 8), S(shiftF1 + 8), S(ctrlF1 + 8), S(altF1 + 8)},
    {SDLK_F10, S(f10), S(shiftF1 + 9), S(ctrlF1 + 9), S(altF1 + 9)},
    {SDLK_F11, S(f11), S(shiftF11), S(ctrlF11), S(altF11)},
    {SDLK_F12, S(f12), S(shiftF12), S(ctrlF12), S(altF12)},
    // the cursor block (the keypad's, with Num Lock off, is mapped onto it)
    {SDLK_HOME, S(home), S(home), S(ctrlHome), none},
    {SDLK_UP, S(up), S(up), none, none},
    {SDLK_PAGEUP, S(pageUp), S(pageUp), S(ctrlPageUp), none},
    {SDLK_LEFT, S(left), S(left), S(ctrlLeft), none},
    {SDLK_RIGHT, S(right), S(right), S(ctrlRight), none},
    {SDLK_END, S(end), S(end), S(ctrlEnd), none},
    {SDLK_DOWN, S(down), S(down), none, none},
    {SDLK_PAGEDOWN, S(pageDown), S(pageDown), S(ctrlPageDown), none},
    {SDLK_INSERT, S(insert), S(insert), none, none},
    {SDLK_DELETE, S(del), S(del), none, none},
    {SDLK_PRINTSCREEN, none, none, S(ctrlPrintScreen), none},
    {SDLK_PAUSE, none, none, ctrlBreak, none},
};

// Keypad 5 has no cursor counterpart here and comes back unchanged.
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
    // With Num Lock on, keypad 7 keeps its own symbol, finds no row and ends as text; with it off,
    // it is looked up as Home.
    if (!(mod & KMOD_NUM)) sym = keypadAsCursorKey(sym);
    // Alt does not count while KMOD_MODE is set, so the press falls to the Ctrl, Shift or plain
    // column and can still give text.
    const bool alt = (mod & KMOD_ALT) && !(mod & KMOD_MODE);
    const bool ctrl = mod & KMOD_CTRL;
    const bool shift = mod & KMOD_SHIFT;
    for (const KeyRow& row : keyTable) {
        if (row.sym != sym) continue;
        // Alt outranks Ctrl and Ctrl outranks Shift: Ctrl+Shift+F1 gives the ctrlF1 code.
        return alt ? row.alt : ctrl ? row.ctrl : shift ? row.shift : row.plain;
    }
    // An unlisted key is left to text input unless Alt or Ctrl is down, when it gives nothing.
    return alt || ctrl ? none : text;
}

}  // namespace

SdlKeyMeaning meaningOfSdlKey(SDL_Keycode sym, uint16_t modifiers) {
    const KeyValue value = lookUpKey(sym, modifiers);
    if (value == none) return {};
    if (value == text) return {SdlKeyMeaning::Gives::text, Key{}};
    const auto low = static_cast<uint8_t>(value & 0xFF);
    // C(10) is 0x10A and becomes charKey(10); S(48) is 0x230, lacks the 0x100 bit and becomes
    // scanKey(48).
    return {SdlKeyMeaning::Gives::key, value & 0x100 ? charKey(low) : scanKey(low)};
}

}  // namespace tolvenik
