// The numeric input line on redirected standard input made of any bytes, asking again and again
// for the four numbers until the input ends. Checks:
// - the run ends only through error 62 (input past end), or through the break when the last
//   byte taken is Ctrl-C (code 3, handled like that key); nothing else escapes;
// - every accepted value is a finite Single, each equal to what the number parser makes of the
//   piece of the line between its commas, and an accepted line has exactly three commas;
// - a refused attempt changes no target;
// - the output is made only of prompts, the lines as typed, line ends, "Redo from start" and the
//   caught messages "Overflow" and "Type mismatch", in the order of the attempts.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "console/input_line.h"
#include "console/key_source.h"
#include "console/number_parse.h"
#include "runtime/errors.h"
#include "tests/support/scripted_console.h"

namespace {

using namespace tolvenik;

[[noreturn]] void fail() {
    std::abort();
}

constexpr std::string_view prompt = "A,B,DX,DY ";
constexpr std::string_view shownPrompt = "A,B,DX,DY ? ";
constexpr std::string_view lineEndBytes = "\r\n";
constexpr Single untouched = 1234.5f;

bool takePrefix(std::string_view& s, std::string_view prefix) {
    if (s.substr(0, prefix.size()) != prefix) return false;
    s.remove_prefix(prefix.size());
    return true;
}

// Each accepted line: its four values agree with the parser's reading of the comma pieces.
void checkAccepted(std::string_view line, const std::array<Single, 4>& values) {
    std::vector<std::string_view> pieces;
    size_t from = 0;
    for (;;) {
        const size_t comma = line.find(',', from);
        pieces.push_back(line.substr(from, comma == std::string_view::npos ? comma : comma - from));
        if (comma == std::string_view::npos) break;
        from = comma + 1;
    }
    if (pieces.size() != values.size()) fail();
    for (size_t i = 0; i < values.size(); ++i) {
        if (!std::isfinite(values[i])) fail();
        const Single again = parseNumber(pieces[i], 0).value;
        if (std::memcmp(&again, &values[i], sizeof again) != 0) fail();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    testing::ScriptedConsole platform;
    platform.inputConsole = false;
    platform.outputConsole = false;
    platform.input.assign(reinterpret_cast<const char*>(data), size);
    TextScreen screen;
    screen.redirected = true;
    // One reader for the whole input, as a run has: its line ends carry over between attempts.
    RedirectedInput input(platform);
    KeySource keys(input);

    const InputRequest request{prompt, false, false, 4};
    std::vector<std::array<Single, 4>> accepted;
    bool endedByInputPastEnd = false;
    bool endedByBreak = false;
    for (;;) {
        std::array<Single, 4> values{untouched, untouched, untouched, untouched};
        std::array<Single*, 4> targets{&values[0], &values[1], &values[2], &values[3]};
        try {
            inputNumbers(screen, platform, keys, request, std::span<Single*>(targets));
        } catch (const RunTimeError& e) {
            if (e.number != err::inputPastEnd) fail();
            for (Single v : values)
                if (std::memcmp(&v, &untouched, sizeof v) != 0) fail();
            endedByInputPastEnd = true;
            break;
        } catch (const BreakEnd&) {
            for (Single v : values)
                if (std::memcmp(&v, &untouched, sizeof v) != 0) fail();
            endedByBreak = true;
            break;
        }
        accepted.push_back(values);
        if (platform.inputPosition > platform.input.size()) fail();
    }
    if (endedByInputPastEnd && platform.inputPosition != platform.input.size()) fail();
    if (endedByBreak &&
        (platform.inputPosition == 0 || platform.input[platform.inputPosition - 1] != '\x03'))
        fail();

    // The output, attempt by attempt.
    const std::string output = platform.output + screen.pendingOutput;
    std::string_view rest = output;
    for (size_t call = 0; call <= accepted.size(); ++call) {
        for (;;) {
            if (!takePrefix(rest, shownPrompt)) fail();
            const size_t end = rest.find(lineEndBytes);
            if (end == std::string_view::npos) {
                // The line the run ended in: the last thing written, in the last call.
                if (call != accepted.size() || rest.find('\r') != std::string_view::npos) fail();
                if (rest.size() > 255) fail();
                rest = {};
                break;
            }
            const std::string_view line = rest.substr(0, end);
            if (line.size() > 255 || line.find('\r') != std::string_view::npos ||
                line.find('\n') != std::string_view::npos)
                fail();
            rest.remove_prefix(end + lineEndBytes.size());
            if (takePrefix(rest, lineEndBytes)) {
                // Refused: an optional caught message, then the answer, each on its own row.
                if (takePrefix(rest, "Overflow") || takePrefix(rest, "Type mismatch"))
                    if (!takePrefix(rest, lineEndBytes)) fail();
                if (!takePrefix(rest, "Redo from start")) fail();
                if (!takePrefix(rest, lineEndBytes)) fail();
                continue;
            }
            if (call == accepted.size()) fail();  // accepted in the call that never returned
            checkAccepted(line, accepted[call]);
            break;
        }
    }
    if (!rest.empty()) fail();
    return 0;
}
