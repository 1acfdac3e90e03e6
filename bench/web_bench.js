#!/usr/bin/env node
// The browser build's speed beside the native program's (make bench-web): the time from Enter
// to the finished picture in headless Chromium (or Firefox) for two meshes in both builds, the native
// program's time for the same lines (a whole headless run), the time from the page's load to
// the prompt, the time to make the PNG file when it is saved, the longest gap between two frames
// while drawing, how many views a second exploring shows (a key, then the view it asks for, one
// after the other), and the sizes of the site's files, plain and gzipped. Each time is the best
// of a few runs. --browser firefox takes Debian's firefox-esr instead of chromium.
//     node bench/web_bench.js --site build-web --native build/tolvenik [--runs 3]
//         [--browser chromium|firefox]
'use strict';

const childProcess = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const zlib = require('zlib');
const { launchBrowser } = require('../tests/web/browsers');

const options = { site: 'build-web', native: 'build/tolvenik', runs: '3', browser: 'chromium' };
for (let i = 2; i < process.argv.length; i += 2) options[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
const runs = Number(options.runs);
const lines = ['25,30,1,1', '25,30,0.25,0.25'];
const root = path.join(__dirname, '..');

// The native program's whole headless run (start-up, dialogue, drawing, end), which writes no
// file: the page's time, too, ends with the picture drawn, its file being made only when saved.
function nativeMs(line) {
    let best = Infinity;
    for (let i = 0; i < runs; ++i) {
        const started = process.hrtime.bigint();
        const run = childProcess.spawnSync(options.native, ['--headless'], { input: line + '\r' });
        if (run.status !== 0) throw new Error(`native run for ${line}: ${run.stderr}`);
        best = Math.min(best, Number(process.hrtime.bigint() - started) / 1e6);
    }
    return best;
}

function serve(isolation) {
    const server = childProcess.spawn(process.execPath, [path.join(root, 'scripts', 'serve-web'), '--port', '0',
        ...(isolation ? [] : ['--no-isolation']), options.site], { stdio: ['ignore', 'pipe', 'inherit'] });
    return new Promise((resolve) => server.stdout.on('data', (chunk) => {
        const address = /http:\/\/\S+/.exec(String(chunk));
        if (address) resolve({ server, url: address[0] });
    }));
}

async function pageRun(browser, url, line) {
    const page = await browser.newPage();
    await page.goto(url);
    await page.waitForFunction(() => window.tolvenik && tolvenik.promptShown !== null, { timeout: 30000 });
    const toPrompt = await page.evaluate(() => tolvenik.promptShown);
    // The single-threaded page's chunk workers, started once its program has loaded, are ready
    // a little after the prompt, and its rehearsal (platform/web/rehearsal.h) has run soon after,
    // long before anyone has typed a line: the drawing is timed after them, as anyone meets it.
    await page.waitForFunction(() => !tolvenik.chunkPool || tolvenik.chunkPool.ready === tolvenik.chunkPool.started,
        { timeout: 30000 });
    const toWorkers = await page.evaluate(() => performance.now());
    await page.waitForFunction(() => tolvenik.build !== 'single' || tolvenik.rehearsed !== null, { timeout: 30000 });
    const toRehearsed = await page.evaluate(() => tolvenik.rehearsed);
    await page.focus('#terminal textarea');
    await page.keyboard.type(line);
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => tolvenik.drawingDone, { timeout: 300000 });
    const result = await page.evaluate(() => {
        const started = performance.now();
        const file = tolvenik.pictureFile();
        return {
            build: tolvenik.build, drawing: tolvenik.pictureDone - tolvenik.lastSent,
            frames: tolvenik.frames, longestGap: tolvenik.longestFrameGap,
            saving: file ? performance.now() - started : NaN,
        };
    });
    await page.close();
    return { toPrompt, toWorkers, toRehearsed, ...result };
}

