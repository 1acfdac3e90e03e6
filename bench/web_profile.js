#!/usr/bin/env node
// Where the page's time goes from Enter to the finished picture: a CPU profile of the page's
// thread in headless Chromium (the single-threaded build runs the program there), summed by
// function, self and inclusive. WebAssembly functions are named only in a build linked with
// --profiling-funcs (say -DCMAKE_EXE_LINKER_FLAGS=--profiling-funcs in a build of its own).
// The page is served without the isolation headers; --build single (the default) or threads asks
// for that build (threads then come through the page's service worker).
// --tree NAME also prints the calls beneath the functions whose names begin with NAME, merged by
// name, down to --depth levels.
//     node bench/web_profile.js --site build-web [--line 25,30,1,1] [--top 30] [--build single]
//         [--tree tolvenik::runProgram --depth 4]
'use strict';

const childProcess = require('child_process');
const path = require('path');
const puppeteer = require('puppeteer-core');

const options = { site: 'build-web', line: '25,30,1,1', top: '30', build: 'single', tree: '', depth: '4' };
for (let i = 2; i < process.argv.length; i += 2) options[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
const top = Number(options.top);

function serve() {
    const server = childProcess.spawn(process.execPath, [path.join(__dirname, '..', 'scripts', 'serve-web'), '--port', '0',
        '--no-isolation', options.site], { stdio: ['ignore', 'pipe', 'inherit'] });
    return new Promise((resolve) => server.stdout.on('data', (chunk) => {
        const address = /http:\/\/\S+/.exec(String(chunk));
        if (address) resolve({ server, url: address[0] });
    }));
}

// Milliseconds by function name: the samples' own function, and every function on their stack.
function summarise(profile) {
    const nodes = new Map(profile.nodes.map((n) => [n.id, n]));
    const parent = new Map();
    for (const n of profile.nodes) for (const c of n.children || []) parent.set(c, n.id);
    const name = (n) => n.callFrame.functionName ||
        `(${path.basename(n.callFrame.url) || 'anonymous'}:${n.callFrame.lineNumber + 1})`;
    const self = new Map(), inclusive = new Map();
    const add = (map, key, ms) => map.set(key, (map.get(key) || 0) + ms);
    let total = 0;
    profile.samples.forEach((id, i) => {
        const ms = (profile.timeDeltas[i + 1] || 0) / 1000;
        total += ms;
        add(self, name(nodes.get(id)), ms);
        const seen = new Set();
        for (let at = id; at !== undefined; at = parent.get(at)) {
            const n = name(nodes.get(at));
            if (!seen.has(n)) add(inclusive, n, ms), seen.add(n);
        }
    });
    const show = (title, map) => {
        console.log(title);
        for (const [k, v] of [...map].sort((a, b) => b[1] - a[1]).slice(0, top))
            console.log(`${v.toFixed(1).padStart(8)}  ${k.length > 110 ? k.slice(0, 107) + '...' : k}`);
    };
    console.log(`${total.toFixed(1)} ms sampled`);
    show('self (ms)', self);
    show('inclusive (ms)', inclusive);
    if (options.tree) tree(profile, nodes, parent, name);
}

// The calls between WebAssembly and JavaScript (the exceptions' trampolines, Asyncify's rewind),
// left out of the tree; their time is their callee's.
const glue = /^(wasm-to-js|js-to-wasm|invoke_|legalfunc\$|legalstub\$|dynCall_|Module\.dynCall_|ret\.<computed>|doRewind)/;

// The calls beneath the outermost frame of each sample whose function's name begins with
// options.tree, merged by name, each with its inclusive milliseconds.
function tree(profile, nodes, parent, name) {
    const depth = Number(options.depth);
    const rootNode = { ms: 0, children: new Map() };
    profile.samples.forEach((id, i) => {
        const ms = (profile.timeDeltas[i + 1] || 0) / 1000;
        const stack = [];
        for (let at = id; at !== undefined; at = parent.get(at)) {
            const n = name(nodes.get(at));
            if (!glue.test(n)) stack.unshift(n);
        }
        const from = stack.findIndex((n) => n.startsWith(options.tree));
        if (from < 0) return;
        let node = rootNode;
        node.ms += ms;
        for (const n of stack.slice(from + 1, from + 1 + depth)) {
            if (!node.children.has(n)) node.children.set(n, { ms: 0, children: new Map() });
            node = node.children.get(n);
            node.ms += ms;
        }
    });
    console.log(`beneath ${options.tree}: ${rootNode.ms.toFixed(1)} ms`);
    const print = (node, indent) => {
        for (const [k, v] of [...node.children].sort((a, b) => b[1].ms - a[1].ms)) {
            if (v.ms < 0.3) continue;
            console.log(`${v.ms.toFixed(1).padStart(8)}  ${' '.repeat(indent)}${k.length > 100 ? k.slice(0, 97) + '...' : k}`);
            print(v, indent + 2);
        }
    };
    print(rootNode, 0);
}

(async () => {
    const { server, url } = await serve();
    const browser = await puppeteer.launch({
        executablePath: process.env.CHROMIUM || '/usr/bin/chromium', headless: true,
        args: ['--no-sandbox', '--disable-gpu', '--mute-audio'],
    });
    try {
        const page = await browser.newPage();
        const cdp = await page.target().createCDPSession();
        await cdp.send('Profiler.enable');
        await cdp.send('Profiler.setSamplingInterval', { interval: 50 });
        await page.goto(url + '?build=' + options.build);
        await page.waitForFunction(() => window.tolvenik && tolvenik.promptShown !== null, { timeout: 30000 });
        // As in bench/web_bench.js: the single-threaded page's chunk workers and its rehearsal
        // are done long before anyone has typed a line.
        await page.waitForFunction(() => (!tolvenik.chunkPool || tolvenik.chunkPool.ready === tolvenik.chunkPool.started) &&
            (tolvenik.build !== 'single' || tolvenik.rehearsed !== null), { timeout: 30000 });
        await page.focus('#terminal textarea');
        await page.keyboard.type(options.line);
        await cdp.send('Profiler.start');
        await page.keyboard.press('Enter');
        await page.waitForFunction(() => tolvenik.drawingDone, { timeout: 300000 });
        const { profile } = await cdp.send('Profiler.stop');
        const r = await page.evaluate(() => ({ build: tolvenik.build, drawing: tolvenik.pictureDone - tolvenik.lastSent }));
        console.log(`${options.line} in the ${r.build} build: ${r.drawing.toFixed(0)} ms from Enter to the finished picture (profiled)`);
        summarise(profile);
    } finally {
        await browser.close();
        server.kill();
    }
})().catch((error) => {
    console.error(error);
    process.exit(1);
});
