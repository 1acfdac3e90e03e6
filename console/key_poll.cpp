#include "console/key_poll.h"

#include "console/pc_keys.h"
#include "runtime/errors.h"

namespace tolvenik {

namespace {

// Longest the poll waits for a key before it answers that none is waiting; keeps the final
// wait from spinning a processor core.
constexpr int pollWaitMs = 10;

}  // namespace

bool isReportedScanCode(uint8_t scan) {
    return isPcScanCode(scan);
}

std::string pollKey(ConsolePort& console, bool inputIsConsole) {
    if (!inputIsConsole) {
        int c = console.readInputByte();
        if (c < 0) endProgram();
        return std::string(1, static_cast<char>(c));
    }
    if (!console.keyWaiting() && !console.waitForKey(pollWaitMs)) return {};
    while (console.keyWaiting()) {
        Key k = console.takeKey();
        if (k.code != 0) return std::string(1, static_cast<char>(k.code));
        if (isReportedScanCode(k.scan)) return std::string{'\0', static_cast<char>(k.scan)};
        // any other key, Ctrl-Break among them, is dropped
    }
    return {};
}

bool stringsEqual(std::string_view a, std::string_view b) {
    return a == b;
}

void beep(TextScreen& screen, ConsolePort& console) {
    ringBell(screen);
    console.showText(screen);
}

}  // namespace tolvenik
