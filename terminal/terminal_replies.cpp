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
        // Tested before each item is read, so sixteen values pass and a seventeenth makes the
        // whole list invalid.
        if (values.size() == maxParameters) return std::nullopt;
        const size_t end = std::min(text.find(';'), text.size());
        std::string_view item = text.substr(0, end);
        int value = 0;
        if (!item.empty()) {
            // Six digits give at most 999999, which fits an int, so from_chars cannot overflow and
            // its result needs no check.
            if (item.size() > 6) return std::nullopt;
            for (char c : item)
                if (c < '0' || c > '9') return std::nullopt;
            std::from_chars(item.data(), item.data() + item.size(), value);
            if (value > maxNumber) return std::nullopt;
        }
        values.push_back(value);
        // The value is stored before this test, so an empty text gives one 0, and "4;" gives 4 and
        // 0.
        if (end == text.size()) return values;
        text.remove_prefix(end + 1);
    }
}

// The numbers of ESC [ `prefix` ... `suffix`; nothing where the reply has not that form.
std::optional<std::vector<int>> csiNumbers(std::string_view bytes, std::string_view prefix,
                                           std::string_view suffix) {
    if (!bytes.starts_with("\x1b[")) return std::nullopt;
    bytes.remove_prefix(2);
    if (bytes.size() < prefix.size() + suffix.size() || !bytes.starts_with(prefix) ||
        !bytes.ends_with(suffix))
        return std::nullopt;
    return numbers(bytes.substr(prefix.size(), bytes.size() - prefix.size() - suffix.size()));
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
            // The digits must be used up to the last one: "i=31x" does not match image 31. Where
            // i= is given twice, the later one decides.
            ours = ec == std::errc() && ptr == digits.data() + digits.size() && id == imageId;
        }
        // The last pair has no comma after it; removing end + 1 there would step past the end of
        // the view.
        keys.remove_prefix(end == keys.size() ? end : end + 1);
    }
    // An error message or another image's id leaves the flag as it was.
    if (ours && message == "OK") answers.kittyGraphics = true;
}

// DECRQSS for the cursor style: "1$r" Ps " q" (valid); "0$r" says the terminal does not know.
void readStatusString(std::string_view body, TerminalAnswers& answers) {
    if (!body.starts_with("1$r") || !body.ends_with(" q")) return;
    // The prefix takes three characters and the suffix two, and they cannot overlap, so size() - 5
    // does not wrap. "1$r4 q" leaves "4".
    body = body.substr(3, body.size() - 5);
    if (body.size() != 1 || body[0] < '0' || body[0] > '6') return;
    answers.modes.cursorStyle = body[0] - '0';
}

void readVersion(std::string_view body, TerminalAnswers& answers) {
    if (!body.starts_with(">|")) return;
    body.remove_prefix(2);
    std::string text;
    // The cut comes before the filtering, so characters that are left out still count towards
    // maxVersion.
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
    // This terminator belongs to the wrapper and is not doubled. A terminator inside `bytes` had
    // its ESC doubled above, so it does not end the wrapper early.
    out += "\x1b\\";
    return out;
}

std::string modeQueries() {
    return "\x1b[?25$p"       // DECRQM: cursor visible
           "\x1b[?7$p"        // DECRQM: auto-wrap
           "\x1bP$q q\x1b\\"  // DECRQSS: the cursor style
           "\x1b[c";          // primary device attributes: the answers before it are whole
}

std::string terminalQueries(uint32_t kittyImageId, const ByteWrap& wrap) {
    const std::string queries[] = {
        "\x1b_Gi=" + std::to_string(kittyImageId) + ",s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\",
        "\x1b[>0q",      // XTVERSION
        "\x1b[?2;1;0S",  // XTSMGRAPHICS: the largest sixel image
        "\x1b[14t",      // the text area in pixels
        "\x1b[16t",      // a cell in pixels
        "\x1b[c",        // primary device attributes
    };
    std::string out;
    for (const std::string& q : queries) out += wrap ? wrap(q) : q;
    return out;
}

void ReplyFilter::awaitReplies() {
    for (ReplyKind kind : {ReplyKind::kitty, ReplyKind::version, ReplyKind::geometry,
                           ReplyKind::textArea, ReplyKind::cellSize})
        expect(kind, 1);
    expect(ReplyKind::attributes, 1);
}

void ReplyFilter::awaitModeReplies() {
    expect(ReplyKind::mode, 2);  // cursor visibility and auto-wrap
    expect(ReplyKind::status, 1);
    expect(ReplyKind::attributes, 1);
}

void ReplyFilter::awaitAttributes() {
    expect(ReplyKind::attributes, 1);
}

void ReplyFilter::awaitCellSize() {
    expect(ReplyKind::cellSize, 1);
}

// Bit i stands for the shape numbered i, however many answers of it are due: kittyShape (0) and
// attributesShape (3) together give 1 + 8 = 9.
uint32_t ReplyFilter::awaited() const {
    uint32_t bits = 0;
    for (size_t i = 0; i < expected_.size(); ++i)
        if (expected_[i] > 0) bits |= 1u << i;
    return bits;
}

