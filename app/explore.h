// Exploring: the dialogue and the first picture as in every run; then, instead of ending on the
// first key, the run stays on the picture and the keys turn it. Each view is drawn exactly as a
// run with its four numbers typed draws it; a key that comes while a view is being drawn gives
// that view up for the newest one.
//
//   Left / Right     A by -5 / +5 degrees (with Shift: 1)
//   Up / Down        B by +5 / -5 degrees (with Shift: 1)
//   +  /  -          DX and DY halved (down to 0.1) / doubled
//   r                back to the typed numbers
//   s                the picture written as a PNG
//   q, Esc           the end of the run (the close button of a window too)
//   a drag           A with x, B with y (in a window)
//
// Numbers a view cannot be drawn with (an overflow, say) are said on the status line; the run
// stays on the last view drawn.
#pragma once

#include "app/run_frame.h"

namespace tolvenik {

// The routine of an exploring run.
void runExploreProgram(Run& run);

}  // namespace tolvenik
