#include "terminal/key_decoder.h"

#include <optional>
#include <string_view>

#include "console/pc_keys.h"

namespace tolvenik {

namespace {

constexpr uint8_t byteEscape = 0x1B;
constexpr uint8_t byteDelete = 0x7F;

// One row of the key table: the ways a terminal sends the key (0: not that way). Its codes, alone
// and with each modifier, come from the PC key table.
//   CSI:   ESC [ X, and ESC [ 1 ; m X with modifier m
//   SS3:   ESC O X, and the older ESC O m X
//   n~:    ESC [ n ~ and ESC [ n ; m ~ (two numbers where terminals disagree)
//   [[:    ESC [ [ X, the Linux console's F1 to F5
// A key with Alt also comes as ESC and the key's own character (a letter in either case): see
// afterEscape. The modifier m is 1 + the sum of Shift 1, Alt 2, Ctrl 4, Meta 8; Meta counts as
// Alt. A row whose form holds a modifier itself (CSI Z is Tab with Shift) names it.
struct KeyRow {
    PcKey key;
    char csi, ss3;
    uint8_t tilde, tildeToo;
    char linuxConsole;
    bool impliesShift = false;
};

// clang-format off
constexpr KeyRow keyTable[] = {
    // key             CSI  SS3  n~  n~  [[
    {PcKey::up,        'A', 'A', 0,  0,  0},
    {PcKey::down,      'B', 'B', 0,  0,  0},
    {PcKey::right,     'C', 'C', 0,  0,  0},
    {PcKey::left,      'D', 'D', 0,  0,  0},
    {PcKey::home,      'H', 'H', 1,  7,  0},
    {PcKey::end,       'F', 'F', 4,  8,  0},
    {PcKey::insert,    0,   0,   2,  0,  0},
    {PcKey::del,       0,   0,   3,  0,  0},
    {PcKey::pageUp,    0,   0,   5,  0,  0},
    {PcKey::pageDown,  0,   0,   6,  0,  0},
    {PcKey::tab,       'Z', 0,   0,  0,  0,  true},
    {PcKey::f1,        'P', 'P', 11, 0,  'A'},
    {PcKey::f2,        'Q', 'Q', 12, 0,  'B'},
    {PcKey::f3,        'R', 'R', 13, 0,  'C'},
    {PcKey::f4,        'S', 'S', 14, 0,  'D'},
    {PcKey::f5,        0,   0,   15, 0,  'E'},
    {PcKey::f6,        0,   0,   17, 0,  0},
    {PcKey::f7,        0,   0,   18, 0,  0},
    {PcKey::f8,        0,   0,   19, 0,  0},
    {PcKey::f9,        0,   0,   20, 0,  0},
    {PcKey::f10,       0,   0,   21, 0,  0},
    {PcKey::f11,       0,   0,   23, 0,  0},
    {PcKey::f12,       0,   0,   24, 0,  0},
};
// clang-format on

enum class Form : uint8_t { csi, ss3, tilde, linuxConsole };

const KeyRow* findRow(Form form, unsigned value) {
    if (value == 0) return nullptr;
    for (const KeyRow& row : keyTable) {
        bool match = false;
        switch (form) {
            case Form::csi:
                match = static_cast<unsigned char>(row.csi) == value;
                break;
            case Form::ss3:
                match = static_cast<unsigned char>(row.ss3) == value;
                break;
            case Form::tilde:
                match = row.tilde == value || row.tildeToo == value;
                break;
            case Form::linuxConsole:
                match = static_cast<unsigned char>(row.linuxConsole) == value;
                break;
        }
        if (match) return &row;
    }
    return nullptr;
}

// The key of a row with modifier m; nothing when that combination is dropped.
std::optional<Key> keyWithModifier(const KeyRow* row, unsigned modifier) {
    if (row == nullptr || modifier < 1 || modifier > 16) return std::nullopt;
    const unsigned bits = modifier - 1;
    PcModifiers held;
    held.shift = (bits & 1) != 0 || row->impliesShift;
    held.alt = (bits & (2 | 8)) != 0;
    held.ctrl = (bits & 4) != 0;
    return pcKeyCode(row->key, held);
}

// The key whose own character (alone, without Shift) this is, for Alt with that key.
std::optional<PcKey> keyTyping(uint8_t character) {
    for (size_t i = 0; i < pcKeyCount; ++i) {
        const PcKeyRow& row = pcKey(static_cast<PcKey>(i));
        if (row.plain && row.plain->code == character) return row.key;
    }
    return std::nullopt;
}

// The numeric parameters of a sequence: at most two numbers separated by ';', each possibly
// empty. Anything else (private markers, sub-parameters) is no key of the table.
struct Parameters {
    bool valid = false;
    unsigned count = 0;
    unsigned value[2] = {0, 0};
    bool given[2] = {false, false};
};

Parameters readParameters(std::string_view text) {
    Parameters p;
    if (text.empty()) {
        p.valid = true;
        return p;
    }
    unsigned field = 0;
    unsigned digits = 0;
    for (char c : text) {
        if (c == ';') {
            if (++field >= 2) return p;
            digits = 0;
        } else if (c >= '0' && c <= '9') {
            if (++digits > 4) return p;
            p.value[field] = p.value[field] * 10 + static_cast<unsigned>(c - '0');
            p.given[field] = true;
        } else {
            return p;
        }
    }
    p.count = field + 1;
    p.valid = true;
    return p;
}

// The modifier of ESC [ 1 ; m X and ESC O m X: nothing, "m", "1;m"; 0 when malformed.
unsigned letterModifier(const Parameters& p, bool bareModifierAllowed) {
    if (!p.valid) return 0;
    if (p.count == 0) return 1;
    if (p.count == 1) {
        if (!p.given[0]) return 1;
        if (bareModifierAllowed) return p.value[0];
        return p.value[0] == 1 ? 1 : 0;
    }
    if (p.given[0] && p.value[0] != 1) return 0;
    return p.given[1] ? p.value[1] : 1;
}

bool isFinalByte(uint8_t byte) {
    return byte >= 0x40 && byte <= 0x7E;
}
bool isParameterByte(uint8_t byte) {
    return byte >= 0x30 && byte <= 0x3F;
}
bool isIntermediateByte(uint8_t byte) {
    return byte >= 0x20 && byte <= 0x2F;
}
bool isControlByte(uint8_t byte) {
    return byte < 0x20;
}

}  // namespace

Key KeyDecoder::takeKey() {
    const Key key = keys_.front();
    keys_.pop_front();
    return key;
}

void KeyDecoder::feed(uint8_t byte) {
    switch (state_) {
        case State::ground:
            ground(byte);
            break;
        case State::escape:
            afterEscape(byte);
            break;
        case State::csi:
            inCsi(byte);
            break;
        case State::ss3:
            inSs3(byte);
            break;
        case State::utf8:
            inUtf8(byte);
            break;
        case State::linuxFunction:
            if (isControlByte(byte) || byte >= byteDelete) {
                abandonFor(byte);
            } else {
                state_ = State::ground;
                emit(keyWithModifier(findRow(Form::linuxConsole, byte), 1));
            }
            break;
    }
}

void KeyDecoder::timeout() {
    if (state_ == State::escape) keys_.push_back(charKey(control::escape));
    if (state_ == State::utf8) keys_.push_back(keyWithoutCode);
    state_ = State::ground;
}

void KeyDecoder::ground(uint8_t byte) {
    if (byte == byteEscape) {
        state_ = State::escape;
    } else if (byte == 0) {
        emit(pcKeyCode(PcKey::digit2, {.ctrl = true}));  // Ctrl-2
    } else if (byte == byteDelete || byte == control::backspace) {
        keys_.push_back(charKey(control::backspace));
    } else if (byte < 0x80) {
        keys_.push_back(charKey(byte));
    } else if (byte >= 0xC2 && byte <= 0xF4) {
        // The first byte of a UTF-8 character: one more byte for 0xC2 to 0xDF, two for 0xE0
        // to 0xEF, three for 0xF0 to 0xF4.
        state_ = State::utf8;
        utf8BytesLeft_ = byte < 0xE0 ? 1 : byte < 0xF0 ? 2 : 3;
    } else {
        keys_.push_back(keyWithoutCode);  // a byte that starts no character
    }
}

void KeyDecoder::inUtf8(uint8_t byte) {
    if (byte >= 0x80 && byte <= 0xBF) {
        if (--utf8BytesLeft_ == 0) {
            state_ = State::ground;
            keys_.push_back(keyWithoutCode);
        }
        return;
    }
    // Cut short: what came of the character is one key press, the byte starts anew.
    keys_.push_back(keyWithoutCode);
    abandonFor(byte);
}

void KeyDecoder::afterEscape(uint8_t byte) {
    if (byte == '[') {
        startSequence(State::csi);
    } else if (byte == 'O') {
        startSequence(State::ss3);
    } else if (byte == byteEscape) {
        // ESC ESC: the first is the Esc key, the second starts anew.
        keys_.push_back(charKey(control::escape));
    } else {
        // Alt with the key that types this character alone. Letters count in either case
        // (Alt-Shift-X is Alt-X); a key that gives nothing with Alt (Alt-Enter, Alt-Backspace,
        // ...) and any other character are dropped.
        state_ = State::ground;
        const uint8_t lower =
            (byte >= 'A' && byte <= 'Z') ? static_cast<uint8_t>(byte - 'A' + 'a') : byte;
        const std::optional<PcKey> key = keyTyping(lower);
        emit(key ? pcKeyCode(*key, {.alt = true}) : std::nullopt);
    }
}

void KeyDecoder::inCsi(uint8_t byte) {
    if (byte == '[' && parameterLength_ == 0 && !malformed_) {
        state_ = State::linuxFunction;
    } else if (isParameterByte(byte)) {
        if (!appendParameter(byte)) malformed_ = true;
    } else if (isIntermediateByte(byte)) {
        malformed_ = true;  // no key of the table has intermediate bytes
    } else if (isFinalByte(byte)) {
        state_ = State::ground;
        if (malformed_) return emit(std::nullopt);
        const Parameters p = readParameters(std::string_view(parameters_.data(), parameterLength_));
        if (byte == '~') {
            if (!p.valid || !p.given[0]) return emit(std::nullopt);
            const unsigned modifier = p.count == 2 ? (p.given[1] ? p.value[1] : 1) : 1;
            emit(keyWithModifier(findRow(Form::tilde, p.value[0]), modifier));
        } else {
            emit(keyWithModifier(findRow(Form::csi, byte), letterModifier(p, false)));
        }
    } else if (byte == byteDelete) {
        // ignored inside a sequence
    } else {
        abandonFor(byte);
    }
}

void KeyDecoder::inSs3(uint8_t byte) {
    if (byte >= '0' && byte <= '9') {
        if (!appendParameter(byte)) malformed_ = true;
    } else if (byte == ';') {
        if (!appendParameter(byte)) malformed_ = true;
    } else if (isControlByte(byte) || byte >= byteDelete) {
        abandonFor(byte);
    } else {
        // SS3 takes one more byte after its modifier digits, whatever it is.
        state_ = State::ground;
        if (malformed_) return emit(std::nullopt);
        const Parameters p = readParameters(std::string_view(parameters_.data(), parameterLength_));
        emit(keyWithModifier(findRow(Form::ss3, byte), letterModifier(p, true)));
    }
}

void KeyDecoder::startSequence(State state) {
    state_ = state;
    parameterLength_ = 0;
    malformed_ = false;
}

bool KeyDecoder::appendParameter(uint8_t byte) {
    if (parameterLength_ >= parameters_.size()) return false;
    parameters_[parameterLength_++] = static_cast<char>(byte);
    return true;
}

void KeyDecoder::abandonFor(uint8_t byte) {
    state_ = State::ground;
    ground(byte);
}

// A complete sequence: its key, or the key press without a code.
void KeyDecoder::emit(std::optional<Key> key) {
    keys_.push_back(key.value_or(keyWithoutCode));
}

}  // namespace tolvenik
