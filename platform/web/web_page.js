// The page's side of platform/web/page_bridge.h, as an emscripten library: each function hands
// its arguments to the handlers the page gave the module (Module.page). In the threaded build
// they run on the page's thread, all but the frame while the program's thread waits ('sync'),
// so the memory they read is the program's as it was at the call.
mergeInto(LibraryManager.library, {
    tolvenik_page_write__proxy: 'sync',
    tolvenik_page_write: function (bytes, length) {
        Module['page'].write(HEAPU8.slice(bytes, bytes + length));
    },
    tolvenik_page_open_picture__proxy: 'sync',
    tolvenik_page_open_picture: function (scale) {
        Module['page'].openPicture(scale);
    },
    // The drawing goes on meanwhile: the program leaves the pixels alone until *taken is 0.
    tolvenik_page_show_frame__proxy: 'async',
    tolvenik_page_show_frame: function (rgba, taken) {
        const pixels = HEAPU8.slice(rgba, rgba + 640 * 480 * 4);
        Atomics.store(HEAP32, taken >> 2, 0);
        Module['page'].showFrame(pixels);
    },
    tolvenik_page_close_picture__proxy: 'sync',
    tolvenik_page_close_picture: function () {
        Module['page'].closePicture();
    },
    tolvenik_page_drawing_finished__proxy: 'sync',
    tolvenik_page_drawing_finished: function () {
        Module['page'].drawingFinished();
    },
    tolvenik_page_picture_file__proxy: 'sync',
    tolvenik_page_picture_file: function (png, length) {
        Module['page'].pictureFile(HEAPU8.slice(png, png + length));
    },
    tolvenik_page_status__proxy: 'sync',
    tolvenik_page_status: function (text, length) {
        Module['page'].status(new TextDecoder().decode(HEAPU8.slice(text, text + length)));
    },
    tolvenik_page_save_file__proxy: 'sync',
    tolvenik_page_save_file: function (name, nameLength, png, length) {
        Module['page'].saveFile(new TextDecoder().decode(HEAPU8.slice(name, name + nameLength)),
                                HEAPU8.slice(png, png + length));
    },
    tolvenik_page_program_ended__proxy: 'sync',
    tolvenik_page_program_ended: function (status) {
        Module['page'].programEnded(status);
    },
    tolvenik_page_run_ended__proxy: 'sync',
    tolvenik_page_run_ended: function (status) {
        Module['page'].runEnded(status);
    },
    // The chunk workers (single-threaded build only): Module.chunkPool, when the page gave one
    // (platform/web/page/chunk_pool.js).
    tolvenik_page_chunk_workers: function (setupLength, chunkLength) {
        const pool = Module['chunkPool'];
        return pool ? pool.workersFor(setupLength, chunkLength) : 0;
    },
    tolvenik_page_chunks_begin: function (description, length) {
        Module['chunkPool'].begin(HEAPU8.slice(description, description + length));
    },
    tolvenik_page_chunk_post: function (chunk, length) {
        Module['chunkPool'].post(HEAPU8.slice(chunk, chunk + length));
    },
    tolvenik_page_chunk_take: function () {
        const pool = Module['chunkPool'];
        const result = pool.take();
        if (result === undefined) return -1;
        if (!result.ok) return -2;
        pool.taken = result;
        return result.count;
    },
    tolvenik_page_chunk_copy: function (offset, first, second) {
        const result = Module['chunkPool'].taken;
        const n = result.count, hits = new Int32Array(result.hits);
        HEAP32.set(hits.subarray(0, n), offset >> 2);
        HEAP32.set(hits.subarray(n, 2 * n), first >> 2);
        HEAP32.set(hits.subarray(2 * n, 3 * n), second >> 2);
        Module['chunkPool'].taken = null;
    },
    // Woken by the pool when a result comes (or a worker fails), not by a timer.
    tolvenik_page_chunk_wait: function () {
        Asyncify.handleSleep(function (wakeUp) { Module['chunkPool'].whenSomethingComes(wakeUp); });
    },
    tolvenik_page_chunks_end: function () {
        Module['chunkPool'].end();
    },
});
