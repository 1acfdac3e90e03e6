// The single-threaded build's chunk workers: started when the page loads, each running the
// kernel's module (tolvenik-chunks.js, or its text where the page is one file), so that the
// program can hand out the sweep's chunks and draw while they are computed. The program's side
// is platform/web/web_page.js (Module.chunkPool) and platform/web/web_chunks.cpp.
//
// Results come back in any order and are kept by their sequence number until the program takes
// them, in order. A worker that fails (or cannot start) fails the chunks it holds: the program
// then computes those and the rest of the sweep itself. Where no worker starts at all, the pool
// has no workers and the program computes every chunk itself, as without a pool.
'use strict';

self.startTolvenikChunkPool = function (count, source) {
    const pool = {
        started: 0, ready: 0, computed: 0, failedWorkers: 0, waits: 0, waitedMs: 0,
        sweep: 0, posted: 0, received: 0,
    };
    const workers = [];
    let results = new Map();
    let wake = null, waitStarted = 0;
    let sizes = null;  // the setup's and the chunk's sizes the workers' module reads

    function wakeProgram() {
        if (!wake) return;
        const w = wake;
        wake = null;
        pool.waitedMs += performance.now() - waitStarted;
        w();
    }
    function fail(worker) {
        if (worker.failed) return;
        worker.failed = true;
        ++pool.failedWorkers;
        if (worker.ready) --pool.ready;
        for (const held of worker.held.values()) {
            if (held.sweep === pool.sweep) results.set(held.sequence, { ok: false });
        }
        worker.held.clear();
        wakeProgram();
    }
    function arrived(worker, message) {
        if (message.ready) {
            sizes = message.sizes;
            worker.ready = true;
            ++pool.ready;
            return;
        }
        worker.held.delete(message.sweep + ':' + message.sequence);
        if (message.sweep !== pool.sweep) return;
        if (message.ok) ++pool.computed;
        results.set(message.sequence, message);
        if (message.sequence === pool.received) wakeProgram();
    }

    let url = null;
    try {
        url = source.text ? URL.createObjectURL(new Blob([source.text], { type: 'text/javascript' })) : source.url;
    } catch (e) { url = null; }
    for (let i = 0; url && i < count; ++i) {
        let worker;
        try {
            worker = { handle: new Worker(url), ready: false, failed: false, held: new Map() };
        } catch (e) {
            break;  // the page may not start workers: the program computes its chunks itself
        }
        ++pool.started;
        worker.handle.onmessage = function (event) { arrived(worker, event.data); };
        worker.handle.onerror = function () { fail(worker); };
        worker.handle.onmessageerror = function () { fail(worker); };
        workers.push(worker);
    }

    // How many workers can take a sweep whose setup and chunks have these sizes: none where
    // their module reads others.
    pool.workersFor = function (setupLength, chunkLength) {
        if (!sizes || sizes[0] !== setupLength || sizes[1] !== chunkLength) return 0;
        return pool.ready;
    };
    pool.begin = function (setup) {
        ++pool.sweep;
        pool.posted = 0;
        pool.received = 0;
        results = new Map();
        for (const worker of workers) {
            if (worker.ready && !worker.failed) worker.handle.postMessage({ sweep: pool.sweep, setup: setup.buffer });
        }
    };
    // To the ready worker holding the fewest chunks.
    pool.post = function (chunk) {
        const sequence = pool.posted++;
        let best = null;
        for (const worker of workers) {
            if (worker.ready && !worker.failed && (!best || worker.held.size < best.held.size)) best = worker;
        }
        if (!best) { results.set(sequence, { ok: false }); return; }
        best.held.set(pool.sweep + ':' + sequence, { sweep: pool.sweep, sequence: sequence });
        best.handle.postMessage({ sweep: pool.sweep, sequence: sequence, chunk: chunk.buffer }, [chunk.buffer]);
    };
    // The next chunk's result in order, or undefined while it is still under way.
    pool.take = function () {
        const result = results.get(pool.received);
        if (result === undefined) return undefined;
        results.delete(pool.received++);
        return result;
    };
    pool.whenSomethingComes = function (wakeUp) {
        wake = wakeUp;
        waitStarted = performance.now();
        ++pool.waits;
        if (results.has(pool.received)) wakeProgram();
    };
    pool.end = function () {
        ++pool.sweep;
        results = new Map();
        for (const worker of workers) worker.held.clear();
    };
    return pool;
};
