#!/usr/bin/env node
// The browser page against the native program, in Debian's chromium or firefox-esr driven
// headless by puppeteer-core (--browser chromium|firefox): the picture on the canvas and the
// saved PNG file for a handful of typed lines, in both builds (threads on a cross-origin isolated
// server, single-threaded asked for by the query string on one without the headers); the same
// key scripts give the same 80 x 25 screens as the native program in a pseudo-terminal; options
// from the query string; a page whose threaded build fails to load. Then the page as a visitor
// meets it: the layout at desktop and phone sizes with scroll bars shown, what it says of itself,
// its controls, explore, the early ends.
//     node tests/web/page_test.js --site build-web --native build/tolvenik --screens build/tests/native_screens \
//         [--browser chromium|firefox] [--only PATTERN] [--screenshots DIR]
'use strict';

const assert = require('assert');
const childProcess = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { launchBrowser } = require('./browsers');
const pictures = require('./picture_check');
const { decodeIndexedPng, decodeScreenshot } = pictures;

const options = { site: 'build-web', native: 'build/tolvenik', screens: 'build/tests/native_screens', browser: 'chromium' };
for (let i = 2; i < process.argv.length; i += 2) options[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
const root = path.join(__dirname, '..', '..');
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'tolvenik-web-test-'));

// ---- the native side ----

// The PNG the native program writes for the typed line (and further arguments).
function nativePicture(line, args = []) {
    return pictures.nativePicture(options.native, scratch, line, args);
}

// The native screens for a key script (tests/web/native_screens): one entry per step.
function nativeScreens(script) {
    const file = path.join(scratch, 'script.txt');
    fs.writeFileSync(file, script.map((step) => step.replace(/\\/g, '\\\\').replace(/\r/g, '\\r')
        .replace(/[\x00-\x1f\x7f]/g, (c) => '\\x' + c.charCodeAt(0).toString(16).padStart(2, '0'))).join('\n') + '\n');
    const run = childProcess.spawnSync(options.screens, [options.native, file, '--headless'], { timeout: 120000 });
    assert.strictEqual(run.status, 0, `native_screens: ${run.stderr}`);
    const screens = [];
    for (const line of run.stdout.toString('utf8').split('\n')) {
        const header = /^screen (\d+) (\d+),(\d+)$/.exec(line);
        if (header) screens.push({ cursor: { row: +header[2], column: +header[3] }, rows: [] });
        else if (screens.length && screens[screens.length - 1].rows.length < 25) screens[screens.length - 1].rows.push(line);
    }
    return screens;
}

// ---- the page ----

function serve(isolation) {
    const server = childProcess.spawn(process.execPath, [path.join(root, 'scripts', 'serve-web'), '--port', '0',
        ...(isolation ? [] : ['--no-isolation']), options.site], { stdio: ['ignore', 'pipe', 'inherit'] });
    return new Promise((resolve, reject) => {
        server.on('exit', (code) => reject(new Error(`serve-web ended (${code})`)));
        server.stdout.on('data', (chunk) => {
            const address = /http:\/\/\S+/.exec(String(chunk));
            if (address) resolve({ server, url: address[0] });
        });
    });
}

// A new page at url, once it shows the prompt or has failed.
async function openPage(browser, url) {
    const page = await browser.newPage();
    page.on('pageerror', (error) => console.log(`page error: ${error.message}`));
    await page.goto(url);
    await page.waitForFunction(() => window.tolvenik && window.tolvenik.promptShown !== null ||
        window.tolvenik && window.tolvenik.phase === 'failed', { timeout: 30000 });
    return page;
}

// Waits until the widget has written everything the program sent and nothing more comes.
async function settled(page) {
    let last = null;
    for (let i = 0; i < 100; ++i) {
        await new Promise((resolve) => setTimeout(resolve, 150));
        const now = await page.evaluate(() => JSON.stringify([tolvenik.pendingWrites, tolvenik.screen(), tolvenik.cursor()]));
        if (now === last && JSON.parse(now)[0] === 0) return;
        last = now;
    }
    throw new Error('the page did not settle');
}

// The canvas's pixels as 640 x 480 RGBA bytes. The canvas holds the picture enlarged a whole
// number of times from its top left corner (and at most a pixel more of black where its box is
// a pixel wider): each picture pixel's square must be of one colour.
async function canvasPixels(page) {
    const { base64, scale, mixed } = await page.evaluate(() => {
        const canvas = document.getElementById('picture');
        const scale = Math.floor(canvas.width / 640);
        const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
        const out = new Uint8Array(640 * 480 * 4);
        let mixed = 0;
        if (scale >= 1 && canvas.width - 640 * scale <= 1 && canvas.height - 480 * scale <= 1) {
            const pixels = new Uint32Array(data.buffer);
            for (let y = 0; y < 480; ++y) {
                for (let x = 0; x < 640; ++x) {
                    const corner = (y * scale) * canvas.width + x * scale;
                    for (let dy = 0; dy < scale; ++dy)
                        for (let dx = 0; dx < scale; ++dx)
                            if (pixels[corner + dy * canvas.width + dx] !== pixels[corner]) ++mixed;
                    out.set(data.subarray(4 * corner, 4 * corner + 4), 4 * (y * 640 + x));
                }
            }
        }
        let text = '';
        for (let i = 0; i < out.length; i += 0x8000) text += String.fromCharCode.apply(null, out.subarray(i, i + 0x8000));
        return { base64: btoa(text), scale, mixed };
    });
    assert.ok(Number.isInteger(scale) && scale >= 1, `the canvas is ${scale} times the picture`);
    assert.strictEqual(mixed, 0, `${mixed} canvas pixels differ from their picture pixel's square`);
    return Buffer.from(base64, 'base64');
}

