#!/usr/bin/env node
// scripts/serve-web as a client meets it, over raw sockets to 127.0.0.1: malformed requests get
// 400 and the server goes on answering; no name reaches a file outside the site's folder (a
// sibling folder whose name starts with the site's, a symbolic link out); large files are
// streamed, not held whole; bad port settings end it with one line, not a stack trace.
//     node tests/web/serve_test.js
'use strict';

const assert = require('assert');
const childProcess = require('child_process');
const fs = require('fs');
const net = require('net');
const os = require('os');
const path = require('path');

const serveWeb = path.join(__dirname, '..', '..', 'scripts', 'serve-web');
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'tolvenik-serve-test-'));
const site = path.join(scratch, 'build-web');
const sibling = path.join(scratch, 'build-web.old');
const secret = 'a note of the sibling folder, never to be served';
const indexText = '<!DOCTYPE html><title>fixture</title>\n';
const bigSize = 64 * 1024 * 1024;

fs.mkdirSync(path.join(site, 'sub'), { recursive: true });
fs.mkdirSync(sibling);
fs.writeFileSync(path.join(site, 'index.html'), indexText);
fs.writeFileSync(path.join(site, 'sub', 'index.html'), 'sub index\n');
fs.writeFileSync(path.join(site, 'a b.txt'), 'with a space\n');
fs.writeFileSync(path.join(sibling, 'notes.txt'), secret);
fs.symlinkSync(path.join(sibling, 'notes.txt'), path.join(site, 'link.txt'));
// Sparse: costs no disk, but a server that reads it whole holds all of it.
fs.closeSync(fs.openSync(path.join(site, 'big.bin'), 'w'));
fs.truncateSync(path.join(site, 'big.bin'), bigSize);

function start(args = [], env = {}) {
    const server = childProcess.spawn(process.execPath, [serveWeb, '--port', '0', ...args, site],
        { stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, ...env } });
    let stderr = '';
    server.stderr.on('data', (chunk) => { stderr += chunk; });
    return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error('serve-web gave no address within 30 s')), 30000);
        server.on('exit', (code) => { clearTimeout(timer); reject(new Error(`serve-web ended (${code}): ${stderr}`)); });
        server.stdout.on('data', (chunk) => {
            const match = /http:\/\/127\.0\.0\.1:(\d+)\//.exec(String(chunk));
            if (match) { clearTimeout(timer); resolve({ server, port: Number(match[1]), stderr: () => stderr }); }
        });
    });
}

// Sends raw bytes, reads until the server closes or the whole response (by Content-Length) is
// in; the status, headers and body.
function raw(port, bytes) {
    return new Promise((resolve, reject) => {
        const socket = net.connect(port, '127.0.0.1');
        let pending = Buffer.alloc(0), response = null, received = 0;
        const body = [];
        let done = false;
        const timer = setTimeout(() => finish(new Error(`no whole answer within 60 s to ${JSON.stringify(bytes)}`)), 60000);
        function finish(error) {
            if (done) return;
            done = true;
            clearTimeout(timer);
            socket.destroy();
            if (error) reject(error);
            else if (!response) reject(new Error(`no response to ${JSON.stringify(bytes)}`));
            else resolve({ ...response, body: Buffer.concat(body) });
        }
        socket.on('data', (chunk) => {
            if (!response) {
                pending = Buffer.concat([pending, chunk]);
                const end = pending.indexOf('\r\n\r\n');
                if (end < 0) return;
                const head = pending.subarray(0, end).toString('latin1').split('\r\n');
                const status = Number(/^HTTP\/1\.[01] (\d{3})/.exec(head[0])?.[1]);
                const headers = {};
                for (const line of head.slice(1)) {
                    const colon = line.indexOf(':');
                    headers[line.slice(0, colon).toLowerCase()] = line.slice(colon + 1).trim();
                }
                response = { status, headers };
                chunk = pending.subarray(end + 4);
            }
            body.push(chunk);
            received += chunk.length;
            if (response.headers['content-length'] !== undefined && received >= Number(response.headers['content-length'])) finish();
        });
        socket.on('end', () => finish());
        socket.on('error', (error) => finish(error));
        socket.write(bytes);
    });
}

// HTTP/1.0, so that every answer comes unchunked, its end the end of the connection.
const get = (port, target) => raw(port, `GET ${target} HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n`);

async function stillServes(port, after) {
    const response = await get(port, '/');
    assert.strictEqual(response.status, 200, `after ${after}: the server no longer serves /`);
    assert.strictEqual(response.body.toString(), indexText, `after ${after}`);
}

