'use strict';
// The page bridge in Chromium, with the shell's invoke function replaced by a
// recorder. Chromium has documentPictureInPicture; the emulation is run by
// removing it before the bridge starts.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { after, afterEach, before, describe } = require('node:test');
const { bridgeScript, html, it, launch, pageScripts, serve, until } = require('./lib/harness');

const T0 = Date.parse('2026-01-05T09:00:00Z');
const REFUSED = (command) => 'Command ' + command + ' not allowed by ACL';
const NOT_OPENED = [true, 'NotAllowedError', 'The window could not be opened'];
// What the program runs in the main page when a floating window is destroyed.
const PIP_GONE_SCRIPT = 'window.__zelkPipGone&&window.__zelkPipGone()';

const collectUnhandled = `(() => {
  const seen = [];
  Object.defineProperty(window, '__unhandled', { value: seen });
  window.addEventListener('unhandledrejection', (e) => seen.push(String(e.reason)));
})();`;

// Takes documentPictureInPicture away and puts a recorder in front of
// window.open. open: 'real' | 'null' (nothing opened) | 'nohash' (a window
// that never shows the asked address). inner: the inner sizes the opened
// windows report, one [w, h] per window in order.
function emulation({ open = 'real', inner } = {}) {
  return `
delete window.documentPictureInPicture;
delete Window.prototype.documentPictureInPicture;
(() => {
  const mode = ${JSON.stringify(open)};
  const inner = ${JSON.stringify(inner || null)};
  const realOpen = window.open;
  const opened = [];
  Object.defineProperty(window, '__opened', { value: opened });
  window.open = function (url, target, features) {
    const entry = { url, target, features, win: null, realClose: null };
    opened.push(entry);
    if (mode === 'null') return null;
    const win = realOpen.call(window, mode === 'nohash' ? 'about:blank' : url, target, features);
    entry.win = win;
    const close = win.close;
    entry.realClose = () => close.call(win);
    const size = inner && inner[opened.length - 1];
    if (size) {
      Object.defineProperty(win, 'innerWidth', { get: () => size[0], configurable: true });
      Object.defineProperty(win, 'innerHeight', { get: () => size[1], configurable: true });
    }
    return win;
  };
})();`;
}