// Exploring: the typed view, then `turns` presses of the right arrow, each awaited until the view
// it asks for is shown (its numbers on the status line); views a second over those presses.
const turns = 20;
async function exploreRun(browser, url, line) {
    const page = await browser.newPage();
    await page.goto(url);
    await page.waitForFunction(() => window.tolvenik && tolvenik.promptShown !== null, { timeout: 30000 });
    await page.focus('#terminal textarea');
    await page.keyboard.type(line);
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => tolvenik.drawingDone && tolvenik.pictureStatus !== null, { timeout: 300000 });
    const started = await page.evaluate(() => performance.now());
    for (let i = 0; i < turns; ++i) {
        const before = await page.evaluate(() => tolvenik.pictureStatus);
        await page.keyboard.press('ArrowRight');
        // Awaited inside the page, polled every millisecond: puppeteer's waitForFunction costs
        // firefox-esr about 50 ms a call however soon its condition holds, which would be
        // counted as the page's time.
        await page.evaluate((b) => new Promise((resolve, reject) => {
            const until = performance.now() + 60000;
            const poll = () => {
                if (tolvenik.pictureStatus !== b) resolve();
                else if (performance.now() > until) reject(new Error('no new view'));
                else setTimeout(poll, 1);
            };
            poll();
        }), before);
    }
    const elapsed = await page.evaluate((t) => performance.now() - t, started);
    const build = await page.evaluate(() => tolvenik.build);
    await page.close();
    return { build, viewsPerSecond: turns * 1000 / elapsed };
}

(async () => {
    const isolated = await serve(true);
    const plain = await serve(false);
    const browser = await launchBrowser(options.browser);
    try {
        console.log(`Enter to finished picture, best of ${runs} (ms), ${options.browser}; ${os.cpus().length} processors`);
        console.log('line               native   threads   single   frames (threads/single)  longest frame gap (ms)');
        const saving = { threads: Infinity, single: Infinity };
        let toPrompt = { threads: Infinity, single: Infinity };
        const toWorkers = { threads: Infinity, single: Infinity };
        const toRehearsed = { threads: Infinity, single: Infinity };
        for (const line of lines) {
            const best = {};
            // Without the headers the page would take them from its service worker: the
            // single-threaded build is asked for.
            for (const [build, url] of [['threads', isolated.url], ['single', plain.url + '?build=single']]) {
                for (let i = 0; i < runs; ++i) {
                    const r = await pageRun(browser, url, line);
                    if (r.build !== build) throw new Error(`the ${build} page loaded the ${r.build} build`);
                    if (!best[build] || r.drawing < best[build].drawing) best[build] = r;
                    toPrompt[build] = Math.min(toPrompt[build], r.toPrompt);
                    toWorkers[build] = Math.min(toWorkers[build], r.toWorkers);
                    if (r.toRehearsed !== null) toRehearsed[build] = Math.min(toRehearsed[build], r.toRehearsed);
                    saving[build] = Math.min(saving[build], r.saving);
                }
            }
            const n = nativeMs(line);
            console.log(`${line.padEnd(17)} ${n.toFixed(0).padStart(7)} ${best.threads.drawing.toFixed(0).padStart(9)} ` +
                `${best.single.drawing.toFixed(0).padStart(8)}   ${String(best.threads.frames).padStart(6)}/${best.single.frames}` +
                `                 ${best.threads.longestGap.toFixed(0)}/${best.single.longestGap.toFixed(0)}`);
        }
        const explore = {};
        for (const [build, url] of [['threads', isolated.url + '?explore'], ['single', plain.url + '?build=single&explore']]) {
            for (let i = 0; i < runs; ++i) {
                const r = await exploreRun(browser, url, lines[0]);
                if (r.build !== build) throw new Error(`the ${build} page loaded the ${r.build} build`);
                explore[build] = Math.max(explore[build] || 0, r.viewsPerSecond);
            }
        }
        console.log(`exploring ${lines[0]}, ${turns} turns one after the other, best (views a second): ` +
            `threads ${explore.threads.toFixed(1)}, single ${explore.single.toFixed(1)}`);
        console.log(`page load to prompt, best (ms): threads ${toPrompt.threads.toFixed(0)}, single ${toPrompt.single.toFixed(0)}`);
        console.log(`page load to the single-threaded page's chunk workers ready, best (ms): ${toWorkers.single.toFixed(0)}`);
        console.log(`page load to the single-threaded page's rehearsal done, best (ms): ${toRehearsed.single.toFixed(0)}`);
        console.log(`making the PNG file when saved, best (ms): threads ${saving.threads.toFixed(0)}, single ${saving.single.toFixed(0)}`);
    } finally {
        await browser.close();
        isolated.server.kill();
        plain.server.kill();
    }
    console.log('file                   bytes    gzipped');
    for (const name of fs.readdirSync(options.site).sort()) {
        const bytes = fs.readFileSync(path.join(options.site, name));
        console.log(`${name.padEnd(20)} ${String(bytes.length).padStart(8)} ${String(zlib.gzipSync(bytes, { level: 9 }).length).padStart(9)}`);
    }
})().catch((error) => {
    console.error(error);
    process.exit(1);
});
