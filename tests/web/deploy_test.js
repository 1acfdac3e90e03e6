#!/usr/bin/env node
// The page where it is put, as a visitor meets it, in chromium or firefox-esr:
// - build-web/tolvenik.html alone in a folder, opened from file:// with no server, draws exactly
//   what the native program draws, and asks for nothing but itself;
// - a plain static server that sends no cross-origin isolation headers: the first visit says
//   what happens, installs the page's service worker and reloads once, and the page then runs
//   the threaded build exactly; the manifest's icons are there; with the server gone the page
//   still loads and draws from the copy the worker keeps.
//     node tests/web/deploy_test.js --site build-web --native build/tolvenik [--browser chromium|firefox]
'use strict';

const assert = require('assert');
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const { launchBrowser } = require('./browsers');
const { nativePicture, canvasPixels, differingPixels } = require('./picture_check');

const options = { site: 'build-web', native: 'build/tolvenik', browser: 'chromium' };
for (let i = 2; i < process.argv.length; i += 2) options[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'tolvenik-deploy-test-'));

// A static server as a plain host is one: the site's files by name, with their types, and no
// other header that matters; `missing` answered 404.
function plainServer(site, missing = null) {
    const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm',
        '.png': 'image/png', '.webmanifest': 'application/manifest+json' };
    const server = http.createServer((request, response) => {
        ++server.requests;
        let name = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname);
        if (name.endsWith('/')) name += 'index.html';
        if (name === '/' + missing) return void response.writeHead(404).end();
        const file = path.join(site, path.posix.normalize(name));
        fs.readFile(file, (error, data) => {
            if (error) response.writeHead(404).end();
            else response.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream' }).end(data);
        });
    });
    server.requests = 0;
    return new Promise((resolve) => server.listen(0, '127.0.0.1', () => {
        resolve({
            url: `http://127.0.0.1:${server.address().port}/`,
            requests: () => server.requests,
            stop: () => new Promise((done) => { server.close(done); server.closeAllConnections(); }),
        });
    }));
}

// waitForFunction that goes on through the page's own reloads, until the deadline.
async function waitThrough(page, condition, timeout) {
    const deadline = Date.now() + timeout;
    for (;;) {
        try {
            return await page.waitForFunction(condition, { timeout: Math.max(1000, deadline - Date.now()) });
        } catch (error) {
            if (Date.now() >= deadline || !/context|navigat|destroyed|detached|discarded|realm/i.test(error.message)) throw error;
        }
    }
}

const promptOrFailure = () => window.tolvenik && (tolvenik.promptShown !== null || tolvenik.phase === 'failed');

async function pageState(page) {
    return page.evaluate(() => ({
        build: tolvenik.build, phase: tolvenik.phase, isolated: self.crossOriginIsolated,
        controlled: !!(navigator.serviceWorker && navigator.serviceWorker.controller), messages: tolvenik.messages,
    }));
}

// Types a line, waits for the picture, compares the file the page saves and the canvas with
// the native program's, and ends the run with a key.
async function drawExactly(page, line) {
    await page.keyboard.type(line);
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => tolvenik.drawingDone, { timeout: 180000 });
    const native = nativePicture(options.native, scratch, line);
    const saved = Buffer.from(await page.evaluate(() => btoa(String.fromCharCode.apply(null, tolvenik.pictureFile()))), 'base64');
    assert.ok(saved.equals(native), `${line}: the saved PNG differs from the native --picture file`);
    const differing = differingPixels(await canvasPixels(page), native);
    assert.strictEqual(differing, 0, `${line}: ${differing} canvas pixels differ from the native raster`);
    await page.keyboard.press('x');
    await page.waitForFunction(() => tolvenik.phase === 'ended', { timeout: 20000 });
    assert.strictEqual(await page.evaluate(() => tolvenik.status), 0);
}

async function runAgain(page) {
    await page.click('#again');
    await page.waitForFunction(() => tolvenik.screen()[12].startsWith('A,B,DX,DY ?'), { timeout: 20000 });
}

const results = [];
async function check(name, body) {
    const started = Date.now();
    try {
        await body();
        results.push({ name, ok: true });
        console.log(`ok   ${options.browser}: ${name} (${Date.now() - started} ms)`);
    } catch (error) {
        results.push({ name, ok: false });
        console.log(`FAIL ${options.browser}: ${name}: ${error.stack || error.message}`);
    }
}