// Types a line, waits for the finished picture and compares canvas and file with the native one.
async function drawAndCompare(page, line, nativeArgs = []) {
    await page.keyboard.type(line);
    await page.keyboard.press('Enter');
    return compareWithNative(page, line, nativeArgs);
}

// Waits for the finished picture of the line and compares canvas and file with the native one.
async function compareWithNative(page, line, nativeArgs = []) {
    await page.waitForFunction(() => tolvenik.drawingDone, { timeout: 120000 });
    const native = nativePicture(line, nativeArgs);
    const pictureFile = Buffer.from(await page.evaluate(() => btoa(String.fromCharCode.apply(null, tolvenik.pictureFile()))), 'base64');
    assert.ok(pictureFile.equals(native), `${line}: the saved PNG differs from the native --picture file`);
    const { width, height, palette, indices } = decodeIndexedPng(native);
    assert.deepStrictEqual([width, height], [640, 480]);
    const canvas = await canvasPixels(page);
    let differing = 0;
    for (let i = 0; i < width * height; ++i) {
        const p = indices[i] * 3;
        if (canvas[4 * i] !== palette[p] || canvas[4 * i + 1] !== palette[p + 1] || canvas[4 * i + 2] !== palette[p + 2] || canvas[4 * i + 3] !== 255)
            ++differing;
    }
    assert.strictEqual(differing, 0, `${line}: ${differing} canvas pixels differ from the native raster`);
    return native;
}

// Any key ends the run; the page offers another.
async function endRun(page) {
    await page.keyboard.press('x');
    await page.waitForFunction(() => tolvenik.phase === 'ended', { timeout: 10000 });
    assert.strictEqual(await page.evaluate(() => tolvenik.status), 0);
}

// The file the page offers for saving when `action` runs: the link it clicks is caught (a
// headless browser saves nothing), and the bytes behind it read back.
async function savedFile(page, action, name = 'tolvenik.png') {
    await page.evaluate(() => {
        window.testDownloads = [];
        HTMLAnchorElement.prototype.click = function () {
            window.testDownloads.push({ href: this.href, name: this.download });
        };
    });
    await action();
    await page.waitForFunction(() => window.testDownloads.length > 0, { timeout: 10000 });
    const saved = await page.evaluate(async () => {
        const link = window.testDownloads.shift();
        const bytes = new Uint8Array(await (await fetch(link.href)).arrayBuffer());
        let text = '';
        for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
        return { name: link.name, base64: btoa(text) };
    });
    assert.strictEqual(saved.name, name);
    return Buffer.from(saved.base64, 'base64');
}

async function runAgain(page) {
    await page.click('#again');
    await page.waitForFunction(() => tolvenik.screen()[12].startsWith('A,B,DX,DY ?'), { timeout: 10000 });
}

const results = [];
async function check(name, body) {
    // --only PATTERN runs the checks whose names match it.
    if (options.only && !new RegExp(options.only).test(name)) return;
    const started = Date.now();
    try {
        await body();
        results.push({ name, ok: true });
        console.log(`ok   ${name} (${Date.now() - started} ms)`);
    } catch (error) {
        results.push({ name, ok: false });
        console.log(`FAIL ${name}: ${error.message}`);
    }
}

// A check that cannot run in this browser, with the reason.
let skipped = 0;
function skip(name, why) {
    if (options.only && !new RegExp(options.only).test(name)) return;
    skipped += 1;
    console.log(`skip ${name}: ${why}`);
}

const lines = ['25,30,5,5', '25,30,1,1', '25,30,3,7', '-25,170,6,2.5', '123456,-7,8,3'];

// The dialogue's key scripts: a refused line, an overflow, too few numbers, the editing keys,
// the key labels and a break; a run-time error report.
const scripts = {
    'refused lines and a break': ['25,30,5\r', '1E39,1,1,1\r', 'abc,1,2,3\r', '12345', '\x1b[D\x1b[D', '\x7f',
        '\x1b[H', '9', '\x1b[2~', '8', '\x1b[F', '\x1b[3~', '\x1b[D\x1b[3~', '\x1b', '7,7', '\x14', '\x03'],
    'a run-time error report': ['2e11,30,5,5\r'],
};

// ---- the page as a visitor meets it ----

// Resolves once the page has laid itself out after what happened last (two frames painted).
function afterLayout(page) {
    return page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
}

async function typeLine(page, line) {
    await page.focus('#terminal textarea');
    await page.keyboard.type(line);
    await page.keyboard.press('Enter');
}

// The native picture of a typed line as a function from a picture pixel to its 0xRRGGBB colour.
const nativeColours = new Map();
function nativeColourOf(line, args = []) {
    const key = JSON.stringify([line, args]);
    if (!nativeColours.has(key)) {
        const { palette, indices } = decodeIndexedPng(nativePicture(line, args));
        nativeColours.set(key, (x, y) => {
            const p = indices[y * 640 + x] * 3;
            return (palette[p] << 16) | (palette[p + 1] << 8) | palette[p + 2];
        });
    }
    return nativeColours.get(key);
}

