// The line editor's key table: what each key does on the input line.
#pragma once

#include <cstdint>

#include "console/keys.h"

namespace tolvenik {

enum class EditAction : uint8_t {
    ordinary,    // put into the line
    enter,       // accept the line
    backspace,   // delete before the cursor (under it at index 0)
    deleteChar,  // delete under the cursor
    left,
    right,  // at the end of the line: types a space
    home,
    end,
    wordLeft,
    wordRight,
    eraseToEnd,
    eraseLine,
    tab,
    toggleInsert,
    toggleKeyLabels,
    breakRun,
    lineFeed,  // nothing, but sets overwrite mode
    nothing,   // F1 to F12
    refuse,    // the bell
    ignore,    // any other key without a character: no sound
};

EditAction editActionOf(Key key);

// Whether the action puts the editor back into overwrite mode before it is carried out.
bool setsOverwriteFirst(EditAction action);

}  // namespace tolvenik
