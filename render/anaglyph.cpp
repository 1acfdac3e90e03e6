/*
 * Picks the renderer at build time: with TOLVENIK_IN_ORDER_RENDERER defined the in-order one draws
 * and the arithmetic, core count and workers have no effect, otherwise all three reach the fast
 * renderer as its options.
 */
#include "render/anaglyph.h"

#include "render/fast_renderer.h"

namespace tolvenik {

void renderAnaglyph(ProgramState& state, GraphicsScreen& screen, PictureDisplay& display,
                    ProjectionArithmetic arithmetic, unsigned cores, RenderWorkers* workers) {
#ifdef TOLVENIK_IN_ORDER_RENDERER
    // The reference build the whole-process benchmark compares against (bench/whole_process.sh).
    (void)arithmetic;
    (void)cores;
    (void)workers;
    renderAnaglyphInOrder(state, screen, display);
#else
    FastRenderOptions options;
    options.arithmetic = arithmetic;
    options.cores = cores;
    options.pool = workers;
    renderAnaglyphFast(state, screen, display, options);
#endif
}

}  // namespace tolvenik
