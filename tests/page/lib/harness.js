'use strict';
// Shared set-up for the page tests: the shipped files as the program injects
// them, a headless Chromium, and small HTTP servers on 127.0.0.1.

const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { test } = require('node:test');
const { chromium } = require('playwright-core');

const root = path.resolve(__dirname, '..', '..', '..');

// The program replaces every occurrence of each marker, version first.
function prepareBridge(text) {
  return text.split('__ZELK_VERSION__').join('0.1.3').split('__ZELK_PLATFORM__').join('windows');
}

const bridgeScript = prepareBridge(fs.readFileSync(path.join(root, 'src', 'bridge.js'), 'utf8'));
const launchPage = fs.readFileSync(path.join(root, 'offline', 'index.html'));

// The icon comes from its own branch; until it is there a 1x1 transparent PNG
// stands in so that the page loads without a 404.
const iconPath = path.join(root, 'offline', 'icon.png');
const icon = fs.existsSync(iconPath)
  ? fs.readFileSync(iconPath)
  : Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAAC0lEQVR4nGNgAAIAAAUAAXpeqz8AAAAASUVORK5CYII=', 'base64');

// Stands in for the program's call function: the same property shape, each call
// recorded with its arguments as JSON carries them, answers from a table.
// Runs in the page, so it is passed to Chromium as source text.
function ipcStub(config) {
  const ipc = {
    calls: [],
    held: [],
    refuseAll: Boolean(config && config.refuseAll),
    answers: Object.assign({
      notification_permission: { value: 'granted' },
      request_notification_permission: { value: 'granted' },
    }, config && config.answers),
  };
  Object.defineProperty(window, '__ipcTest', { value: ipc });
  Object.defineProperty(window, '__ZELK_IPC__', {
    value: function (command, args) {
      const json = JSON.parse(JSON.stringify(args));
      ipc.calls.push({ command, args: json });
      if (ipc.refuseAll) return Promise.reject('Command ' + command + ' not allowed by ACL');
      if (command === 'set_badge' && !Number.isInteger(json.count)) {
        return Promise.reject('invalid args `count` for command `set_badge`: invalid type: ' +
          JSON.stringify(json.count) + ', expected i64');
      }
      const answer = ipc.answers[command] || { value: null };
      if (answer.hold) return new Promise((resolve, reject) => ipc.held.push({ command, resolve, reject }));
      return 'error' in answer ? Promise.reject(answer.error) : Promise.resolve(answer.value);
    },
  });
}

// One init script, in the program's order: the shell's invoke function, the
// bridge, then (main window only) the start address. Playwright does not
// promise an order between separate init scripts, so they are joined.
function pageScripts({ before = '', ipc = {}, start } = {}) {
  const parts = [before, '(' + ipcStub.toString() + ')(' + JSON.stringify(ipc) + ');', bridgeScript];
  if (start !== undefined) parts.push(startUrlScript(start));
  return parts.join('\n;\n');
}

// Same text as the program's start-address script.
function startUrlScript(url) {
  return 'window.__ZELK_START__ = ' + JSON.stringify(url) + ';';
}

// Debian's Chromium, each launch on a fresh temporary profile.
async function launch() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
}

// handler(req, res) -> a server on 127.0.0.1 with a free port. Every answer
// closes its connection, so a dropped connection is never retried by the
// browser on a reused socket.
async function serve(handler) {
  const sockets = new Set();
  const server = http.createServer((req, res) => {
    res.setHeader('Connection', 'close');
    handler(req, res);
  });
  server.on('connection', (s) => {
    sockets.add(s);
    s.on('close', () => sockets.delete(s));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    close() {
      for (const s of sockets) s.destroy();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

function html(res, body, status = 200) {
  res.writeHead(status, { 'Content-Type': 'text/html; charset=utf-8' });
  res.end(body);
}

// The built-in files, served as the program's asset scheme serves them.
function serveAssets() {
  return serve((req, res) => {
    if (req.url === '/index.html') {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(launchPage);
    } else if (req.url === '/icon.png') {
      res.writeHead(200, { 'Content-Type': 'image/png' });
      res.end(icon);
    } else {
      html(res, 'not found', 404);
    }
  });
}

async function until(check, what, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error('timed out waiting for ' + what);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

// Where screenshots go; CTest points this into the build folder.
function artifactPath(name) {
  const dir = process.env.ZELK_PAGE_ARTIFACTS || path.join(os.tmpdir(), 'zelk-page-artifacts');
  fs.mkdirSync(dir, { recursive: true });
  return path.join(dir, name);
}

// A test with its own time limit, so that one stuck test fails alone instead
// of taking its whole suite (and the shared browser) down with it.
function it(name, fn) {
  return test(name, { timeout: 90000 }, fn);
}

module.exports = {
  artifactPath, bridgeScript, html, it, launch, pageScripts, serve, serveAssets, until,
};
