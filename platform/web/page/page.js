// The page around the program: chooses the build (threads where the page is cross-origin
// isolated and the browser has WebAssembly threads, else the single-threaded one), turns the
// query string into the program's options (and its controls into the query string), and gives
// the program the terminal widget (xterm.js, 80 x 25) and the canvas, laid out so that both fit
// the window. The program itself draws both: this file only carries bytes, pixels and the
// pointer's drag (platform/web/web_page.js is its other end).
'use strict';

(function () {
    const width = 640, height = 480;
    const messageBox = document.getElementById('message');
    const canvas = document.getElementById('picture');
    const saveButton = document.getElementById('save');
    const againButton = document.getElementById('again');
    const statusLine = document.getElementById('status');
    const pictureStatus = document.getElementById('picture-status');
    const buildLine = document.getElementById('build-line');
    const touchKeys = document.getElementById('touch-keys');
    const pageBox = document.getElementById('page');
    const sideBox = document.getElementById('side');
    const glassesChoice = document.getElementById('glasses-choice');
    const scaleChoice = document.getElementById('scale-choice');
    const exploreChoice = document.getElementById('explore-choice');
    // The program's 640 x 480 frames go to a picture of their own; the canvas on the page is
    // sized in device pixels and shows it enlarged pixel by pixel, so that no browser's scaling
    // of a fractional size can smear a column.
    const picture = document.createElement('canvas');
    picture.width = width;
    picture.height = height;
    const pictureContext = picture.getContext('2d', { alpha: false });
    const context = canvas.getContext('2d', { alpha: false });
    // The picture's scale on the canvas: a whole number of canvas pixels a picture pixel, or,
    // where not even one fits, a fraction.
    let paintScale = 1;
    function paint() {
        context.imageSmoothingEnabled = false;
        context.fillStyle = '#000';
        context.fillRect(0, 0, canvas.width, canvas.height);
        context.drawImage(picture, 0, 0, Math.round(width * paintScale), Math.round(height * paintScale));
    }
    // The picture's rows top .. top + rows - 1 to the canvas: at a whole scale only those rows,
    // each row a whole number of canvas pixels, else all of it.
    function paintRows(top, rows) {
        if (paintScale !== Math.floor(paintScale)) return paint();
        context.imageSmoothingEnabled = false;
        context.drawImage(picture, 0, top, width, rows, 0, top * paintScale, width * paintScale, rows * paintScale);
    }
    // The canvas's pixels one for one with the device pixels the browser gives its box (which a
    // length in CSS pixels cannot always name exactly): where the box is a pixel wider than the
    // picture, that pixel stays black.
    function matchDevicePixels(deviceWidth, deviceHeight) {
        if (canvas.width === deviceWidth && canvas.height === deviceHeight) return;
        canvas.width = deviceWidth;
        canvas.height = deviceHeight;
        paint();
    }
    if (typeof ResizeObserver === 'function') {
        try {
            new ResizeObserver(function (entries) {
                const size = entries[0].devicePixelContentBoxSize && entries[0].devicePixelContentBoxSize[0];
                if (size && size.inlineSize >= Math.floor(width * paintScale) && size.blockSize >= Math.floor(height * paintScale))
                    matchDevicePixels(size.inlineSize, size.blockSize);
            }).observe(canvas, { box: 'device-pixel-content-box' });
        } catch (e) { /* no device pixel boxes here: the canvas keeps the picture's own size */ }
    }
    const encoder = new TextEncoder();

    // What the tests (and anyone curious) can read: the state, the screen, the picture file.
    const state = {
        build: null, phase: 'loading', runs: 0, status: null, frames: 0, pendingWrites: 0,
        pictureBytes: null, pictureReady: false, drawingDone: false, messages: [], bells: 0,
        loadStarted: performance.now(), promptShown: null, pictureStatus: null, layout: null,
        programEnded: false, chunkPool: null, rehearsed: null,
    };
    window.tolvenik = state;

    let relayOut = function () {};  // the layout's, once the terminal is there
    function showMessage(text, note) {
        state.messages.push(text);
        relayOut();
        messageBox.hidden = false;
        messageBox.classList.toggle('note', !!note);
        messageBox.textContent += (messageBox.textContent ? '\n' : '') + text;
    }

    // The program's options from the query string, as on the command line: ?glasses=red-cyan
    // is --glasses=red-cyan, ?headless is --headless. "build" is the page's own: threads or
    // single chooses the build.
    const programArguments = [];
    const queryParts = [];
    let askedBuild = null;
    for (const part of location.search.replace(/^\?/, '').split('&')) {
        if (!part) continue;
        const equals = part.indexOf('=');
        const name = decodeURIComponent(equals < 0 ? part : part.slice(0, equals));
        const value = equals < 0 ? null : decodeURIComponent(part.slice(equals + 1).replace(/\+/g, ' '));
        queryParts.push({ name, value });
        if (name === 'build') { askedBuild = value; continue; }
        programArguments.push(value === null ? '--' + name : '--' + name + '=' + value);
    }
    // A long option may be shortened to any prefix that names it alone, as on the command line:
    // the page reads the three its controls set the same way.
    const longOptions = ['view', 'headless', 'glasses', 'picture', 'scale', 'explore', 'help', 'version'];
    function optionNamed(name) {
        if (longOptions.includes(name)) return name;
        const matches = longOptions.filter(function (o) { return name && o.startsWith(name); });
        return matches.length === 1 ? matches[0] : null;
    }
    function queryValue(option) {
        let value;
        for (const part of queryParts) if (optionNamed(part.name) === option) value = part.value;
        return value;
    }
    const exploring = queryValue('explore') !== undefined;
    const eyes = {
        'red-blue': 'red over the right eye, blue over the left',
        'blue-red': 'blue over the right eye, red over the left',
        'red-cyan': 'red over the left eye, cyan over the right',
    };
    const glassesAsked = queryValue('glasses');
    glassesChoice.value = Object.prototype.hasOwnProperty.call(eyes, glassesAsked) ? glassesAsked : 'red-blue';
    document.getElementById('eyes').textContent = eyes[glassesChoice.value];
    const scaleAsked = queryValue('scale');
    scaleChoice.value = /^[1-8]$/.test(scaleAsked || '') ? scaleAsked : '';
    exploreChoice.checked = exploring;
    document.getElementById('explore-help').hidden = !exploring;
    document.body.classList.toggle('exploring', exploring);
    const touchScreen = navigator.maxTouchPoints > 0 || 'ontouchstart' in window;

    // The address the controls ask for: the query string with their three options replaced,
    // the rest (the build, other options) as it was; after the program has ended without a run,
    // only the build with them, so that what ended it is left out.
    function addressOfControls() {
        const parts = queryParts.filter(function (p) {
            if (state.programEnded) return p.name === 'build';
            return !['glasses', 'scale', 'explore'].includes(optionNamed(p.name));
        });
        if (glassesChoice.value !== 'red-blue') parts.push({ name: 'glasses', value: glassesChoice.value });
        if (scaleChoice.value) parts.push({ name: 'scale', value: scaleChoice.value });
        if (exploreChoice.checked) parts.push({ name: 'explore', value: null });
        const query = parts.map(function (p) {
            return encodeURIComponent(p.name) + (p.value === null ? '' : '=' + encodeURIComponent(p.value));
        }).join('&');
        return location.pathname + (query ? '?' + query : '') + location.hash;
    }
    // The options are the program's for the whole page: a change takes effect with a new page,
    // at once unless a picture is on show in a run, else at Run again.
    let controlsChanged = false;
    function controlChanged() {
        const address = addressOfControls();
        history.replaceState(null, '', address);
        document.getElementById('eyes').textContent = eyes[glassesChoice.value];
        controlsChanged = true;
        if (state.phase === 'running' && state.pictureOpened) {
            statusLine.textContent = 'The new settings take effect with Run again.';
            againButton.hidden = false;
            return;
        }
        location.reload();
    }
    for (const control of [glassesChoice, scaleChoice, exploreChoice]) control.addEventListener('change', controlChanged);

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
    // The keys to the terminal, without scrolling it into view over the picture.
    function focusTerminal() {
        if (term.textarea) term.textarea.focus({ preventScroll: true });
        else term.focus();
    }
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
        makeSound();
        if (state.phase === 'ended' || state.phase === 'failed') return;
        if (!module || state.phase !== 'running') { pendingInput.push(bytes); return; }
        for (const b of bytes) module._tolvenik_web_input_byte(b);
        module._tolvenik_web_input_end();
    }

    // After the drawing, s saves the picture (and is not a key for the program); any other key
    // ends the run.
    // Exploring, s is the program's own key: it saves the view shown.
    function savesPicture(text) {
        if (exploring || !(state.drawingDone && state.phase === 'running' && text === 's')) return false;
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
    // Its audio context is made at the first key (a user's gesture, which lets it play): made
    // at the first bell, it held up the page's thread after the picture was drawn.
    let audio = null, audioTried = false;
    function makeSound() {
        if (audioTried) return;
        audioTried = true;
        try {
            audio = new AudioContext();
        } catch (e) { /* no sound here: the flash stays */ }
    }
    term.onBell(function () {
        ++state.bells;
        const box = document.getElementById('terminal');
        box.classList.add('bell');
        setTimeout(function () { box.classList.remove('bell'); }, 200);
        makeSound();
        if (!audio) return;
        try {
            if (audio.state === 'suspended') audio.resume();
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
    // The cursor keys with Shift, as xterm sends them: exploring, they turn by a finer step.
    const shiftedKeyBytes = { ArrowUp: '\x1b[1;2A', ArrowDown: '\x1b[1;2B', ArrowRight: '\x1b[1;2C', ArrowLeft: '\x1b[1;2D' };
    canvas.addEventListener('keydown', function (event) {
        let text = event.shiftKey && shiftedKeyBytes[event.key] || keyBytes[event.key];
        if (text === undefined && event.key.length === 1) {
            text = event.key;
            if (event.ctrlKey && /^[a-z]$/i.test(text)) text = String.fromCharCode(text.toUpperCase().charCodeAt(0) - 64);
        }
        if (text === undefined) return;
        event.preventDefault();
        if (!savesPicture(text)) send(encoder.encode(text));
    });

    // ---- the layout ----
    // The terminal and the whole picture on the screen together: side by side where the window
    // is wide enough (the text, the terminal and the controls in one column, the picture in the
    // other), else one under the other (a phone). The picture takes the largest scale at which
    // each of its pixels is a whole number of device pixels and everything fits, the terminal's
    // font shrinking for it down to a size still easy to read; where even one device pixel a
    // picture pixel does not fit, the picture is fitted to the width.
    const fontLargest = 20, fontStep = 0.5;
    let askedScale = 0;  // the program's --scale, 0 for the largest that fits
    function setFont(size) {
        if (term.options.fontSize !== size) term.options.fontSize = size;
    }
    function terminalWidth() {
        return document.querySelector('#terminal .xterm-screen').getBoundingClientRect().width;
    }
    // The largest font (a multiple of fontStep, at most `largest`) at which the terminal is at
    // most `room` wide; set on the terminal.
    function fitFont(room, largest) {
        setFont(16);
        let size = Math.min(largest, Math.floor((16 * room / terminalWidth()) / fontStep) * fontStep);
        for (;;) {
            setFont(Math.max(size, 1));
            if (terminalWidth() <= room || size <= 1) return size;
            size -= fontStep;
        }
    }
    function sizeCanvas(deviceWidth, deviceHeight, ratio) {
        paintScale = deviceWidth / width;
        canvas.style.width = cssLength(deviceWidth, ratio) + 'px';
        canvas.style.height = cssLength(deviceHeight, ratio) + 'px';
        matchDevicePixels(deviceWidth, deviceHeight);
    }
    // A length in CSS pixels that is at least `devicePixels` device pixels, on the layout's
    // 1/64 px.
    function cssLength(devicePixels, ratio) {
        return Math.ceil(devicePixels / ratio * 64) / 64;
    }
    // How far to move a box from `at` (CSS pixels) to the next place that is both on the layout's
    // 1/64 px grid and on a device pixel's edge (for a ratio of 1.25 every 4 px, for 3 every 1).
    function deviceEdgePeriod(ratio) {
        for (let step = 1; step <= 64 * 8; ++step) {
            const device = (step / 64) * ratio;
            if (Math.abs(device - Math.round(device)) < 1e-6) return step / 64;
        }
        return 8;
    }
    function toDeviceEdge(at, ratio) {
        const start = Math.ceil(at * 64 - 1e-6);
        for (let step = 0; step <= 64 * 8; ++step) {
            const device = ((start + step) / 64) * ratio;
            if (Math.abs(device - Math.round(device)) < 1e-6) return (start + step) / 64 - at;
        }
        return 0;
    }
    function layOut() {
        // Trying the arrangements changes the page's height: the place scrolled to is kept.
        const scrolledX = window.scrollX, scrolledY = window.scrollY;
        const chosen = arrange();
        window.scrollTo(scrolledX, scrolledY);
        return chosen;
    }
    function arrange() {
        const ratio = window.devicePixelRatio || 1;
        // Text of 11 device pixels still reads well; never below 8 CSS pixels.
        const fontSmallest = Math.max(8, Math.ceil(11 / ratio / fontStep) * fontStep);
        const roomWidth = document.documentElement.clientWidth;
        const roomHeight = window.innerHeight;
        canvas.style.marginLeft = canvas.style.marginTop = '0px';
        if (document.getElementById('terminal').hidden) {
            pageBox.classList.add('stack');
            sideBox.style.width = '';
            return (state.layout = { arrangement: 'stack', scale: 0, font: 0, devicePixelRatio: ratio });
        }
        // The line under the picture is seen with it; the touch keys may wrap below.
        const viewExtra = pictureStatus.offsetHeight;
        // The most the canvas may move to reach a device pixel's edge.
        const edgeRoom = deviceEdgePeriod(ratio);
        const largestWhole = askedScale > 0 ? Math.max(1, Math.round(askedScale * ratio)) : 64;
        let chosen = null;
        // Side by side: the largest whole scale first, then the largest font with it.
        pageBox.classList.remove('stack');
        const padding = 12, gap = 12;
        for (let k = largestWhole; k >= 1 && !chosen; --k) {
            const pictureWidth = cssLength(width * k, ratio), pictureHeight = cssLength(height * k, ratio);
            if (pictureHeight + viewExtra + edgeRoom > roomHeight - 2 * padding) continue;
            const room = roomWidth - 2 * padding - gap - pictureWidth - edgeRoom;
            if (room <= 0) continue;
            let font = fitFont(room, fontLargest);
            if (font < fontSmallest) continue;
            sizeCanvas(width * k, height * k, ratio);
            sideBox.style.width = terminalWidth() + 'px';
            while (sideBox.offsetHeight > roomHeight - 2 * padding && font > fontSmallest) {
                font -= fontStep;
                setFont(font);
                sideBox.style.width = terminalWidth() + 'px';
            }
            if (sideBox.offsetHeight <= roomHeight - 2 * padding) chosen = { arrangement: 'side', scale: k, font };
        }
        if (!chosen) {
            // One column: the terminal's 80 columns and the picture fitted to the width.
            pageBox.classList.add('stack');
            const stackPadding = 8;
            const room = roomWidth - 2 * stackPadding;
            const font = fitFont(room, 16);
            sideBox.style.width = '';
            // Less the most the move to a device pixel's edge can take.
            const pictureRoom = room - edgeRoom;
            const roomForPicture = Math.max(1, roomHeight - 2 * stackPadding - viewExtra - edgeRoom);
            let k = Math.min(largestWhole, Math.floor(pictureRoom * ratio / width), Math.floor(roomForPicture * ratio / height));
            if (k >= 1) {
                sizeCanvas(width * k, height * k, ratio);
            } else {
                const fit = Math.min(pictureRoom / width, roomForPicture / height);
                k = fit * ratio;
                sizeCanvas(Math.floor(width * k), Math.floor(height * k), ratio);
            }
            chosen = { arrangement: 'stack', scale: k, font };
        }
        // The canvas on a device pixel's edge, so that each picture pixel covers whole ones.
        const box = canvas.getBoundingClientRect();
        canvas.style.marginLeft = toDeviceEdge(box.left + window.scrollX, ratio) + 'px';
        canvas.style.marginTop = toDeviceEdge(box.top + window.scrollY, ratio) + 'px';
        chosen.devicePixelRatio = ratio;
        state.layout = chosen;
        return chosen;
    }
    let layoutPending = false;
    function layOutSoon() {
        if (layoutPending) return;
        layoutPending = true;
        requestAnimationFrame(function () {
            layoutPending = false;
            layOut();
            if (pictureWanted) revealPicture();
        });
    }
    layOut();
    relayOut = layOutSoon;
    window.addEventListener('resize', layOutSoon);
    if (window.matchMedia) {
        // A change of the device pixel ratio (zoom, another screen) fires no resize everywhere.
        const watchRatio = function () {
            const query = window.matchMedia('(resolution: ' + (window.devicePixelRatio || 1) + 'dppx)');
            const changed = function () { query.removeEventListener('change', changed); layOutSoon(); watchRatio(); };
            if (query.addEventListener) query.addEventListener('change', changed);
        };
        watchRatio();
    }
    // In one column the picture is scrolled into view when it opens and when it is drawn, once
    // the layout has settled.
    let pictureWanted = false;
    function showPictureNow() {
        pictureWanted = true;
        if (!layoutPending) revealPicture();
    }
    function revealPicture() {
        pictureWanted = false;
        if (state.layout && state.layout.arrangement === 'stack') canvas.scrollIntoView({ block: 'nearest' });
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
        if (bytes) offerFile('tolvenik.png', bytes);
    }
    function offerFile(name, bytes) {
        const link = document.createElement('a');
        link.href = URL.createObjectURL(new Blob([bytes], { type: 'image/png' }));
        link.download = name;
        document.body.appendChild(link);
        link.click();
        link.remove();
        setTimeout(function () { URL.revokeObjectURL(link.href); }, 10000);
    }
    // Exploring, the button is the s key: the program saves the view it shows, by its name.
    saveButton.addEventListener('click', function () {
        if (exploring && state.phase === 'running') send(encoder.encode('s'));
        else savePicture();
    });

    // ---- touch and the pointer ----
    // The keys a phone has not got, under the picture once it is drawn: exploring all of them,
    // else the one that ends the run.
    function showTouchKeys(shown) {
        const wanted = shown && touchScreen;
        if (touchKeys.hidden === !wanted) return;
        touchKeys.hidden = !wanted;
        for (const button of touchKeys.querySelectorAll('[data-explore]')) button.hidden = !exploring;
        layOutSoon();
    }
    touchKeys.addEventListener('click', function (event) {
        const button = event.target.closest('button');
        if (button) send(encoder.encode(button.dataset.keys));
    });
    // A drag on the canvas turns the picture while exploring, as in the native window: its
    // movement in picture pixels, the fractions kept for the next move.
    let drag = null;
    canvas.addEventListener('pointerdown', function (event) {
        if (!exploring || event.button !== 0) return;
        drag = { id: event.pointerId, x: event.clientX, y: event.clientY, restX: 0, restY: 0 };
        canvas.setPointerCapture(event.pointerId);
        event.preventDefault();
    });
    canvas.addEventListener('pointermove', function (event) {
        if (!drag || event.pointerId !== drag.id) return;
        const perPixel = width / canvas.getBoundingClientRect().width;
        const x = (event.clientX - drag.x) * perPixel + drag.restX;
        const y = (event.clientY - drag.y) * perPixel + drag.restY;
        drag.x = event.clientX;
        drag.y = event.clientY;
        const wholeX = Math.trunc(x), wholeY = Math.trunc(y);
        drag.restX = x - wholeX;
        drag.restY = y - wholeY;
        if ((wholeX || wholeY) && module && state.phase === 'running') module._tolvenik_web_drag(wholeX, wholeY);
    });
    for (const end of ['pointerup', 'pointercancel']) {
        canvas.addEventListener(end, function (event) {
            if (drag && event.pointerId === drag.id) drag = null;
        });
    }

    againButton.addEventListener('click', function () {
        if (controlsChanged || state.programEnded) {
            // A new page runs the program with the options the controls show.
            location.assign(addressOfControls());
            return;
        }
        againButton.hidden = true;
        saveButton.disabled = true;
        showTouchKeys(false);
        state.pictureReady = false;
        state.drawingDone = false;
        state.phase = 'running';
        statusLine.textContent = '';
        pictureStatus.textContent = '';
        module._tolvenik_web_again();
        focusTerminal();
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
            if (scale !== askedScale) {
                askedScale = scale;
                layOut();
            }
            // Both canvases black: the picture's cleared by setting its size again (a canvas
            // without alpha clears to opaque black), the page's filled, with nothing to draw.
            picture.width = width;
            context.fillStyle = '#000';
            context.fillRect(0, 0, canvas.width, canvas.height);
            showPictureNow();
            state.drawingDone = false;
            state.pictureReady = false;
            state.frames = 0;
            state.longestFrameGap = 0;
            state.pictureOpened = performance.now();
        },
        // Rows top .. top + rows - 1 of the picture (those that changed since the last frame).
        showFrame: function (rgba, top, rows) {
            pictureContext.putImageData(new ImageData(new Uint8ClampedArray(rgba.buffer, rgba.byteOffset, rgba.length), width, rows), 0, top);
            paintRows(top, rows);
            const now = performance.now();
            if (state.frames > 0) state.longestFrameGap = Math.max(state.longestFrameGap, now - state.lastFrame);
            else state.firstFrame = now;
            state.lastFrame = now;
            ++state.frames;
        },
        closePicture: function () {
            // The picture stays on the page until the next run; the keys go to the terminal.
            focusTerminal();
        },
        drawingFinished: function () {
            state.drawingDone = true;
            state.pictureReady = true;
            state.pictureDone = performance.now();
            saveButton.disabled = false;
            showTouchKeys(true);
            showPictureNow();
        },
        // Exploring: the view's numbers and what the last key did, under the picture.
        status: function (text) {
            state.pictureStatus = text;
            pictureStatus.textContent = text;
        },
        saveFile: function (name, bytes) {
            offerFile(name, bytes);
        },
        programEnded: function (status) {
            state.status = status;
            state.programEnded = true;
            state.phase = 'ended';
            statusLine.textContent = 'The program ended without a run' + (status ? ' (status ' + status + ')' : '') + '.';
            againButton.hidden = false;
            // Nothing was run: no terminal and no picture to show, the message and Run again.
            document.getElementById('terminal').hidden = true;
            document.getElementById('view').hidden = true;
            layOut();
            document.getElementById('actions').scrollIntoView({ block: 'nearest' });
        },
        pictureFile: function (bytes) {
            state.pictureBytes = bytes;
        },
        rehearsed: function () {
            state.rehearsed = performance.now();
        },
        runEnded: function (status) {
            state.status = status;
            ++state.runs;
            state.phase = 'ended';
            state.drawingDone = false;
            statusLine.textContent = 'The run ended' + (status ? ' (status ' + status + ').' : '.');
            againButton.hidden = false;
            showTouchKeys(false);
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
        // Without threads, Web Workers compute the drawing's chunks: started once the program
        // has loaded (so as not to slow that down) and before its prompt, one a processor but
        // the page's own (at least one, at most eight).
        function startChunkPool() {
            if (!state.chunkPool && typeof self.startTolvenikChunkPool === 'function') {
                const count = Math.max(1, Math.min((navigator.hardwareConcurrency || 2) - 1, 8));
                state.chunkPool = self.startTolvenikChunkPool(count,
                    singleFile ? { text: singleFile.chunks } : { url: 'tolvenik-chunks.js' });
            }
            return state.chunkPool;
        }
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
                    onRuntimeInitialized: function () {
                        settled = true;
                        // The program's module object is this one: it finds the pool here.
                        if (build === 'single') config.chunkPool = startChunkPool();
                        resolve();
                    },
                };
                if (singleFile) config.wasmBinary = Uint8Array.from(atob(singleFile.wasm), function (c) { return c.charCodeAt(0); });
                const timer = setTimeout(function () {
                    if (!settled) { settled = true; reject(new Error('the program did not start within 30 s')); }
                }, 30000);
                self[factoryName](config).then(function (instance) {
                    clearTimeout(timer);
                    module = instance;
                    state.build = build;
                    // The program may have ended already (its help, a bad option).
                    if (state.phase === 'loading') state.phase = 'running';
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
    // The reason the single-threaded build runs, for the line that says which build runs.
    let buildReason = null;
    function single(reason) {
        buildReason = reason;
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
    // Why this page runs the build it runs, in one line under the controls.
    function sayBuild(build) {
        const cores = navigator.hardwareConcurrency || 1;
        buildLine.textContent = build === 'threads'
            ? 'Threaded: the drawing shares out over up to ' + cores + ' processor' + (cores === 1 ? '' : 's') + '.'
            : 'Single-threaded, the same picture more slowly: ' + buildReason + '.';
        layOutSoon();
    }
    focusTerminal();
    chooseBuild().then(function (first) {
        if (first === 'single' && buildReason === null) buildReason = 'the address asks for it (build=single)';
        return start(first).then(function () { sayBuild(first); }, function (error) {
            if (first !== 'threads') throw error;
            showMessage('The threaded build did not start (' + error.message + '): the single-threaded build runs instead.', true);
            buildReason = 'the threaded build did not start';
            return start('single').then(function () { sayBuild('single'); });
        });
    }).catch(function (error) {
        state.phase = 'failed';
        showMessage('The program could not be loaded: ' + error.message +
            (location.protocol === 'file:' && !singleFile ? ' (opened as a file, the page cannot load the files beside it: open tolvenik.html, the page in one file)' : ''));
    });
})();
