// The browsers the page tests run in, headless and silent: Debian's chromium over the DevTools
// protocol, or firefox-esr over WebDriver BiDi (CHROMIUM, FIREFOX: other executables).
'use strict';

const puppeteer = require('puppeteer-core');

// With scrollbars: true they are drawn as on a desktop (puppeteer hides them in chromium).
function launchBrowser(kind, launch = {}) {
    if (kind === 'firefox') {
        return puppeteer.launch({
            browser: 'firefox', executablePath: process.env.FIREFOX || '/usr/bin/firefox-esr', headless: true,
            extraPrefsFirefox: { 'media.volume_scale': '0.0' },
        });
    }
    if (kind !== 'chromium') throw new Error(`--browser ${kind}: chromium or firefox`);
    return puppeteer.launch({
        executablePath: process.env.CHROMIUM || '/usr/bin/chromium', headless: true,
        args: ['--no-sandbox', '--disable-gpu', '--mute-audio'],
        ignoreDefaultArgs: launch.scrollbars ? ['--hide-scrollbars'] : [],
    });
}

module.exports = { launchBrowser };