async function requests() {
    const { server, port, stderr } = await start();
    try {
        // [request line target or whole raw request, the status it must get, the body it must
        // have (for 200)]
        const table = [
            ['/', 200, indexText],
            ['/index.html', 200, indexText],
            ['/index.html?x=1#y', 200, indexText],
            ['/sub/', 200, 'sub index\n'],
            ['/a%20b.txt', 200, 'with a space\n'],
            ['/%', 400],
            ['/%00', 400],
            ['/a%00b', 400],
            ['/%E0%A4%A', 400],
            ['/%FF', 400],
            ['http://[', 400],
            ['//[::1', 400],
            ['http://a:b@/x', 400],
            ['http://127.0.0.1/index.html', 400],
            ['*', 400],
            ['/nothing-here', 404],
            ['/sub', 301],
            ['/index.html/', 404],
            ['/../build-web.old/notes.txt', 404],
            ['/..%2fbuild-web.old%2fnotes.txt', 404],
            ['/..%2f..%2f..%2f..%2fetc%2fpasswd', 404],
            ['/%2e%2e/build-web.old/notes.txt', 404],
            ['/link.txt', 403],
        ];
        for (const [target, status, body] of table) {
            const response = await get(port, target);
            assert.strictEqual(response.status, status, `GET ${target}`);
            assert.ok(!response.body.toString().includes(secret), `GET ${target} served the sibling folder's file`);
            if (body !== undefined) assert.strictEqual(response.body.toString(), body, `GET ${target}`);
            if (status === 200) {
                assert.strictEqual(response.headers['cross-origin-opener-policy'], 'same-origin', `GET ${target}`);
                assert.strictEqual(response.headers['cross-origin-embedder-policy'], 'require-corp', `GET ${target}`);
            }
            if (status === 301) assert.strictEqual(response.headers.location, target + '/');
            await stillServes(port, `GET ${target}`);
        }
        // Whole requests that are not GETs of a path, or not HTTP at all.
        const rawTable = [
            ['POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nConnection: close\r\n\r\n', 405],
            ['HEAD /index.html HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n', 200],
            ['this is not http\r\n\r\n', 400],
            ['GET / HTTP/1.1\r\nHost: x\r\nContent-Length: x\r\n\r\n', 400],
            ['GET /\x01 HTTP/1.1\r\nHost: x\r\n\r\n', 400],
        ];
        for (const [bytes, status] of rawTable) {
            const response = await raw(port, bytes);
            assert.strictEqual(response.status, status, JSON.stringify(bytes));
            await stillServes(port, JSON.stringify(bytes));
        }
        const head = await raw(port, 'HEAD /index.html HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n');
        assert.strictEqual(Number(head.headers['content-length']), indexText.length);
        assert.strictEqual(head.body.length, 0, 'a HEAD answer has no body');
        assert.strictEqual(server.exitCode, null, 'the server is still running');
        assert.ok(!/URIError|\n\s+at /.test(stderr()), `the server reported: ${stderr()}`);
    } finally {
        server.kill();
    }
}

function residentBytes(pid) {
    const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
    return Number(/VmRSS:\s+(\d+) kB/.exec(status)[1]) * 1024;
}

// Many clients that ask for the large file and read only its start: a server that streams holds
// a little of it for each; one that reads files whole holds all of it for every request.
async function streaming() {
    const { server, port } = await start();
    const clients = 8;
    const sockets = [];
    try {
        const before = residentBytes(server.pid);
        await Promise.all(Array.from({ length: clients }, () => new Promise((resolve, reject) => {
            const socket = net.connect(port, '127.0.0.1');
            sockets.push(socket);
            let received = 0;
            socket.on('error', reject);
            socket.on('data', (chunk) => {
                received += chunk.length;
                if (received >= 1024 * 1024) { socket.pause(); resolve(); }
            });
            socket.write('GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\n');
        })));
        // The reads the server is going to make for the paused clients have been made once its
        // resident size holds still for a while (or the deadline passes).
        let now = residentBytes(server.pid), steady = 0;
        const deadline = Date.now() + 20000;
        while (steady < 10 && Date.now() < deadline) {
            await new Promise((resolve) => setTimeout(resolve, 100));
            const next = residentBytes(server.pid);
            steady = Math.abs(next - now) < 1024 * 1024 ? steady + 1 : 0;
            now = next;
        }
        const grown = now - before;
        assert.ok(grown < (clients * bigSize) / 4,
            `${clients} paused downloads of a ${bigSize >> 20} MB file grew the server by ${grown >> 20} MB`);
        await stillServes(port, 'the paused downloads');
        // And the file arrives whole for a client that reads it.
        const whole = await get(port, '/big.bin');
        assert.strictEqual(whole.status, 200);
        assert.strictEqual(whole.body.length, bigSize);
    } finally {
        for (const socket of sockets) socket.destroy();
        server.kill();
    }
}

// Each bad port setting ends serve-web with status 2 and one line naming it.
function badPorts() {
    const table = [
        [['--port', 'abc'], {}],
        [['--port', '70000'], {}],
        [['--port', '-1'], {}],
        [['--port', '1.5'], {}],
        [['--port'], {}],
        [['--port='], {}],
        [[], { PORT: 'eighty' }],
        [[], { PORT: '99999' }],
    ];
    for (const [args, env] of table) {
        const run = childProcess.spawnSync(process.execPath, [serveWeb, ...args, ...(args.length === 1 ? [] : [site])],
            { env: { ...process.env, ...env }, timeout: 30000 });
        const what = JSON.stringify([args, env]);
        assert.strictEqual(run.status, 2, `${what}: status`);
        const lines = run.stderr.toString().split('\n').filter((line) => line);
        assert.strictEqual(lines.length, 1, `${what}: ${run.stderr}`);
        assert.match(lines[0], /^serve-web: .*port/i, what);
        assert.strictEqual(run.stdout.length, 0, what);
    }
}

(async () => {
    try {
        await requests();
        console.log('serve-web: malformed requests, names outside the site: passed');
        await streaming();
        console.log('serve-web: large files streamed: passed');
        badPorts();
        console.log('serve-web: bad ports: passed');
    } finally {
        fs.rmSync(scratch, { recursive: true, force: true });
    }
})().catch((error) => {
    console.error(error);
    process.exitCode = 1;
});
