#include "app/program.h"

#include <gtest/gtest.h>

#include <memory>

#include "app/graphics_phase.h"
#include "runtime/errors.h"
#include "tests/support/recording_display.h"
#include "tests/support/scripted_console.h"

namespace tolvenik {
namespace {

using testing::RecordingDisplay;
using testing::ScriptedConsole;

// The final wait's poll: a key ends the wait, the display's close button ends the run, whether
// the keys come from the console or from redirected input.
TEST(FinalWait, KeysAndTheCloseButton) {
    struct Case {
        const char* name;
        bool inputIsConsole;
        bool closing;
        bool keyWaiting;
        bool ends;          // ProgramEnd
        std::string given;  // otherwise: what the poll gives
    } cases[] = {
        {"key", true, false, true, false, "k"},
        {"nothingYet", true, false, false, false, ""},
        {"closeButton", true, true, false, true, ""},
        {"closeButtonBeatsAWaitingKey", true, true, true, true, ""},
        {"redirectedInputGivesItsByte", false, false, false, false, "r"},
        {"closeButtonEndsAWaitForRedirectedInputToo", false, true, false, true, ""},
    };
    for (const Case& c : cases) {
        ScriptedConsole console;
        RecordingDisplay display;
        console.input.push_back('r');  // redirected input, for the runs that read it
        if (c.keyWaiting) console.waiting = {charKey('k')};
        display.closing = c.closing;
        auto run = std::make_unique<tolvenik::Run>(console, display);
        run->state.inputIsConsole = c.inputIsConsole;
        if (c.ends) {
            EXPECT_THROW(pollFinalKey(*run), ProgramEnd) << c.name;
        } else {
            EXPECT_EQ(pollFinalKey(*run), c.given) << c.name;
        }
    }
}

}  // namespace
}  // namespace tolvenik
