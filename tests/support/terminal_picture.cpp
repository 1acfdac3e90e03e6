/*
 * Works out from a terminal session's raw output bytes how the picture was drawn, and drives such
 * a session from the test side. A run goes from terminalOptions to startProgram to typeAndAnswer,
 * whose returned offset can be passed to drawnWith so that only output after the queries is
 * judged. waitForBell then waits out the drawing before shownCells captures the screen for
 * comparison.
 */
#include "tests/support/terminal_picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

namespace tolvenik::testing {

const char* drawnName(Drawn d) {
    switch (d) {
        case Drawn::kitty:
            return "kitty";
        case Drawn::sixel:
            return "sixel";
        case Drawn::blocks:
            return "blocks";
        case Drawn::nothing:
            break;
    }
    return "nothing";
}

bool sequenceWith(std::string_view text, std::string_view introducer, std::string_view wanted) {
    for (size_t at = text.find(introducer); at != std::string_view::npos;
         at = text.find(introducer, at + 1)) {
        const size_t start = at + introducer.size();
        // With no later ESC the find gives npos, and the huge count is clamped by substr, so the
        // body runs to the end of the text.
        const std::string_view body = text.substr(start, text.find('\x1b', start) - start);
        if (body.find(wanted) != std::string_view::npos) return true;
    }
    return false;
}

bool hasSixel(std::string_view text) {
    for (size_t at = text.find("\x1bP"); at != std::string_view::npos;
         at = text.find("\x1bP", at + 1)) {
        // Skips the two bytes ESC P, then digits and semicolons: "0;1;0q" reaches q and counts,
        // while "1$r" stops at $ and the search moves on.
        size_t i = at + 2;
        while (i < text.size() &&
               (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == ';'))
            ++i;
        if (i < text.size() && text[i] == 'q') return true;
    }
    return false;
}

Drawn drawnWith(const std::string& raw, size_t from) {
    // substr throws when its start lies past the end, so an offset beyond the output is clamped
    // and yields an empty rest.
    const std::string_view rest = std::string_view(raw).substr(std::min(from, raw.size()));
    const bool kitty = sequenceWith(rest, "\x1b_G", "a=T");
    const bool sixel = hasSixel(rest);
    const bool blocks = rest.find("\u2580") != std::string::npos;
    if (kitty + sixel + blocks != 1) return Drawn::nothing;
    return kitty ? Drawn::kitty : sixel ? Drawn::sixel : Drawn::blocks;
}

PtySession::Options terminalOptions(int readBytesPerSecond,
                                    const std::map<std::string, std::string>& env) {
    PtySession::Options options;
    options.emulatorAnswers = false;
    options.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY", "TMUX", "COLORTERM"};
    options.readBytesPerSecond = readBytesPerSecond;
    for (const auto& [name, value] : env) {
        options.env[name] = value;
        // A variable the caller sets must leave the unset list, or the two requests would
        // contradict each other.
        std::erase(options.unsetEnv, name);
    }
    return options;
}

PtySession startProgram(const std::string& args, PtySession::Options options) {
    // exec replaces the shell, so the session's child process is the program itself.
    return PtySession({"/bin/sh", "-c", std::string("exec ") + programPath + " " + args}, options);
}

std::string queriedImageId(const std::string& raw) {
    const size_t at = raw.find("\x1b_Gi=");
    if (at == std::string::npos) return "?";
    // The introducer is five bytes long; for ESC _Gi=31,a=q the digits span offsets 5 to 7, giving
    // "31".
    const size_t start = at + 5;
    const size_t end = raw.find_first_not_of("0123456789", start);
    if (end == std::string::npos || raw[end] != ',' ||
        !sequenceWith(raw.substr(at), "\x1b_G", "a=q"))
        return "?";
    return raw.substr(start, end - start);
}

size_t typeAndAnswer(PtySession& s, const std::string& line, std::string replies, int timeoutMs) {
    EXPECT_TRUE(s.waitForText(13, "A,B,DX,DY ?", timeoutMs));
    s.send(line);
    // The picture's queries start with the kitty query (the mode questions asked at the start
    // of the run end with a device attributes request of their own).
    const auto queriesEnd = [](const std::string& raw) {
        const size_t kitty = raw.find("\x1b_Gi=");
        return kitty == std::string::npos ? std::string::npos : raw.find("\x1b[c", kitty);
    };
    EXPECT_TRUE(s.waitFor(
        [&](const PtySession& t) { return queriesEnd(t.rawOutput()) != std::string::npos; },
        timeoutMs))
        << "the queries were sent";
    // The device attributes request is three bytes, so one found at 140 gives 143.
    const size_t after = queriesEnd(s.rawOutput()) + 3;
    if (auto at = replies.find("{id}"); at != std::string::npos)
        replies.replace(at, 4, queriedImageId(s.rawOutput()));
    s.send(replies);
    return after;
}

bool waitForBell(PtySession& s, int timeoutMs) {
    // An ended program also stops the wait, sparing the full timeout; the running check then
    // rejects it even if the bell had rung.
    return s.waitFor([](const PtySession& t) { return t.bells() > 0 || !t.running(); },
                     timeoutMs) &&
           s.running();
}

std::vector<std::string> shownCells(const PtySession& s) {
    std::vector<std::string> cells;
    for (int row = 1; row <= s.rows(); ++row) {
        for (int column = 1; column <= s.columns(); ++column) {
            auto [fg, bg] = s.cellRgb(row, column);
            cells.push_back(std::to_string(s.cellCodePoint(row, column)) + "/" +
                            std::to_string(fg) + "/" + std::to_string(bg));
        }
    }
    return cells;
}

}  // namespace tolvenik::testing
