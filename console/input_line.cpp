/*
 * Asks for a line of numbers until one converts completely, then hands the values to the caller.
 * Each round writes the prompt, edits a line and lets takeItems fill a local vector; a rejected
 * line leads to the redo message and another round. The targets are written only after acceptance.
 */
#include "console/input_line.h"

#include <cassert>
#include <string>
#include <vector>

#include "console/line_editor.h"
#include "console/number_parse.h"
#include "runtime/errors.h"
#include "runtime/messages.h"

namespace tolvenik {

namespace {

enum class LineVerdict : uint8_t { accepted, redo };

// Takes the items of the line into `values`. A conversion error is answered here: a line end
// and its message, then the line is redone.
LineVerdict takeItems(TextScreen& screen, std::string_view line, std::vector<Single>& values) {
    const size_t count = values.size();
    try {
        size_t p = 0;
        for (size_t i = 0; i < count; ++i) {
            const ParsedNumber number = parseNumber(line, p);
            values[i] = number.value;
            // Blanks after a number are skipped before the separator is checked. With two items,
            // "25 ,30" passes, "25" fails for want of a comma, and "25,30,1" fails because text
            // remains after the last item.
            p = skipBlanks(line, number.next);
            const bool atEnd = p >= line.size();
            if (i + 1 < count) {
                if (atEnd || line[p] != ',') return LineVerdict::redo;
                ++p;
            } else if (!atEnd) {
                return LineVerdict::redo;
            }
        }
    } catch (const RunTimeError& error) {
        lineEnd(screen);
        // The message number is the error's number added to a common base.
        writeText(screen, messageText(static_cast<uint16_t>(msg::numberedBase + error.number)));
        return LineVerdict::redo;
    }
    return LineVerdict::accepted;
}

}  // namespace

void inputNumbers(TextScreen& screen, ConsolePort& console, KeySource& keys,
                  const InputRequest& request, std::span<Single*> targets,
                  std::string* acceptedLine) {
    assert(request.itemCount >= 1 && targets.size() == static_cast<size_t>(request.itemCount));
    std::vector<Single> values(targets.size());  // held apart until the whole line is accepted
    for (;;) {
        writeText(screen, request.prompt);
        if (!request.noQuestionMark) writeText(screen, "? ");
        const std::string line = editLine(screen, console, keys);
        if (!request.stayOnLine) lineEnd(screen);
        if (takeItems(screen, line, values) == LineVerdict::accepted) {
            // A failed round may have overwritten part of the vector, but the accepted one has set
            // every element.
            for (size_t i = 0; i < targets.size(); ++i) *targets[i] = values[i];
            if (acceptedLine) *acceptedLine = line;
            return;
        }
        // After a conversion error this ends the row of the message takeItems wrote.
        lineEnd(screen);
        writeText(screen, messageText(msg::redoFromStart));
        lineEnd(screen);
    }
}

}  // namespace tolvenik
