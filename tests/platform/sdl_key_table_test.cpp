/*
 * Checks what meaningOfSdlKey makes of a key code and its modifiers: a key with a character or
 * scan code, text, or nothing. The tests build lists of Case, by loops where the codes run in
 * sequence and by hand elsewhere, and expectAll compares them one by one. Codes and modifiers are
 * passed in directly, so no window or key event is needed.
 */
#include "platform/display/sdl_key_table.h"

#include <SDL_keyboard.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvenik {
namespace {

constexpr uint16_t shift = KMOD_LSHIFT, ctrl = KMOD_LCTRL, alt = KMOD_LALT, numLock = KMOD_NUM;

const SdlKeyMeaning nothing{};
const SdlKeyMeaning text{SdlKeyMeaning::Gives::text, Key{}};
SdlKeyMeaning scanCode(int s) {
    return {SdlKeyMeaning::Gives::key, scanKey(static_cast<uint8_t>(s))};
}
SdlKeyMeaning character(int c) {
    return {SdlKeyMeaning::Gives::key, charKey(static_cast<uint8_t>(c))};
}

// Used in failure messages. A key shows its character code, then its scan code.
std::string describe(const SdlKeyMeaning& m) {
    switch (m.gives) {
        case SdlKeyMeaning::Gives::nothing:
            return "nothing";
        case SdlKeyMeaning::Gives::text:
            return "text";
        default:
            return "key " + std::to_string(m.key.code) + "," + std::to_string(m.key.scan);
    }
}

struct Case {
    SDL_Keycode sym;
    uint16_t modifiers;
    SdlKeyMeaning expected;
};

// Uses EXPECT, so one run reports all wrong cases of a list. std::hex affects the modifiers alone,
// as describe has already turned its numbers into decimal text.
void expectAll(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        const SdlKeyMeaning got = meaningOfSdlKey(c.sym, c.modifiers);
        EXPECT_EQ(got, c.expected)
            << SDL_GetKeyName(c.sym) << " with modifiers 0x" << std::hex << c.modifiers << ": "
            << describe(got) << ", expected " << describe(c.expected);
    }
}

TEST(SdlKeyTable, FunctionKeysInTheirFourBlocks) {
    // F1..F10 give 59..68, with Shift 84..93, with Ctrl 94..103, with Alt 104..113; F11 and
    // F12 give 133/134, 135/136, 137/138 and 139/140.
    const SDL_Keycode keys[] = {SDLK_F1, SDLK_F2, SDLK_F3, SDLK_F4,  SDLK_F5,  SDLK_F6,
                                SDLK_F7, SDLK_F8, SDLK_F9, SDLK_F10, SDLK_F11, SDLK_F12};
    std::vector<Case> cases;
    for (int i = 0; i < 12; ++i) {
        // F11 and F12 do not continue the blocks of ten, so they count from bases of their own. F3
        // (i = 2) gives 61, 86, 96 and 106; F12 (j = 1) gives 134, 136, 138 and 140.
        const bool late = i >= 10;
        const int j = i - 10;
        cases.push_back({keys[i], 0, scanCode(late ? 133 + j : 59 + i)});
        cases.push_back({keys[i], shift, scanCode(late ? 135 + j : 84 + i)});
        cases.push_back({keys[i], ctrl, scanCode(late ? 137 + j : 94 + i)});
        cases.push_back({keys[i], alt, scanCode(late ? 139 + j : 104 + i)});
        // Caps Lock must not count as Shift, so the plain code is expected.
        cases.push_back({keys[i], KMOD_CAPS, scanCode(late ? 133 + j : 59 + i)});
    }
    expectAll(cases);
}

TEST(SdlKeyTable, LettersAndDigits) {
    // Letters alone or shifted come as text; Ctrl gives the letter's place in the alphabet, Alt
    // the scan code of the key, counted along its keyboard row. Alt with 1..9, 0 gives 120..129.
    const struct {
        const char* letters;
        int firstScanCode;
    } rows[] = {{"qwertyuiop", 16}, {"asdfghjkl", 30}, {"zxcvbnm", 44}};
    std::vector<Case> cases;
    for (const auto& row : rows)
        for (int i = 0; row.letters[i]; ++i) {
            // SDL's code for a letter key is the lower-case character, with Shift held too; Shift
            // travels in the modifiers.
            const char letter = row.letters[i];
            cases.push_back({letter, 0, text});
            cases.push_back({letter, shift, text});
            // In ASCII the letters are consecutive, so q gives 113 - 97 + 1 = 17.
            cases.push_back({letter, ctrl, character(letter - 'a' + 1)});
            cases.push_back({letter, alt, scanCode(row.firstScanCode + i)});
            // AltGr composes characters: it is not Alt.
            cases.push_back({letter, KMOD_RALT | KMOD_MODE, text});
        }
    // 0 stands last, as on the keyboard, so its index 9 gives 129 and not 120.
    const char digits[] = "1234567890";
    for (int i = 0; digits[i]; ++i) {
        cases.push_back({digits[i], 0, text});
        cases.push_back({digits[i], alt, scanCode(120 + i)});
    }
    expectAll(cases);
}

