/*
 * Supplies the line editor's keys, either passed on from the keyboard or decoded byte by byte from
 * redirected input.
 */
#include "console/key_source.h"

#include "console/pc_keys.h"

namespace tolvenik {

std::optional<Key> RedirectedInput::nextKey() {
    for (;;) {
        const int byte = console_.readInputByte();
        if (byte < 0) return std::nullopt;
        // Cleared before any test, so the flag covers one byte only: CR LF LF gives two Enters.
        const bool followsReturn = lastEndedByCarriageReturn_;
        lastEndedByCarriageReturn_ = false;
        if (byte == control::lineFeed) {
            if (followsReturn) continue;
            return charKey(control::enter);
        }
        if (byte == 0) continue;
        if (byte == control::enter) lastEndedByCarriageReturn_ = true;
        return charKey(static_cast<uint8_t>(byte));
    }
}

std::optional<Key> KeySource::takeKey() {
    if (keyboard_) return keyboard_->takeKey();
    // Each constructor sets one pointer, so without a keyboard this one is non-null.
    return redirected_->nextKey();
}

}  // namespace tolvenik