async function oneFile(browser) {
    const alone = path.join(scratch, 'alone');
    fs.mkdirSync(alone);
    fs.copyFileSync(path.join(options.site, 'tolvenik.html'), path.join(alone, 'tolvenik.html'));
    const context = await browser.createBrowserContext();
    const page = await context.newPage();
    const asked = [];
    page.on('request', (request) => asked.push(request.url()));
    page.on('pageerror', (error) => console.log(`page error: ${error.message}`));
    await page.goto('file://' + path.join(alone, 'tolvenik.html'));
    await page.waitForFunction(promptOrFailure, { timeout: 60000 });
    const state = await pageState(page);
    assert.strictEqual(state.phase, 'running', state.messages.join('\n'));
    assert.strictEqual(state.build, 'single');
    assert.deepStrictEqual(state.messages, ['The single-threaded build runs: this is the page in one file, which holds that build alone.']);
    // Its chunk workers start from a blob, the kernel's module inside the page too.
    await page.waitForFunction(() => tolvenik.chunkPool && tolvenik.chunkPool.started > 0 && tolvenik.chunkPool.ready === tolvenik.chunkPool.started,
        { timeout: 60000 });
    for (const [i, line] of ['25,30,5,5', '300,-10,1.7,0.2', '-25,170,6,2.5', '25,30,3,7', '25,30,0.5,0.5'].entries()) {
        if (i > 0) await runAgain(page);
        await drawExactly(page, line);
    }
    const pool = await page.evaluate(() => tolvenik.chunkPool);
    assert.ok(pool.computed > 0 && pool.failedWorkers === 0, `the chunk workers computed ${pool.computed} chunks`);
    // Alone in its folder, it could find no other file of the site; nor does it go to a server.
    const elsewhere = asked.filter((url) => !/^(file|data|blob):/.test(url));
    assert.deepStrictEqual(elsewhere, [], 'the one file asks for nothing but itself');
    await context.close();
}

// The site's own index.html opened as a file, as someone may try: it runs single-threaded
// where the browser lets a file's page load the files beside it, else it says to open the one file.
async function siteAsFile(browser) {
    const context = await browser.createBrowserContext();
    const page = await context.newPage();
    await page.goto('file://' + path.resolve(options.site, 'index.html'));
    await page.waitForFunction(promptOrFailure, { timeout: 60000 });
    const state = await pageState(page);
    const said = state.messages.join('\n');
    if (state.phase === 'failed') {
        assert.match(said, /could not be loaded.*open tolvenik\.html, the page in one file/);
    } else {
        assert.strictEqual(state.build, 'single');
        assert.match(said, /single-threaded build runs: the page is not cross-origin isolated, and it has no service worker \(opened as a file\)/);
    }
    console.log(`     (${options.browser}: the site's index.html as a file ${state.phase === 'failed' ? 'cannot load the files beside it' : 'runs single-threaded'})`);
    await context.close();
}

// A host that has lost one file of the site: the worker cannot keep a copy of it and is not
// installed; the page does not reload but runs single-threaded, and says why.
async function brokenHost(browser) {
    const server = await plainServer(path.resolve(options.site), 'icon-512.png');
    const context = await browser.createBrowserContext();
    try {
        const page = await context.newPage();
        let loads = 0;
        page.on('framenavigated', (frame) => { if (frame === page.mainFrame()) ++loads; });
        await page.goto(server.url);
        await waitThrough(page, promptOrFailure, 60000);
        const state = await pageState(page);
        assert.deepStrictEqual([state.phase, state.build, state.isolated, loads], ['running', 'single', false, 1]);
        assert.match(state.messages.join('\n'), /First visit: [^]*single-threaded build runs: its service worker could not be installed \(it could not fetch the site\)/);
    } finally {
        await context.close();
        await server.stop();
    }
}

