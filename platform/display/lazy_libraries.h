// SDL2 and libsixel are opened when the program first calls one of their functions
// (lazy_libraries.cpp), so that a run which shows no window and no sixel picture loads neither.
#pragma once

namespace tolvenik {

// Opens the library if it is not open yet; false when it cannot be loaded (its functions then
// report failure as the library would).
bool sdlLibraryLoads();
bool sixelLibraryLoads();

}  // namespace tolvenik
