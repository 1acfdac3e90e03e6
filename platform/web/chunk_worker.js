// The chunk worker's side of the page's pool (platform/web/page/chunk_pool.js), put before the
// kernel module's own code (main/web_chunk_worker.cpp, built into the same file): it says when
// the module is ready and then answers each message in turn. A sweep's description begins it; a chunk's
// hits (ChunkHits) are copied into one buffer, which is handed back without a copy.
(function () {
    const waiting = [];
    let ready = false;
    let sweep = -1, sweepMade = false;
    let chunkPointer = 0;

    function handle(message) {
        if (message.setup) {
            const bytes = new Uint8Array(message.setup);
            sweep = message.sweep;
            const pointer = Module['_malloc'](bytes.length);
            HEAPU8.set(bytes, pointer);
            sweepMade = Module['_tolvenik_chunks_begin'](pointer, bytes.length) === 1;
            Module['_free'](pointer);
            return;
        }
        // The hits: their count, then their offsets, first and second pixels, one array each.
        let count = -1;
        if (sweepMade && message.sweep === sweep && message.chunk.byteLength === Module['_tolvenik_chunks_chunk_size']()) {
            if (!chunkPointer) chunkPointer = Module['_malloc'](message.chunk.byteLength);
            HEAPU8.set(new Uint8Array(message.chunk), chunkPointer);
            count = Module['_tolvenik_chunks_compute'](chunkPointer);
        }
        const hits = new Int32Array(3 * Math.max(count, 0));
        if (count > 0) {
            hits.set(HEAP32.subarray(Module['_tolvenik_chunks_offsets']() >> 2, (Module['_tolvenik_chunks_offsets']() >> 2) + count), 0);
            hits.set(HEAP32.subarray(Module['_tolvenik_chunks_first']() >> 2, (Module['_tolvenik_chunks_first']() >> 2) + count), count);
            hits.set(HEAP32.subarray(Module['_tolvenik_chunks_second']() >> 2, (Module['_tolvenik_chunks_second']() >> 2) + count), 2 * count);
        }
        postMessage({ sweep: message.sweep, sequence: message.sequence, ok: count >= 0, count: count, hits: hits.buffer }, [hits.buffer]);
    }

    Module['onRuntimeInitialized'] = function () {
        Module['_tolvenik_chunks_warm_up']();
        ready = true;
        postMessage({ ready: true, sizes: [Module['_tolvenik_chunks_setup_size'](), Module['_tolvenik_chunks_chunk_size']()] });
        for (const message of waiting.splice(0)) handle(message);
    };
    self.onmessage = function (event) {
        if (ready) handle(event.data);
        else waiting.push(event.data);
    };
})();
