#include "console/key_decoder.h"

#include <string_view>

namespace tolvenik {

namespace {

constexpr uint8_t byteEscape = 0x1B;
constexpr uint8_t byteDelete = 0x7F;
constexpr uint8_t codeBackspace = 8;
constexpr uint8_t codeEscape = 27;

// One row of the key table: how the terminal sends the key, and the scan code it stands for,
// alone and with each modifier (0: that combination is dropped).
//   CSI:   ESC [ X, and ESC [ 1 ; m X with modifier m
//   SS3:   ESC O X, and the older ESC O m X
//   n~:    ESC [ n ~ and ESC [ n ; m ~ (two numbers where terminals disagree)
//   [[:    ESC [ [ X, the Linux console's F1 to F5
//   Alt:   ESC followed by this character (a letter in either case); its scan code is in the
//          Alt column
// The modifier m is 1 + the sum of Shift 1, Alt 2, Ctrl 4, Meta 8. As on the PC keyboard, Alt
// (or Meta) wins over Ctrl, and Ctrl over Shift. Shift with a cursor key gives the plain key.
struct KeyRow {
    const char* key;
    char csi, ss3;
    uint8_t tilde, tildeToo;
    char linuxConsole, altChar;
    uint8_t plain, shift, ctrl, alt;
};

// clang-format off
constexpr KeyRow keyTable[] = {
    // key          CSI  SS3  n~  n~  [[   Alt   plain Shift Ctrl  Alt
    {"Up",          'A', 'A', 0,  0,  0,   0,    72,   72,   0,    0},
    {"Down",        'B', 'B', 0,  0,  0,   0,    80,   80,   0,    0},
    {"Right",       'C', 'C', 0,  0,  0,   0,    77,   77,   116,  0},
    {"Left",        'D', 'D', 0,  0,  0,   0,    75,   75,   115,  0},
    {"Home",        'H', 'H', 1,  7,  0,   0,    71,   71,   119,  0},
    {"End",         'F', 'F', 4,  8,  0,   0,    79,   79,   117,  0},
    {"Ins",         0,   0,   2,  0,  0,   0,    82,   82,   0,    0},
    {"Del",         0,   0,   3,  0,  0,   0,    83,   83,   0,    0},
    {"PgUp",        0,   0,   5,  0,  0,   0,    73,   73,   132,  0},
    {"PgDn",        0,   0,   6,  0,  0,   0,    81,   81,   118,  0},
    {"Shift-Tab",   'Z', 0,   0,  0,  0,   0,    15,   15,   0,    0},
    {"F1",          'P', 'P', 11, 0,  'A', 0,    59,   84,   94,   104},
    {"F2",          'Q', 'Q', 12, 0,  'B', 0,    60,   85,   95,   105},
    {"F3",          'R', 'R', 13, 0,  'C', 0,    61,   86,   96,   106},
    {"F4",          'S', 'S', 14, 0,  'D', 0,    62,   87,   97,   107},
    {"F5",          0,   0,   15, 0,  'E', 0,    63,   88,   98,   108},
    {"F6",          0,   0,   17, 0,  0,   0,    64,   89,   99,   109},
    {"F7",          0,   0,   18, 0,  0,   0,    65,   90,   100,  110},
    {"F8",          0,   0,   19, 0,  0,   0,    66,   91,   101,  111},
    {"F9",          0,   0,   20, 0,  0,   0,    67,   92,   102,  112},
    {"F10",         0,   0,   21, 0,  0,   0,    68,   93,   103,  113},
    {"F11",         0,   0,   23, 0,  0,   0,    133,  135,  137,  139},
    {"F12",         0,   0,   24, 0,  0,   0,    134,  136,  138,  140},
    {"Alt-Q",       0,   0,   0,  0,  0,   'Q',  0,    0,    0,    16},
    {"Alt-W",       0,   0,   0,  0,  0,   'W',  0,    0,    0,    17},
    {"Alt-E",       0,   0,   0,  0,  0,   'E',  0,    0,    0,    18},
    {"Alt-R",       0,   0,   0,  0,  0,   'R',  0,    0,    0,    19},
    {"Alt-T",       0,   0,   0,  0,  0,   'T',  0,    0,    0,    20},
    {"Alt-Y",       0,   0,   0,  0,  0,   'Y',  0,    0,    0,    21},
    {"Alt-U",       0,   0,   0,  0,  0,   'U',  0,    0,    0,    22},
    {"Alt-I",       0,   0,   0,  0,  0,   'I',  0,    0,    0,    23},
    {"Alt-O",       0,   0,   0,  0,  0,   'O',  0,    0,    0,    24},
    {"Alt-P",       0,   0,   0,  0,  0,   'P',  0,    0,    0,    25},
    {"Alt-A",       0,   0,   0,  0,  0,   'A',  0,    0,    0,    30},
    {"Alt-S",       0,   0,   0,  0,  0,   'S',  0,    0,    0,    31},
    {"Alt-D",       0,   0,   0,  0,  0,   'D',  0,    0,    0,    32},
    {"Alt-F",       0,   0,   0,  0,  0,   'F',  0,    0,    0,    33},
    {"Alt-G",       0,   0,   0,  0,  0,   'G',  0,    0,    0,    34},
    {"Alt-H",       0,   0,   0,  0,  0,   'H',  0,    0,    0,    35},
    {"Alt-J",       0,   0,   0,  0,  0,   'J',  0,    0,    0,    36},
    {"Alt-K",       0,   0,   0,  0,  0,   'K',  0,    0,    0,    37},
    {"Alt-L",       0,   0,   0,  0,  0,   'L',  0,    0,    0,    38},
    {"Alt-Z",       0,   0,   0,  0,  0,   'Z',  0,    0,    0,    44},
    {"Alt-X",       0,   0,   0,  0,  0,   'X',  0,    0,    0,    45},
    {"Alt-C",       0,   0,   0,  0,  0,   'C',  0,    0,    0,    46},
    {"Alt-V",       0,   0,   0,  0,  0,   'V',  0,    0,    0,    47},
    {"Alt-B",       0,   0,   0,  0,  0,   'B',  0,    0,    0,    48},
    {"Alt-N",       0,   0,   0,  0,  0,   'N',  0,    0,    0,    49},
    {"Alt-M",       0,   0,   0,  0,  0,   'M',  0,    0,    0,    50},
    {"Alt-1",       0,   0,   0,  0,  0,   '1',  0,    0,    0,    120},
    {"Alt-2",       0,   0,   0,  0,  0,   '2',  0,    0,    0,    121},
    {"Alt-3",       0,   0,   0,  0,  0,   '3',  0,    0,    0,    122},
    {"Alt-4",       0,   0,   0,  0,  0,   '4',  0,    0,    0,    123},
    {"Alt-5",       0,   0,   0,  0,  0,   '5',  0,    0,    0,    124},
    {"Alt-6",       0,   0,   0,  0,  0,   '6',  0,    0,    0,    125},
    {"Alt-7",       0,   0,   0,  0,  0,   '7',  0,    0,    0,    126},
    {"Alt-8",       0,   0,   0,  0,  0,   '8',  0,    0,    0,    127},
    {"Alt-9",       0,   0,   0,  0,  0,   '9',  0,    0,    0,    128},
    {"Alt-0",       0,   0,   0,  0,  0,   '0',  0,    0,    0,    129},
    {"Alt-minus",   0,   0,   0,  0,  0,   '-',  0,    0,    0,    130},
    {"Alt-equals",  0,   0,   0,  0,  0,   '=',  0,    0,    0,    131},
};
// clang-format on

enum class Form : uint8_t { csi, ss3, tilde, linuxConsole, alt };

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
            case Form::alt:
                match = static_cast<unsigned char>(row.altChar) == value;
                break;
        }
        if (match) return &row;
    }
    return nullptr;
}

