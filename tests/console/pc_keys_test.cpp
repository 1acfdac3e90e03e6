// The PC key table against the keyboard's own numbering: the scan codes of the keys (the
// make codes of the key positions) and the extended codes the keyboard gives for them with
// Shift, Ctrl and Alt, worked out here from those rules rather than read off the table.
#include "console/pc_keys.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvenik {
namespace {

PcKey keyAt(size_t index) {
    return static_cast<PcKey>(index);
}
PcKey offset(PcKey first, size_t n) {
    return keyAt(static_cast<size_t>(first) + n);
}

std::string show(const std::optional<Key>& k) {
    if (!k) return "nothing";
    if (k->code != 0) return "char " + std::to_string(k->code);
    return "scan " + std::to_string(k->scan);
}

struct Expected {
    PcKey key;
    std::optional<Key> plain, shift, ctrl, alt;
};

void expectRow(const Expected& e) {
    const PcKeyRow& row = pcKey(e.key);
    EXPECT_EQ(row.key, e.key);
    EXPECT_EQ(show(row.plain), show(e.plain)) << row.name;
    EXPECT_EQ(show(row.shift), show(e.shift)) << row.name;
    EXPECT_EQ(show(row.ctrl), show(e.ctrl)) << row.name;
    EXPECT_EQ(show(row.alt), show(e.alt)) << row.name;
}

std::optional<Key> ch(int code) {
    return charKey(static_cast<uint8_t>(code));
}
std::optional<Key> sc(int scan) {
    return scanKey(static_cast<uint8_t>(scan));
}
constexpr uint8_t ctrlOf(char c) {
    return static_cast<uint8_t>(c & 0x1F);
}

TEST(PcKeys, FunctionKeys) {
    // F1 to F10 sit at make codes 59 to 68; with Shift, Ctrl and Alt the keyboard gives them the
    // extended codes 84, 94 and 104 on. F11 and F12 came later and are numbered after the rest:
    // 133 and 134, then two more for each of Shift, Ctrl, Alt.
    for (size_t i = 0; i < 10; ++i) {
        const int f = 59 + static_cast<int>(i);
        expectRow({offset(PcKey::f1, i), sc(f), sc(f + 25), sc(f + 35), sc(f + 45)});
    }
    for (size_t i = 0; i < 2; ++i) {
        const int f = 133 + static_cast<int>(i);
        expectRow({offset(PcKey::f11, i), sc(f), sc(f + 2), sc(f + 4), sc(f + 6)});
    }
}

TEST(PcKeys, Letters) {
    // Alt with a letter gives the letter key's make code: the three letter rows of the keyboard
    // start at 16, 30 and 44. Ctrl gives the letter's place in the alphabet.
    const std::pair<std::string_view, int> rows[] = {
        {"QWERTYUIOP", 16}, {"ASDFGHJKL", 30}, {"ZXCVBNM", 44}};
    std::set<char> seen;
    for (const auto& [letters, first] : rows)
        for (size_t i = 0; i < letters.size(); ++i) {
            const char upper = letters[i];
            const char lower = static_cast<char>(upper - 'A' + 'a');
            seen.insert(upper);
            expectRow({offset(PcKey::a, static_cast<size_t>(upper - 'A')), ch(lower), ch(upper),
                       ch(upper - 'A' + 1), sc(first + static_cast<int>(i))});
        }
    EXPECT_EQ(seen.size(), 26u);
}

TEST(PcKeys, TheDigitRow) {
    // "1" to "=" sit at make codes 2 to 13; Alt gives them 118 higher. Ctrl gives the control
    // code of the shifted character where it has one: Ctrl-2 is NUL, which the keyboard sends
    // as code 0 with the key's make code; Ctrl-6 is ^ and Ctrl-minus is _.
    const std::string_view keys = "1234567890-=";
    const std::string_view shifted = "!@#$%^&*()_+";
    for (size_t i = 0; i < keys.size(); ++i) {
        const int make = 2 + static_cast<int>(i);
        std::optional<Key> ctrl;
        if (keys[i] == '2') ctrl = sc(make);
        if (keys[i] == '6' || keys[i] == '-') ctrl = ch(ctrlOf(shifted[i]));
        expectRow({offset(PcKey::digit1, i), ch(keys[i]), ch(shifted[i]), ctrl, sc(make + 118)});
    }
    EXPECT_EQ(pcKey(PcKey::digit0).plain, charKey('0'));
    EXPECT_EQ(pcKey(PcKey::equals).shift, charKey('+'));
}

TEST(PcKeys, BracketsAndBackslash) {
    expectRow({PcKey::leftBracket, ch('['), ch('{'), ch(ctrlOf('[')), std::nullopt});
    expectRow({PcKey::backslash, ch('\\'), ch('|'), ch(ctrlOf('\\')), std::nullopt});
    expectRow({PcKey::rightBracket, ch(']'), ch('}'), ch(ctrlOf(']')), std::nullopt});
}

TEST(PcKeys, TheCursorBlock) {
    // The cursor keys share the keypad's make codes, 71 on, row by row: 7 8 9 - 4 5 6 + 1 2 3 0 .
    const std::string_view keypad = "789-456+1230.";
    const auto make = [&](char c) { return 71 + static_cast<int>(keypad.find(c)); };
    // Ctrl with them: the extended codes of the PC keyboard.
    const Expected rows[] = {
        {PcKey::home, sc(make('7')), sc(make('7')), sc(119), std::nullopt},
        {PcKey::up, sc(make('8')), sc(make('8')), std::nullopt, std::nullopt},
        {PcKey::pageUp, sc(make('9')), sc(make('9')), sc(132), std::nullopt},
        {PcKey::left, sc(make('4')), sc(make('4')), sc(115), std::nullopt},
        {PcKey::right, sc(make('6')), sc(make('6')), sc(116), std::nullopt},
        {PcKey::end, sc(make('1')), sc(make('1')), sc(117), std::nullopt},
        {PcKey::down, sc(make('2')), sc(make('2')), std::nullopt, std::nullopt},
        {PcKey::pageDown, sc(make('3')), sc(make('3')), sc(118), std::nullopt},
        {PcKey::insert, sc(make('0')), sc(make('0')), std::nullopt, std::nullopt},
        {PcKey::del, sc(make('.')), sc(make('.')), std::nullopt, std::nullopt},
    };
    for (const Expected& e : rows) expectRow(e);
}

TEST(PcKeys, ControlCharacterKeysAndTheRest) {
    // Enter, Backspace, Tab and Esc give the codes of Ctrl-M, Ctrl-H, Ctrl-I and Ctrl-[; Shift-Tab
    // gives Tab's make code, 15.
    const Expected rows[] = {
        {PcKey::enter, ch(ctrlOf('M')), ch(ctrlOf('M')), ch(ctrlOf('J')), std::nullopt},
        {PcKey::backspace, ch(ctrlOf('H')), ch(ctrlOf('H')), ch(0x7F), std::nullopt},
        {PcKey::tab, ch(ctrlOf('I')), sc(15), std::nullopt, std::nullopt},
        {PcKey::escape, ch(ctrlOf('[')), ch(ctrlOf('[')), ch(ctrlOf('[')), std::nullopt},
        {PcKey::printScreen, std::nullopt, std::nullopt, sc(114), std::nullopt},
        {PcKey::pause, std::nullopt, std::nullopt, ctrlBreakKey, std::nullopt},
    };
    for (const Expected& e : rows) expectRow(e);
}

TEST(PcKeys, NamedControlCodesAreTheirKeys) {
    const std::pair<uint8_t, char> named[] = {
        {control::wordLeft, 'B'},  {control::ctrlC, 'C'},        {control::eraseToEnd, 'E'},
        {control::wordRight, 'F'}, {control::bell, 'G'},         {control::backspace, 'H'},
        {control::tab, 'I'},       {control::lineFeed, 'J'},     {control::cursorHome, 'K'},
        {control::formFeed, 'L'},  {control::enter, 'M'},        {control::cursorEnd, 'N'},
        {control::insert, 'R'},    {control::ctrlT, 'T'},        {control::eraseLine, 'U'},
        {control::escape, '['},    {control::cursorRight, '\\'}, {control::cursorLeft, ']'},
        {control::cursorUp, '^'},  {control::cursorDown, '_'},
    };
    for (const auto& [code, key] : named) EXPECT_EQ(code, ctrlOf(key)) << key;
    EXPECT_EQ(control::del, 0x7F);
}

TEST(PcKeys, AltBeatsCtrlAndCtrlBeatsShift) {
    struct Case {
        PcModifiers held;
        std::optional<Key> expected;
    } cases[] = {
        {{}, sc(59)},
        {{.shift = true}, sc(84)},
        {{.ctrl = true}, sc(94)},
        {{.shift = true, .ctrl = true}, sc(94)},
        {{.alt = true}, sc(104)},
        {{.ctrl = true, .alt = true}, sc(104)},
        {{.shift = true, .ctrl = true, .alt = true}, sc(104)},
    };
    for (const Case& c : cases) EXPECT_EQ(show(pcKeyCode(PcKey::f1, c.held)), show(c.expected));
    // A column without a code gives nothing, even where a weaker modifier would give one.
    EXPECT_EQ(pcKeyCode(PcKey::up, {.shift = true, .ctrl = true}), std::nullopt);
}

// No two keys give the same code with the same modifier, except where the PC keyboard itself
// makes them alike: Ctrl-Enter is Ctrl-J, Ctrl-Esc is Ctrl-[.
TEST(PcKeys, EachCodeBelongsToOneKeyPerModifier) {
    const std::set<std::pair<PcKey, PcKey>> alike = {{PcKey::enter, PcKey::j},
                                                     {PcKey::escape, PcKey::leftBracket}};
    const char* columns[] = {"plain", "Shift", "Ctrl", "Alt"};
    for (int column = 0; column < 4; ++column) {
        std::map<std::pair<int, int>, PcKey> owner;
        for (size_t i = 0; i < pcKeyCount; ++i) {
            const PcKeyRow& row = pcKey(keyAt(i));
            const std::optional<Key> k[] = {row.plain, row.shift, row.ctrl, row.alt};
            if (!k[column]) continue;
            const auto [it, fresh] = owner.insert({{k[column]->code, k[column]->scan}, row.key});
            if (fresh) continue;
            EXPECT_TRUE(alike.count({row.key, it->second}) || alike.count({it->second, row.key}))
                << columns[column] << ": " << pcKey(it->second).name << " and " << row.name
                << " both give " << show(k[column]);
        }
    }
}

TEST(PcKeys, ScanCodesOfTheTable) {
    std::set<int> given;
    for (size_t i = 0; i < pcKeyCount; ++i) {
        const PcKeyRow& row = pcKey(keyAt(i));
        for (const std::optional<Key>& k : {row.plain, row.shift, row.ctrl, row.alt})
            if (k && k->code == 0 && k->scan != 0) given.insert(k->scan);
    }
    for (int s = 0; s < 256; ++s)
        EXPECT_EQ(isPcScanCode(static_cast<uint8_t>(s)), given.count(s) == 1) << s;
    // Ctrl-Break has no scan code; Esc's make code and Ctrl-Up's extended code are not given.
    EXPECT_FALSE(isPcScanCode(0));
    EXPECT_FALSE(isPcScanCode(1));
    EXPECT_FALSE(isPcScanCode(141));
    EXPECT_TRUE(isPcScanCode(3));
    EXPECT_TRUE(isPcScanCode(140));
}

TEST(PcKeys, FunctionKeysAlone) {
    for (int s = 59; s <= 68; ++s)
        EXPECT_TRUE(isFunctionKeyAlone(scanKey(static_cast<uint8_t>(s))));
    EXPECT_TRUE(isFunctionKeyAlone(scanKey(133)));
    EXPECT_TRUE(isFunctionKeyAlone(scanKey(134)));
    for (Key k : {scanKey(58), scanKey(69), scanKey(84), scanKey(135), charKey(59), ctrlBreakKey})
        EXPECT_FALSE(isFunctionKeyAlone(k)) << int(k.code) << "/" << int(k.scan);
}

TEST(PcKeys, PrintableCharacters) {
    EXPECT_TRUE(isPrintableCharacter(charKey(' ')));
    EXPECT_TRUE(isPrintableCharacter(charKey('~')));
    EXPECT_FALSE(isPrintableCharacter(charKey(0x1F)));
    EXPECT_FALSE(isPrintableCharacter(charKey(0x7F)));
    EXPECT_FALSE(isPrintableCharacter(scanKey(59)));
}

}  // namespace
}  // namespace tolvenik
