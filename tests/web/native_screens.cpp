// The native program's screens for a key script, for the browser page's tests (make test-web):
// the program runs in an 80 x 25 pseudo-terminal read back through libvterm; each line of the
// script is typed (with \r, \xHH and \\ escapes), and once the output has settled the screen is
// printed: a line "screen N row,column", then the 25 rows, blanks at the ends removed.
//     native_screens PROGRAM SCRIPT-FILE [ARGUMENT...]
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/pty_session.h"

namespace {

std::string unescape(const std::string& line) {
    std::string out;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '\\' || i + 1 == line.size()) {
            out += line[i];
            continue;
        }
        const char c = line[++i];
        if (c == 'r') {
            out += '\r';
        } else if (c == 'x' && i + 2 < line.size()) {
            out += static_cast<char>(std::stoi(line.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// Pumps the output until nothing has come for `quietMs`, at most `limitMs` in all.
void settle(tolvenik::PtySession& session, int quietMs, int limitMs) {
    size_t seen = session.rawOutput().size();
    for (int spent = 0; spent < limitMs; spent += quietMs) {
        session.pump(quietMs);
        if (session.rawOutput().size() == seen) return;
        seen = session.rawOutput().size();
    }
}

void printScreen(const tolvenik::PtySession& session, int number) {
    const auto [row, column] = session.cursor();
    std::printf("screen %d %d,%d\n", number, row, column);
    for (int r = 1; r <= session.rows(); ++r) std::printf("%s\n", session.rowText(r).c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: native_screens PROGRAM SCRIPT-FILE [ARGUMENT...]\n");
        return 2;
    }
    std::ifstream script(argv[2]);
    if (!script) {
        std::fprintf(stderr, "native_screens: cannot read %s\n", argv[2]);
        return 2;
    }
    std::vector<std::string> command(argv + 1, argv + 2);
    for (int i = 3; i < argc; ++i) command.emplace_back(argv[i]);
    tolvenik::PtySession session(command);
    settle(session, 300, 10000);
    int number = 0;
    printScreen(session, number++);
    for (std::string line; std::getline(script, line);) {
        session.send(unescape(line));
        settle(session, 300, 10000);
        printScreen(session, number++);
    }
    return 0;
}
