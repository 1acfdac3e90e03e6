// The console of a run in the browser: the text screen goes to the page's terminal widget as
// the same escape bytes a terminal gets (TerminalView), and the widget's key bytes come back
// through the same KeyDecoder. The screen is 80 x 25, as the widget is; there are no redirected
// streams and no environment.
#pragma once

#include <deque>

#include "console/console_port.h"
#include "terminal/key_decoder.h"
#include "terminal/terminal_view.h"

namespace tolvenik {

class PageInput;

class WebConsole final : public ConsolePort {
  public:
    static constexpr uint16_t rows = 25;
    static constexpr uint16_t columns = 80;

    explicit WebConsole(PageInput& input);

    bool inputIsConsole() override { return true; }
    bool outputIsConsole() override { return true; }
    std::optional<std::string> environmentValue(const char*) override { return std::nullopt; }
    int readInputByte() override { return -1; }

    ConsoleSize consoleSize() override { return ConsoleSize{rows, columns}; }
    void showText(TextScreen& screen) override;

    void disableBreak() override {}
    void restoreBreak() override {}

    bool keyWaiting() override;
    bool waitForKey(int milliseconds) override;
    Key takeKey() override;
    void discardTypedAhead() override;

    void pause(int milliseconds) override;

  private:
    // Decodes the chunks the page has handed in so far.
    void collectKeys();

    PageInput& input_;
    TerminalView view_{true, rows, columns};
    KeyDecoder decoder_;
    std::deque<Key> keys_;
};

}  // namespace tolvenik