// Gives up on the held sequence. The bytes go behind the keys already let through, which keeps the
// order typed; a caller that wants the current byte included must have added it to held_ first.
void ReplyFilter::release() {
    keyBytes_ += held_;
    held_.clear();
    state_ = State::ground;
}

void ReplyFilter::takeReplyHeld(ReplyKind kind) {
    uint32_t& expected = expected_[static_cast<size_t>(kind)];
    --expected;
    // The last device attributes asked for: everything asked before them has been answered.
    if (kind == ReplyKind::attributes && expected == 0) expected_.fill(0);
    replies_.push_back(Reply{kind, std::move(held_)});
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
    return (awaits(ReplyKind::version) && begins(versionStart)) ||
           (awaits(ReplyKind::status) && (begins(validStatus) || begins(invalidStatus)));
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
            if (c == '[' && (awaits(ReplyKind::attributes) || awaits(ReplyKind::geometry) ||
                             awaits(ReplyKind::mode) || awaits(ReplyKind::textArea) ||
                             awaits(ReplyKind::cellSize))) {
                held_.push_back(c);
                state_ = State::csi;
            } else if ((c == '_' && awaits(ReplyKind::kitty)) ||
                       (c == 'P' && (awaits(ReplyKind::version) || awaits(ReplyKind::status)))) {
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
                std::optional<ReplyKind> kind;
                if (query && c == 'c') kind = ReplyKind::attributes;
                if (query && c == 'S') kind = ReplyKind::geometry;
                if (query && c == 'y' && held_[held_.size() - 2] == '$') kind = ReplyKind::mode;
                if (window && c == 't' && held_[2] == '4') kind = ReplyKind::textArea;
                if (window && c == 't' && held_[2] == '6') kind = ReplyKind::cellSize;
                if (kind && awaits(*kind)) {
                    takeReplyHeld(*kind);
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
                takeReplyHeld(held_[1] == '_'   ? ReplyKind::kitty
                              : held_[2] == '>' ? ReplyKind::version
                                                : ReplyKind::status);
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
        return (awaits(ReplyKind::attributes) || awaits(ReplyKind::geometry) ||
                awaits(ReplyKind::mode)) &&
               parameters(body.substr(1));
    const bool window = (body.front() == '4' && awaits(ReplyKind::textArea)) ||
                        (body.front() == '6' && awaits(ReplyKind::cellSize));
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

Reply ReplyFilter::takeReply() {
    Reply out = std::move(replies_.front());
    replies_.pop_front();
    return out;
}

void readReply(const Reply& reply, uint32_t kittyImageId, TerminalAnswers& answers) {
    const std::string_view bytes = reply.bytes;
    switch (reply.kind) {
        case ReplyKind::kitty:
        case ReplyKind::version:
        case ReplyKind::status: {
            // ESC _ or ESC P, the body, ST.
            if (bytes.size() < 4 || !bytes.ends_with("\x1b\\")) return;
            const std::string_view body = bytes.substr(2, bytes.size() - 4);
            if (reply.kind == ReplyKind::kitty) readKitty(body, kittyImageId, answers);
            if (reply.kind == ReplyKind::version) readVersion(body, answers);
            if (reply.kind == ReplyKind::status) readStatusString(body, answers);
            return;
        }
        case ReplyKind::mode: {
            // DECRPM: CSI ? Pd ; Ps $ y, Ps 1 or 3 set, 2 or 4 reset, 0 unknown.
            const auto v = csiNumbers(bytes, "?", "$y");
            if (!v || v->size() != 2) return;
            const int state = (*v)[1];
            if (state < 1 || state > 4) return;
            const bool set = state == 1 || state == 3;
            if ((*v)[0] == 25) answers.modes.cursorVisible = set;
            if ((*v)[0] == 7) answers.modes.autoWrap = set;
            return;
        }
        case ReplyKind::attributes: {
            const auto v = csiNumbers(bytes, "?", "c");
            if (!v) return;
            answers.deviceAttributes = true;
            // The first parameter is the terminal's class; the features follow.
            for (size_t i = 1; i < v->size(); ++i)
                if ((*v)[i] == 4) answers.sixel = true;
            return;
        }
        case ReplyKind::geometry: {
            // Pi = 2 (sixel geometry), Ps = 0 (success), width, height
            const auto v = csiNumbers(bytes, "?", "S");
            if (!v || v->size() != 4 || (*v)[0] != 2 || (*v)[1] != 0 || (*v)[2] <= 0 ||
                (*v)[3] <= 0)
                return;
            answers.sixelWidth = (*v)[2];
            answers.sixelHeight = (*v)[3];
            return;
        }
        case ReplyKind::textArea:
        case ReplyKind::cellSize: {
            // CSI 4 ; height ; width t, CSI 6 ; height ; width t
            const auto v = csiNumbers(bytes, "", "t");
            const bool text = reply.kind == ReplyKind::textArea;
            if (!v || v->size() != 3 || (*v)[0] != (text ? 4 : 6) || (*v)[1] <= 0 || (*v)[2] <= 0)
                return;
            (text ? answers.textHeight : answers.cellHeight) = (*v)[1];
            (text ? answers.textWidth : answers.cellWidth) = (*v)[2];
            return;
        }
    }
}

}  // namespace tolvenik
