// The module each of the single-threaded page's chunk workers runs (platform/web/chunk_worker.js
// drives it): the sweep rebuilt from the setup the program posted, then one chunk at a time
// projected into the pixels the program takes back. The same render/ code as the program's own.
#include <emscripten.h>

#include <memory>

#include "app/program.h"
#include "render/chunk_executor.h"

namespace {
constexpr int warmUpChunks = 16;
std::unique_ptr<tolvenik::SweepReplica> replica;
tolvenik::ChunkHits hits;
}  // namespace

extern "C" {

// The sizes the program's setup (the head of a sweep's description) and chunks must have for this
// module to read them.
EMSCRIPTEN_KEEPALIVE int tolvenik_chunks_setup_size() {
    return static_cast<int>(sizeof(tolvenik::SweepSetup));
}
EMSCRIPTEN_KEEPALIVE int tolvenik_chunks_chunk_size() {
    return static_cast<int>(sizeof(tolvenik::Chunk));
}

// Runs the code of a sweep once and of a chunk a few times, on the program's scene, so that the
// first sweep the program posts finds it compiled: a fresh instance compiles each function at
// its first call, into slow code, and only a function that has run for a while again into
// fast code, for its later calls.
EMSCRIPTEN_KEEPALIVE void tolvenik_chunks_warm_up() {
    try {
        tolvenik::SweepSetup setup;
        setup.state.scene = tolvenik::sceneConstants();
        setup.state.input = {25, 30, 1, 1};
        tolvenik::computeViewRotation(setup.state);
        setup.markSpacing = 256;
        tolvenik::SweepReplica warm(setup);
        tolvenik::Chunk chunk;
        if (!warm.firstChunk(4096, chunk)) return;
        for (int i = 0; i < warmUpChunks; ++i) warm.compute(chunk, hits);
    } catch (...) {
        // Only time is lost.
    }
}

// A new sweep from its description (ChunkExecutor::begin): 1, or 0 when it cannot be read
// (nothing is computed for it then).
EMSCRIPTEN_KEEPALIVE int tolvenik_chunks_begin(const uint8_t* description, int length) {
    try {
        replica =
            std::make_unique<tolvenik::SweepReplica>(description, static_cast<size_t>(length));
        return 1;
    } catch (...) {
        replica.reset();
        return 0;
    }
}

// The chunk's hits (ChunkHits): how many, or -1 on a failure; then where each of their arrays
// is until the next chunk.
EMSCRIPTEN_KEEPALIVE int tolvenik_chunks_compute(const tolvenik::Chunk* chunk) {
    if (!replica) return -1;
    try {
        replica->compute(*chunk, hits);
        return static_cast<int>(hits.offset.size());
    } catch (...) {
        return -1;
    }
}
EMSCRIPTEN_KEEPALIVE const uint32_t* tolvenik_chunks_offsets() {
    return hits.offset.data();
}
EMSCRIPTEN_KEEPALIVE const int32_t* tolvenik_chunks_first() {
    return hits.first.data();
}
EMSCRIPTEN_KEEPALIVE const int32_t* tolvenik_chunks_second() {
    return hits.second.data();
}
}
