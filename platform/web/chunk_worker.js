// The chunk worker's side of the page's pool (platform/web/page/chunk_pool.js), put before the
// kernel module's own code (main/web_chunk_worker.cpp, built into the same file): it says when
// the module is ready and then answers each message in turn. A setup begins a sweep; a chunk is
// computed into one buffer, the first eye's pixels then the second's, handed back without a copy.
(function () {
    const waiting = [];
    let ready = false;
    let sweep = -1, sweepMade = false;
    let setupPointer = 0, chunkPointer = 0, outPointer = 0, outPoints = 0;

    function handle(message) {
        if (message.setup) {
            const bytes = new Uint8Array(message.setup);
            sweep = message.sweep;
            sweepMade = false;
            if (bytes.length !== Module['_tolvenik_chunks_setup_size']()) return;
            if (!setupPointer) setupPointer = Module['_malloc'](bytes.length);
            HEAPU8.set(bytes, setupPointer);
            sweepMade = Module['_tolvenik_chunks_begin'](setupPointer) === 1;
            return;
        }
        const points = message.points;
        const pixels = new Int32Array(2 * points);
        let ok = sweepMade && message.sweep === sweep &&
            message.chunk.byteLength === Module['_tolvenik_chunks_chunk_size']();
        if (ok) {
            if (!chunkPointer) chunkPointer = Module['_malloc'](message.chunk.byteLength);
            if (outPoints < points) {
                if (outPointer) Module['_free'](outPointer);
                outPointer = Module['_malloc'](8 * points);
                outPoints = points;
            }
            HEAPU8.set(new Uint8Array(message.chunk), chunkPointer);
            ok = Module['_tolvenik_chunks_compute'](chunkPointer, outPointer, outPointer + 4 * points) === 1;
            if (ok) {
                pixels.set(HEAP32.subarray(outPointer >> 2, (outPointer >> 2) + points), 0);
                pixels.set(HEAP32.subarray((outPointer >> 2) + points, (outPointer >> 2) + 2 * points), points);
            }
        }
        postMessage({ sweep: message.sweep, sequence: message.sequence, ok: ok, pixels: pixels.buffer }, [pixels.buffer]);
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