// The canvas against the native picture of `line`, pixel for pixel.
async function canvasDiffers(page, line, args = []) {
    const canvas = await canvasPixels(page);
    const colour = nativeColourOf(line, args);
    let differing = 0;
    for (let y = 0; y < 480; ++y) {
        for (let x = 0; x < 640; ++x) {
            const i = 4 * (y * 640 + x);
            if (((canvas[i] << 16) | (canvas[i + 1] << 8) | canvas[i + 2]) !== colour(x, y)) ++differing;
        }
    }
    return differing;
}

// The desktops from the smallest to the largest, some with the fractional device scales of
// Windows and the double one of many laptops, and a phone held both ways.
const viewports = [
    { name: '1920x1080', width: 1920, height: 1080 },
    { name: '1366x768', width: 1366, height: 768 },
    { name: '1280x800', width: 1280, height: 800 },
    { name: '2560x1440', width: 2560, height: 1440 },
    { name: '3840x2160', width: 3840, height: 2160 },
    { name: '1280x720', width: 1280, height: 720 },
    { name: '1536x864 at 1.25', width: 1536, height: 864, deviceScaleFactor: 1.25 },
    { name: '1280x720 at 1.5', width: 1280, height: 720, deviceScaleFactor: 1.5 },
    { name: '1280x800 at 2', width: 1280, height: 800, deviceScaleFactor: 2 },
    { name: 'phone 390x844 at 3', width: 390, height: 844, deviceScaleFactor: 3, isMobile: true, hasTouch: true, phone: true },
    { name: 'phone 844x390 at 3', width: 844, height: 390, deviceScaleFactor: 3, isMobile: true, hasTouch: true, phone: true },
];

function overlap(a, b) {
    const e = 0.5;
    return a.left < b.right - e && b.left < a.right - e && a.top < b.bottom - e && b.top < a.bottom - e;
}

// After 25,30,5,5: nothing wider than the window; the heading, its paragraph, the terminal, the
// picture and the controls apart; on a desktop all of them on the screen unscrolled, on a phone
// the picture scrolled into view; column 80 clear of the terminal's scroll bar; and on the
// screen each picture pixel a square of whole device pixels of the native colour.
async function checkLayout(browser, url, viewport) {
    const page = await browser.newPage();
    try {
        await page.setViewport(viewport);
        await page.goto(url);
        await page.waitForFunction(() => window.tolvenik && tolvenik.promptShown !== null, { timeout: 30000 });
        await typeLine(page, '25,30,5,5');
        await page.waitForFunction(() => tolvenik.drawingDone, { timeout: 60000 });
        await afterLayout(page);
        const shown = await page.evaluate(() => {
            const box = (selector) => {
                const b = document.querySelector(selector).getBoundingClientRect();
                return { left: b.left, top: b.top, right: b.right, bottom: b.bottom, width: b.width, height: b.height };
            };
            const bar = document.querySelector('#terminal .xterm-viewport');
            const barBox = bar.getBoundingClientRect();
            return {
                boxes: {
                    heading: box('h1'), about: box('#about'), terminal: box('#terminal .xterm-screen'),
                    picture: box('#picture'), controls: box('#controls'), actions: box('#actions'),
                },
                width: document.documentElement.clientWidth, height: window.innerHeight,
                scrollWidth: document.documentElement.scrollWidth, scrollY: window.scrollY,
                ratio: window.devicePixelRatio, layout: tolvenik.layout,
                canvasSize: [document.getElementById('picture').width, document.getElementById('picture').height],
                clearRight: barBox.left + bar.clientLeft + bar.clientWidth,
            };
        });
        const { boxes, width, height, ratio } = shown;
        assert.ok(shown.scrollWidth <= width, `the page is ${shown.scrollWidth} px wide in ${width}`);
        const names = Object.keys(boxes);
        for (let i = 0; i < names.length; ++i) {
            for (let j = i + 1; j < names.length; ++j)
                assert.ok(!overlap(boxes[names[i]], boxes[names[j]]), `${names[i]} overlaps ${names[j]}`);
        }
        const inside = (b) => b.left >= -0.01 && b.right <= width + 0.01 && b.top >= -0.01 && b.bottom <= height + 0.01;
        if (viewport.phone) {
            for (const name of names) assert.ok(boxes[name].left >= 0 && boxes[name].right <= width + 0.01, `${name} wider than the screen`);
            assert.ok(inside(boxes.picture), `the picture is not in view: ${JSON.stringify(boxes.picture)}`);
        } else {
            assert.strictEqual(shown.scrollY, 0, 'the page is scrolled');
            for (const name of names) assert.ok(inside(boxes[name]), `${name} is off the screen: ${JSON.stringify(boxes[name])}`);
        }
        assert.ok(shown.clearRight >= boxes.terminal.right - 0.5,
            `the terminal's scroll bar covers column 80 (clear up to ${shown.clearRight}, text up to ${boxes.terminal.right})`);
        // Whole device pixels: the canvas's edges on device pixels, 640 x 480 times a whole number.
        const times = Math.round((boxes.picture.width * ratio) / 640);
        assert.ok(shown.canvasSize[0] - 640 * times >= 0 && shown.canvasSize[0] - 640 * times <= 1 &&
            shown.canvasSize[1] - 480 * times >= 0 && shown.canvasSize[1] - 480 * times <= 1,
            `the canvas sized in device pixels: ${shown.canvasSize} for ${times} times the picture`);
        const scale = (boxes.picture.width * ratio) / 640;
        const whole = Math.round(scale);
        assert.ok(whole >= 1 && Math.abs(scale - whole) < 0.02, `${scale} device pixels a picture pixel`);
        assert.ok(Math.abs((boxes.picture.height * ratio) / 480 - whole) < 0.02, 'the height at the same scale');
        for (const edge of ['left', 'top'])
            assert.ok(Math.abs(boxes.picture[edge] * ratio - Math.round(boxes.picture[edge] * ratio)) < 0.02, `the ${edge} edge between device pixels`);
        const bytes = await page.screenshot({ type: 'png', captureBeyondViewport: false });
        if (options.screenshots) fs.writeFileSync(path.join(options.screenshots, viewport.name.replace(/ /g, '-') + '.png'), bytes);
        // What the screen shows, device pixel by device pixel: on the desktops. (In the phone's
        // emulation the screenshot does not come out one for one with the canvas's pixels.)
        if (viewport.phone) return shown;
        const screen = decodeScreenshot(Buffer.from(bytes));
        const colour = nativeColourOf('25,30,5,5');
        const x0 = Math.round(boxes.picture.left * ratio), y0 = Math.round(boxes.picture.top * ratio);
        let differing = 0, first = null;
        const spread = [Infinity, Infinity, -1, -1];
        for (let y = 0; y < 480 * whole; ++y) {
            for (let x = 0; x < 640 * whole; ++x) {
                const seen = screen.colour(x0 + x, y0 + y), wanted = colour(Math.floor(x / whole), Math.floor(y / whole));
                if (seen !== wanted) {
                    ++differing;
                    if (!first) first = `${x},${y} (${seen.toString(16)} for ${wanted.toString(16)})`;
                    spread[0] = Math.min(spread[0], x); spread[1] = Math.min(spread[1], y);
                    spread[2] = Math.max(spread[2], x); spread[3] = Math.max(spread[3], y);
                }
            }
        }
        assert.strictEqual(differing, 0, `${differing} device pixels differ from the native picture at ${whole}x, the first at ${first}, all within ${spread}`);
        return shown;
    } finally {
        await page.close();
    }
}

