// Where the line editor's keys come from: the console's keyboard, or redirected standard input
// read as keys.
#pragma once

#include <optional>

#include "console/console_port.h"
#include "console/keys.h"

namespace tolvenik {

// Redirected standard input as keys: each byte is the key with that code, with these line
// ends. A carriage return ends the line, as Enter does. A line feed ends it too, unless it comes
// right after the carriage return that ended the line before: CR LF is one line end, so files
// with CR LF, LF or CR line ends all read alike. (A line feed typed on the console, Ctrl-J, still
// does nothing.) A NUL byte is no key: it would read as Ctrl-Break.
// What it remembers of the last line end carries over from line to line, so one reader serves
// the whole run.
class RedirectedInput {
  public:
    explicit RedirectedInput(ConsolePort& console) : console_(console) {}
    // The next key; nothing once the input has ended.
    std::optional<Key> nextKey();

  private:
    ConsolePort& console_;
    bool lastEndedByCarriageReturn_ = false;
};

class KeySource {
  public:
    // The console's keyboard.
    explicit KeySource(ConsolePort& keyboard) : keyboard_(&keyboard) {}
    // Redirected standard input, through the run's reader.
    explicit KeySource(RedirectedInput& input) : redirected_(&input) {}

    // The keyboard tells when keys are waiting. Redirected input cannot tell without blocking:
    // its next key always counts as waiting, and each key is taken on its own.
    bool fromKeyboard() const { return keyboard_ != nullptr; }
    bool keyWaiting() const { return keyboard_ == nullptr || keyboard_->keyWaiting(); }
    // Waits for a key of the keyboard, for ever.
    void waitForKey() {
        if (keyboard_) keyboard_->waitForKey(-1);
    }
    // The next key; call only when keyWaiting(). Nothing once redirected input has ended.
    std::optional<Key> takeKey();

  private:
    ConsolePort* keyboard_ = nullptr;
    RedirectedInput* redirected_ = nullptr;
};

}  // namespace tolvenik
