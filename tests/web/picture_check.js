// What the browser tests share about pictures: the native program's PNG for a typed line, a PNG
// decoded (indexed, or a screenshot's RGB), and a page's canvas compared with it pixel for pixel.
'use strict';

const assert = require('assert');
const childProcess = require('child_process');
const fs = require('fs');
const path = require('path');
const zlib = require('zlib');

// The PNG the native program writes for the typed line (and further arguments).
function nativePicture(native, scratch, line, args = []) {
    const file = path.join(scratch, 'native.png');
    const run = childProcess.spawnSync(native, ['--headless', '--picture', file, ...args],
        { input: line + '\r', timeout: 60000 });
    assert.strictEqual(run.status, 0, `native run for ${line}: ${run.stderr}`);
    const bytes = fs.readFileSync(file);
    fs.unlinkSync(file);
    return bytes;
}

// A PNG's chunks: the header's fields, the palette and the inflated, unfiltered rows.
function readPng(bytes) {
    assert.strictEqual(bytes.subarray(0, 8).toString('latin1'), '\x89PNG\r\n\x1a\n');
    let offset = 8, width = 0, height = 0, depth = 0, colourType = 0, palette = null;
    const data = [];
    while (offset < bytes.length) {
        const length = bytes.readUInt32BE(offset);
        const type = bytes.subarray(offset + 4, offset + 8).toString('latin1');
        const body = bytes.subarray(offset + 8, offset + 8 + length);
        if (type === 'IHDR') {
            width = body.readUInt32BE(0);
            height = body.readUInt32BE(4);
            depth = body[8];
            colourType = body[9];
            assert.strictEqual(body[12], 0, 'not interlaced');
        } else if (type === 'PLTE') {
            palette = body;
        } else if (type === 'IDAT') {
            data.push(body);
        }
        offset += 12 + length;
    }
    const channels = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 }[colourType];
    // The filters work on bytes, a pixel's step being its bytes (at least one).
    const step = Math.max(1, (channels * depth) >> 3);
    const raw = zlib.inflateSync(Buffer.concat(data));
    const rowBytes = Math.ceil((width * channels * depth) / 8);
    const rows = Buffer.alloc(rowBytes * height);
    for (let y = 0; y < height; ++y) {
        const filter = raw[y * (rowBytes + 1)];
        for (let x = 0; x < rowBytes; ++x) {
            const value = raw[y * (rowBytes + 1) + 1 + x];
            const left = x >= step ? rows[y * rowBytes + x - step] : 0;
            const up = y > 0 ? rows[(y - 1) * rowBytes + x] : 0;
            const upLeft = x >= step && y > 0 ? rows[(y - 1) * rowBytes + x - step] : 0;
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
    return { width, height, depth, colourType, channels, palette, rows, rowBytes };
}

// An indexed PNG (4 or 8 bits a pixel) decoded: its palette (r, g, b) and its indices, row by
// row.
function decodeIndexedPng(bytes) {
    const { width, height, depth, colourType, palette, rows, rowBytes } = readPng(bytes);
    assert.ok(depth === 4 || depth === 8, `an indexed depth of 4 or 8 bits, not ${depth}`);
    assert.strictEqual(colourType, 3, 'an indexed picture');
    const indices = Buffer.alloc(width * height);
    for (let y = 0; y < height; ++y) {
        for (let x = 0; x < width; ++x) {
            const byte = rows[y * rowBytes + ((x * depth) >> 3)];
            indices[y * width + x] = depth === 8 ? byte : (x & 1) === 0 ? byte >> 4 : byte & 0x0f;
        }
    }
    return { width, height, palette, indices };
}

// A screenshot (8-bit RGB or RGBA) as a function from a pixel to its 0xRRGGBB colour.
function decodeScreenshot(bytes) {
    const { width, height, depth, colourType, channels, rows, rowBytes } = readPng(bytes);
    assert.ok(depth === 8 && (colourType === 2 || colourType === 6), `an 8-bit RGB(A) screenshot, not ${colourType}/${depth}`);
    return {
        width, height,
        colour(x, y) {
            const at = y * rowBytes + x * channels;
            return (rows[at] << 16) | (rows[at + 1] << 8) | rows[at + 2];
        },
    };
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

// How many of the canvas's pixels differ from the colours of the PNG's.
function differingPixels(canvas, png) {
    const { width, height, palette, indices } = decodeIndexedPng(png);
    assert.deepStrictEqual([width, height], [640, 480]);
    let differing = 0;
    for (let i = 0; i < width * height; ++i) {
        const p = indices[i] * 3;
        if (canvas[4 * i] !== palette[p] || canvas[4 * i + 1] !== palette[p + 1] || canvas[4 * i + 2] !== palette[p + 2] || canvas[4 * i + 3] !== 255)
            ++differing;
    }
    return differing;
}

module.exports = { nativePicture, readPng, decodeIndexedPng, decodeScreenshot, canvasPixels, differingPixels };
