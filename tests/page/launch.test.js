'use strict';
// The launch page in Chromium: served like the built-in file, with the bridge
// and the start address injected ahead of it, probing a local test site.

const assert = require('node:assert/strict');
const { after, afterEach, before, beforeEach, describe } = require('node:test');
const { artifactPath, html, it, launch, pageScripts, serve, serveAssets, until } = require('./lib/harness');

const T0 = Date.parse('2026-01-05T09:00:00Z');

// Records each fetch the page makes, its options and how it ended.
const recordFetches = `(() => {
  const real = window.fetch;
  const log = [];
  Object.defineProperty(window, '__fetchLog', { value: log });
  window.fetch = function (input, init) {
    const entry = { url: String(input), init: init === undefined ? 'none' : Object.assign({}, init), state: 'pending' };
    log.push(entry);
    const p = real.apply(this, arguments);
    p.then(() => { entry.state = 'resolved'; }, () => { entry.state = 'rejected'; });
    return p;
  };
})();`;

describe('launch page', () => {
  let browser;
  let assets;
  let site;
  // How the site answers the probe: a status, 'hang' (held until the test
  // answers) or 'fail' (connection dropped).
  const probe = { mode: 200, seen: [], held: [] };

  before(async () => {
    browser = await launch();
    assets = await serveAssets();
    site = await serve((req, res) => {
      if (req.url === '/manifest.webmanifest') {
        probe.seen.push(req.method + ' ' + req.url);
        if (probe.mode === 'hang') probe.held.push(res);
        else if (probe.mode === 'fail') res.socket.destroy();
        else {
          res.writeHead(probe.mode, { 'Content-Type': 'application/manifest+json' });
          res.end('{}');
        }
      } else if (req.url.startsWith('/workspace')) {
        html(res, '<!doctype html><title>Workspace</title><p>workspace</p>');
      } else {
        html(res, 'not found', 404);
      }
    });
  });

  after(async () => {
    await browser?.close();
    await assets?.close();
    await site?.close();
  });

  beforeEach(() => {
    probe.mode = 200;
    probe.seen = [];
    for (const res of probe.held) res.socket?.destroy();
    probe.held = [];
  });

  let contexts = [];
  async function closeAll() {
    for (const c of contexts) await c.close().catch(() => {});
    contexts = [];
  }
  afterEach(closeAll);

  // Opens the launch page with the clock paused. `start` null leaves
  // the start address unset; `before` runs ahead of everything.
  async function open({ start = site.origin + '/workspace', before = '', context = {}, routes } = {}) {
    const ctx = await browser.newContext(context);
    contexts.push(ctx);
    if (routes) await routes(ctx);
    const page = await ctx.newPage();
    const requests = [];
    page.on('request', (r) => requests.push(r.url()));
    // Time flows between the two calls, so pause a little ahead of it.
    await page.clock.install({ time: T0 });
    await page.clock.pauseAt(T0 + 60000);
    await page.addInitScript({
      content: pageScripts({ before: recordFetches + before, start: start === null ? undefined : start }),
    });
    await page.goto(assets.origin + '/index.html', { waitUntil: 'commit' });
    return { ctx, page, requests };
  }

  function view(page) {
    return page.evaluate(() => ({
      notice: !document.getElementById('offline').hidden,
      rootClass: document.getElementById('root').className,
      probes: window.__fetchLog.map((e) => e.state),
    })).catch(() => null);
  }

  async function settledProbes(page, count) {
    return until(async () => {
      const v = await view(page);
      return v && v.probes.length === count && !v.probes.includes('pending') && v;
    }, count + ' settled probes');
  }

  async function pendingProbes(page, count) {
    return until(async () => {
      const v = await view(page);
      return v && v.probes.length === count && probe.seen.length >= count && v;
    }, count + ' probes');
  }

  async function clickRetry(page) {
    await page.evaluate(() => document.getElementById('retry').click());
  }

  async function goOnline(page) {
    await page.evaluate(() => window.dispatchEvent(new Event('online')));
  }

  // Answers a held probe with a status, or drops its connection.
  function answer(res, status) {
    if (status) {
      res.writeHead(status);
      res.end('{}');
    } else {
      res.socket.destroy();
    }
  }

  it('any answer to the probe replaces the page with the start address', async () => {
    for (const status of [200, 404, 500]) {
      probe.mode = 'hang';
      probe.seen = [];
      probe.held = [];
      const start = site.origin + '/workspace?from=launch';
      const { page } = await open({ start });
      await pendingProbes(page, 1);
      const historyAtLaunch = await page.evaluate(() => history.length);
      answer(probe.held[0], status);
      await until(() => page.url() === start, `start address after ${status}`);
      assert.deepEqual(probe.seen, ['GET /manifest.webmanifest'], `status ${status}`);
      await page.waitForLoadState();
      assert.equal(await page.evaluate(() => history.length), historyAtLaunch, `history after ${status}`);
      await closeAll();
    }
  });

  it('the probe goes to the origin of the start address, opaque and uncached', async () => {
    probe.mode = 'hang';
    const start = site.origin + '/workspace/room?x=1#y';
    const { page, requests } = await open({ start });
    await pendingProbes(page, 1);
    await page.waitForLoadState();
    // Everything else the page needs is inline.
    assert.deepEqual(requests.sort(),
      [assets.origin + '/index.html', assets.origin + '/icon.png', site.origin + '/manifest.webmanifest'].sort());
    const log = await page.evaluate(() => window.__fetchLog);
    assert.deepEqual(log, [{
      url: site.origin + '/manifest.webmanifest',
      init: { mode: 'no-cors', cache: 'no-store' },
      state: 'pending',
    }]);
    assert.deepEqual(probe.seen, ['GET /manifest.webmanifest']);
    answer(probe.held[0], 200);
    await until(() => page.url() === start, 'start address');
  });

  it('the offline notice speaks Italian for it* languages and English otherwise', async () => {
    probe.mode = 'fail';
    const italian = ['Sei offline', 'ZELK si apre appena torna la connessione.', 'Riprova'];
    const english = ["You're offline", 'ZELK opens as soon as the connection is back.', 'Try again'];
    const overrideLanguage = (value) =>
      `Object.defineProperty(Navigator.prototype, 'language', { get: () => ${value}, configurable: true });`;
    const cases = [
      { locale: 'it', texts: italian, shot: 'launch-offline-it.png' },
      { locale: 'it-IT', texts: italian },
      { locale: 'IT', texts: italian },
      { locale: 'ita', texts: italian },
      { locale: 'en-US', texts: english, shot: 'launch-offline-en.png' },
      { locale: '', texts: english },
      { language: '""', texts: english },
      { language: 'undefined', texts: english },
    ];
    for (const c of cases) {
      const label = c.language ? 'navigator.language ' + c.language : 'locale ' + JSON.stringify(c.locale);
      const { page } = await open({
        context: c.locale === undefined ? {} : { locale: c.locale },
        before: c.language ? overrideLanguage(c.language) : '',
      });
      await until(async () => (await view(page))?.notice, 'notice for ' + label);
      const shown = await page.evaluate(() => ({
        texts: ['title', 'body', 'retry'].map((id) => document.getElementById(id).textContent),
        title: document.title,
        lang: document.documentElement.lang,
        rootClass: document.getElementById('root').className,
      }));
      assert.deepEqual(shown, { texts: c.texts, title: 'ZELK', lang: 'en', rootClass: 'offline' }, label);
      if (c.shot) await page.screenshot({ path: artifactPath(c.shot) });
      await closeAll();
    }
  });

  it('a probe without an answer shows the notice at 8 s and a late answer still leads on', async () => {
    probe.mode = 'hang';
    const { page } = await open();
    await pendingProbes(page, 1);
    await page.clock.runFor(7999);
    assert.equal((await view(page)).notice, false);
    await page.clock.runFor(1);
    assert.deepEqual(await view(page), { notice: true, rootClass: 'offline', probes: ['pending'] });
    assert.deepEqual(await page.evaluate(() => {
      const s = getComputedStyle(document.querySelector('img'));
      return [s.animationName, s.opacity];
    }), ['none', '0.55']);
    await page.clock.runFor(1000);
    answer(probe.held[0], 200);
    await until(() => page.url() === site.origin + '/workspace', 'start address after a late answer');
  });

  it('while offline the page probes every 15 s from load and leads on once the site is back', async () => {
    probe.mode = 'fail';
    const { page } = await open();
    assert.deepEqual(await settledProbes(page, 1), { notice: true, rootClass: 'offline', probes: ['rejected'] });
    await page.clock.runFor(14999);
    assert.equal((await view(page)).probes.length, 1);
    await page.clock.runFor(1);
    await settledProbes(page, 2);
    await page.clock.runFor(15000);
    await settledProbes(page, 3);
    probe.mode = 200;
    await page.clock.runFor(15000);
    await until(() => page.url() === site.origin + '/workspace', 'start address after the site came back');
    assert.equal(probe.seen.length, 4);
  });

  it('"Try again", "online" and the interval start a probe only while none is busy', async () => {
    probe.mode = 'hang';
    const { page } = await open();
    await pendingProbes(page, 1);
    await clickRetry(page);
    await goOnline(page);
    assert.equal((await view(page)).probes.length, 1, 'busy at load');

    await page.clock.runFor(8000);
    assert.equal((await view(page)).notice, true);
    await page.click('#retry');
    await pendingProbes(page, 2);
    await goOnline(page);
    await page.click('#retry');
    await page.clock.runFor(7000); // the 15 s tick finds probe 2 busy
    assert.equal((await view(page)).probes.length, 2, 'busy with the second probe');

    // The first probe fails late: the one flag is cleared although the second
    // still waits, so the next trigger starts a third beside it.
    answer(probe.held[0], 0);
    await until(async () => (await view(page)).probes[0] === 'rejected', 'late failure');
    await goOnline(page);
    await pendingProbes(page, 3);
    assert.deepEqual((await view(page)).probes, ['rejected', 'pending', 'pending']);

    answer(probe.held[1], 200);
    await until(() => page.url() === site.origin + '/workspace', 'start address');
  });

  it('without a text start address the page probes and opens the product site', async () => {
    for (const value of ['absent', '5', 'null', 'new String("https://example.test/workspace")']) {
      const requests = [];
      const { page } = await open({
        start: null,
        before: value === 'absent' ? '' : `window.__ZELK_START__ = ${value};`,
        routes: (ctx) => ctx.route('https://zelk.app/**', (route) => {
          requests.push(route.request().url());
          return route.fulfill(route.request().url().endsWith('/workspace')
            ? { contentType: 'text/html', body: '<!doctype html><title>Workspace</title>' }
            : { contentType: 'application/manifest+json', body: '{}' });
        }),
      });
      await until(() => page.url() === 'https://zelk.app/workspace', 'fallback for ' + value);
      assert.deepEqual(requests, ['https://zelk.app/manifest.webmanifest', 'https://zelk.app/workspace'], value);
      await closeAll();
    }
  });

  it('a start address that is no absolute URL stops the page after the texts', async () => {
    for (const start of ['workspace', 'not a url', '']) {
      const { page } = await open({ start });
      await page.waitForLoadState();
      await clickRetry(page);
      await goOnline(page);
      await page.evaluate(() => { document.getElementById('offline').hidden = false; });
      await page.clock.runFor(30000);
      const shown = await page.evaluate(() => ({
        title: document.getElementById('title').textContent,
        rootClass: document.getElementById('root').className,
        animation: getComputedStyle(document.querySelector('img')).animationName,
        fetches: window.__fetchLog.length,
      }));
      assert.deepEqual(shown, { title: "You're offline", rootClass: '', animation: 'breathe', fetches: 0 }, start);
      await closeAll();
    }
    assert.deepEqual(probe.seen, []);
  });

  it('colours follow the colour scheme and the icon keeps still for reduced motion', async () => {
    probe.mode = 'hang';
    const cases = [
      { context: { colorScheme: 'light' }, want: ['rgb(252, 252, 252)', 'rgb(31, 35, 40)', 'rgb(107, 114, 128)', 'breathe'] },
      { context: { colorScheme: 'dark' }, want: ['rgb(17, 18, 20)', 'rgb(236, 236, 236)', 'rgb(154, 160, 166)', 'breathe'] },
      { context: { reducedMotion: 'reduce' }, want: ['rgb(252, 252, 252)', 'rgb(31, 35, 40)', 'rgb(107, 114, 128)', 'none'] },
    ];
    for (const c of cases) {
      const { page } = await open({ context: c.context });
      await page.waitForLoadState();
      const got = await page.evaluate(() => {
        const body = getComputedStyle(document.body);
        return [body.backgroundColor, body.color, getComputedStyle(document.getElementById('body')).color,
          getComputedStyle(document.querySelector('img')).animationName];
      });
      assert.deepEqual(got, c.want, JSON.stringify(c.context));
      await closeAll();
    }
  });
});
