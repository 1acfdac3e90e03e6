/*
 * Passes a sweep's calls on to the page as raw bytes and sizes; it keeps no state of its own, so
 * the order of chunks and hits is the page's to hold.
 */
#include "platform/web/web_chunks.h"

#include "platform/web/page_bridge.h"

namespace tolvenik {

unsigned PageChunkExecutor::workers() {
    const int n = tolvenik_page_chunk_workers(static_cast<int>(sizeof(SweepSetup)),
                                              static_cast<int>(sizeof(Chunk)));
    return n > 0 ? static_cast<unsigned>(n) : 0;
}

void PageChunkExecutor::begin(const std::vector<uint8_t>& description) {
    tolvenik_page_chunks_begin(description.data(), static_cast<int>(description.size()));
}

void PageChunkExecutor::post(const Chunk& chunk) {
    tolvenik_page_chunk_post(&chunk, static_cast<int>(sizeof chunk));
}

// Loops while the page answers -1, waiting between tries. A count of 0 is a valid result with no
// hits; false means these hits will never come.
bool PageChunkExecutor::receive(const Chunk&, ChunkHits& hits) {
    for (;;) {
        const int count = tolvenik_page_chunk_take();
        if (count == -2) return false;
        if (count >= 0) {
            // Sized first, because the page writes straight into these arrays.
            hits.resize(static_cast<size_t>(count));
            tolvenik_page_chunk_copy(hits.offset.data(), hits.first.data(), hits.second.data());
            return true;
        }
        tolvenik_page_chunk_wait();
    }
}

void PageChunkExecutor::end() {
    tolvenik_page_chunks_end();
}

}  // namespace tolvenik
