// The text screen's output paths and the terminal view's diff.
#include <benchmark/benchmark.h>

#include <string>

#include "console/text_screen.h"
#include "terminal/terminal_view.h"

namespace tolvenik {
namespace {

// The screen is set up once and never reset, so each iteration goes on from the state the last one
// left. The line's 56 characters fit the 80 columns.
void printLines(benchmark::State& state) {
    TextScreen screen;
    setTextGeometry(screen, 25, 80);
    const std::string line = "A line of instructions that fits comfortably on one row.";
    for (auto _ : state) {
        printLine(screen, line);
        benchmark::DoNotOptimize(screen.cells.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(printLines);

// The same line as in printLines, but passed one character at a time, so the two byte rates can be
// compared; neither counts the line end.
void writeCharByChar(benchmark::State& state) {
    TextScreen screen;
    setTextGeometry(screen, 25, 80);
    const std::string line = "A line of instructions that fits comfortably on one row.";
    for (auto _ : state) {
        for (char ch : line) writeChar(screen, static_cast<uint8_t>(ch));
        lineEnd(screen);
        benchmark::DoNotOptimize(screen.cells.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(writeCharByChar);

// One typed character on an otherwise unchanged screen: the common case while editing.
void viewUpdateOneCell(benchmark::State& state) {
    TextScreen screen;
    setTextGeometry(screen, 25, 80);
    screen.cursorShape = CursorShape::underline;
    TerminalView view(true, 25, 80);
    // This first update runs before timing starts, so the loop measures only the changed cell.
    view.update(screen);
    uint8_t code = 'a';
    for (auto _ : state) {
        // The code alternates, 'b' first and then 'a', so the cell differs at every update.
        screen.at(12, 40).code = code = code == 'a' ? 'b' : 'a';
        benchmark::DoNotOptimize(view.update(screen));
    }
}
BENCHMARK(viewUpdateOneCell);

void viewFullRepaint(benchmark::State& state) {
    TextScreen screen;
    setTextGeometry(screen, 25, 80);
    for (size_t i = 0; i < screen.cells.size(); ++i) screen.cells[i].code = 176 + i % 3;
    TerminalView view(true, 25, 80);
    for (auto _ : state) {
        // Without this, each update after the first would meet unchanged cells and there would be
        // no full repaint to time.
        view.invalidate(25, 80);
        benchmark::DoNotOptimize(view.update(screen));
    }
}
BENCHMARK(viewFullRepaint);

}  // namespace
}  // namespace tolvenik
