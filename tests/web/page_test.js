#!/usr/bin/env node
// The browser page against the native program, in Debian's chromium or firefox-esr driven
// headless by puppeteer-core (--browser chromium|firefox): the picture on the canvas and the
// saved PNG file for a handful of typed lines, in both builds (threads on a cross-origin isolated
// server, single-threaded asked for by the query string on one without the headers); the same
// key scripts give the same 80 x 25 screens as the native program in a pseudo-terminal; options
// from the query string; a page whose threaded build fails to load.
//     node tests/web/page_test.js --site build-web --native build/tolvenik --screens build/tests/native_screens \
//         [--browser chromium|firefox]
'use strict';

const assert = require('assert');
const childProcess = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const zlib = require('zlib');
const { launchBrowser } = require('./browsers');

const options = { site: 'build-web', native: 'build/tolvenik', screens: 'build/tests/native_screens', browser: 'chromium' };
for (let i = 2; i < process.argv.length; i += 2) options[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
const root = path.join(__dirname, '..', '..');
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'tolvenik-web-test-'));

// ---- the native side ----

// The PNG the native program writes for the typed line (and further arguments).
function nativePicture(line, args = []) {
    const file = path.join(scratch, 'native.png');
    const run = childProcess.spawnSync(options.native, ['--headless', '--picture', file, ...args],
        { input: line + '\r', timeout: 60000 });
    assert.strictEqual(run.status, 0, `native run for ${line}: ${run.stderr}`);
    const bytes = fs.readFileSync(file);
    fs.unlinkSync(file);
    return bytes;
}

// An indexed PNG (4 or 8 bits a pixel) decoded: its palette (r, g, b) and its indices, row by
// row. The filters work on bytes (one byte a pixel's step at these depths).
function decodeIndexedPng(bytes) {
    assert.strictEqual(bytes.subarray(0, 8).toString('latin1'), '\x89PNG\r\n\x1a\n');
    let offset = 8, width = 0, height = 0, depth = 0, palette = null;
    const data = [];
    while (offset < bytes.length) {
        const length = bytes.readUInt32BE(offset);
        const type = bytes.subarray(offset + 4, offset + 8).toString('latin1');
        const body = bytes.subarray(offset + 8, offset + 8 + length);
        if (type === 'IHDR') {
            width = body.readUInt32BE(0);
            height = body.readUInt32BE(4);
            depth = body[8];
            assert.ok(depth === 4 || depth === 8, `an indexed depth of 4 or 8 bits, not ${depth}`);
            assert.deepStrictEqual([body[9], body[12]], [3, 0], 'an indexed picture, not interlaced');
        } else if (type === 'PLTE') {
            palette = body;
        } else if (type === 'IDAT') {
            data.push(body);
        }
        offset += 12 + length;
    }
    const raw = zlib.inflateSync(Buffer.concat(data));
    const rowBytes = Math.ceil((width * depth) / 8);
    const rows = Buffer.alloc(rowBytes * height);
    for (let y = 0; y < height; ++y) {
        const filter = raw[y * (rowBytes + 1)];
        for (let x = 0; x < rowBytes; ++x) {
            const value = raw[y * (rowBytes + 1) + 1 + x];
            const left = x > 0 ? rows[y * rowBytes + x - 1] : 0;
            const up = y > 0 ? rows[(y - 1) * rowBytes + x] : 0;
            const upLeft = x > 0 && y > 0 ? rows[(y - 1) * rowBytes + x - 1] : 0;
            let predicted = 0;
            if (filter === 1) predicted = left;
            else if (filter === 2) predicted = up;
            else if (filter === 3) predicted = (left + up) >> 1;
            else if (filter === 4) {
                const p = left + up - upLeft, pa = Math.abs(p - left), pb = Math.abs(p - up), pc = Math.abs(p - upLeft);
                predicted = pa <= pb && pa <= pc ? left : pb <= pc ? up : upLeft;
            }
            rows[y * rowBytes + x] = (value + predicted) & 0xff;
        }
    }
    const indices = Buffer.alloc(width * height);
    for (let y = 0; y < height; ++y) {
        for (let x = 0; x < width; ++x) {
            const byte = rows[y * rowBytes + ((x * depth) >> 3)];
            indices[y * width + x] = depth === 8 ? byte : (x & 1) === 0 ? byte >> 4 : byte & 0x0f;
        }
    }
    return { width, height, palette, indices };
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

// The canvas's pixels as RGBA bytes.
async function canvasPixels(page) {
    const base64 = await page.evaluate(() => {
        const data = document.getElementById('picture').getContext('2d').getImageData(0, 0, 640, 480).data;
        let text = '';
        for (let i = 0; i < data.length; i += 0x8000) text += String.fromCharCode.apply(null, data.subarray(i, i + 0x8000));
        return btoa(text);
    });
    return Buffer.from(base64, 'base64');
}

// Types a line, waits for the finished picture and compares canvas and file with the native one.
async function drawAndCompare(page, line, nativeArgs = []) {
    await page.keyboard.type(line);
    await page.keyboard.press('Enter');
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
async function savedFile(page, action) {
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
    assert.strictEqual(saved.name, 'tolvenik.png');
    return Buffer.from(saved.base64, 'base64');
}

async function runAgain(page) {
    await page.click('#again');
    await page.waitForFunction(() => tolvenik.screen()[12].startsWith('A,B,DX,DY ?'), { timeout: 10000 });
}

const results = [];
async function check(name, body) {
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

const lines = ['25,30,5,5', '25,30,1,1', '25,30,3,7', '-25,170,6,2.5', '123456,-7,8,3'];

// The dialogue's key scripts: a refused line, an overflow, too few numbers, the editing keys,
// the key labels and a break; a run-time error report.
const scripts = {
    'refused lines and a break': ['25,30,5\r', '1E39,1,1,1\r', 'abc,1,2,3\r', '12345', '\x1b[D\x1b[D', '\x7f',
        '\x1b[H', '9', '\x1b[2~', '8', '\x1b[F', '\x1b[3~', '\x1b[D\x1b[3~', '\x1b', '7,7', '\x14', '\x03'],
    'a run-time error report': ['2e11,30,5,5\r'],
};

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
    } finally {
        await browser.close();
        isolated.server.kill();
        plain.server.kill();
        fs.rmSync(scratch, { recursive: true, force: true });
    }
    const failed = results.filter((r) => !r.ok).length;
    console.log(`page tests: ${results.length - failed} passed, ${failed} failed`);
    process.exit(failed ? 1 : 0);
})().catch((error) => {
    console.error(error);
    process.exit(1);
});
