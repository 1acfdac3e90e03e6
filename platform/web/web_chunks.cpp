#include "platform/web/web_chunks.h"

#include "platform/web/page_bridge.h"

namespace tolvenik {

unsigned PageChunkExecutor::workers() {
    const int n = tolvenik_page_chunk_workers(static_cast<int>(sizeof(SweepSetup)),
                                              static_cast<int>(sizeof(Chunk)));
    return n > 0 ? static_cast<unsigned>(n) : 0;
}

void PageChunkExecutor::begin(const SweepSetup& setup) {
    tolvenik_page_chunks_begin(&setup, static_cast<int>(sizeof setup));
}

void PageChunkExecutor::post(const Chunk& chunk) {
    tolvenik_page_chunk_post(&chunk, static_cast<int>(sizeof chunk),
                             static_cast<int>(chunk.points()));
}

bool PageChunkExecutor::receive(const Chunk& chunk, int32_t* first, int32_t* second) {
    const int points = static_cast<int>(chunk.points());
    for (;;) {
        const int taken = tolvenik_page_chunk_take(first, second, points);
        if (taken >= 0) return taken == 1;
        tolvenik_page_chunk_wait();
    }
}

void PageChunkExecutor::end() {
    tolvenik_page_chunks_end();
}

}  // namespace tolvenik
