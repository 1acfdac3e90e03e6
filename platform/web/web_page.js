// The page's side of platform/web/page_bridge.h, as an emscripten library: each function hands
// its arguments to the handlers the page gave the module (Module.page). In the threaded build
// they run on the page's thread, in the order they were called. The program goes on meanwhile
// ('async') except where it needs the page's answer or hands memory it keeps ('sync'); the
// bytes of a write and a status line are the program's own copies, freed here.
mergeInto(LibraryManager.library, {
    tolvenik_page_write__proxy: 'async',
    tolvenik_page_write__deps: ['free'],
    tolvenik_page_write: function (bytes, length) {
        const text = HEAPU8.slice(bytes, bytes + length);
        _free(bytes);
        Module['page'].write(text);
    },
    tolvenik_page_open_picture__proxy: 'async',
    tolvenik_page_open_picture: function (scale) {
        Module['page'].openPicture(scale);
    },
    // Rows top .. top + rows - 1 of the picture, RGBA. The drawing goes on meanwhile: the program
    // leaves the pixels alone until *taken is 0. Shared memory (threads) cannot back an
    // ImageData, so there the rows are copied; single-threaded they are read where they are,
    // before the program runs again.
    tolvenik_page_show_frame__proxy: 'async',
    tolvenik_page_show_frame: function (rgba, top, rows, taken) {
        const length = 640 * 4 * rows;
        const pixels = typeof SharedArrayBuffer === 'function' && HEAPU8.buffer instanceof SharedArrayBuffer
            ? HEAPU8.slice(rgba, rgba + length) : HEAPU8.subarray(rgba, rgba + length);
        Atomics.store(HEAP32, taken >> 2, 0);
        Atomics.notify(HEAP32, taken >> 2);
        Module['page'].showFrame(pixels, top, rows);
    },
    // The browser's turn at once, without a timer's delay (single-threaded, with Asyncify): a
    // message to the page's own channel, which the browser delivers after what is waiting
    // (keys, a paint).
    tolvenik_page_yield: function () {
        Asyncify.handleSleep(function (wakeUp) {
            let channel = Module['yieldChannel'];
            if (!channel) {
                channel = Module['yieldChannel'] = new MessageChannel();
                channel.wakeUps = [];
                channel.port1.onmessage = function () { channel.wakeUps.shift()(); };
            }
            channel.wakeUps.push(wakeUp);
            channel.port2.postMessage(0);
        });
    },
    // A wait for what the page hands in (single-threaded), woken by a timer or, as soon as the
    // handler that hands it in has returned, by tolvenik_page_input_came.
    tolvenik_page_input_wait: function (milliseconds) {
        Asyncify.handleSleep(function (wakeUp) {
            let timer = 0;
            const finish = function () {
                if (Module['inputWake'] !== finish) return;
                Module['inputWake'] = null;
                clearTimeout(timer);
                wakeUp();
            };
            Module['inputWake'] = finish;
            timer = setTimeout(finish, milliseconds);
        });
    },
    tolvenik_page_input_came: function () {
        const wake = Module['inputWake'];
        if (wake) Promise.resolve().then(wake);
    },
    tolvenik_page_close_picture__proxy: 'async',
    tolvenik_page_close_picture: function () {
        Module['page'].closePicture();
    },
    tolvenik_page_drawing_finished__proxy: 'async',
    tolvenik_page_drawing_finished: function () {
        Module['page'].drawingFinished();
    },
    tolvenik_page_picture_file__proxy: 'sync',
    tolvenik_page_picture_file: function (png, length) {
        Module['page'].pictureFile(HEAPU8.slice(png, png + length));
    },
    tolvenik_page_status__proxy: 'async',
    tolvenik_page_status__deps: ['free'],
    tolvenik_page_status: function (text, length) {
        const bytes = HEAPU8.slice(text, text + length);
        _free(text);
        Module['page'].status(new TextDecoder().decode(bytes));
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
    tolvenik_page_rehearsed: function () {
        Module['page'].rehearsed();
    },
    tolvenik_page_run_ended__proxy: 'async',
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