// The check of column 80 sees a scroll bar where there is one: these scroll bars take room.
async function checkScrollbarsShown(browser, url) {
    const page = await browser.newPage();
    try {
        await page.setViewport({ width: 1280, height: 800 });
        await openPageAt(page, url);
        const covered = await page.evaluate(() => {
            const bar = document.querySelector('#terminal .xterm-viewport');
            bar.style.overflowY = 'scroll';
            const clear = bar.getBoundingClientRect().left + bar.clientLeft + bar.clientWidth;
            return clear < document.querySelector('#terminal .xterm-screen').getBoundingClientRect().right - 0.5;
        });
        assert.ok(covered, 'a scroll bar forced on the terminal does not cover column 80: scroll bars are not shown');
    } finally {
        await page.close();
    }
}

async function openPageAt(page, url) {
    await page.goto(url);
    await page.waitForFunction(() => window.tolvenik && (tolvenik.promptShown !== null || tolvenik.phase !== 'loading' && tolvenik.phase !== 'running'), { timeout: 30000 });
}

// What the page says of itself: a heading, which eye each filter covers for the glasses chosen,
// what to type, how a run ends and saves; the reason for its build in one line.
async function checkExplains(browser, url, glasses, eyes, build, withoutServiceWorker = false) {
    // A browser without service workers stands for a host whose page cannot be isolated.
    const context = withoutServiceWorker ? await browser.createBrowserContext() : null;
    const page = await (context || browser).newPage();
    if (withoutServiceWorker) await page.evaluateOnNewDocument(() => { delete Navigator.prototype.serviceWorker; });
    try {
        await openPageAt(page, url + (glasses ? '?glasses=' + glasses : ''));
        const text = await page.evaluate(() => ({
            heading: document.querySelector('h1').textContent, about: document.getElementById('about').textContent.replace(/\s+/g, ' '),
            build: document.getElementById('build-line').textContent, icon: document.querySelector('link[rel=icon]').href,
            glasses: document.getElementById('glasses-choice').value,
        }));
        assert.match(text.heading, /tolvenik/);
        assert.ok(text.about.includes(eyes), `the paragraph says "${eyes}": ${text.about}`);
        assert.match(text.about, /25,30,5,5/);
        assert.match(text.about, /any key ends the run and s saves/);
        assert.strictEqual(text.glasses, glasses || 'red-blue');
        assert.match(text.build, build);
        const icon = await page.evaluate(async (href) => {
            const response = await fetch(href);
            return { ok: response.ok, type: response.headers.get('content-type'), text: await response.text() };
        }, text.icon);
        assert.ok(icon.ok && /^image\/svg\+xml/.test(icon.type) && /<svg/.test(icon.text), `the favicon: ${JSON.stringify(icon)}`);
    } finally {
        await page.close();
        if (context) await context.close();
    }
}

// The controls set the query string's options, and the page that follows runs with them.
async function checkControls(browser, url) {
    const page = await browser.newPage();
    try {
        await openPageAt(page, url);
        for (const [control, value, query] of [['#glasses-choice', 'red-cyan', '?glasses=red-cyan'],
            ['#scale-choice', '1', '?glasses=red-cyan&scale=1']]) {
            await Promise.all([page.waitForNavigation(), page.select(control, value)]);
            await page.waitForFunction(() => window.tolvenik && tolvenik.promptShown !== null, { timeout: 30000 });
            assert.strictEqual(await page.evaluate(() => location.search), query);
        }
        await Promise.all([page.waitForNavigation(), page.click('#explore-choice')]);
        await page.waitForFunction(() => window.tolvenik && tolvenik.promptShown !== null, { timeout: 30000 });
        assert.strictEqual(await page.evaluate(() => location.search), '?glasses=red-cyan&scale=1&explore');
        await typeLine(page, '25,30,5,5');
        await page.waitForFunction(() => tolvenik.drawingDone && tolvenik.pictureStatus, { timeout: 60000 });
        assert.strictEqual(await canvasDiffers(page, '25,30,5,5', ['--glasses', 'red-cyan']), 0, 'the canvas against --glasses red-cyan');
        assert.strictEqual(await page.evaluate(() => document.getElementById('picture').style.width), '640px');
        // Exploring, a key does not end the run; the arrow turns it.
        await page.focus('#picture');
        await page.keyboard.press('ArrowRight');
        await page.waitForFunction(() => tolvenik.pictureStatus === 'A=30 B=30 DX=5 DY=5', { timeout: 30000 });
        assert.strictEqual(await canvasDiffers(page, '30,30,5,5', ['--glasses', 'red-cyan']), 0, 'the view turned');
    } finally {
        await page.close();
    }
}

