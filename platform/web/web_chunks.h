// The single-threaded page's chunk executor: the watched sweep's chunks computed by the page's
// Web Workers (platform/web/page/chunk_pool.js), each with its own instance of the kernel's
// module (main/web_chunk_worker.cpp). The program hands a chunk over by copying its plain values
// out, and awaits its hits as it awaits keys: it returns to the browser (Asyncify) until they
// have come, then the page copies them into the program's memory.
#pragma once

#include "render/chunk_executor.h"

namespace tolvenik {

class PageChunkExecutor : public ChunkExecutor {
  public:
    unsigned workers() override;
    void begin(const std::vector<uint8_t>& description) override;
    void post(const Chunk& chunk) override;
    bool receive(const Chunk& chunk, ChunkHits& hits) override;
    void end() override;
};

}  // namespace tolvenik
