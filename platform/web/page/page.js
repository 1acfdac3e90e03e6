// The page around the program: chooses the build (threads where the page is cross-origin
// isolated and the browser has WebAssembly threads, else the single-threaded one), turns the
// query string into the program's options, and gives the program the terminal widget
// (xterm.js, 80 x 25) and the canvas. The program itself draws both: this file only carries
// bytes and pixels (platform/web/web_page.js is its other end).
'use strict';

(function () {
    const width = 640, height = 480;
    const messageBox = document.getElementById('message');
    const canvas = document.getElementById('picture');
    const saveButton = document.getElementById('save');
    const againButton = document.getElementById('again');
    const statusLine = document.getElementById('status');
    const context = canvas.getContext('2d', { alpha: false });
    const encoder = new TextEncoder();

    // What the tests (and anyone curious) can read: the state, the screen, the picture file.
    const state = {
        build: null, phase: 'loading', runs: 0, status: null, frames: 0, pendingWrites: 0,
        pictureBytes: null, pictureReady: false, drawingDone: false, messages: [], bells: 0,
        loadStarted: performance.now(), promptShown: null,
    };
    window.tolvenik = state;

    function showMessage(text, note) {
        state.messages.push(text);
        messageBox.hidden = false;
        messageBox.classList.toggle('note', !!note);
        messageBox.textContent += (messageBox.textContent ? '\n' : '') + text;
    }

    // The program's options from the query string, as on the command line: ?glasses=red-cyan
    // is --glasses=red-cyan, ?headless is --headless. "build" is the page's own: threads or
    // single chooses the build.
    const programArguments = [];
    let askedBuild = null;
    for (const part of location.search.replace(/^\?/, '').split('&')) {
        if (!part) continue;
        const equals = part.indexOf('=');
        const name = decodeURIComponent(equals < 0 ? part : part.slice(0, equals));
        const value = equals < 0 ? null : decodeURIComponent(part.slice(equals + 1).replace(/\+/g, ' '));
        if (name === 'build') { askedBuild = value; continue; }
        programArguments.push(value === null ? '--' + name : '--' + name + '=' + value);
    }

    if (typeof Terminal !== 'function') {
        showMessage('The terminal widget (xterm.js) did not load.');
        state.phase = 'failed';
        return;
    }
    const term = new Terminal({
        cols: 80, rows: 25, scrollback: 0, fontFamily: 'monospace', fontSize: 16,
        cursorBlink: false, allowTransparency: false, drawBoldTextInBrightColors: false,
    });
    term.open(document.getElementById('terminal'));
    state.screen = function () {
        const buffer = term.buffer.active;
        const rows = [];
        // Each row with the blanks at its end removed, written or not.
        for (let y = 0; y < term.rows; ++y)
            rows.push(buffer.getLine(buffer.viewportY + y).translateToString(true).replace(/ +$/, ''));
        return rows;
    };
    // Text typed into the terminal widget, as a key press there would give it.
    state.type = function (text) {
        term.input(text, true);
    };
    state.cursor = function () {
        return { row: term.buffer.active.cursorY + 1, column: term.buffer.active.cursorX + 1 };
    };

    // Set when this is the page in one file, the single-threaded build's WebAssembly in it.
    const singleFile = self.tolvenikSingleFile || null;
    let module = null;
    const pendingInput = [];

    // One key's bytes to the program; those typed before it has started wait, those typed once
    // a run has ended (when the shell would get them) are dropped.
    function send(bytes) {
        state.lastSent = performance.now();
        if (state.phase === 'ended' || state.phase === 'failed') return;
        if (!module || state.phase !== 'running') { pendingInput.push(bytes); return; }
        for (const b of bytes) module._tolvenik_web_input_byte(b);
        module._tolvenik_web_input_end();
    }

    // After the drawing, s saves the picture (and is not a key for the program); any other key
    // ends the run.
    function savesPicture(text) {
        if (!(state.drawingDone && state.phase === 'running' && text === 's')) return false;
        savePicture();
        return true;
    }

    term.onData(function (data) {
        if (!savesPicture(data)) send(encoder.encode(data));
    });
    term.onBinary(function (data) {
        send(Uint8Array.from(data, function (c) { return c.charCodeAt(0) & 0xff; }));
    });

    // The bell: a short tone where the page may play sound, and a flash of the terminal's frame.
    let audio = null;
    term.onBell(function () {
        ++state.bells;
        const box = document.getElementById('terminal');
        box.classList.add('bell');
        setTimeout(function () { box.classList.remove('bell'); }, 200);
        try {
            audio = audio || new AudioContext();
            const tone = audio.createOscillator(), gain = audio.createGain();
            tone.frequency.value = 800;
            gain.gain.value = 0.1;
            tone.connect(gain).connect(audio.destination);
            tone.start();
            tone.stop(audio.currentTime + 0.25);
        } catch (e) { /* no sound here: the flash stays */ }
    });

    // Keys typed on the canvas: the bytes the terminal would send for them.
    const keyBytes = {
        Enter: '\r', Escape: '\x1b', Backspace: '\x7f', Tab: '\t',
        ArrowUp: '\x1b[A', ArrowDown: '\x1b[B', ArrowRight: '\x1b[C', ArrowLeft: '\x1b[D',
        Home: '\x1b[H', End: '\x1b[F', Insert: '\x1b[2~', Delete: '\x1b[3~',
        PageUp: '\x1b[5~', PageDown: '\x1b[6~',
        F1: '\x1bOP', F2: '\x1bOQ', F3: '\x1bOR', F4: '\x1bOS', F5: '\x1b[15~', F6: '\x1b[17~',
        F7: '\x1b[18~', F8: '\x1b[19~', F9: '\x1b[20~', F10: '\x1b[21~', F11: '\x1b[23~',
        F12: '\x1b[24~',
    };
    canvas.addEventListener('keydown', function (event) {
        let text = keyBytes[event.key];
        if (text === undefined && event.key.length === 1) {
            text = event.key;
            if (event.ctrlKey && /^[a-z]$/i.test(text)) text = String.fromCharCode(text.toUpperCase().charCodeAt(0) - 64);
        }
        if (text === undefined) return;
        event.preventDefault();
        if (!savesPicture(text)) send(encoder.encode(text));
    });

    function scaleThatFits() {
        const room = Math.min((window.innerWidth - 24) / width, (window.innerHeight - 80) / height);
        return Math.max(1, Math.floor(room));
    }

    // The last finished picture as the PNG file --picture writes (the program makes it now).
    state.pictureFile = function () {
        if (!module || !state.pictureReady) return null;
        state.pictureBytes = null;
        module._tolvenik_web_save();
        return state.pictureBytes;
    };

    function savePicture() {
        const bytes = state.pictureFile();
        if (!bytes) return;
        const link = document.createElement('a');
        link.href = URL.createObjectURL(new Blob([bytes], { type: 'image/png' }));
        link.download = 'tolvenik.png';
        document.body.appendChild(link);
        link.click();
        link.remove();
        setTimeout(function () { URL.revokeObjectURL(link.href); }, 10000);
    }
    saveButton.addEventListener('click', savePicture);

    againButton.addEventListener('click', function () {
        againButton.hidden = true;
        canvas.hidden = true;
        saveButton.disabled = true;
        state.pictureReady = false;
        state.drawingDone = false;
        state.phase = 'running';
        statusLine.textContent = '';
        module._tolvenik_web_again();
        term.focus();
    });

    // The program's calls (platform/web/web_page.js).
    const page = {
        write: function (bytes) {
            ++state.pendingWrites;
            term.write(bytes, function () {
                --state.pendingWrites;
                if (state.promptShown === null && state.screen().some(function (row) { return row.indexOf('A,B,DX,DY ?') >= 0; }))
                    state.promptShown = performance.now();
            });
        },
        openPicture: function (scale) {
            const s = scale > 0 ? scale : scaleThatFits();
            canvas.style.width = width * s + 'px';
            canvas.style.height = height * s + 'px';
            context.fillStyle = '#000';
            context.fillRect(0, 0, width, height);
            canvas.hidden = false;
            state.drawingDone = false;
            state.pictureReady = false;
            state.frames = 0;
            state.longestFrameGap = 0;
            state.pictureOpened = performance.now();
        },
        showFrame: function (rgba) {
            context.putImageData(new ImageData(new Uint8ClampedArray(rgba.buffer), width, height), 0, 0);
            const now = performance.now();
            if (state.frames > 0) state.longestFrameGap = Math.max(state.longestFrameGap, now - state.lastFrame);
            state.lastFrame = now;
            ++state.frames;
        },
        closePicture: function () {
            // The picture stays on the page until the next run; the keys go to the terminal.
            term.focus();
        },
        drawingFinished: function () {
            state.drawingDone = true;
            state.pictureReady = true;
            state.pictureDone = performance.now();
            saveButton.disabled = false;
        },
        pictureFile: function (bytes) {
            state.pictureBytes = bytes;
        },
        runEnded: function (status) {
            state.status = status;
            ++state.runs;
            state.phase = 'ended';
            state.drawingDone = false;
            statusLine.textContent = 'The run ended' + (status ? ' (status ' + status + ').' : '.');
            againButton.hidden = false;
        },
    };

    function loadScript(src) {
        return new Promise(function (resolve, reject) {
            const script = document.createElement('script');
            script.src = src;
            script.onload = resolve;
            script.onerror = function () { reject(new Error('cannot load ' + src)); };
            document.head.appendChild(script);
        });
    }

    function threadsPossible() {
        if (!self.crossOriginIsolated || typeof SharedArrayBuffer !== 'function') return false;
        try {
            return new WebAssembly.Memory({ initial: 1, maximum: 1, shared: true }).buffer instanceof SharedArrayBuffer;
        } catch (e) {
            return false;
        }
    }

    // Starts one build; resolves when the program runs, rejects when it cannot load.
    function start(build) {
        const script = build === 'threads' ? 'tolvenik.js' : 'tolvenik-single.js';
        const factoryName = build === 'threads' ? 'createTolvenik' : 'createTolvenikSingle';
        // The one-file page holds the single-threaded build and its WebAssembly already.
        const loaded = singleFile ? Promise.resolve() : loadScript(script);
        return loaded.then(function () {
            return new Promise(function (resolve, reject) {
                let settled = false;
                const config = {
                    arguments: programArguments,
                    page: page,
                    print: function (text) { showMessage(text, true); },
                    printErr: function (text) { showMessage(text); },
                    onAbort: function (what) {
                        if (!settled) { settled = true; reject(new Error(String(what))); return; }
                        state.phase = 'failed';
                        showMessage('The program stopped: ' + what);
                    },
                    onRuntimeInitialized: function () { settled = true; resolve(); },
                };
                if (singleFile) config.wasmBinary = Uint8Array.from(atob(singleFile.wasm), function (c) { return c.charCodeAt(0); });
                const timer = setTimeout(function () {
                    if (!settled) { settled = true; reject(new Error('the program did not start within 30 s')); }
                }, 30000);
                self[factoryName](config).then(function (instance) {
                    clearTimeout(timer);
                    module = instance;
                    state.build = build;
                    state.phase = 'running';
                    for (const bytes of pendingInput.splice(0)) send(bytes);
                }, function (error) {
                    clearTimeout(timer);
                    if (!settled) { settled = true; reject(error); }
                });
            });
        });
    }

    // The build to start. Where the host does not send the two cross-origin isolation headers,
    // the site's service worker (service-worker.js) adds them; a page is isolated only when it
    // was loaded through the worker, so the first visit installs it and reloads once. The worker
    // also keeps the site for use offline, so it is installed wherever it can be.
    const reloadKey = 'tolvenik-isolation-reload';
    function session(action) {
        try {
            return action(window.sessionStorage);
        } catch (e) {
            return null; // storage refused: no reload remembered, so none is made
        }
    }
    function workerUnavailable() {
        if (location.protocol === 'file:') return 'it has no service worker (opened as a file)';
        if (!window.isSecureContext) return 'it may have no service worker (not served over https, nor from this machine)';
        if (!('serviceWorker' in navigator)) return 'it has no service worker (the browser offers none)';
        return null;
    }
    function registerWorker() {
        return navigator.serviceWorker.register('service-worker.js');
    }
    // Resolves once the registration's worker is active; rejects when it fails to install (it
    // could not fetch the site's files) or takes longer than a page should make anyone wait.
    function workerActive(registration) {
        return new Promise(function (resolve, reject) {
            const timer = setTimeout(function () { reject(new Error('it took more than 30 s')); }, 30000);
            function settle(worker) {
                if (worker.state === 'activated') { clearTimeout(timer); resolve(); }
                if (worker.state === 'redundant') { clearTimeout(timer); reject(new Error('it could not fetch the site')); }
            }
            const worker = registration.installing || registration.waiting || registration.active;
            if (!worker) { clearTimeout(timer); reject(new Error('no worker came')); return; }
            worker.addEventListener('statechange', function () { settle(worker); });
            settle(worker);
        });
    }
    function single(reason) {
        showMessage('The single-threaded build runs: ' + reason + '.', true);
        return 'single';
    }
    function chooseBuild() {
        if (singleFile) return Promise.resolve(single('this is the page in one file, which holds that build alone'));
        const asked = askedBuild === 'single' || askedBuild === 'threads' ? askedBuild : null;
        const unavailable = workerUnavailable();
        if (threadsPossible() || asked === 'single') {
            if (threadsPossible()) session(function (storage) { storage.removeItem(reloadKey); });
            if (unavailable === null) registerWorker().catch(function () { /* the page runs without */ });
            return Promise.resolve(asked || 'threads');
        }
        if (self.crossOriginIsolated) return Promise.resolve(single('the browser has no WebAssembly threads'));
        if (unavailable !== null) return Promise.resolve(single('the page is not cross-origin isolated, and ' + unavailable));
        if (navigator.serviceWorker.controller)
            return Promise.resolve(single('the page came through its service worker but is still not cross-origin isolated'));
        if (session(function (storage) { return storage.getItem(reloadKey); }) !== null)
            return Promise.resolve(single('the page was reloaded once for its service worker, which did not take it'));
        showMessage('First visit: the page installs its service worker, which lets the program use threads on this host ' +
            'and keeps the page for use offline. The page reloads once for it.', true);
        return registerWorker().then(workerActive).then(function () {
            if (session(function (storage) { storage.setItem(reloadKey, '1'); return true; }) === null)
                return single('the page cannot remember a reload, so it does not make one');
            location.reload();
            return new Promise(function () { /* the page goes away */ });
        }, function (error) {
            return single('its service worker could not be installed (' + error.message + ')');
        });
    }

    if (typeof WebAssembly !== 'object') {
        state.phase = 'failed';
        showMessage('This browser has no WebAssembly: the program cannot run here.');
        return;
    }
    chooseBuild().then(function (first) {
        term.focus();
        return start(first).catch(function (error) {
            if (first !== 'threads') throw error;
            showMessage('The threaded build did not start (' + error.message + '): the single-threaded build runs instead.', true);
            return start('single');
        });
    }).catch(function (error) {
        state.phase = 'failed';
        showMessage('The program could not be loaded: ' + error.message +
            (location.protocol === 'file:' && !singleFile ? ' (opened as a file, the page cannot load the files beside it: open tolvenik.html, the page in one file)' : ''));
    });
})();