// Explore as natively: each key's view is the picture of the line with its numbers, on the
// canvas and in the file s saves; a drag turns by a degree for two picture pixels; q ends.
async function checkExplore(browser, url, touch) {
    const page = await browser.newPage();
    try {
        if (touch) await page.setViewport({ width: 390, height: 844, deviceScaleFactor: 3, isMobile: true, hasTouch: true });
        await openPageAt(page, url + '?explore');
        await typeLine(page, '25,30,5,5');
        await page.waitForFunction(() => tolvenik.drawingDone && tolvenik.pictureStatus === 'A=25 B=30 DX=5 DY=5', { timeout: 60000 });
        assert.strictEqual(await canvasDiffers(page, '25,30,5,5'), 0, 'the first picture');
        const press = async (key) => {
            if (touch) return page.tap(`#touch-keys [aria-label="${key}"]`);
            await page.focus('#picture');
            if (key.startsWith('Shift+')) {
                await page.keyboard.down('Shift');
                await page.keyboard.press(key.slice(6));
                await page.keyboard.up('Shift');
            } else {
                await page.keyboard.press(key);
            }
        };
        // A drag in CSS pixels: the canvas's picture pixels are its width over 640.
        const dragBy = async (dx, dy) => {
            const box = await page.evaluate(() => {
                const b = document.getElementById('picture').getBoundingClientRect();
                return { x: b.left + b.width / 2, y: b.top + b.height / 2, perPixel: b.width / 640 };
            });
            const to = { x: box.x + dx * box.perPixel, y: box.y + dy * box.perPixel };
            if (touch) {
                await page.touchscreen.touchStart(box.x, box.y);
                await page.touchscreen.touchMove(to.x, to.y);
                await page.touchscreen.touchEnd();
            } else {
                await page.mouse.move(box.x, box.y);
                await page.mouse.down();
                await page.mouse.move(to.x, to.y, { steps: 4 });
                await page.mouse.up();
            }
        };
        const steps = touch ? [
            [() => press('Right'), '30,30,5,5'], [() => press('Up'), '30,35,5,5'], [() => press('Denser'), '30,35,2.5,2.5'],
            [() => press('Coarser'), '30,35,5,5'], [() => dragBy(-20, 0), '20,35,5,5'],
        ] : [
            [() => press('ArrowRight'), '30,30,5,5'], [() => press('Shift+ArrowUp'), '30,31,5,5'], [() => press('+'), '30,31,2.5,2.5'],
            [() => press('-'), '30,31,5,5'], [() => press('ArrowDown'), '30,26,5,5'], [() => press('r'), '25,30,5,5'],
            [() => dragBy(20, -10), '35,35,5,5'],
        ];
        for (const [act, line] of steps) {
            await act();
            const [a, b, dx, dy] = line.split(',');
            const label = `A=${a} B=${b} DX=${dx} DY=${dy}`;
            await page.waitForFunction((l) => tolvenik.pictureStatus === l, { timeout: 30000 }, label);
            assert.strictEqual(await canvasDiffers(page, line), 0, `the view ${line} on the canvas`);
            const file = Buffer.from(await page.evaluate(() => btoa(String.fromCharCode.apply(null, tolvenik.pictureFile()))), 'base64');
            assert.ok(file.equals(nativePicture(line)), `the view ${line} as a file`);
        }
        const last = steps[steps.length - 1][1];
        const saved = await savedFile(page, () => (touch ? page.tap('#touch-keys [data-keys="s"]') : press('s')), `tolvenik-${last}.png`);
        assert.ok(saved.equals(nativePicture(last)), 'the file s saves');
        await page.waitForFunction((l) => tolvenik.pictureStatus.startsWith(l + '  saved tolvenik-'), { timeout: 10000 },
            steps[steps.length - 1][1].split(',').map((v, i) => ['A', 'B', 'DX', 'DY'][i] + '=' + v).join(' '));
        assert.strictEqual(await page.evaluate(() => tolvenik.phase), 'running');
        if (touch) await page.tap('#touch-end');
        else await press('q');
        await page.waitForFunction(() => tolvenik.phase === 'ended', { timeout: 10000 });
        assert.strictEqual(await page.evaluate(() => tolvenik.status), 0);
    } finally {
        await page.close();
    }
}

