#include "console/editor_keys.h"

#include "console/pc_keys.h"

namespace tolvenik {

namespace {

struct EditorKey {
    Key key;
    EditAction action;
};

constexpr EditorKey editorKeys[] = {
    // characters that edit
    {charKey(control::enter), EditAction::enter},
    {charKey(control::backspace), EditAction::backspace},
    {charKey(control::cursorLeft), EditAction::left},
    {charKey(control::cursorRight), EditAction::right},
    {charKey(control::cursorHome), EditAction::home},
    {charKey(control::cursorEnd), EditAction::end},
    {charKey(control::wordLeft), EditAction::wordLeft},
    {charKey(control::wordRight), EditAction::wordRight},
    {charKey(control::eraseToEnd), EditAction::eraseToEnd},
    {charKey(control::escape), EditAction::eraseLine},
    {charKey(control::eraseLine), EditAction::eraseLine},
    {charKey(control::tab), EditAction::tab},
    {charKey(control::insert), EditAction::toggleInsert},
    {charKey(control::ctrlT), EditAction::toggleKeyLabels},
    {charKey(control::ctrlC), EditAction::breakRun},
    {charKey(control::lineFeed), EditAction::lineFeed},
    {charKey(control::cursorUp), EditAction::refuse},
    {charKey(control::cursorDown), EditAction::refuse},
    {charKey(control::bell), EditAction::refuse},
    {charKey(control::formFeed), EditAction::refuse},
    // keys without a character that edit
    {ctrlBreakKey, EditAction::breakRun},
    {scanKey(scan::del), EditAction::deleteChar},
    {scanKey(scan::left), EditAction::left},
    {scanKey(scan::right), EditAction::right},
    {scanKey(scan::home), EditAction::home},
    {scanKey(scan::end), EditAction::end},
    {scanKey(scan::ctrlLeft), EditAction::wordLeft},
    {scanKey(scan::ctrlRight), EditAction::wordRight},
    {scanKey(scan::ctrlEnd), EditAction::eraseToEnd},
    {scanKey(scan::insert), EditAction::toggleInsert},
};

}  // namespace

EditAction editActionOf(Key key) {
    for (const EditorKey& row : editorKeys)
        if (row.key == key) return row.action;
    // Every other character is put into the line: the remaining control codes (1, 4, 15, 16,
    // 17, 19, 22 to 26), 32 to 126, and the codes from 127 on, which only redirected input can
    // bring.
    if (key.code != 0) return EditAction::ordinary;
    // The function keys alone do nothing; every other key of the PC keyboard is refused (Up,
    // Down, PgUp, PgDn, Shift-Tab, Ctrl-2, Alt with a key, the function keys with a modifier,
    // ...); a scan code no key gives is ignored.
    if (isFunctionKeyAlone(key)) return EditAction::nothing;
    return isPcScanCode(key.scan) ? EditAction::refuse : EditAction::ignore;
}

bool setsOverwriteFirst(EditAction action) {
    switch (action) {
        case EditAction::enter:
        case EditAction::left:
        case EditAction::right:
        case EditAction::home:
        case EditAction::end:
        case EditAction::wordLeft:
        case EditAction::wordRight:
        case EditAction::eraseToEnd:
        case EditAction::eraseLine:
        case EditAction::breakRun:
        case EditAction::lineFeed:
            return true;
        default:
            return false;
    }
}

}  // namespace tolvenik
