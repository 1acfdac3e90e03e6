#include "render/anaglyph.h"

#include "render/fast_renderer.h"

namespace tolvenik {

void renderAnaglyph(ProgramState& state, GraphicsScreen& screen, PictureDisplay& display,
                    ProjectionArithmetic arithmetic) {
    FastRenderOptions options;
    options.arithmetic = arithmetic;
    renderAnaglyphFast(state, screen, display, options);
}

}  // namespace tolvenik