// The help, the version and a bad option end the program at once: the page says the run has
// ended, shows what the program wrote, and Run again opens the page with the controls' options.
async function checkEarlyEnd(browser, url, query, nativeArgs, afterAgain) {
    const native = childProcess.spawnSync(options.native, nativeArgs, { timeout: 10000 });
    const page = await browser.newPage();
    try {
        await page.setViewport({ width: 1280, height: 720 });
        await openPageAt(page, url + query);
        await page.waitForFunction(() => tolvenik.phase === 'ended', { timeout: 30000 });
        const shown = await page.evaluate(() => ({
            status: tolvenik.status, messages: tolvenik.messages, line: document.getElementById('status').textContent,
            again: !document.getElementById('again').hidden, box: document.getElementById('again').getBoundingClientRect().toJSON(),
        }));
        assert.strictEqual(shown.status, native.status);
        const written = (native.stdout.toString() + native.stderr.toString()).trimEnd().split('\n');
        assert.deepStrictEqual(shown.messages.join('\n').split('\n'), written);
        assert.match(shown.line, /ended/);
        assert.ok(shown.again && shown.box.bottom <= 720 && shown.box.top >= 0, `Run again on the screen: ${JSON.stringify(shown.box)}`);
        await Promise.all([page.waitForNavigation(), page.click('#again')]);
        await page.waitForFunction(() => window.tolvenik && tolvenik.promptShown !== null, { timeout: 30000 });
        assert.strictEqual(await page.evaluate(() => location.search), afterAgain);
    } finally {
        await page.close();
    }
}

async function pageTests(isolated, plain) {
    const browser = await launchBrowser(options.browser, { scrollbars: true });
    try {
        await check('scroll bars are shown to the layout tests', () => checkScrollbarsShown(browser, isolated.url));
        for (const viewport of viewports) {
            await check(`layout at ${viewport.name}: terminal, picture and controls apart and on screen, crisp`, async () => {
                const shown = await checkLayout(browser, isolated.url, viewport);
                const p = shown.boxes.picture;
                console.log(`     ${shown.layout.arrangement}: the picture ${p.width} x ${p.height} at ${p.left},${p.top}, the terminal's font ${shown.layout.font} px`);
            });
        }
        for (const [glasses, eyes] of [[null, 'red over the right eye, blue over the left'],
            ['blue-red', 'blue over the right eye, red over the left'], ['red-cyan', 'red over the left eye, cyan over the right']]) {
            await check(`the page explains itself (glasses ${glasses || 'default'})`, () =>
                checkExplains(browser, isolated.url, glasses, eyes, /^Threaded/));
        }
        await check('a page that cannot be isolated says in one line why it runs single-threaded', () =>
            checkExplains(browser, plain.url, null, 'red over the right eye', /^Single-threaded.*not cross-origin isolated/, true));
        await check('the controls set the options in the address, and the page runs with them', () => checkControls(browser, isolated.url));
        for (const [build, server] of [['threads', isolated], ['single', plain]]) {
            await check(`${build}: ?explore turns the picture as natively, keys and a drag`, () => checkExplore(browser, server.url, false));
        }
        const phoneExplore = 'threads: ?explore on a phone: the touch keys and a finger drag';
        if (options.browser === 'firefox')
            skip(phoneExplore, 'firefox-esr under WebDriver BiDi emulates no touch screen (no touch points; touch actions are refused)');
        else
            await check(phoneExplore, () => checkExplore(browser, isolated.url, true));
        for (const [query, args, again] of [['?scale=9', ['--scale=9'], ''], ['?help', ['--help'], ''],
            ['?version&glasses=red-cyan', ['--version'], '?glasses=red-cyan']]) {
            await check(`${query} ends at once, says so and offers Run again`, () => checkEarlyEnd(browser, isolated.url, query, args, again));
        }
    } finally {
        await browser.close();
    }
}

