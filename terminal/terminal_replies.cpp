#include "terminal/terminal_replies.h"

#include <charconv>
#include <optional>
#include <vector>

namespace tolvenik {

namespace {

constexpr char esc = '\x1b';
constexpr int keyReleaseMs = 50;            // as the key decoder's lone ESC
constexpr int releaseStringAfterMs = 1000;  // a reply does not pause that long between bytes
constexpr int maxNumber = 100000;           // no pixel size or parameter is larger
constexpr size_t maxParameters = 16;
constexpr size_t maxVersion = 64;

// Decimal parameters separated by ';', each 0 to maxNumber; an empty one is 0.
std::optional<std::vector<int>> numbers(std::string_view text) {
    std::vector<int> values;
    for (;;) {
        if (values.size() == maxParameters) return std::nullopt;
        const size_t end = std::min(text.find(';'), text.size());
        std::string_view item = text.substr(0, end);
        int value = 0;
        if (!item.empty()) {
            if (item.size() > 6) return std::nullopt;
            for (char c : item)
                if (c < '0' || c > '9') return std::nullopt;
            std::from_chars(item.data(), item.data() + item.size(), value);
            if (value > maxNumber) return std::nullopt;
        }
        values.push_back(value);
        if (end == text.size()) return values;
        text.remove_prefix(end + 1);
    }
}

void readKitty(std::string_view body, uint32_t imageId, TerminalAnswers& answers) {
    // G<key>=<value>,...;<message>
    if (body.empty() || body.front() != 'G') return;
    body.remove_prefix(1);
    const size_t semicolon = body.find(';');
    if (semicolon == std::string_view::npos) return;
    std::string_view keys = body.substr(0, semicolon);
    std::string_view message = body.substr(semicolon + 1);
    bool ours = false;
    while (!keys.empty()) {
        const size_t end = std::min(keys.find(','), keys.size());
        std::string_view pair = keys.substr(0, end);
        if (pair.starts_with("i=")) {
            uint32_t id = 0;
            std::string_view digits = pair.substr(2);
            auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
            ours = ec == std::errc() && ptr == digits.data() + digits.size() && id == imageId;
        }
        keys.remove_prefix(end == keys.size() ? end : end + 1);
    }
    if (ours && message == "OK") answers.kittyGraphics = true;
}

// DECRQSS for the cursor style: "1$r" Ps " q" (valid); "0$r" says the terminal does not know.
void readStatusString(std::string_view body, TerminalAnswers& answers) {
    if (!body.starts_with("1$r") || !body.ends_with(" q")) return;
    body = body.substr(3, body.size() - 5);
    if (body.size() != 1 || body[0] < '0' || body[0] > '6') return;
    answers.modes.cursorStyle = body[0] - '0';
}

void readVersion(std::string_view body, TerminalAnswers& answers) {
    if (!body.starts_with(">|")) return;
    body.remove_prefix(2);
    std::string text;
    for (char c : body.substr(0, maxVersion))
        if (c >= 0x20 && c < 0x7F) text.push_back(c);
    answers.version = text;
}

}  // namespace

std::string tmuxPassthrough(std::string_view bytes) {
    std::string out = "\x1bPtmux;";
    for (char c : bytes) {
        if (c == esc) out.push_back(esc);
        out.push_back(c);
    }
    out += "\x1b\\";
    return out;
}

std::string modeQueries() {
    return "\x1b[?25$p"       // DECRQM: cursor visible
           "\x1b[?7$p"        // DECRQM: auto-wrap
           "\x1bP$q q\x1b\\"  // DECRQSS: the cursor style
           "\x1b[c";          // primary device attributes: the answers before it are whole
}

std::string terminalQueries(uint32_t kittyImageId, bool passthrough) {
    const std::string queries[] = {
        "\x1b_Gi=" + std::to_string(kittyImageId) + ",s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\",
        "\x1b[>0q",      // XTVERSION
        "\x1b[?2;1;0S",  // XTSMGRAPHICS: the largest sixel image
        "\x1b[14t",      // the text area in pixels
        "\x1b[16t",      // a cell in pixels
        "\x1b[c",        // primary device attributes
    };
    std::string out;
    for (const std::string& q : queries) out += passthrough ? tmuxPassthrough(q) : q;
    return out;
}

void ReplyFilter::awaitReplies() {
    for (Shape shape : {kittyShape, versionShape, geometryShape, textAreaShape, cellSizeShape})
        expect(shape, 1);
    expect(attributesShape, 1);
}

void ReplyFilter::awaitModeReplies() {
    expect(modeShape, 2);  // cursor visibility and auto-wrap
    expect(statusShape, 1);
    expect(attributesShape, 1);
}

void ReplyFilter::awaitAttributes() {
    expect(attributesShape, 1);
}

void ReplyFilter::awaitCellSize() {
    expect(cellSizeShape, 1);
}

uint32_t ReplyFilter::awaited() const {
    uint32_t bits = 0;
    for (size_t i = 0; i < expected_.size(); ++i)
        if (expected_[i] > 0) bits |= 1u << i;
    return bits;
}

void ReplyFilter::release() {
    keyBytes_ += held_;
    held_.clear();
    state_ = State::ground;
}

void ReplyFilter::takeReplyHeld(Shape shape) {
    --expected_[shape];
    // The last device attributes asked for: everything asked before them has been answered.
    if (shape == attributesShape && expected_[shape] == 0) expected_.fill(0);
    replies_.push_back(std::move(held_));
    held_.clear();
    state_ = State::ground;
}

bool ReplyFilter::stringFits() const {
    // held_ is ESC, the introducer, then the body so far (no terminator yet).
    const std::string_view body = std::string_view(held_).substr(2);
    if (!body.empty() && (body.back() < 0x20 || body.back() > 0x7E)) return false;
    if (held_[1] == '_') return body.empty() || body.front() == 'G';
    static constexpr std::string_view versionStart = ">|";
    static constexpr std::string_view validStatus = "1$r", invalidStatus = "0$r";
    const auto begins = [&](std::string_view start) {
        return start.starts_with(body.substr(0, start.size()));
    };
    return (awaits(versionShape) && begins(versionStart)) ||
           (awaits(statusShape) && (begins(validStatus) || begins(invalidStatus)));
}

void ReplyFilter::feed(uint8_t byte) {
    const char c = static_cast<char>(byte);
    switch (state_) {
        case State::ground:
            if (c == esc) {
                held_.assign(1, c);
                state_ = State::escape;
            } else {
                keyBytes_.push_back(c);
            }
            return;
        case State::escape:
            if (c == '[' && (awaits(attributesShape) || awaits(geometryShape) ||
                             awaits(modeShape) || awaits(textAreaShape) || awaits(cellSizeShape))) {
                held_.push_back(c);
                state_ = State::csi;
            } else if ((c == '_' && awaits(kittyShape)) ||
                       (c == 'P' && (awaits(versionShape) || awaits(statusShape)))) {
                held_.push_back(c);
                state_ = State::string;
            } else if (c == esc) {
                keyBytes_.push_back(esc);  // the first ESC was a key of its own
            } else {
                held_.push_back(c);
                release();
            }
            return;
        case State::csi:
            held_.push_back(c);
            if (byte >= 0x40 && byte <= 0x7E) {
                const bool query = held_.size() > 3 && held_[2] == '?';
                const bool window = !query && held_.size() > 4 && held_[3] == ';';
                Shape shape = shapeCount;
                if (query && c == 'c') shape = attributesShape;
                if (query && c == 'S') shape = geometryShape;
                if (query && c == 'y' && held_[held_.size() - 2] == '$') shape = modeShape;
                if (window && c == 't' && held_[2] == '4') shape = textAreaShape;
                if (window && c == 't' && held_[2] == '6') shape = cellSizeShape;
                if (shape != shapeCount && awaits(shape)) {
                    takeReplyHeld(shape);
                } else {
                    release();
                }
            } else if (byte < 0x20 || byte > 0x7E || held_.size() > maxCsiLength) {
                release();  // not a reply: the key decoder makes of it what it makes of any key
            }
            return;
        case State::string:
            if (c == esc) {
                held_.push_back(c);
                state_ = State::stringEscape;
                return;
            }
            held_.push_back(c);
            if (!stringFits() || held_.size() > maxReplyLength) release();
            return;
        case State::stringEscape:
            if (c == '\\' && held_.size() >= (held_[1] == '_' ? 4u : 5u)) {
                // The body is whole: "G...", ">|..." or "1$r...", as stringFits() saw it grow.
                held_.push_back(c);
                takeReplyHeld(held_[1] == '_'   ? kittyShape
                              : held_[2] == '>' ? versionShape
                                                : statusShape);
            } else {
                // ESC that is no terminator: the string was no reply. It goes on as keys, and
                // what follows the ESC starts afresh.
                held_.pop_back();
                release();
                feed(esc);
                feed(byte);
            }
            return;
    }
}

bool ReplyFilter::csiFits() const {
    // held_ is ESC [ then the parameters so far (no final byte yet).
    const std::string_view body = std::string_view(held_).substr(2);
    const auto parameters = [](std::string_view text) {
        return text.find_first_not_of("0123456789;$") == std::string_view::npos;
    };
    if (body.empty()) return true;
    if (body.front() == '?')
        return (awaits(attributesShape) || awaits(geometryShape) || awaits(modeShape)) &&
               parameters(body.substr(1));
    const bool window = (body.front() == '4' && awaits(textAreaShape)) ||
                        (body.front() == '6' && awaits(cellSizeShape));
    return window && (body.size() == 1 || body[1] == ';') && parameters(body.substr(1));
}

int ReplyFilter::releaseAfterMs() const {
    switch (state_) {
        case State::ground:
            return 0;
        case State::escape:
            return awaiting() ? releaseStringAfterMs : keyReleaseMs;
        case State::csi:
            return csiFits() ? releaseStringAfterMs : keyReleaseMs;
        case State::string:
        case State::stringEscape:
            break;
    }
    return releaseStringAfterMs;  // only an awaited string is held (stringFits)
}

void ReplyFilter::timeout(int idleMilliseconds) {
    if (state_ != State::ground && idleMilliseconds >= releaseAfterMs()) release();
}

std::string ReplyFilter::takeKeyBytes() {
    std::string out;
    out.swap(keyBytes_);
    return out;
}

std::string ReplyFilter::takeReply() {
    std::string out = std::move(replies_.front());
    replies_.pop_front();
    return out;
}

bool kittyAppliesEdits(const TerminalAnswers& answers) {
    return answers.version.starts_with("kitty(") || answers.version.starts_with("kitty ");
}

AnsweredPicture answeredPicture(const TerminalAnswers& answers) {
    if (answers.kittyGraphics && kittyAppliesEdits(answers)) return AnsweredPicture::kittyEdits;
    if (answers.sixel) return AnsweredPicture::sixel;
    if (answers.kittyGraphics) return AnsweredPicture::kittyWhole;
    return AnsweredPicture::blocks;
}

void readReply(std::string_view reply, uint32_t kittyImageId, TerminalAnswers& answers) {
    if (reply.size() < 3 || reply[0] != esc) return;
    const char kind = reply[1];
    if (kind == '_' || kind == 'P') {
        if (!reply.ends_with("\x1b\\")) return;
        std::string_view body = reply.substr(2, reply.size() - 4);
        if (kind == '_') readKitty(body, kittyImageId, answers);
        if (kind == 'P') {
            readVersion(body, answers);
            readStatusString(body, answers);
        }
        return;
    }
    if (kind != '[') return;
    const char final = reply.back();
    std::string_view body = reply.substr(2, reply.size() - 3);
    const bool query = body.starts_with("?");
    if (query) body.remove_prefix(1);
    if (query && final == 'y') {
        // DECRPM: Pd ; Ps $ y, Ps 1 or 3 set, 2 or 4 reset, 0 unknown.
        if (!body.ends_with("$")) return;
        body.remove_suffix(1);
        auto mode = numbers(body);
        if (!mode || mode->size() != 2) return;
        const int state = (*mode)[1];
        if (state < 1 || state > 4) return;
        const bool set = state == 1 || state == 3;
        if ((*mode)[0] == 25) answers.modes.cursorVisible = set;
        if ((*mode)[0] == 7) answers.modes.autoWrap = set;
        return;
    }
    auto values = numbers(body);
    if (!values) return;
    const std::vector<int>& v = *values;
    if (query && final == 'c') {
        answers.deviceAttributes = true;
        for (size_t i = 1; i < v.size(); ++i)
            if (v[i] == 4) answers.sixel = true;
    } else if (query && final == 'S') {
        // Pi = 2 (sixel geometry), Ps = 0 (success), width, height
        if (v.size() == 4 && v[0] == 2 && v[1] == 0 && v[2] > 0 && v[3] > 0) {
            answers.sixelWidth = v[2];
            answers.sixelHeight = v[3];
        }
    } else if (!query && final == 't' && v.size() == 3 && v[1] > 0 && v[2] > 0) {
        if (v[0] == 4) {
            answers.textHeight = v[1];
            answers.textWidth = v[2];
        } else if (v[0] == 6) {
            answers.cellHeight = v[1];
            answers.cellWidth = v[2];
        }
    }
}

}  // namespace tolvenik
