// The page's service worker. It does two things for the site it belongs to:
// - it serves the site's own responses with the two cross-origin isolation headers added
//   (Cross-Origin-Opener-Policy: same-origin, Cross-Origin-Embedder-Policy: require-corp), so
//   that on a host which cannot send them the page is still cross-origin isolated and runs the
//   threaded build; a page becomes isolated only when it is loaded through this worker, so the
//   page reloads itself once after the worker is first installed;
// - it keeps a copy of every file of the site, so that once visited the page also works without
//   a network. The network comes first (a new version of the site is seen at once); the copy
//   answers when the network does not.
// Requests to other origins are left alone: the default page makes none.
'use strict';

// Put in when the site is put together (scripts/assemble-web): the site's files, and a version
// that changes with any of them, so that a new site installs a new worker and a new copy.
const siteFiles = ['./'];
const siteVersion = 'unassembled';

const cachePrefix = 'tolvenik-site-';
const cacheName = cachePrefix + siteVersion;

self.addEventListener('install', (event) => {
    // Each file fetched anew (not from the browser's HTTP cache), so the copy is of this version.
    event.waitUntil(caches.open(cacheName)
        .then((cache) => cache.addAll(siteFiles.map((file) => new Request(file, { cache: 'reload' }))))
        .then(() => self.skipWaiting()));
});

// The copies of older versions go. Not clients.claim(): a page takes this worker on its next
// load, as it could take the headers only then; a page loaded without it stays without it (and
// so does everything it loads).
self.addEventListener('activate', (event) => {
    event.waitUntil(caches.keys()
        .then((names) => Promise.all(names.filter((name) => name.startsWith(cachePrefix) && name !== cacheName)
            .map((name) => caches.delete(name)))));
});

// The same response with the isolation headers; the embedder policy also needs the site's own
// files marked as usable by its own pages, which is what same-origin says.
function isolated(response) {
    if (response.status === 0) return response;
    const headers = new Headers(response.headers);
    headers.set('Cross-Origin-Opener-Policy', 'same-origin');
    headers.set('Cross-Origin-Embedder-Policy', 'require-corp');
    headers.set('Cross-Origin-Resource-Policy', 'same-origin');
    return new Response(response.body, { status: response.status, statusText: response.statusText, headers });
}

async function respond(request, url) {
    try {
        const response = await fetch(request);
        if (response.ok && response.type === 'basic' && url.search === '') {
            const copy = response.clone();
            caches.open(cacheName).then((cache) => cache.put(request, copy)).catch(() => {});
        }
        return isolated(response);
    } catch (error) {
        // No network: the copy, the page itself for any of its addresses (a query string is
        // the page's options).
        const cache = await caches.open(cacheName);
        const copy = await cache.match(request, { ignoreSearch: true }) ||
            (request.mode === 'navigate' ? await cache.match('./') : undefined);
        if (!copy) throw error;
        return isolated(copy);
    }
}

self.addEventListener('fetch', (event) => {
    const request = event.request;
    const url = new URL(request.url);
    if (request.method !== 'GET' || url.origin !== self.location.origin) return;
    // A request the worker may not answer from elsewhere (as some browsers send for a tab's
    // restore): left to the browser.
    if (request.cache === 'only-if-cached' && request.mode !== 'same-origin') return;
    event.respondWith(respond(request, url));
});