(async () => {
    const isolated = await serve(true);
    const plain = await serve(false);
    const browser = await launchBrowser(options.browser);
    try {
        // Without the headers, the page would take them from its service worker after one
        // reload (tests/web/deploy_test.js): here it is asked for the single-threaded build.
        for (const [build, url] of [['threads', isolated.url], ['single', plain.url + '?build=single']]) {
            const page = await openPage(browser, url);
            await check(`${build}: the page loads its build`, async () => {
                assert.strictEqual(await page.evaluate(() => tolvenik.build), build);
            });
            for (const [i, line] of lines.entries()) {
                await check(`${build}: ${line} on the canvas and in the file as natively`, async () => {
                    if (i > 0) await runAgain(page);
                    const native = await drawAndCompare(page, line);
                    if (i === 0) {
                        // The button and the s key save the file; s does not end the run, a key
                        // typed on the canvas does. The drawing ended with the bell.
                        const button = await savedFile(page, () => page.click('#save'));
                        assert.ok(button.equals(native), 'the file the button saves');
                        await page.focus('#terminal textarea');
                        const key = await savedFile(page, () => page.keyboard.press('s'));
                        assert.ok(key.equals(native), 'the file the s key saves');
                        assert.strictEqual(await page.evaluate(() => tolvenik.phase), 'running');
                        assert.ok(await page.evaluate(() => tolvenik.bells) > 0, 'the bell');
                        await page.focus('#picture');
                    }
                    await endRun(page);
                    if (i === 0) {
                        const after = await savedFile(page, () => page.click('#save'));
                        assert.ok(after.equals(native), 'the file saved once the run has ended');
                    }
                });
            }
            await page.close();
            for (const [name, script] of Object.entries(scripts)) {
                await check(`${build}: ${name}: the same screens as natively`, async () => {
                    const expected = nativeScreens(script);
                    const p = await openPage(browser, url);
                    await settled(p);
                    const screens = [];
                    screens.push(await p.evaluate(() => ({ cursor: tolvenik.cursor(), rows: tolvenik.screen() })));
                    for (const step of script) {
                        await p.evaluate((bytes) => tolvenik.type(bytes), step);
                        await settled(p);
                        screens.push(await p.evaluate(() => ({ cursor: tolvenik.cursor(), rows: tolvenik.screen() })));
                    }
                    await p.close();
                    assert.strictEqual(screens.length, expected.length);
                    for (let s = 0; s < screens.length; ++s) {
                        const why = `after step ${s} (${JSON.stringify(script[s - 1] || 'start')})`;
                        assert.deepStrictEqual(screens[s].rows, expected[s].rows, `${why}: the rows differ`);
                        assert.deepStrictEqual(screens[s].cursor, expected[s].cursor, `${why}: the cursor differs`);
                    }
                });
            }
        }
        await check('threads: the editing keys pressed on the keyboard edit as natively', async () => {
            const bytes = ['12345', '\x1b[D', '\x1b[D', '\x7f', '\x1b[H', '9', '\x1b[2~', '8', '\x1b[F', '\x1b[3~',
                '\x1b[D\x1b[D', '\x1b[3~', '0'];
            const keys = ['1', '2', '3', '4', '5', 'ArrowLeft', 'ArrowLeft', 'Backspace', 'Home', '9', 'Insert', '8', 'End',
                'Delete', 'ArrowLeft', 'ArrowLeft', 'Delete', '0'];
            const expected = nativeScreens(bytes).pop();
            const page = await openPage(browser, isolated.url);
            await page.focus('#terminal textarea');
            for (const key of keys) await page.keyboard.press(key);
            await settled(page);
            const shown = await page.evaluate(() => ({ cursor: tolvenik.cursor(), rows: tolvenik.screen() }));
            assert.deepStrictEqual(shown, expected);
            assert.match(shown.rows[12], /^A,B,DX,DY \? \S/);
            await page.close();
        });
        await check('threads: ?glasses=red-cyan draws as --glasses red-cyan', async () => {
            const page = await openPage(browser, isolated.url + '?glasses=red-cyan&scale=1');
            await drawAndCompare(page, '25,30,5,5', ['--glasses', 'red-cyan']);
            await endRun(page);
            assert.strictEqual(await page.evaluate(() => document.getElementById('picture').style.width), '640px');
            await page.close();
        });
        await check('a bad option value gives the native message on the page', async () => {
            const native = childProcess.spawnSync(options.native, ['--scale=9'], { timeout: 10000 });
            const page = await browser.newPage();
            await page.goto(isolated.url + '?scale=9');
            await page.waitForFunction(() => window.tolvenik && tolvenik.messages.length > 0, { timeout: 30000 });
            const messages = await page.evaluate(() => tolvenik.messages);
            assert.deepStrictEqual(messages, [native.stderr.toString().trimEnd()]);
            await page.close();
        });
        // Requests a service worker answers are not the page's to intercept: these pages get a
        // context of their own, in which no worker has been installed.
        await check('a threaded build that fails to load gives way to the single-threaded one', async () => {
            const context = await browser.createBrowserContext();
            const page = await context.newPage();
            await page.setRequestInterception(true);
            page.on('request', (request) => (request.url().endsWith('/tolvenik.wasm') ? request.abort() : request.continue()));
            await page.goto(isolated.url);
            await page.waitForFunction(() => window.tolvenik && tolvenik.promptShown !== null, { timeout: 30000 });
            assert.strictEqual(await page.evaluate(() => tolvenik.build), 'single');
            const messages = await page.evaluate(() => tolvenik.messages.join('\n'));
            assert.match(messages, /threaded build did not start/);
            await context.close();
        });
        await check('a single-threaded build that fails to load says so', async () => {
            const context = await browser.createBrowserContext();
            const page = await context.newPage();
            await page.setRequestInterception(true);
            page.on('request', (request) => (request.url().endsWith('/tolvenik-single.wasm') ? request.abort() : request.continue()));
            await page.goto(plain.url + '?build=single');
            await page.waitForFunction(() => window.tolvenik && tolvenik.phase === 'failed', { timeout: 40000 });
            assert.match(await page.evaluate(() => tolvenik.messages.join('\n')), /could not be loaded/);
            assert.strictEqual(await page.evaluate(() => document.getElementById('message').hidden), false);
            await context.close();
        });
        await check('a page that cannot be isolated (no headers, no service worker) says so', async () => {
            const context = await browser.createBrowserContext();
            const page = await context.newPage();
            await page.evaluateOnNewDocument(() => { delete Navigator.prototype.serviceWorker; });
            await page.goto(plain.url + '?build=threads');
            await page.waitForFunction(() => window.tolvenik && tolvenik.promptShown !== null, { timeout: 30000 });
            assert.strictEqual(await page.evaluate(() => tolvenik.build), 'single');
            assert.match(await page.evaluate(() => tolvenik.messages.join('\n')), /not cross-origin isolated.*no service worker/);
            await context.close();
        });
        // The single-threaded build hands a fine mesh's chunks to its Web Workers; where there
        // are none, or they fail on the way, it computes them itself; the picture is the native
        // one every time.
        const workerCases = [
            { name: 'the chunk workers compute a fine mesh', workers: 'all' },
            { name: 'without Web Workers the page computes the chunks itself', workers: 'none' },
            { name: 'chunk workers that fail during the drawing leave the rest to the page', workers: 'failing' },
        ];
        for (const c of workerCases) {
            await check(`single: ${c.name}, and draws 25,30,0.25,0.25 as natively`, async () => {
                const context = await browser.createBrowserContext();
                const page = await context.newPage();
                page.on('pageerror', (error) => console.log(`page error: ${error.message}`));
                if (c.workers === 'none') await page.evaluateOnNewDocument(() => { delete self.Worker; });
                if (c.workers === 'failing') {
                    // Each worker fails as it is handed its fourth chunk, as a worker that dies does.
                    await page.evaluateOnNewDocument(() => {
                        const Original = self.Worker;
                        self.Worker = class extends Original {
                            postMessage(message, transfer) {
                                if (message && message.chunk && (this.chunksTaken = (this.chunksTaken || 0) + 1) > 3) {
                                    this.terminate();
                                    if (this.onerror) this.onerror(new Event('error'));
                                    return;
                                }
                                super.postMessage(message, transfer);
                            }
                        };
                    });
                }
                await openPageAt(page, plain.url + '?build=single');
                assert.strictEqual(await page.evaluate(() => tolvenik.build), 'single');
                if (c.workers !== 'none') {
                    await page.waitForFunction(() => tolvenik.chunkPool && tolvenik.chunkPool.started > 0 && tolvenik.chunkPool.ready === tolvenik.chunkPool.started,
                        { timeout: 60000 });
                }
                await page.focus('#terminal textarea');
                await drawAndCompare(page, '25,30,0.25,0.25');
                const pool = await page.evaluate(() => tolvenik.chunkPool);
                if (c.workers === 'none') {
                    assert.strictEqual(pool.started, 0, 'no worker could start');
                    assert.strictEqual(pool.computed, 0);
                } else if (c.workers === 'all') {
                    assert.ok(pool.posted > 1, `chunks handed out: ${pool.posted}`);
                    assert.strictEqual(pool.computed, pool.posted, 'every chunk computed by a worker');
                    assert.strictEqual(pool.failedWorkers, 0);
                } else {
                    assert.strictEqual(pool.failedWorkers, pool.started, 'every worker failed');
                    assert.ok(pool.computed > 0 && pool.computed <= 3 * pool.started, `chunks the workers computed: ${pool.computed}`);
                }
                await context.close();
            });
        }
        // Before the first line the single-threaded page rehearses a run on its own objects: it
        // must come, and leave nothing behind: not on the terminal, not on the canvas, not in the
        // chunk workers' counts; the line typed after it draws as natively.
        await check('single: the rehearsal before the first line leaves no trace, and the line after it draws as natively', async () => {
            const page = await openPage(browser, plain.url + '?build=single');
            await page.waitForFunction(() => tolvenik.rehearsed !== null, { timeout: 60000 });
            await settled(page);
            const start = nativeScreens([])[0];
            assert.deepStrictEqual(await page.evaluate(() => tolvenik.screen()), start.rows, 'the terminal after the rehearsal');
            assert.deepStrictEqual(await page.evaluate(() => tolvenik.cursor()), start.cursor, 'the cursor after the rehearsal');
            const seen = await page.evaluate(() => ({
                opened: tolvenik.pictureOpened === undefined, frames: tolvenik.frames, bells: tolvenik.bells,
                posted: tolvenik.chunkPool.posted, computed: tolvenik.chunkPool.computed, sweep: tolvenik.chunkPool.sweep,
            }));
            assert.deepStrictEqual(seen, { opened: true, frames: 0, bells: 0, posted: 0, computed: 0, sweep: 0 });
            await page.waitForFunction(() => tolvenik.chunkPool.ready === tolvenik.chunkPool.started, { timeout: 60000 });
            await page.focus('#terminal textarea');
            await drawAndCompare(page, '25,30,1,1');
            const pool = await page.evaluate(() => tolvenik.chunkPool);
            assert.ok(pool.computed > 0 && pool.computed === pool.posted, `the workers computed ${pool.computed} of ${pool.posted} chunks`);
            await page.close();
        });
        // A line typed as the rehearsal is about to run or running (it starts once a wait for a
        // key has found nothing for 50 ms): typed from the page's own task queue, so that it
        // comes in when the page has its turn, not when the test's next look at the page does.
        for (const after of [60, 90]) {
            await check(`single: a line typed ${after} ms after the prompt, while the page rehearses, draws as natively`, async () => {
                const context = await browser.createBrowserContext();
                const page = await context.newPage();
                page.on('pageerror', (error) => console.log(`page error: ${error.message}`));
                await page.evaluateOnNewDocument((delay) => {
                    const channel = new MessageChannel();
                    channel.port1.onmessage = function () {
                        const t = window.tolvenik;
                        if (t && t.promptShown !== null && t.phase === 'running' && performance.now() >= t.promptShown + delay) {
                            window.typedLine = true;
                            t.type('25,30,1,1\r');
                        } else {
                            channel.port2.postMessage(0);
                        }
                    };
                    window.addEventListener('load', () => channel.port2.postMessage(0));
                }, after);
                await page.goto(plain.url + '?build=single');
                await page.waitForFunction(() => window.typedLine === true, { timeout: 60000 });
                await compareWithNative(page, '25,30,1,1');
                await context.close();
            });
        }
        await pageTests(isolated, plain);
    } finally {
        await browser.close();
        isolated.server.kill();
        plain.server.kill();
        fs.rmSync(scratch, { recursive: true, force: true });
    }
    const failed = results.filter((r) => !r.ok).length;
    console.log(`page tests: ${results.length - failed} passed, ${failed} failed, ${skipped} skipped`);
    process.exit(failed ? 1 : 0);
})().catch((error) => {
    console.error(error);
    process.exit(1);
});
