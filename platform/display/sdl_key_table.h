// What a key pressed in the picture window gives: what each key gives alone, with Shift, with
// Ctrl and with Alt on the PC keyboard. With Num Lock off the keypad's digits are the cursor
// keys. A key not in the table gives its character (as a following text-input event) when
// pressed alone or with Shift, nothing otherwise.
#pragma once

#include <SDL_keycode.h>

#include <cstdint>

#include "console/keys.h"

namespace tolvenik {

struct SdlKeyMeaning {
    enum class Gives : uint8_t {
        nothing,
        key,   // `key`
        text,  // the key's character, which SDL delivers as text right after the key press
    };
    Gives gives = Gives::nothing;
    Key key{};
    friend bool operator==(const SdlKeyMeaning&, const SdlKeyMeaning&) = default;
};

// `modifiers` as SDL gives them (KMOD_*). AltGr (KMOD_MODE) is not Alt: it composes characters.
SdlKeyMeaning meaningOfSdlKey(SDL_Keycode sym, uint16_t modifiers);

}  // namespace tolvenik