TEST(SdlKeyTable, CursorBlockAndKeypad) {
    const struct {
        SDL_Keycode key, keypadKey;
        int plain, withCtrl;  // 0: nothing with Ctrl
    } block[] = {
        {SDLK_HOME, SDLK_KP_7, 71, 119},   {SDLK_UP, SDLK_KP_8, 72, 0},
        {SDLK_PAGEUP, SDLK_KP_9, 73, 132}, {SDLK_LEFT, SDLK_KP_4, 75, 115},
        {SDLK_RIGHT, SDLK_KP_6, 77, 116},  {SDLK_END, SDLK_KP_1, 79, 117},
        {SDLK_DOWN, SDLK_KP_2, 80, 0},     {SDLK_PAGEDOWN, SDLK_KP_3, 81, 118},
        {SDLK_INSERT, SDLK_KP_0, 82, 0},   {SDLK_DELETE, SDLK_KP_PERIOD, 83, 0},
    };
    std::vector<Case> cases;
    for (const auto& k : block) {
        // A zero in the table becomes "nothing" here; otherwise scan code 0 would be expected.
        const SdlKeyMeaning withCtrl = k.withCtrl ? scanCode(k.withCtrl) : nothing;
        cases.push_back({k.key, 0, scanCode(k.plain)});
        cases.push_back({k.key, shift, scanCode(k.plain)});
        cases.push_back({k.key, ctrl, withCtrl});
        cases.push_back({k.key, alt, nothing});
        // Num Lock matters to the keypad alone: the separate cursor keys keep their scan codes.
        cases.push_back({k.key, numLock, scanCode(k.plain)});
        // The keypad is the cursor block with Num Lock off, and gives its digits with it on.
        cases.push_back({k.keypadKey, 0, scanCode(k.plain)});
        cases.push_back({k.keypadKey, ctrl, withCtrl});
        cases.push_back({k.keypadKey, numLock, text});
        // Shift does not switch the keypad back to cursor movement while Num Lock is on.
        cases.push_back({k.keypadKey, numLock | shift, text});
    }
    expectAll(cases);
}

TEST(SdlKeyTable, ControlCharactersAndTheRest) {
    expectAll({
        {SDLK_RETURN, 0, character(13)},
        {SDLK_RETURN, ctrl, character(10)},
        {SDLK_KP_ENTER, 0, character(13)},
        {SDLK_KP_ENTER, ctrl, character(10)},
        {SDLK_RETURN, alt, nothing},
        {SDLK_ESCAPE, 0, character(27)},
        {SDLK_ESCAPE, shift, character(27)},
        {SDLK_BACKSPACE, 0, character(8)},
        {SDLK_BACKSPACE, ctrl, character(127)},
        {SDLK_TAB, 0, character(9)},
        {SDLK_TAB, shift, scanCode(15)},
        {SDLK_TAB, ctrl, nothing},
        {SDLK_LEFTBRACKET, ctrl, character(27)},
        {SDLK_BACKSLASH, ctrl, character(28)},
        {SDLK_RIGHTBRACKET, ctrl, character(29)},
        {SDLK_6, ctrl, character(30)},
        {SDLK_MINUS, ctrl, character(31)},
        {SDLK_2, ctrl, scanCode(3)},
        {SDLK_1, ctrl, nothing},
        {SDLK_MINUS, alt, scanCode(130)},
        {SDLK_EQUALS, alt, scanCode(131)},
        {SDLK_PRINTSCREEN, 0, nothing},
        {SDLK_PRINTSCREEN, ctrl, scanCode(114)},
        {SDLK_PAUSE, 0, nothing},
        {SDLK_PAUSE, ctrl, {SdlKeyMeaning::Gives::key, ctrlBreakKey}},
        // Keys outside the table: their character alone or shifted, nothing with Ctrl or Alt.
        {SDLK_SEMICOLON, 0, text},
        {SDLK_SEMICOLON, shift, text},
        {SDLK_SEMICOLON, ctrl, nothing},
        {SDLK_SEMICOLON, alt, nothing},
        {SDLK_SPACE, 0, text},
        {SDLK_SPACE, ctrl | shift, nothing},
    });
}

}  // namespace
}  // namespace tolvenik
