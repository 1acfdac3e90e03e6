// The key decoder against the bytes a real terminal emulator (libvterm) sends for each key, and
// against the other terminals' forms, the unknown sequences and the ESC timing.
#include "terminal/key_decoder.h"

#include <gtest/gtest.h>
#include <vterm.h>

#include <string>
#include <vector>

#include "tests/support/scripted_console.h"

namespace tolvenik {
namespace {

std::vector<Key> drain(KeyDecoder& decoder) {
    std::vector<Key> keys;
    while (decoder.hasKey()) keys.push_back(decoder.takeKey());
    return keys;
}

std::vector<Key> decode(KeyDecoder& decoder, std::string_view bytes) {
    for (char c : bytes) decoder.feed(static_cast<uint8_t>(c));
    return drain(decoder);
}

std::string show(const std::vector<Key>& keys) {
    return testing::keysText(keys);
}

std::string printable(std::string_view bytes) {
    std::string s;
    for (unsigned char c : bytes) s += c == 0x1B ? std::string("ESC") : std::string(1, c);
    return s;
}

// A terminal emulator as the key source: what it writes to its "pty" for one key press.
class Terminal {
  public:
    Terminal() : vt_(vterm_new(25, 80)) {
        vterm_set_utf8(vt_, 1);
        vterm_output_set_callback(vt_, &Terminal::collect, this);
        vterm_state_reset(vterm_obtain_state(vt_), 1);
    }
    ~Terminal() { vterm_free(vt_); }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    std::string key(VTermKey key, VTermModifier mod) {
        bytes_.clear();
        vterm_keyboard_key(vt_, key, mod);
        return bytes_;
    }
    std::string unichar(uint32_t c, VTermModifier mod) {
        bytes_.clear();
        vterm_keyboard_unichar(vt_, c, mod);
        return bytes_;
    }

