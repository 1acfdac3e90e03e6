/*
 * Finds the code of a key press in one constant table, with a row for each key and a column for
 * each modifier state. pcKey uses the key's number as the row index, which works because the row
 * order is checked when compiling. pcKeyCode then picks the column and marks the result as
 * shifted. The set of scan codes behind isPcScanCode is built from the same table, so a changed
 * row needs no second list.
 */
#include "console/pc_keys.h"

#include <array>

namespace tolvenik {

namespace {

// Wraps the key as an optional, so that characters, scan codes and empty entries can share a
// column. The argument is the code itself: ch(1) is Ctrl-A, not the digit 1.
constexpr std::optional<Key> ch(uint8_t code) {
    return charKey(code);
}
constexpr std::optional<Key> sc(uint8_t scan) {
    return scanKey(scan);
}
// With scan code 0, this entry stays out of the set that scanCodesGiven builds.
constexpr std::optional<Key> brk = ctrlBreakKey;
// An empty entry is an answer too: pcKeyCode returns it and tries no other column.
constexpr std::optional<Key> no = std::nullopt;

using namespace scan;
namespace c = control;

// clang-format off
constexpr std::array<PcKeyRow, pcKeyCount> table = {{
    // the cursor block (Shift gives the plain key)
    {PcKey::home,         "Home",        sc(home),         sc(home),         sc(ctrlHome),        no},
    {PcKey::up,           "Up",          sc(up),           sc(up),           no,                  no},
    {PcKey::pageUp,       "PgUp",        sc(pageUp),       sc(pageUp),       sc(ctrlPageUp),      no},
    {PcKey::left,         "Left",        sc(left),         sc(left),         sc(ctrlLeft),        no},
    {PcKey::right,        "Right",       sc(right),        sc(right),        sc(ctrlRight),       no},
    {PcKey::end,          "End",         sc(end),          sc(end),          sc(ctrlEnd),         no},
    {PcKey::down,         "Down",        sc(down),         sc(down),         no,                  no},
    {PcKey::pageDown,     "PgDn",        sc(pageDown),     sc(pageDown),     sc(ctrlPageDown),    no},
    {PcKey::insert,       "Ins",         sc(scan::insert), sc(scan::insert), no,                  no},
    {PcKey::del,          "Del",         sc(scan::del),    sc(scan::del),    no,                  no},
    // function keys
    {PcKey::f1,           "F1",          sc(59),           sc(84),           sc(94),              sc(104)},
    {PcKey::f2,           "F2",          sc(60),           sc(85),           sc(95),              sc(105)},
    {PcKey::f3,           "F3",          sc(61),           sc(86),           sc(96),              sc(106)},
    {PcKey::f4,           "F4",          sc(62),           sc(87),           sc(97),              sc(107)},
    {PcKey::f5,           "F5",          sc(63),           sc(88),           sc(98),              sc(108)},
    {PcKey::f6,           "F6",          sc(64),           sc(89),           sc(99),              sc(109)},
    {PcKey::f7,           "F7",          sc(65),           sc(90),           sc(100),             sc(110)},
    {PcKey::f8,           "F8",          sc(66),           sc(91),           sc(101),             sc(111)},
    {PcKey::f9,           "F9",          sc(67),           sc(92),           sc(102),             sc(112)},
    {PcKey::f10,          "F10",         sc(68),           sc(93),           sc(103),             sc(113)},
    {PcKey::f11,          "F11",         sc(f11),          sc(shiftF11),     sc(ctrlF11),         sc(altF11)},
    {PcKey::f12,          "F12",         sc(f12),          sc(shiftF12),     sc(ctrlF12),         sc(altF12)},
    // the keys of control characters
    {PcKey::tab,          "Tab",         ch(c::tab),       sc(shiftTab),     no,                  no},
    {PcKey::enter,        "Enter",       ch(c::enter),     ch(c::enter),     ch(c::lineFeed),     no},
    {PcKey::escape,       "Esc",         ch(c::escape),    ch(c::escape),    ch(c::escape),       no},
    {PcKey::backspace,    "Backspace",   ch(c::backspace), ch(c::backspace), ch(c::del),          no},
    // letters: Ctrl gives 1 to 26, Alt the letter key's scan code
    {PcKey::a,            "A",           ch('a'),          ch('A'),          ch(1),               sc(30)},
    {PcKey::b,            "B",           ch('b'),          ch('B'),          ch(2),               sc(48)},
    {PcKey::c,            "C",           ch('c'),          ch('C'),          ch(3),               sc(46)},
    {PcKey::d,            "D",           ch('d'),          ch('D'),          ch(4),               sc(32)},
    {PcKey::e,            "E",           ch('e'),          ch('E'),          ch(5),               sc(18)},
    {PcKey::f,            "F",           ch('f'),          ch('F'),          ch(6),               sc(33)},
    {PcKey::g,            "G",           ch('g'),          ch('G'),          ch(7),               sc(34)},
    {PcKey::h,            "H",           ch('h'),          ch('H'),          ch(8),               sc(35)},
    {PcKey::i,            "I",           ch('i'),          ch('I'),          ch(9),               sc(23)},
    {PcKey::j,            "J",           ch('j'),          ch('J'),          ch(10),              sc(36)},
    {PcKey::k,            "K",           ch('k'),          ch('K'),          ch(11),              sc(37)},
    {PcKey::l,            "L",           ch('l'),          ch('L'),          ch(12),              sc(38)},
    {PcKey::m,            "M",           ch('m'),          ch('M'),          ch(13),              sc(50)},
    {PcKey::n,            "N",           ch('n'),          ch('N'),          ch(14),              sc(49)},
    {PcKey::o,            "O",           ch('o'),          ch('O'),          ch(15),              sc(24)},
    {PcKey::p,            "P",           ch('p'),          ch('P'),          ch(16),              sc(25)},
    {PcKey::q,            "Q",           ch('q'),          ch('Q'),          ch(17),              sc(16)},
    {PcKey::r,            "R",           ch('r'),          ch('R'),          ch(18),              sc(19)},
    {PcKey::s,            "S",           ch('s'),          ch('S'),          ch(19),              sc(31)},
    {PcKey::t,            "T",           ch('t'),          ch('T'),          ch(20),              sc(20)},
    {PcKey::u,            "U",           ch('u'),          ch('U'),          ch(21),              sc(22)},
    {PcKey::v,            "V",           ch('v'),          ch('V'),          ch(22),              sc(47)},
    {PcKey::w,            "W",           ch('w'),          ch('W'),          ch(23),              sc(17)},
    {PcKey::x,            "X",           ch('x'),          ch('X'),          ch(24),              sc(45)},
    {PcKey::y,            "Y",           ch('y'),          ch('Y'),          ch(25),              sc(21)},
    {PcKey::z,            "Z",           ch('z'),          ch('Z'),          ch(26),              sc(44)},
    // the digit row: Alt gives 120 to 131; Ctrl-2 gives scan code 3 (its character would be 0)
    {PcKey::digit1,       "1",           ch('1'),          ch('!'),          no,                  sc(120)},
    {PcKey::digit2,       "2",           ch('2'),          ch('@'),          sc(ctrl2),           sc(121)},
    {PcKey::digit3,       "3",           ch('3'),          ch('#'),          no,                  sc(122)},
    {PcKey::digit4,       "4",           ch('4'),          ch('$'),          no,                  sc(123)},
    {PcKey::digit5,       "5",           ch('5'),          ch('%'),          no,                  sc(124)},
    {PcKey::digit6,       "6",           ch('6'),          ch('^'),          ch(c::cursorUp),     sc(125)},
    {PcKey::digit7,       "7",           ch('7'),          ch('&'),          no,                  sc(126)},
    {PcKey::digit8,       "8",           ch('8'),          ch('*'),          no,                  sc(127)},
    {PcKey::digit9,       "9",           ch('9'),          ch('('),          no,                  sc(128)},
    {PcKey::digit0,       "0",           ch('0'),          ch(')'),          no,                  sc(129)},
    {PcKey::minus,        "minus",       ch('-'),          ch('_'),          ch(c::cursorDown),   sc(130)},
    {PcKey::equals,       "equals",      ch('='),          ch('+'),          no,                  sc(131)},
    {PcKey::leftBracket,  "[",           ch('['),          ch('{'),          ch(c::escape),       no},
    {PcKey::backslash,    "backslash",   ch('\\'),         ch('|'),          ch(c::cursorRight),  no},
    {PcKey::rightBracket, "]",           ch(']'),          ch('}'),          ch(c::cursorLeft),   no},
    // keys that give nothing alone
    {PcKey::printScreen,  "PrintScreen", no,               no,               sc(ctrlPrintScreen), no},
    {PcKey::pause,        "Pause",       no,               no,               brk,                 no},
}};
// clang-format on

constexpr bool inKeyOrder() {
    // PcKey::f1 is number 10, so its row must be at index 10. A row left out leaves a zeroed one
    // at the end, whose key reads as home, so the check fails then too.
    for (size_t i = 0; i < table.size(); ++i)
        if (static_cast<size_t>(table[i].key) != i) return false;
    return true;
}
// A misplaced row stops the build here; otherwise pcKey would return the codes of another key.
static_assert(inKeyOrder(), "the table holds every key once, in the order of PcKey");

// Goes through all four columns of each row. The F1 row marks 59, 84, 94 and 104; the row of A
// marks only 30, from its Alt column.
constexpr std::array<bool, 256> scanCodesGiven() {
    // Starts all false. Only a key with code 0 and a scan code other than 0 sets its entry, which
    // keeps out characters and Ctrl-Break.
    std::array<bool, 256> given{};
    for (const PcKeyRow& row : table)
        for (const std::optional<Key>& k : {row.plain, row.shift, row.ctrl, row.alt})
            if (k && k->code == 0 && k->scan != 0) given[k->scan] = true;
    return given;
}
// Built at compile time, so isPcScanCode is one array read instead of a walk over the table.
constexpr std::array<bool, 256> pcScanCodes = scanCodesGiven();

}  // namespace

// The key must be a named PcKey value, as its number is the index. The reference points into the
// constant table and stays valid for the whole run.
const PcKeyRow& pcKey(PcKey key) {
    return table[static_cast<size_t>(key)];
}

// Ctrl-Alt-A gives the Alt entry, scan code 30; Ctrl-Shift-A gives character 1, marked as shifted.
std::optional<Key> pcKeyCode(PcKey key, PcModifiers modifiers) {
    const PcKeyRow& row = pcKey(key);
    // The strongest modifier held settles the column even when its entry is empty: Alt-Home gives
    // nothing, although Home and Ctrl-Home give codes. Changing the order of these tests changes
    // what combinations give.
    std::optional<Key> code = modifiers.alt     ? row.alt
                              : modifiers.ctrl  ? row.ctrl
                              : modifiers.shift ? row.shift
                                                : row.plain;
    // Marks the copy, not the table's entry. The mark follows Shift even where another modifier
    // chose the column: Shift-Alt-F1 is scan code 104 with the mark set.
    if (code) code->shift = modifiers.shift;
    return code;
}

// A uint8_t can't exceed the 256 entries, so no range test is needed. True means that some
// combination gives the code: 30 counts because of Alt-A.
bool isPcScanCode(uint8_t scan) {
    return pcScanCodes[scan];
}

// Only the plain column is compared, because modifiers change the code: F1 alone is scan code 59,
// but 84 with Shift.
bool isFunctionKeyAlone(Key key) {
    // Relies on f1 to f12 standing together in PcKey. An enum class has no ++, so the step goes
    // through int; after f12 it reaches tab and the loop ends.
    for (PcKey k = PcKey::f1; k <= PcKey::f12; k = static_cast<PcKey>(static_cast<int>(k) + 1))
        if (pcKey(k).plain == key) return true;
    return false;
}

}  // namespace tolvenik
