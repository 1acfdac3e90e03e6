// The single-threaded page's rehearsal: once, while the dialogue waits for its first line, the
// program runs a whole run of its own on objects of its own (a console that types a line, a
// display that shows nothing, its chunks computed where it runs), so that the code of a run is
// compiled, and the memory it takes grown, before anyone's Enter. The browser compiles each
// WebAssembly function only at its first call, and first into slow code, so the first run on a
// page was several times slower than the next. Nothing of the rehearsal is seen: not on the
// terminal, not on the canvas, not in the page's pool of chunk workers. It gives the browser its
// turn while it runs, and stops at the first key the page hands in.
#pragma once

namespace tolvenik {

class PageInput;

// Runs the rehearsal, where it has not run yet in this page.
void rehearseOnce(PageInput& input);

}  // namespace tolvenik