  private:
    static void collect(const char* s, size_t len, void* user) {
        static_cast<Terminal*>(user)->bytes_.append(s, len);
    }
    VTerm* vt_;
    std::string bytes_;
};

VTermKey functionKey(int n) {
    return static_cast<VTermKey>(VTERM_KEY_FUNCTION(n));
}

constexpr auto none = VTERM_MOD_NONE;
constexpr auto shift = VTERM_MOD_SHIFT;
constexpr auto ctrl = VTERM_MOD_CTRL;
constexpr auto alt = VTERM_MOD_ALT;
const auto ctrlShift = static_cast<VTermModifier>(VTERM_MOD_CTRL | VTERM_MOD_SHIFT);

// Expected result of a key with no modifier, Shift, Ctrl, Alt and Ctrl-Shift; 0 = a key press
// without a code.
struct ModifiedKey {
    const char* name;
    VTermKey key;
    uint8_t plain, shift, ctrl, alt, ctrlShift;
};

// From the key table: cursor keys, the editing block and F1 to F12.
const ModifiedKey modifiedKeys[] = {
    {"Up", VTERM_KEY_UP, 72, 72, 0, 0, 0},
    {"Down", VTERM_KEY_DOWN, 80, 80, 0, 0, 0},
    {"Left", VTERM_KEY_LEFT, 75, 75, 115, 0, 115},
    {"Right", VTERM_KEY_RIGHT, 77, 77, 116, 0, 116},
    {"Home", VTERM_KEY_HOME, 71, 71, 119, 0, 119},
    {"End", VTERM_KEY_END, 79, 79, 117, 0, 117},
    {"PgUp", VTERM_KEY_PAGEUP, 73, 73, 132, 0, 132},
    {"PgDn", VTERM_KEY_PAGEDOWN, 81, 81, 118, 0, 118},
    {"Ins", VTERM_KEY_INS, 82, 82, 0, 0, 0},
    {"Del", VTERM_KEY_DEL, 83, 83, 0, 0, 0},
    {"F1", functionKey(1), 59, 84, 94, 104, 94},
    {"F2", functionKey(2), 60, 85, 95, 105, 95},
    {"F3", functionKey(3), 61, 86, 96, 106, 96},
    {"F4", functionKey(4), 62, 87, 97, 107, 97},
    {"F5", functionKey(5), 63, 88, 98, 108, 98},
    {"F6", functionKey(6), 64, 89, 99, 109, 99},
    {"F7", functionKey(7), 65, 90, 100, 110, 100},
    {"F8", functionKey(8), 66, 91, 101, 111, 101},
    {"F9", functionKey(9), 67, 92, 102, 112, 102},
    {"F10", functionKey(10), 68, 93, 103, 113, 103},
    {"F11", functionKey(11), 133, 135, 137, 139, 137},
    {"F12", functionKey(12), 134, 136, 138, 140, 138},
};

TEST(KeyDecoderTest, KeysWithoutCharacterFromTheTerminalEmulator) {
    Terminal terminal;
    const VTermModifier mods[] = {none, shift, ctrl, alt, ctrlShift};
    const char* modNames[] = {"", "Shift-", "Ctrl-", "Alt-", "Ctrl-Shift-"};
    for (const ModifiedKey& k : modifiedKeys) {
        const uint8_t expected[] = {k.plain, k.shift, k.ctrl, k.alt, k.ctrlShift};
        for (int m = 0; m < 5; ++m) {
            KeyDecoder decoder;
            const std::string bytes = terminal.key(k.key, mods[m]);
            const std::vector<Key> want = expected[m] ? std::vector<Key>{scanKey(expected[m])}
                                                      : std::vector<Key>{keyWithoutCode};
            EXPECT_EQ(show(decode(decoder, bytes)), show(want))
                << modNames[m] << k.name << " sent as " << printable(bytes);
            EXPECT_FALSE(decoder.escapePending()) << modNames[m] << k.name;
        }
    }
}

struct CharacterCase {
    const char* name;
    bool isKey;  // a VTermKey, otherwise a character
    uint32_t value;
    VTermModifier mod;
    std::vector<Key> expected;
};

TEST(KeyDecoderTest, CharacterKeysFromTheTerminalEmulator) {
    std::vector<CharacterCase> cases = {
        {"Enter", true, VTERM_KEY_ENTER, none, {charKey(13)}},
        {"Tab", true, VTERM_KEY_TAB, none, {charKey(9)}},
        {"Shift-Tab", true, VTERM_KEY_TAB, shift, {scanKey(15)}},
        {"Ctrl-Shift-Tab", true, VTERM_KEY_TAB, ctrlShift, {keyWithoutCode}},
        {"Backspace", true, VTERM_KEY_BACKSPACE, none, {charKey(8)}},
        {"Alt-Enter", true, VTERM_KEY_ENTER, alt, {keyWithoutCode}},
        {"Shift-Enter", true, VTERM_KEY_ENTER, shift, {keyWithoutCode}},
        {"Alt-Backspace", true, VTERM_KEY_BACKSPACE, alt, {keyWithoutCode}},
        {"Ctrl-Backspace", true, VTERM_KEY_BACKSPACE, ctrl, {keyWithoutCode}},
        {"a", false, 'a', none, {charKey('a')}},
        {"Shift-A", false, 'A', none, {charKey('A')}},
        {"~", false, '~', none, {charKey('~')}},
        {"Ctrl-X", false, 'x', ctrl, {charKey(24)}},
        {"Ctrl-A", false, 'a', ctrl, {charKey(1)}},
        {"Ctrl-C", false, 'c', ctrl, {charKey(3)}},
        {"Ctrl-T", false, 't', ctrl, {charKey(20)}},
        {"Ctrl-Space", false, ' ', ctrl, {scanKey(3)}},
        {"Alt-Shift-X", false, 'X', alt, {scanKey(45)}},
        {"Alt-[ (indistinguishable from a CSI start)", false, '[', alt, {}},
        {"Ctrl-2 in the CSI u form", false, '2', ctrl, {keyWithoutCode}},
        {"e acute", false, 0xE9, none, {keyWithoutCode}},
        {"euro sign", false, 0x20AC, none, {keyWithoutCode}},
    };
    const std::string_view letters[] = {"QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
    const uint8_t firstScan[] = {16, 30, 44};
    for (int row = 0; row < 3; ++row)
        for (size_t i = 0; i < letters[row].size(); ++i) {
            const char lower = static_cast<char>(letters[row][i] - 'A' + 'a');
            cases.push_back({"Alt-letter",
                             false,
                             static_cast<uint32_t>(lower),
                             alt,
                             {scanKey(static_cast<uint8_t>(firstScan[row] + i))}});
        }
    const std::string_view altRow = "1234567890-=";
    for (size_t i = 0; i < altRow.size(); ++i)
        cases.push_back({"Alt-digit, minus, equals",
                         false,
                         static_cast<uint32_t>(altRow[i]),
                         alt,
                         {scanKey(static_cast<uint8_t>(120 + i))}});

    Terminal terminal;
    for (const CharacterCase& c : cases) {
        KeyDecoder decoder;
        const std::string bytes = c.isKey ? terminal.key(static_cast<VTermKey>(c.value), c.mod)
                                          : terminal.unichar(c.value, c.mod);
        std::vector<Key> got = decode(decoder, bytes);
        decoder.timeout();  // Alt-[ leaves an unfinished CSI: dropped
        for (const Key& k : drain(decoder)) got.push_back(k);
        EXPECT_EQ(show(got), show(c.expected)) << c.name << " sent as " << printable(bytes);
    }
}

TEST(KeyDecoderTest, EscapeAloneNeedsTheTimeoutAndEscapeEscapeIsEsc) {
    Terminal terminal;
    KeyDecoder decoder;
    EXPECT_EQ(show(decode(decoder, terminal.key(VTERM_KEY_ESCAPE, none))), show({}));
    EXPECT_TRUE(decoder.escapePending());
    decoder.timeout();
    EXPECT_EQ(show(drain(decoder)), show({charKey(27)}));
    EXPECT_FALSE(decoder.escapePending());

    // Alt-Esc arrives as ESC ESC: the first is Esc at once, the second waits for its timeout.
    EXPECT_EQ(show(decode(decoder, terminal.key(VTERM_KEY_ESCAPE, alt))), show({charKey(27)}));
    EXPECT_TRUE(decoder.escapePending());
    decoder.timeout();
    EXPECT_EQ(show(drain(decoder)), show({charKey(27)}));

    // Esc, a pause, then x: two keys, not Alt-X.
    decoder.feed(0x1B);
    decoder.timeout();
    EXPECT_EQ(show(decode(decoder, "x")), show({charKey(27), charKey('x')}));
    // ESC ESC [ A (Alt-Up of some terminals): Esc, then Up.
    EXPECT_EQ(show(decode(decoder, "\x1b\x1b[A")), show({charKey(27), scanKey(72)}));
}

struct ByteCase {
    std::string bytes;
    std::vector<Key> expected;
};

TEST(KeyDecoderTest, OtherTerminalsForms) {
    const ByteCase cases[] = {
        {"\x1b[1~", {scanKey(71)}},
        {"\x1b[7~", {scanKey(71)}},
        {"\x1bOH", {scanKey(71)}},
        {"\x1b[4~", {scanKey(79)}},
        {"\x1b[8~", {scanKey(79)}},
        {"\x1bOF", {scanKey(79)}},
        {"\x1bOA", {scanKey(72)}},
        {"\x1bOB", {scanKey(80)}},
        {"\x1bOC", {scanKey(77)}},
        {"\x1bOD", {scanKey(75)}},
        {"\x1b[11~", {scanKey(59)}},
        {"\x1b[12~", {scanKey(60)}},
        {"\x1b[13~", {scanKey(61)}},
        {"\x1b[14~", {scanKey(62)}},
        {"\x1b[[A", {scanKey(59)}},
        {"\x1b[[B", {scanKey(60)}},
        {"\x1b[[C", {scanKey(61)}},
        {"\x1b[[D", {scanKey(62)}},
        {"\x1b[[E", {scanKey(63)}},
        {"\x1b[13;5~", {scanKey(96)}},
        {"\x1bO5P", {scanKey(94)}},
        {"\x1bO2R", {scanKey(86)}},
        {"\x1b[1;1A", {scanKey(72)}},
        {"\x1b[1;7D", {keyWithoutCode}},  // Ctrl-Alt-Left: Alt wins, and gives nothing
        {"\x1b[24;4~", {scanKey(140)}},   // Shift-Alt-F12: Alt wins
        {"\x1b[Z", {scanKey(15)}},
        // plain bytes
        {"\x7f", {charKey(8)}},
        {"\x08", {charKey(8)}},
        {"\r", {charKey(13)}},
        {"\n", {charKey(10)}},
        {"\t", {charKey(9)}},
        {"\x01\x1a\x15", {charKey(1), charKey(26), charKey(21)}},
        {std::string(1, '\0'), {scanKey(3)}},
        {"\x1c\x1f", {charKey(28), charKey(31)}},
        {" ~", {charKey(' '), charKey('~')}},
        // beyond ASCII: each character one key press without a code, whatever its length
        {"\xc3\xa9z", {keyWithoutCode, charKey('z')}},
        {"\xe2\x82\xac\xf0\x9f\x98\x80", {keyWithoutCode, keyWithoutCode}},
        {"\x80\xff\xc0", {keyWithoutCode, keyWithoutCode, keyWithoutCode}},  // no character
        {"\xe2\x82"
         "a",
         {keyWithoutCode, charKey('a')}},  // cut short by an ASCII byte
    };
    for (const ByteCase& c : cases) {
        KeyDecoder decoder;
        EXPECT_EQ(show(decode(decoder, c.bytes)), show(c.expected)) << printable(c.bytes);
        EXPECT_FALSE(decoder.escapePending()) << printable(c.bytes);
    }
}

// A complete sequence outside the key table is one key press without a code.
TEST(KeyDecoderTest, UnknownSequencesAreOneKeyPressWithoutACode) {
    const std::string sequences[] = {
        "\x1b[200~",                           // bracketed paste start
        "\x1b[?1;2c",                          // device attributes answer
        "\x1b[27;5;13~",                       // modifyOtherKeys Ctrl-Enter
        "\x1b[13;2u",                          // CSI u Shift-Enter
        "\x1b[I",                              // focus in
        "\x1b[<0;10;5M",                       // SGR mouse report
        "\x1b[1 q",                            // with an intermediate byte
        "\x1b[99~",                            // no such key number
        "\x1b[1;5;7A",                         // three parameters
        "\x1b[2A",                             // a cursor key with a count is no key
        "\x1b[1;99A",                          // modifier out of range
        "\x1b[1:5A",                           // sub-parameters
        "\x1b[[Z",                             // Linux console form beyond F5
        "\x1bOx",                              // SS3 with a byte that is no key here
        "\x1b[" + std::string(40, '1') + "~",  // parameters too long
    };
    for (const std::string& seq : sequences) {
        KeyDecoder decoder;
        EXPECT_EQ(show(decode(decoder, seq + "z")), show({keyWithoutCode, charKey('z')}))
            << printable(seq);
        EXPECT_FALSE(decoder.escapePending()) << printable(seq);
    }
}

TEST(KeyDecoderTest, SequencesSplitAcrossFeeds) {
    KeyDecoder decoder;
    EXPECT_EQ(show(decode(decoder, "\x1b")), show({}));
    EXPECT_EQ(show(decode(decoder, "[1")), show({}));
    EXPECT_EQ(show(decode(decoder, ";5")), show({}));
    EXPECT_TRUE(decoder.escapePending());
    EXPECT_EQ(show(decode(decoder, "C")), show({scanKey(116)}));
    EXPECT_FALSE(decoder.escapePending());

    EXPECT_EQ(show(decode(decoder, "a\x1bO")), show({charKey('a')}));
    EXPECT_EQ(show(decode(decoder, "Pb")), show({scanKey(59), charKey('b')}));
}

TEST(KeyDecoderTest, UnfinishedSequences) {
    KeyDecoder decoder;
    // Dropped at the timeout; what follows is typed normally.
    EXPECT_EQ(show(decode(decoder, "\x1b[1;")), show({}));
    decoder.timeout();
    EXPECT_EQ(show(decode(decoder, "A")), show({charKey('A')}));
    // A control byte cuts the sequence short and counts as its own key.
    EXPECT_EQ(show(decode(decoder, "\x1b[1\r")), show({charKey(13)}));
    EXPECT_EQ(show(decode(decoder, "\x1bO\x03")), show({charKey(3)}));
    // ESC inside a sequence starts a new one.
    EXPECT_EQ(show(decode(decoder, "\x1b[1\x1b[A")), show({scanKey(72)}));
    // A byte from 0x80 on cuts it short; the character it starts is a key press without a code.
    EXPECT_EQ(show(decode(decoder, "\x1b[1\xc3\xa9x")), show({keyWithoutCode, charKey('x')}));
    EXPECT_FALSE(decoder.escapePending());
    // A character cut short by the timeout is a key press too.
    EXPECT_EQ(show(decode(decoder, "\xe2\x82")), show({}));
    EXPECT_TRUE(decoder.escapePending());
    decoder.timeout();
    EXPECT_EQ(show(drain(decoder)), show({keyWithoutCode}));
}

}  // namespace
}  // namespace tolvenik
