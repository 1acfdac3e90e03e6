/*
 * Turns an SDL key press and its modifier bits into one of three results: a key code, text to
 * come, or nothing. The keypad is first folded onto the cursor block when Num Lock is off, then
 * the key is looked up in a constant table that names its PC key. The PC key code for the held
 * modifiers decides between the results, and keys without a row are judged by Alt and Ctrl alone.
 * No state is kept between calls.
 */
#include "platform/display/sdl_key_table.h"

#include <optional>

#include "console/pc_keys.h"

namespace tolvenik {

namespace {

// Which PC key each SDL key is; what it gives with each modifier is the PC key table's.
struct SdlKey {
    SDL_Keycode sym;
    PcKey key;
};

// Searched from the top and the first matching row wins, so a second row for the same SDL key
// would never be reached. Several SDL keys may share one PC key, as Return and keypad Enter do.
constexpr SdlKey keyTable[] = {
    {SDLK_a, PcKey::a},
    {SDLK_b, PcKey::b},
    {SDLK_c, PcKey::c},
    {SDLK_d, PcKey::d},
    {SDLK_e, PcKey::e},
    {SDLK_f, PcKey::f},
    {SDLK_g, PcKey::g},
    {SDLK_h, PcKey::h},
    {SDLK_i, PcKey::i},
    {SDLK_j, PcKey::j},
    {SDLK_k, PcKey::k},
    {SDLK_l, PcKey::l},
    {SDLK_m, PcKey::m},
    {SDLK_n, PcKey::n},
    {SDLK_o, PcKey::o},
    {SDLK_p, PcKey::p},
    {SDLK_q, PcKey::q},
    {SDLK_r, PcKey::r},
    {SDLK_s, PcKey::s},
    {SDLK_t, PcKey::t},
    {SDLK_u, PcKey::u},
    {SDLK_v, PcKey::v},
    {SDLK_w, PcKey::w},
    {SDLK_x, PcKey::x},
    {SDLK_y, PcKey::y},
    {SDLK_z, PcKey::z},
    {SDLK_1, PcKey::digit1},
    {SDLK_2, PcKey::digit2},
    {SDLK_3, PcKey::digit3},
    {SDLK_4, PcKey::digit4},
    {SDLK_5, PcKey::digit5},
    {SDLK_6, PcKey::digit6},
    {SDLK_7, PcKey::digit7},
    {SDLK_8, PcKey::digit8},
    {SDLK_9, PcKey::digit9},
    {SDLK_0, PcKey::digit0},
    {SDLK_MINUS, PcKey::minus},
    {SDLK_EQUALS, PcKey::equals},
    {SDLK_LEFTBRACKET, PcKey::leftBracket},
    {SDLK_BACKSLASH, PcKey::backslash},
    {SDLK_RIGHTBRACKET, PcKey::rightBracket},
    {SDLK_RETURN, PcKey::enter},
    {SDLK_KP_ENTER, PcKey::enter},
    {SDLK_ESCAPE, PcKey::escape},
    {SDLK_BACKSPACE, PcKey::backspace},
    {SDLK_TAB, PcKey::tab},
    {SDLK_F1, PcKey::f1},
    {SDLK_F2, PcKey::f2},
    {SDLK_F3, PcKey::f3},
    {SDLK_F4, PcKey::f4},
    {SDLK_F5, PcKey::f5},
    {SDLK_F6, PcKey::f6},
    {SDLK_F7, PcKey::f7},
    {SDLK_F8, PcKey::f8},
    {SDLK_F9, PcKey::f9},
    {SDLK_F10, PcKey::f10},
    {SDLK_F11, PcKey::f11},
    {SDLK_F12, PcKey::f12},
    // the cursor block (the keypad's, with Num Lock off, is mapped onto it)
    {SDLK_HOME, PcKey::home},
    {SDLK_UP, PcKey::up},
    {SDLK_PAGEUP, PcKey::pageUp},
    {SDLK_LEFT, PcKey::left},
    {SDLK_RIGHT, PcKey::right},
    {SDLK_END, PcKey::end},
    {SDLK_DOWN, PcKey::down},
    {SDLK_PAGEDOWN, PcKey::pageDown},
    {SDLK_INSERT, PcKey::insert},
    {SDLK_DELETE, PcKey::del},
    {SDLK_PRINTSCREEN, PcKey::printScreen},
    {SDLK_PAUSE, PcKey::pause},
};

// Every result other than the unchanged key must have a row in keyTable, or the keypad key would
// be taken for a text key. Keypad 5 has no case and comes back as it is.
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

}  // namespace

SdlKeyMeaning meaningOfSdlKey(SDL_Keycode sym, uint16_t modifiers) {
    // Has to come before the search, as the keypad digits have no rows of their own: with Num Lock
    // off SDLK_KP_7 finds the Home row, with it on it matches none and gives text.
    if (!(modifiers & KMOD_NUM)) sym = keypadAsCursorKey(sym);
    PcModifiers held;
    // The AltGr bit cancels Alt even when an Alt bit is set along with it.
    held.alt = (modifiers & KMOD_ALT) && !(modifiers & KMOD_MODE);
    held.ctrl = modifiers & KMOD_CTRL;
    held.shift = modifiers & KMOD_SHIFT;
    for (const SdlKey& row : keyTable) {
        if (row.sym != sym) continue;
        const std::optional<Key> key = pcKeyCode(row.key, held);
        // A known key with no code under these modifiers ends here and does not fall through to
        // the text result below.
        if (!key) return {};
        // A character is taken from the text event that follows, in the desktop's layout.
        if (isPrintableCharacter(*key)) return {SdlKeyMeaning::Gives::text, Key{}};
        return {SdlKeyMeaning::Gives::key, *key};
    }
    if (held.alt || held.ctrl) return {};
    return {SdlKeyMeaning::Gives::text, Key{}};
}

}  // namespace tolvenik
