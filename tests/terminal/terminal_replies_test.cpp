// The terminal's answers taken apart from its keys, and read into values.
#include "terminal/terminal_replies.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvenik {
namespace {

constexpr uint32_t imageId = 31;

struct Split {
    std::string keys;
    std::vector<std::string> replies;
    std::vector<ReplyKind> kinds;
};

Split split(ReplyFilter& filter, std::string_view bytes) {
    Split out;
    for (char c : bytes) filter.feed(static_cast<uint8_t>(c));
    out.keys = filter.takeKeyBytes();
    while (filter.hasReply()) {
        const Reply reply = filter.takeReply();
        out.replies.push_back(reply.bytes);
        out.kinds.push_back(reply.kind);
    }
    return out;
}

TEST(ReplyFilter, RepliesAreTakenOutWithTheirKindAndKeysKeptInOrder) {
    using K = ReplyKind;
    const struct {
        const char* input;
        const char* keys;
        std::vector<std::string> replies;
        std::vector<ReplyKind> kinds;
    } cases[] = {
        {"25,30", "25,30", {}, {}},
        // Key sequences pass whole, for the key decoder.
        {"\x1b[A\x1b[1;5D\x1bOP\x1b[15~", "\x1b[A\x1b[1;5D\x1bOP\x1b[15~", {}, {}},
        {"\x1bx", "\x1bx", {}, {}},
        {"\x1b\x1b[B", "\x1b\x1b[B", {}, {}},
        // Every kind of reply, between and around keys.
        {"2\x1b[?62;4;22c5", "25", {"\x1b[?62;4;22c"}, {K::attributes}},
        {"\x1b_Gi=31;OK\x1b\\1", "1", {"\x1b_Gi=31;OK\x1b\\"}, {K::kitty}},
        {"a\x1bP>|xterm(379)\x1b\\b", "ab", {"\x1bP>|xterm(379)\x1b\\"}, {K::version}},
        {"\x1b[4;480;640t\x1b[6;16;8t,",
         ",",
         {"\x1b[4;480;640t", "\x1b[6;16;8t"},
         {K::textArea, K::cellSize}},
        {"\x1b[?2;0;1000;1000S\r", "\r", {"\x1b[?2;0;1000;1000S"}, {K::geometry}},
        {"\x1b[?25;2$y\x1b[?7;1$yx", "x", {"\x1b[?25;2$y", "\x1b[?7;1$y"}, {K::mode, K::mode}},
        {"q\x1bP1$r2 q\x1b\\", "q", {"\x1bP1$r2 q\x1b\\"}, {K::status}},
        // A key that ends in the same letter as a reply but has no '?' stays a key.
        {"\x1b[1;2S", "\x1b[1;2S", {}, {}},
        // A control byte inside a CSI sequence hands it to the key decoder, which drops it.
        {"\x1b[1\r", "\x1b[1\r", {}, {}},
        // An ESC that is no terminator cuts a string off: it goes on as keys, and what follows
        // is read afresh.
        {"\x1b_Gi=1\x1b[A", "\x1b_Gi=1\x1b[A", {}, {}},
    };
    for (const auto& c : cases) {
        ReplyFilter filter;
        filter.awaitReplies();
        filter.awaitModeReplies();
        Split got = split(filter, c.input);
        EXPECT_EQ(got.keys, c.keys) << c.input;
        EXPECT_EQ(got.replies, c.replies) << c.input;
        EXPECT_EQ(got.kinds, c.kinds) << c.input;
        EXPECT_FALSE(filter.holding()) << c.input;
    }
}

// Each device attributes request awaits one answer; the last one awaited ends the waiting for
// everything asked before it, and a mode's state that nobody asked for is keys.
TEST(ReplyFilter, EveryAttributesRequestAwaitsItsAnswer) {
    ReplyFilter filter;
    filter.awaitAttributes();
    filter.awaitAttributes();
    Split got = split(filter, "\x1b[?62c1\x1b[?62c2\x1b[?62c\x1b[?25;1$y");
    EXPECT_EQ(got.keys, "12\x1b[?62c\x1b[?25;1$y");
    EXPECT_EQ(got.replies, (std::vector<std::string>{"\x1b[?62c", "\x1b[?62c"}));
    EXPECT_FALSE(filter.awaiting());

    // The mode questions end with their own attributes request: answers in order, then keys.
    ReplyFilter modes;
    modes.awaitModeReplies();
    got = split(modes, "\x1b[?25;2$y\x1b[?7;1$y\x1bP0$r\x1b\\\x1b[?64;4c\x1b[?25;1$y");
    EXPECT_EQ(got.replies, (std::vector<std::string>{"\x1b[?25;2$y", "\x1b[?7;1$y",
                                                     "\x1bP0$r\x1b\\", "\x1b[?64;4c"}));
    EXPECT_EQ(got.keys, "\x1b[?25;1$y");
}

TEST(ReplyFilter, HeldBytesGoOnAsKeysAfterAPause) {
    const struct {
        const char* input;
        int idleMs;
        const char* keys;  // after the timeout
        bool stillHolding;
    } cases[] = {
        // While replies are awaited, an ESC may be one's start: held up to a second.
        {"\x1b", 999, "", true},
        {"\x1b", 1000, "\x1b", false},
        {"\x1b[1;5", 50, "\x1b[1;5", false},
        // The introducers of awaited strings, as a slow link may pause after them.
        {"\x1bP", 999, "", true},
        {"\x1bP", 1000, "\x1bP", false},
        {"\x1b_", 1000, "\x1b_", false},
        // A reply cut off in the middle is waited for, then goes on as keys.
        {"\x1b_Gi=31;O", 999, "", true},
        {"\x1b_Gi=31;O", 1000, "\x1b_Gi=31;O", false},
    };
    for (const auto& c : cases) {
        ReplyFilter filter;
        filter.awaitReplies();
        split(filter, c.input);
        filter.timeout(c.idleMs);
        EXPECT_EQ(filter.takeKeyBytes(), c.keys) << c.input << " " << c.idleMs;
        EXPECT_EQ(filter.holding(), c.stillHolding) << c.input << " " << c.idleMs;
        EXPECT_FALSE(filter.hasReply());
    }
}

// A slow link brings a reply a byte at a time, a pause after every one: each part that can
// still become an awaited reply is held across the pauses, up to a second, and the whole reply
// is taken out; what cannot become one goes on as keys after the short pause of a key.
TEST(ReplyFilter, ARepliesBytesWithPausesBetweenStayOneReply) {
    const struct {
        const char* input;
        int pauseMs;  // after every byte
        bool reply;
    } cases[] = {
        {"\x1b[?25;1$y", 60, true},
        {"\x1b[?7;2$y", 200, true},
        {"\x1b[?62;1;4c", 120, true},
        {"\x1b[6;20;10t", 60, true},
        {"\x1b[4;480;640t", 60, true},
        {"\x1bP1$r2 q\x1b\\", 300, true},
        {"\x1b_Gi=31;OK\x1b\\", 60, true},
        {"\x1bP>|Konsole 22.12.3\x1b\\", 60, true},
        // Keys: no reply has this shape.
        {"\x1b[1;5A", 60, false},
    };
    for (const auto& c : cases) {
        ReplyFilter filter;
        filter.awaitModeReplies();
        filter.awaitReplies();
        std::string keys;
        std::vector<std::string> replies;
        for (const char* p = c.input; *p; ++p) {
            filter.feed(static_cast<uint8_t>(*p));
            filter.timeout(c.pauseMs);
            keys += filter.takeKeyBytes();
            while (filter.hasReply()) replies.push_back(filter.takeReply().bytes);
        }
        if (c.reply) {
            EXPECT_EQ(keys, "") << c.input;
            EXPECT_EQ(replies, std::vector<std::string>{c.input}) << c.input;
        } else {
            EXPECT_EQ(keys, c.input);
            EXPECT_TRUE(replies.empty());
        }
        EXPECT_FALSE(filter.holding()) << c.input;
    }
    // Held no longer than the deadline, which the filter tells.
    ReplyFilter filter;
    filter.awaitReplies();
    split(filter, "\x1b[?62;");
    EXPECT_EQ(filter.releaseAfterMs(), 1000);
    filter.timeout(1000);
    EXPECT_EQ(filter.takeKeyBytes(), "\x1b[?62;");
}

TEST(ReplyFilter, AnOverlongStringIsKeys) {
    ReplyFilter filter;
    filter.awaitReplies();
    std::string input = "\x1bP>|" + std::string(ReplyFilter::maxReplyLength + 100, 'q') + "7";
    Split got = split(filter, input);
    EXPECT_EQ(got.keys, input);
    EXPECT_TRUE(got.replies.empty());
    EXPECT_FALSE(filter.holding());
    // A CSI sequence without end is no reply either: after its bound it goes to the key decoder.
    std::string csi = "\x1b[?" + std::string(ReplyFilter::maxCsiLength, '1');
    got = split(filter, csi);
    EXPECT_EQ(got.keys, csi);
    EXPECT_FALSE(filter.holding());
}

// Only the shapes asked for, while they are awaited, are replies; a sequence that leaves the shape
// goes on as keys at once, so keys typed right after ESC P or ESC _ are neither held nor dropped.
TEST(ReplyFilter, OnlyAwaitedShapesAreTakenAndTypedKeysNeverHeld) {
    const std::string da = "\x1b[?62;4c";
    const std::string kitty = "\x1b_Gi=31;OK\x1b\\";
    const std::string version = "\x1bP>|xterm(379)\x1b\\";
    const std::string area = "\x1b[4;480;640t";
    const struct {
        const char* label;
        bool awaiting;
        std::string input;
        std::string keys;
        std::vector<std::string> replies;
        bool stillAwaiting;
    } cases[] = {
        // Nothing asked: every reply shape is keys, and ESC P goes on at once.
        {"not asked", false, da + kitty + version + area, da + kitty + version + area, {}, false},
        {"Alt-P and a line", false, "\x1bP25,30,5,5\r", "\x1bP25,30,5,5\r", {}, false},
        // Asked: a line typed right after ESC P or ESC _ leaves the reply's shape at its first
        // byte.
        {"ESC P and a line", true, "\x1bP25,30\r", "\x1bP25,30\r", {}, true},
        {"ESC _ and a line", true, "\x1b_25\r", "\x1b_25\r", {}, true},
        {"ESC P > and a line", true, "\x1bP>25\r", "\x1bP>25\r", {}, true},
        {"a control byte in a kitty body", true, "\x1b_Gi=3\r1", "\x1b_Gi=3\r1", {}, true},
        {"CSI of a window size not asked", true, "\x1b[8;24;80t", "\x1b[8;24;80t", {}, true},
        // Each shape once; after the device attributes nothing more is awaited.
        {"twice the same", true, area + area, area, {area}, true},
        {"after the attributes",
         true,
         kitty + da + version + kitty,
         version + kitty,
         {kitty, da},
         false},
    };
    for (const auto& c : cases) {
        ReplyFilter filter;
        if (c.awaiting) filter.awaitReplies();
        Split got = split(filter, c.input);
        EXPECT_EQ(got.keys, c.keys) << c.label;
        EXPECT_EQ(got.replies, c.replies) << c.label;
        EXPECT_FALSE(filter.holding()) << c.label;
        EXPECT_EQ(filter.awaiting(), c.stillAwaiting) << c.label;
    }
}

// The answers in a few words: what is known, nothing for what is not.
std::string describe(const TerminalAnswers& a) {
    std::string out;
    auto size = [&](const char* name, int w, int h) {
        if (w || h)
            out += std::string(name) + "=" + std::to_string(w) + "x" + std::to_string(h) + " ";
    };
    if (a.deviceAttributes) out += "da ";
    if (a.sixel) out += "sixel ";
    if (a.kittyGraphics) out += "kitty ";
    if (!a.version.empty()) out += "version=" + a.version + " ";
    size("text", a.textWidth, a.textHeight);
    size("cell", a.cellWidth, a.cellHeight);
    size("sixels", a.sixelWidth, a.sixelHeight);
    if (a.modes.cursorVisible) out += *a.modes.cursorVisible ? "cursor=on " : "cursor=off ";
    if (a.modes.autoWrap) out += *a.modes.autoWrap ? "wrap=on " : "wrap=off ";
    if (a.modes.cursorStyle) out += "style=" + std::to_string(*a.modes.cursorStyle) + " ";
    return out;
}

TEST(TerminalReplies, AnswersAreReadStrictly) {
    using K = ReplyKind;
    const struct {
        ReplyKind kind;
        const char* reply;
        const char* want;
    } cases[] = {
        {K::attributes, "\x1b[?62;4;22c", "da sixel "},
        {K::attributes, "\x1b[?63;1;2;6;9;15;22c", "da "},
        // The first parameter is the terminal's class, not a feature.
        {K::attributes, "\x1b[?4;1c", "da "},
        {K::attributes, "\x1b[?1;2c", "da "},
        {K::attributes, "\x1b[?62;x4c", ""},
        {K::kitty, "\x1b_Gi=31;OK\x1b\\", "kitty "},
        {K::kitty, "\x1b_Gi=32;OK\x1b\\", ""},
        {K::kitty, "\x1b_Gi=31;ENOTSUPPORTED:no\x1b\\", ""},
        {K::kitty, "\x1b_Gi=31x;OK\x1b\\", ""},
        {K::version, "\x1bP>|kitty(0.26.5)\x1b\\", "version=kitty(0.26.5) "},
        {K::version,
         "\x1bP>|a\x07"
         "b\x1b\\",
         "version=ab "},
        {K::textArea, "\x1b[4;480;640t", "text=640x480 "},
        {K::cellSize, "\x1b[6;16;8t", "cell=8x16 "},
        {K::cellSize, "\x1b[6;0;8t", ""},
        {K::cellSize, "\x1b[6;16;9999999t", ""},
        {K::geometry, "\x1b[?2;0;1000;800S", "sixels=1000x800 "},
        {K::geometry, "\x1b[?2;3;0S", ""},
        {K::geometry, "\x1b[?1;0;256S", ""},
        // DECRPM: 1 and 3 set, 2 and 4 reset, 0 (not known) and other modes tell nothing.
        {K::mode, "\x1b[?25;1$y", "cursor=on "},
        {K::mode, "\x1b[?25;2$y", "cursor=off "},
        {K::mode, "\x1b[?7;4$y", "wrap=off "},
        {K::mode, "\x1b[?7;3$y", "wrap=on "},
        {K::mode, "\x1b[?7;0$y", ""},
        {K::mode, "\x1b[?12;1$y", ""},
        {K::mode, "\x1b[?25;1y", ""},
        {K::mode, "\x1b[?25;5$y", ""},
        // DECRQSS for the cursor style: valid (1) only.
        {K::status, "\x1bP1$r4 q\x1b\\", "style=4 "},
        {K::status, "\x1bP1$r0 q\x1b\\", "style=0 "},
        {K::status, "\x1bP0$r\x1b\\", ""},
        {K::status, "\x1bP1$r7 q\x1b\\", ""},
        {K::status, "\x1bP1$r\"q\x1b\\", ""},
    };
    for (const auto& c : cases) {
        TerminalAnswers got;
        readReply(Reply{c.kind, c.reply}, imageId, got);
        EXPECT_EQ(describe(got), c.want) << c.reply;
    }
}

TEST(TerminalReplies, QueriesEndWithDeviceAttributesAndPassThroughTmuxWithEscDoubled) {
    const std::string plain = terminalQueries(imageId);
    EXPECT_EQ(plain,
              "\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\"
              "\x1b[>0q\x1b[?2;1;0S\x1b[14t\x1b[16t\x1b[c");
    EXPECT_EQ(tmuxPassthrough("\x1b[c"), "\x1bPtmux;\x1b\x1b[c\x1b\\");
    const std::string wrapped = terminalQueries(imageId, tmuxPassthrough);
    EXPECT_TRUE(wrapped.starts_with("\x1bPtmux;\x1b\x1b_Gi=31,"));
    EXPECT_TRUE(wrapped.ends_with("\x1bPtmux;\x1b\x1b[c\x1b\\"));
}

}  // namespace
}  // namespace tolvenik