async function plainHost(browser) {
    const server = await plainServer(path.resolve(options.site));
    const context = await browser.createBrowserContext();
    try {
        const page = await context.newPage();
        page.on('pageerror', (error) => console.log(`page error: ${error.message}`));
        let loads = 0;
        page.on('framenavigated', (frame) => { if (frame === page.mainFrame()) ++loads; });
        // What the page's message box said, kept across its reload.
        await page.evaluateOnNewDocument(() => {
            new MutationObserver(() => {
                const box = document.getElementById('message');
                if (!box || !box.textContent) return;
                const seen = JSON.parse(sessionStorage.getItem('test-messages') || '[]');
                if (seen[seen.length - 1] !== box.textContent) seen.push(box.textContent);
                sessionStorage.setItem('test-messages', JSON.stringify(seen));
            }).observe(document, { childList: true, subtree: true, characterData: true });
        });
        await page.goto(server.url);
        // Before its reload the page starts no program, so the prompt is the reloaded page's.
        await waitThrough(page, promptOrFailure, 90000);
        const state = await pageState(page);
        assert.strictEqual(state.phase, 'running', state.messages.join('\n'));
        assert.deepStrictEqual([state.build, state.isolated, state.controlled], ['threads', true, true]);
        assert.strictEqual(loads, 2, 'the first visit and one reload');
        const said = await page.evaluate(() => sessionStorage.getItem('test-messages') || '[]');
        assert.ok(JSON.parse(said).some((text) => /First visit: .*service worker.*threads.*offline.*reloads once/.test(text)),
            `the first visit says what happens: ${said}`);
        assert.deepStrictEqual(state.messages, [], 'the reloaded page has nothing to explain');
        await drawExactly(page, '25,30,5,5');

        // Installable: the manifest's icons are the sizes it says.
        const icons = await page.evaluate(async () => {
            const manifest = await (await fetch('manifest.webmanifest')).json();
            return Promise.all(manifest.icons.map((icon) => new Promise((resolve) => {
                const image = new Image();
                image.onload = () => resolve({ sizes: icon.sizes, got: `${image.naturalWidth}x${image.naturalHeight}` });
                image.onerror = () => resolve({ sizes: icon.sizes, got: 'none' });
                image.src = icon.src;
            })));
        });
        assert.ok(icons.length >= 2);
        for (const icon of icons) assert.strictEqual(icon.got, icon.sizes, 'an icon of the manifest');
        if (options.browser === 'chromium') {
            const session = await page.createCDPSession();
            const { installabilityErrors } = await session.send('Page.getInstallabilityErrors');
            // A private context of the test's own is never one to install into; nothing else
            // may stand in the way.
            assert.deepStrictEqual(installabilityErrors.filter((error) => error.errorId !== 'in-incognito'), [],
                'chromium finds the page installable');
        }

        // Offline: the server gone, the page and both builds come from the worker's copy.
        await server.stop();
        const before = server.requests();
        await assert.rejects(fetch(server.url), 'the server is gone');
        for (const [address, build] of [[server.url, 'threads'], [server.url + '?build=single', 'single']]) {
            await page.goto(address);
            await waitThrough(page, promptOrFailure, 60000);
            const offline = await pageState(page);
            assert.strictEqual(offline.phase, 'running', `${address} offline: ${offline.messages.join('\n')}`);
            assert.deepStrictEqual([offline.build, offline.isolated], [build, true], `${address} offline`);
            await drawExactly(page, '-25,170,6,2.5');
        }
        assert.strictEqual(server.requests(), before);
    } finally {
        await context.close();
        await server.stop().catch(() => {});
    }
}

(async () => {
    const size = fs.statSync(path.join(options.site, 'tolvenik.html')).size;
    console.log(`the one file: ${(size / 1048576).toFixed(1)} MB`);
    const browser = await launchBrowser(options.browser);
    try {
        await check('the one file, alone and from file://, draws as natively', () => oneFile(browser));
        await check("the site's index.html as a file runs single-threaded or points to the one file", () => siteAsFile(browser));
        await check('a host short of a file: no service worker, single-threaded, and why', () => brokenHost(browser));
        await check('a static host without the isolation headers: threads after one reload, then offline',
            () => plainHost(browser));
    } finally {
        await browser.close();
        fs.rmSync(scratch, { recursive: true, force: true });
    }
    const failed = results.filter((r) => !r.ok).length;
    console.log(`deploy tests (${options.browser}): ${results.length - failed} passed, ${failed} failed`);
    process.exit(failed ? 1 : 0);
})().catch((error) => {
    console.error(error);
    process.exit(1);
});