describe('page bridge', () => {
  let browser;
  let site;
  let contexts = [];

  before(async () => {
    browser = await launch();
    site = await serve((req, res) => {
      if (req.url === '/app.html' || req.url === '/next.html') {
        html(res, '<!doctype html><title>app</title><body><p>app</p></body>');
      } else {
        html(res, 'not found', 404);
      }
    });
  });

  async function closeAll() {
    for (const c of contexts) await c.close().catch(() => {});
    contexts = [];
  }
  afterEach(closeAll);

  after(async () => {
    await browser?.close();
    await site?.close();
  });

  // A page of the site with the recorder and the bridge in front of it.
  // clock: 'paused' stops page time; 'fixed' freezes Date.now only.
  async function open({ before = '', ipc = {}, clock } = {}) {
    const ctx = await browser.newContext();
    contexts.push(ctx);
    const page = await ctx.newPage();
    if (clock === 'paused') {
      await page.clock.install({ time: T0 });
      await page.clock.pauseAt(T0 + 60000);
    } else if (clock === 'fixed') {
      await page.clock.setFixedTime(T0);
    }
    await page.addInitScript({ content: pageScripts({ before, ipc }) });
    await page.goto(site.origin + '/app.html');
    return page;
  }

  const calls = (page) => page.evaluate(() => window.__ipcTest.calls);

  // Runs page code and tells how it ended: a value, a rejection or a throw.
  function outcome(page, code) {
    return page.evaluate(async (source) => {
      const reason = (e) => (e instanceof Error || e instanceof DOMException ? e.name + ': ' + e.message : e);
      let result;
      try {
        result = (0, eval)(source);
      } catch (e) {
        return { threw: reason(e) };
      }
      if (!(result instanceof Promise)) return { returned: result === undefined ? 'undefined' : result };
      try {
        const value = await result;
        return { ok: value === undefined ? 'undefined' : value };
      } catch (e) {
        return { rejected: reason(e) };
      }
    }, code);
  }

  it('the shipped text: one function run at once, plain ASCII, CRLF, each marker once as a whole string', () => {
    const text = fs.readFileSync(path.join(__dirname, '..', '..', 'src', 'bridge.js'), 'latin1');
    const code = text.replace(/\/\/[^\r\n]*/g, '');
    assert.match(code.trim(), /^\(function \(\) \{[\s\S]*\}\)\(\);$/);
    assert.doesNotMatch(code, /["']use strict["']/);
    assert.doesNotMatch(code, /[^\x00-\x7f]/);
    assert.doesNotMatch(text, /[^\r]\n/);
    for (const marker of ['__ZELK_VERSION__', '__ZELK_PLATFORM__']) {
      assert.equal(text.split(marker).length, 2, marker);
      assert.equal(text.split('"' + marker + '"').length, 2, marker);
    }
  });

  it('the bridge object, and nothing more when one is already there', async () => {
    const page = await open();
    assert.deepEqual(await page.evaluate(() => {
      const b = window.__ZELK_DESKTOP__;
      b.version = 'changed';
      return { keys: Object.keys(b), version: b.version, platform: b.platform, frozen: Object.isFrozen(b) };
    }), {
      keys: ['version', 'platform', 'notify', 'setBadge', 'openExternal', 'notificationPermission',
        'requestNotificationPermission', 'openNotificationSettings'],
      version: '0.1.3',
      platform: 'windows',
      frozen: true,
    });
    // The start asks once for the permission, and again whenever the window
    // gets the focus.
    assert.deepEqual(await calls(page), [{ command: 'notification_permission', args: {} }]);
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    assert.equal((await calls(page)).length, 2);

    const installed = () => [window.Notification, navigator.setAppBadge, window.__zelkDesktopClick];
    const first = await page.evaluateHandle(installed);
    await page.evaluate((source) => (0, eval)(source), bridgeScript);
    assert.equal(await page.evaluate(([a, b]) => a.every((x, i) => x === b[i]),
      [first, await page.evaluateHandle(installed)]), true);
    assert.equal((await calls(page)).length, 2, 'a second run sends nothing');

    const other = await open({ before: 'window.__ZELK_DESKTOP__ = { page: true };' });
    assert.deepEqual(await other.evaluate(() => ({
      bridge: window.__ZELK_DESKTOP__,
      nativeNotification: /\[native code\]/.test(String(window.Notification)),
      ownBadge: Object.prototype.hasOwnProperty.call(navigator, 'setAppBadge'),
      click: typeof window.__zelkDesktopClick,
      calls: window.__ipcTest.calls.length,
    })), { bridge: { page: true }, nativeNotification: true, ownBadge: false, click: 'undefined', calls: 0 });
  });

  it('members and badge functions send their commands with converted arguments', async () => {
    const page = await open({ ipc: { answers: { open_external_url: { error: 'unsupported scheme' } } } });
    const badgeRefused = 'invalid args `count` for command `set_badge`: invalid type: null, expected i64';
    const cases = [
      { code: '__ZELK_DESKTOP__.setBadge("7.9")', sent: ['set_badge', { count: 7 }], end: { ok: null } },
      { code: '__ZELK_DESKTOP__.setBadge(-3)', sent: ['set_badge', { count: 0 }], end: { ok: null } },
      { code: '__ZELK_DESKTOP__.setBadge("abc")', sent: ['set_badge', { count: 0 }], end: { ok: null } },
      { code: '__ZELK_DESKTOP__.setBadge()', sent: ['set_badge', { count: 0 }], end: { ok: null } },
      { code: '__ZELK_DESKTOP__.setBadge(Infinity)', sent: ['set_badge', { count: null }], end: { rejected: badgeRefused } },
      { code: 'navigator.setAppBadge("5")', sent: ['set_badge', { count: 0 }], end: { ok: null } },
      { code: 'navigator.setAppBadge(5)', sent: ['set_badge', { count: 5 }], end: { ok: null } },
      { code: 'navigator.setAppBadge(Infinity)', sent: ['set_badge', { count: null }], end: { rejected: badgeRefused } },
      { code: 'navigator.clearAppBadge()', sent: ['set_badge', { count: 0 }], end: { ok: null } },
      {
        code: '__ZELK_DESKTOP__.notify({ id: 7, title: "Hi" })',
        sent: ['notify', { id: '7', title: 'Hi', body: '', url: null }],
        end: { ok: null },
      },
      {
        code: '__ZELK_DESKTOP__.notify({ id: "a", title: 3, body: "B", url: "https://zelk.app/x" })',
        sent: ['notify', { id: 'a', title: '3', body: 'B', url: 'https://zelk.app/x' }],
        end: { ok: null },
      },
      { code: '__ZELK_DESKTOP__.notify()', sent: null, end: { threw: "TypeError: Cannot read properties of undefined (reading 'id')" } },
      {
        code: '__ZELK_DESKTOP__.openExternal("ftp://zelk.app/")',
        sent: ['open_external_url', { url: 'ftp://zelk.app/' }],
        end: { rejected: 'unsupported scheme' },
      },
      { code: '__ZELK_DESKTOP__.openNotificationSettings()', sent: ['open_notification_settings', {}], end: { ok: null } },
      { code: '__ZELK_DESKTOP__.notificationPermission()', sent: ['notification_permission', {}], end: { ok: 'granted' } },
      {
        code: '__ZELK_DESKTOP__.requestNotificationPermission()',
        sent: ['request_notification_permission', {}],
        end: { ok: 'granted' },
      },
    ];
    for (const c of cases) {
      const before = (await calls(page)).length;
      const end = await outcome(page, c.code);
      const sent = (await calls(page)).slice(before).map((x) => [x.command, x.args]);
      assert.deepEqual({ sent, end }, { sent: c.sent ? [c.sent] : [], end: c.end }, c.code);
    }
  });

  it('notification permission: granted until answered, only the three words kept', async () => {
    const page = await open({ ipc: { answers: { notification_permission: { hold: true } } } });
    const permission = () => page.evaluate(() => Notification.permission);
    assert.equal(await permission(), 'granted');
    await page.evaluate(() => window.__ipcTest.held[0].resolve('denied'));
    await until(async () => (await permission()) === 'denied', 'the first answer');

    await page.evaluate(() => {
      window.__ipcTest.answers.notification_permission = { value: 'prompt' };
      Notification.permission = 'default';
    });
    assert.deepEqual(await outcome(page, '__ZELK_DESKTOP__.notificationPermission()'), { ok: 'denied' });
    assert.equal(await permission(), 'denied');

    const request = (answer) => page.evaluate(async (a) => {
      window.__ipcTest.answers.request_notification_permission = a;
      const seen = [];
      const result = await Notification.requestPermission((p) => seen.push(p));
      return { result, seen, stored: Notification.permission };
    }, answer);
    assert.deepEqual(await request({ value: 'default' }), { result: 'default', seen: ['default'], stored: 'default' });
    assert.deepEqual(await request({ error: 'no' }), { result: 'default', seen: [], stored: 'default' });
    assert.equal(await page.evaluate(() => Notification.maxActions), 0);
  });

  it('page-made notifications: ids, the live map, close and listeners', async () => {
    const page = await open({ clock: 'fixed' });
    const result = await page.evaluate(() => {
      const sent = () => window.__ipcTest.calls.filter((c) => c.command !== 'notification_permission')
        .map((c) => [c.command, c.args]);
      const data = { x: 1 };
      const a = new Notification('A');
      const tagged = new Notification('B', { tag: 'call', body: 5, data });
      const b = new Notification(undefined, { body: '' });
      const clicks = [];
      tagged.onclick = () => clicks.push('first');
      const replacement = new Notification('D', { tag: 'call' });
      replacement.onclick = function (e) { clicks.push(['second', this === replacement, e.target === replacement]); };
      window.__zelkDesktopClick('call', 'https://zelk.app/x');

      const closes = [];
      a.onclose = (e) => closes.push(e.target === a);
      a.close();
      a.close();

      const f = () => {};
      const g = () => {};
      b.addEventListener('click', f);
      b.addEventListener('show', g);
      b.removeEventListener('click', g);
      const kept = b.onclick === f && b.onshow === null;
      b.removeEventListener('click', f);
      b.addEventListener('close', g);
      return {
        ids: [a._id, tagged._id, b._id],
        fields: [tagged.title, tagged.body, tagged.tag, tagged.data === data, tagged.onshow, tagged.onerror],
        clicks,
        closes,
        listeners: [kept, b.onclick, b.onclose === g],
        sent: sent(),
      };
    });
    const id = (n) => 'page-' + T0 + '-' + n;
    assert.deepEqual(result, {
      ids: [id(1), 'call', id(2)],
      fields: ['B', '5', 'call', true, null, null],
      clicks: [['second', true, true]],
      closes: [true, true],
      listeners: [true, null, true],
      sent: [
        ['notify', { id: id(1), title: 'A', body: '', url: null }],
        ['notify', { id: 'call', title: 'B', body: '5', url: null }],
        ['notify', { id: id(2), title: 'undefined', body: '', url: null }],
        ['notify', { id: 'call', title: 'D', body: '', url: null }],
        ['remove_notification', { id: id(1) }],
        ['remove_notification', { id: id(1) }],
      ],
    });
  });

  it('a click on a desktop notification reaches onclick, the site or the address', async () => {
    const page = await open();
    const result = await page.evaluate(() => {
      const seen = [];
      const n = new Notification('A', { tag: 'a' });
      n.onclick = (e) => {
        seen.push(['onclick', e.target === n, typeof e.preventDefault]);
        throw new Error('ignored');
      };
      window.__zelkDesktopClick('a', 'https://zelk.app/x');
      window.__zelkDesktopClick('a');
      new Notification('B', { tag: 'b' });
      window.__zelkDesktopOpen = (url) => seen.push(['open', url]);
      window.__zelkDesktopClick('b', '/room/1');
      window.__zelkDesktopClick('missing', '');
      window.__zelkDesktopClick('missing');
      return seen;
    });
    assert.deepEqual(result, [['onclick', true, 'function'], ['onclick', true, 'function'], ['open', '/room/1']]);
    await page.evaluate(() => {
      delete window.__zelkDesktopOpen;
      window.__zelkDesktopClick('missing', '/next.html');
    });
    await until(() => page.url() === site.origin + '/next.html', 'the address of the click');
  });

  it('refused commands: swallowed where the page cannot see them, passed on elsewhere', async () => {
    const page = await open({ before: collectUnhandled + emulation(), ipc: { refuseAll: true } });
    const result = await page.evaluate(async () => {
      const n = new Notification('A');
      n.close();
      window.dispatchEvent(new Event('focus'));
      const focus = window.focus();
      const seen = [];
      const permission = await Notification.requestPermission((p) => seen.push(p));
      let badge;
      try {
        await navigator.setAppBadge(2);
      } catch (e) {
        badge = e;
      }
      await new Promise((resolve) => setTimeout(resolve, 50));
      return { focus: String(focus), permission, seen, badge, unhandled: window.__unhandled };
    });
    assert.deepEqual(result, {
      focus: 'undefined', permission: 'granted', seen: [], badge: REFUSED('set_badge'), unhandled: [],
    });
    assert.deepEqual((await calls(page)).map((c) => c.command), ['notification_permission', 'notify',
      'remove_notification', 'notification_permission', 'focus_window', 'request_notification_permission', 'set_badge']);
    assert.deepEqual((await calls(page))[4].args, {});
  });

  it('where the engine has documentPictureInPicture the bridge leaves it alone', async () => {
    const page = await open({
      before: 'window.__native = [window.documentPictureInPicture, window.focus];',
    });
    assert.deepEqual(await page.evaluate(() => ({
      same: window.__native[0] === window.documentPictureInPicture && window.__native[1] === window.focus,
      present: window.documentPictureInPicture !== undefined,
      pipGone: typeof window.__zelkPipGone,
    })), { same: true, present: true, pipGone: 'undefined' });
  });

  describe('floating window emulation', () => {
    // Starts a request; its outcome lands in window.__requests.
    function request(page, options) {
      return page.evaluate((o) => {
        const out = { state: 'pending' };
        (window.__requests = window.__requests || []).push(out);
        documentPictureInPicture.requestWindow(o === null ? undefined : o).then((w) => {
          out.state = 'resolved';
          out.sameWindow = w === window.__opened[window.__opened.length - 1].win;
          window.__pip = w;
        }, (e) => {
          out.state = 'rejected';
          out.error = [e instanceof DOMException, e.name, e.message];
        });
      }, options === undefined ? null : options);
    }

    const lastRequest = (page) => page.evaluate(() => window.__requests[window.__requests.length - 1]);
    const sentSince = async (page, from) => (await calls(page)).slice(from).map((c) => [c.command, c.args]);

    // Waits until the newest opened window shows its complete document.
    function popupReady(page) {
      return until(() => page.evaluate(() => {
        const w = window.__opened[window.__opened.length - 1].win;
        return w.location.hash === '#zelk-pip' && w.document.readyState === 'complete' && Boolean(w.document.body);
      }), 'the floating window document');
    }

    // A request that settles: ready on one tick, the same document on the next.
    async function openLive(page, options) {
      await request(page, options);
      await popupReady(page);
      await page.clock.runFor(30);
      assert.equal((await lastRequest(page)).state, 'pending', 'one ready tick is not enough');
      await page.clock.runFor(30);
      assert.deepEqual(await lastRequest(page), { state: 'resolved', sameWindow: true });
    }

    it('the request opens about:blank#zelk-pip with the asked whole size or the default', async () => {
      const page = await open({ before: emulation({ open: 'null' }) });
      const cases = [
        { options: undefined, features: 'popup,width=480,height=340' },
        { options: { width: 0 }, features: 'popup,width=480,height=340' },
        { options: { width: '300.6', height: 200 }, features: 'popup,width=301,height=200' },
        { options: { width: 'wide', height: -20.5 }, features: 'popup,width=480,height=-20' },
      ];
      for (const [i, c] of cases.entries()) {
        await request(page, c.options);
        const opened = await page.evaluate((n) => window.__opened[n], i);
        assert.deepEqual([opened.url, opened.target, opened.features], ['about:blank#zelk-pip', '_blank', c.features],
          JSON.stringify(c.options));
        await until(async () => (await lastRequest(page)).state === 'rejected', 'rejection');
        assert.deepEqual((await lastRequest(page)).error, NOT_OPENED);
      }
    });

    it('a window closed while settling or never settled rejects, at the next tick or the 101st', async () => {
      const closed = await open({ before: emulation(), clock: 'paused' });
      await request(closed);
      await closed.evaluate(() => window.__opened[0].realClose());
      await closed.clock.runFor(30);
      assert.deepEqual(await lastRequest(closed), { state: 'rejected', error: NOT_OPENED });

      const never = await open({ before: emulation({ open: 'nohash' }), clock: 'paused' });
      await request(never);
      await never.clock.runFor(100 * 30);
      assert.equal((await lastRequest(never)).state, 'pending');
      await never.clock.runFor(30);
      assert.deepEqual(await lastRequest(never), { state: 'rejected', error: NOT_OPENED });
      assert.equal(await never.evaluate(() => window.__opened[0].win.closed), false, 'the page leaves it open');
    });

    it('a live window: pagehide listeners, close, and its end through the program', async () => {
      const page = await open({ before: emulation(), clock: 'paused' });
      await openLive(page);
      const from = (await calls(page)).length;
      const result = await page.evaluate((pipGoneScript) => {
        const w = window.__pip;
        const seen = [];
        const f = function (e) { seen.push(['f', this === w, e.type, e.target === w, e.persisted]); };
        const dropped = () => seen.push('dropped');
        w.addEventListener('pagehide', f);
        w.addEventListener('pagehide', f);
        w.addEventListener('pagehide', () => { seen.push('thrower'); throw new Error('ignored'); });
        w.addEventListener('pagehide', dropped);
        w.addEventListener('pagehide', dropped);
        w.addEventListener('pagehide', { handleEvent(e) { seen.push(['object', e.type]); } });
        w.addEventListener('pagehide', 'not a listener');
        w.addEventListener('pagehide', () => seen.push('last'));
        w.removeEventListener('pagehide', dropped);
        w.addEventListener('ping', () => seen.push('ping'));
        w.dispatchEvent(new w.Event('ping'));

        w.close();
        const before = [w.closed, documentPictureInPicture.window === w];
        (0, eval)(pipGoneScript);
        (0, eval)(pipGoneScript);
        return { before, after: documentPictureInPicture.window, seen };
      }, PIP_GONE_SCRIPT);
      assert.deepEqual(result, {
        before: [false, true],
        after: null,
        seen: ['ping', ['f', true, 'pagehide', true, false], ['f', true, 'pagehide', true, false], 'thrower',
          ['object', 'pagehide'], 'last'],
      });
      assert.deepEqual(await sentSince(page, from), [['close_pip', {}]]);
    });

    it('the closed-check ends a window that went without notice', async () => {
      const page = await open({ before: emulation(), clock: 'paused' });
      await openLive(page);
      await page.evaluate(() => {
        window.__hidden = 0;
        window.__pip.addEventListener('pagehide', () => { window.__hidden += 1; });
        window.__opened[0].realClose();
      });
      await page.clock.runFor(1000);
      await page.clock.runFor(3000);
      assert.deepEqual(await page.evaluate(() => [window.__hidden, documentPictureInPicture.window]), [1, null]);
    });

    it('a second request ends the live window first and keeps the measured frame', async () => {
      const page = await open({ before: emulation({ inner: [[480, 308], [480, 340]] }), clock: 'paused' });
      await openLive(page);
      await page.evaluate(() => {
        window.__pip.addEventListener('pagehide', () => { window.__openedWhenHidden = window.__opened.length; });
      });
      const from = (await calls(page)).length;
      await openLive(page, { width: 480, height: 340 });
      assert.deepEqual(await page.evaluate(() => [window.__openedWhenHidden, window.__pip.outerHeight]), [1, 372]);
      assert.deepEqual(await sentSince(page, from), [['close_pip', {}]]);
      // The first window's closed-check went with it: its later close must
      // not end the second.
      await page.evaluate(() => window.__opened[0].realClose());
      await page.clock.runFor(2000);
      assert.equal(await page.evaluate(() => documentPictureInPicture.window === window.__pip), true);
    });

    it('the frame is measured once, resizeTo asks for outer sizes and resizeBy for inner ones', async () => {
      const cases = [
        { inner: [480, 340], onOpen: [], outer: [480, 340], resizeBy: [490, 340] },
        { inner: [480, 308], onOpen: [[480, 372]], outer: [480, 340], resizeBy: [490, 340] },
        { inner: [400, 260], onOpen: [[480, 340]], outer: [400, 260], resizeBy: [410, 260] },
      ];
      for (const c of cases) {
        const page = await open({ before: emulation({ inner: [c.inner] }), clock: 'paused' });
        const from = (await calls(page)).length;
        await openLive(page);
        const onOpen = await sentSince(page, from);
        const outer = await page.evaluate(() => [window.__pip.outerWidth, window.__pip.outerHeight]);
        const later = (await calls(page)).length;
        await page.evaluate(() => {
          window.__pip.resizeTo(500, 400);
          window.__pip.resizeBy(10, 'x');
          window.__pip.resizeTo(0, 400);
          window.__pip.resizeBy(NaN, -1000);
        });
        const size = ([w, h]) => ['resize_pip', { width: w, height: h }];
        assert.deepEqual({ onOpen, outer, after: await sentSince(page, later) }, {
          onOpen: c.onOpen.map(size),
          outer: c.outer,
          after: [size([500, 400]), size(c.resizeBy)],
        }, JSON.stringify(c.inner));
        await closeAll();
      }
    });
  });
});
