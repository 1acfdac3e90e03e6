#include "console/key_poll.h"

#include "runtime/errors.h"

namespace tolvenik {

namespace {

// Longest the poll waits for a key before it answers that none is waiting; keeps the final
// wait from spinning a processor core.
constexpr int pollWaitMs = 10;

}  // namespace

bool isReportedScanCode(uint8_t s) {
    using namespace scan;
    return (s >= f1 && s <= f10) || s == f11 || s == f12 ||                       // function keys
           (s >= shiftF1 && s <= altF1 + 9) || (s >= shiftF11 && s <= altF12) ||  // with modifiers
           (s >= altQ && s <= altP) || (s >= altA && s <= altL) || (s >= altZ && s <= altM) ||
           (s >= alt1 && s <= altEquals) ||  // Alt with a key
           s == home || s == up || s == pageUp || s == left || s == right || s == end ||
           s == down || s == pageDown || s == insert || s == del ||  // cursor keys
           (s >= ctrlPrintScreen && s <= ctrlHome) || s == ctrlPageUp || s == shiftTab ||
           s == ctrl2;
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