// The scan code of a row's key with modifier m; 0 when that combination is dropped.
uint8_t scanWithModifier(const KeyRow* row, unsigned modifier) {
    if (row == nullptr || modifier < 1 || modifier > 16) return 0;
    const unsigned bits = modifier - 1;
    if (bits & (2 | 8)) return row->alt;
    if (bits & 4) return row->ctrl;
    if (bits & 1) return row->shift;
    return row->plain;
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
        case State::linuxFunction:
            if (isControlByte(byte) || byte >= byteDelete) {
                abandonFor(byte);
            } else {
                state_ = State::ground;
                emitScan(scanWithModifier(findRow(Form::linuxConsole, byte), 1));
            }
            break;
    }
}

void KeyDecoder::timeout() {
    if (state_ == State::escape) keys_.push_back(charKey(codeEscape));
    state_ = State::ground;
}

void KeyDecoder::ground(uint8_t byte) {
    if (byte == byteEscape) {
        state_ = State::escape;
    } else if (byte == 0) {
        keys_.push_back(scanKey(scan::ctrl2));
    } else if (byte == byteDelete || byte == codeBackspace) {
        keys_.push_back(charKey(codeBackspace));
    } else if (byte < 0x80) {
        keys_.push_back(charKey(byte));
    }
    // Bytes from 0x80 on are dropped (see the header).
}

void KeyDecoder::afterEscape(uint8_t byte) {
    if (byte == '[') {
        startSequence(State::csi);
    } else if (byte == 'O') {
        startSequence(State::ss3);
    } else if (byte == byteEscape) {
        // ESC ESC: the first is the Esc key, the second starts anew.
        keys_.push_back(charKey(codeEscape));
    } else {
        // Alt with a character. Letters count in either case (Alt-Shift-X is Alt-X); Alt with
        // any character outside the table (Alt-Enter, Alt-Backspace, ...) is dropped.
        state_ = State::ground;
        const uint8_t upper = (byte >= 'a' && byte <= 'z') ? byte - 'a' + 'A' : byte;
        const KeyRow* row = findRow(Form::alt, upper);
        emitScan(row ? row->alt : 0);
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
        if (malformed_) return;
        const Parameters p = readParameters(std::string_view(parameters_.data(), parameterLength_));
        if (byte == '~') {
            if (!p.valid || !p.given[0]) return;
            const unsigned modifier = p.count == 2 ? (p.given[1] ? p.value[1] : 1) : 1;
            emitScan(scanWithModifier(findRow(Form::tilde, p.value[0]), modifier));
        } else {
            emitScan(scanWithModifier(findRow(Form::csi, byte), letterModifier(p, false)));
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
        if (malformed_) return;
        const Parameters p = readParameters(std::string_view(parameters_.data(), parameterLength_));
        emitScan(scanWithModifier(findRow(Form::ss3, byte), letterModifier(p, true)));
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

void KeyDecoder::emitScan(uint8_t scan) {
    if (scan != 0) keys_.push_back(scanKey(scan));
}

}  // namespace tolvenik
