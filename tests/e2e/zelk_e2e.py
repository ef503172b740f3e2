"""Helpers for end-to-end tests of the real zelk_desktop_e2e executable.

Each test gets a private home (HOME, with the XDG data and cache folders at
their defaults inside it, XDG_CONFIG_HOME, XDG_RUNTIME_DIR, and a Downloads
folder named in its user-dirs.dirs) and an events file that the end-to-end
build writes JSON lines to (ZELK_E2E_EVENTS).
The display and session bus come from scripts/test.sh (xvfb-run and
dbus-run-session). Standard library only.
"""

import errno
import http.server
import json
import os
import queue
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import urllib.parse
import unittest

# How long a test waits for something that should happen. Tests wait on the
# event itself; this only ends a wait that would hang. It is generous because
# the tests run in parallel on machines that are busy with other work.
PATIENCE = 60.0

SOURCE_DIR = os.environ.get("ZELK_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
BINARY = os.environ.get("ZELK_E2E_BINARY", "")


def e2e_site_origin():
    """The site origin compiled into the end-to-end build (one source of truth)."""
    path = os.path.join(SOURCE_DIR, "src", "lib", "build_constants_e2e.cpp")
    with open(path, encoding="utf-8") as f:
        match = re.search(r'site_origin\s*=\s*"([^"]+)"', f.read())
    if not match:
        raise RuntimeError("no site_origin in " + path)
    return match.group(1)


class Home:
    """A private home for one or more instances of the program."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="zelk-e2e-")
        self.config = os.path.join(self.root, "config")
        self.runtime = os.path.join(self.root, "runtime")
        os.makedirs(self.config)
        os.makedirs(self.runtime, mode=0o700)
        os.chmod(self.runtime, 0o700)
        # WebKit saves downloads to the desktop's Downloads folder, read from here.
        self.downloads = os.path.join(self.root, "Downloads")
        os.makedirs(self.downloads)
        with open(os.path.join(self.config, "user-dirs.dirs"), "w", encoding="utf-8") as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
        self.events_path = os.path.join(self.root, "events.jsonl")
        self.quit_path = os.path.join(self.root, "quit")

    def env(self, **extra):
        env = dict(os.environ)
        env.update(HOME=self.root, XDG_CONFIG_HOME=self.config, XDG_RUNTIME_DIR=self.runtime,
                   ZELK_E2E_EVENTS=self.events_path, ZELK_E2E_QUIT_FILE=self.quit_path)
        env.pop("ZELK_E2E_FAIL", None)
        # Data and cache go to their defaults under HOME.
        env.pop("XDG_DATA_HOME", None)
        env.pop("XDG_CACHE_HOME", None)
        env.update(extra)
        return env

    def events(self, kind=None):
        try:
            with open(self.events_path, encoding="utf-8") as f:
                lines = [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []
        return [e for e in lines if kind is None or e.get("event") == kind]

    def wait_for_events(self, kind, count, timeout=PATIENCE):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = self.events(kind)
            if len(found) >= count:
                return found
            time.sleep(0.02)
        return self.events(kind)

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)


class Instance:
    """One started process of the program."""

    def __init__(self, home, args=(), cwd=None, **env):
        self.home = home
        self.process = subprocess.Popen([BINARY, *args], cwd=cwd or home.root, env=home.env(**env),
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def wait(self, timeout=PATIENCE):
        """Waits for the end; answers (exit code, stdout, stderr)."""
        out, err = self.process.communicate(timeout=timeout)
        return self.process.returncode, out.decode(errors="replace"), err.decode(errors="replace")

    def running(self):
        return self.process.poll() is None

    def kill(self, sig=signal.SIGKILL):
        if self.running():
            self.process.send_signal(sig)
        self.process.wait(timeout=PATIENCE)
        self.process.communicate()

    def quit(self, timeout=PATIENCE):
        """Ends the program through its event loop; answers its exit code."""
        with open(self.home.quit_path, "w", encoding="utf-8"):
            pass
        try:
            self.process.wait(timeout=timeout)
            self.process.communicate()
        finally:
            os.remove(self.home.quit_path)
        return self.process.returncode

    def stop(self):
        if not self.running():
            self.process.communicate()
            return
        self.process.terminate()
        try:
            self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait(timeout=PATIENCE)
        self.process.communicate()


X11_TOOL = os.environ.get("ZELK_X11_TOOL", "")


class X11Window:
    """A top-level window as the X server sees it."""

    def __init__(self, line):
        parts = line.split(" ", 7)
        self.id = parts[0]
        self.pid = int(parts[1])
        self.mapped = parts[2] == "1"
        self.x, self.y, self.width, self.height = (int(p) for p in parts[3:7])
        self.name = parts[7] if len(parts) > 7 else ""

    def __repr__(self):
        return "<%s %s %dx%d+%d+%d mapped=%s>" % (self.id, self.name, self.width, self.height, self.x, self.y,
                                                   self.mapped)


def x11_windows(pid):
    """The top-level windows of a process that carry a name.

    Windows no larger than 32 x 32 are left out: helper windows, and the tray
    icon's own window where no StatusNotifier host runs (the XEmbed fallback).
    No window the program shows is that small.
    """
    out = subprocess.run([X11_TOOL, "list"], capture_output=True, check=True).stdout.decode("utf-8", "replace")
    windows = [X11Window(line) for line in out.splitlines() if line.strip()]
    return [w for w in windows if w.pid == pid and w.name and (w.width > 32 or w.height > 32)]


def x11(*args):
    subprocess.run([X11_TOOL, *[str(a) for a in args]], check=True)


class Paints:
    """Drawing in one X window as the X server sees it (DAMAGE), so a test
    can look again each time something was painted instead of at intervals."""

    def __init__(self, window_id):
        self.process = subprocess.Popen([X11_TOOL, "paints", str(window_id)], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        threading.Thread(target=self.read, daemon=True).start()
        if self.next() != "ready":
            self.close()
            raise RuntimeError("x11_tool paints did not start")

    def read(self):
        for line in self.process.stdout:
            self.lines.put(line.strip())
        self.lines.put(None)

    def next(self, timeout=PATIENCE):
        try:
            return self.lines.get(timeout=timeout)
        except queue.Empty:
            return None

    def until(self, predicate, timeout=PATIENCE):
        """Asks the predicate now and after each paint; answers its last value."""
        deadline = time.monotonic() + timeout
        while True:
            value = predicate()
            if value:
                return value
            if self.next(max(0.0, deadline - time.monotonic())) != "paint":
                return predicate()
            # Paints that came meanwhile are all in the next look.
            while not self.lines.empty() and self.lines.queue[0] == "paint":
                self.lines.get_nowait()

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=PATIENCE)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def wait_until(predicate, timeout=PATIENCE, step=0.05):
    """Polls until the predicate answers something true; answers its last value."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(step)


def run_once(home, args=(), cwd=None, timeout=PATIENCE, **env):
    """Runs the program to its end; answers (exit code, stdout, stderr, seconds)."""
    started = time.monotonic()
    result = subprocess.run([BINARY, *args], cwd=cwd or home.root, env=home.env(**env),
                            capture_output=True, timeout=timeout)
    return (result.returncode, result.stdout.decode(errors="replace"), result.stderr.decode(errors="replace"),
            time.monotonic() - started)


def wait_for_port(bind, timeout=120.0):
    """Answers bind()'s result, retrying while the address is in use."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            return bind()
        except OSError as e:
            if e.errno != errno.EADDRINUSE or time.monotonic() > deadline:
                raise
            time.sleep(0.2)


class ClosedSite:
    """Holds the site port without listening, so every connection is refused."""

    def __enter__(self):
        parsed = urllib.parse.urlsplit(e2e_site_origin())

        def bind():
            sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            # Connections of earlier tests may linger in TIME_WAIT; a listener
            # elsewhere still makes the bind fail.
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                sock.bind((parsed.hostname, parsed.port))
            except OSError:
                sock.close()
                raise
            return sock
        self.sock = wait_for_port(bind)
        return self

    def __exit__(self, *exc):
        self.sock.close()


class TestSite:
    """The local test site on 127.0.0.1 at the end-to-end build's site port.

    Serves files from `root`, plus `routes`: path -> (status, content type,
    body bytes[, headers]), or path -> a function that answers through the
    request handler it is given. Every request is logged as (method, path with
    query).
    """

    def __init__(self, root=None, routes=None):
        parsed = urllib.parse.urlsplit(e2e_site_origin())
        self.origin = e2e_site_origin()
        self.root = root
        self.routes = dict(routes or {})
        self.requests = []
        site = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *a, **kw):
                super().__init__(*a, directory=site.root or os.devnull, **kw)

            def log_message(self, *a):
                pass

            def do_GET(self):
                site.requests.append(("GET", self.path))
                route = site.routes.get(urllib.parse.urlsplit(self.path).path)
                if callable(route):
                    route(self)
                elif route is not None:
                    status, content_type, body, *extra = route
                    headers = extra[0] if extra else {}
                    self.send_response(status)
                    self.send_header("Content-Type", content_type)
                    self.send_header("Content-Length", str(len(body)))
                    for name, value in headers.items():
                        self.send_header(name, value)
                    self.end_headers()
                    self.wfile.write(body)
                elif site.root:
                    super().do_GET()
                else:
                    self.send_error(404)

        http.server.ThreadingHTTPServer.allow_reuse_address = True
        # Other checkouts on the same machine may hold the port for a while.
        self.server = wait_for_port(lambda: http.server.ThreadingHTTPServer((parsed.hostname, parsed.port), Handler))
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()


class NotificationDaemon:
    """dunst on the session bus (unless a daemon is there already), or the
    daemon that `command` starts, and a dbus-monitor that collects every Notify
    call as (app, summary, body).

    Tests of other kinds may share the session bus: only calls that `relevant`
    accepts count.
    """

    def __init__(self, relevant=lambda call: True, command=("dunst",)):
        self.relevant = relevant
        self.calls = []
        self.lock = threading.Lock()
        self.dunst = subprocess.Popen(list(command), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.monitor = subprocess.Popen(
            ["dbus-monitor", "--session",
             "type='method_call',interface='org.freedesktop.Notifications',member='Notify'"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, encoding="utf-8", errors="replace")
        self.watching = threading.Event()
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()
        # Both on the bus before the first program starts: the monitor is in
        # place once it has given up its own name, and the daemon once the
        # notification name has an owner.
        subprocess.run(["gdbus", "wait", "--session", "--timeout", str(int(PATIENCE)),
                        "org.freedesktop.Notifications"], check=True, stdout=subprocess.DEVNULL)
        if not self.watching.wait(PATIENCE):
            self.stop()
            raise RuntimeError("dbus-monitor did not start")

    def read(self):
        strings = None
        for line in self.monitor.stdout:
            if not self.watching.is_set() and "member=NameLost" in line:
                self.watching.set()
            if line.startswith("method call") and "member=Notify" in line:
                strings = []
                continue
            match = re.match(r'^\s+string "(.*)"$', line.rstrip("\n"))
            if strings is not None and match:
                strings.append(match.group(1))
                if len(strings) == 4:  # app name, icon, summary, body
                    with self.lock:
                        self.calls.append((strings[0], strings[2], strings[3]))
                    strings = None

    def capabilities(self):
        """What the daemon that owns the name says it can do."""
        out = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.Notifications",
                              "/org/freedesktop/Notifications", "org.freedesktop.Notifications.GetCapabilities"],
                             capture_output=True, text=True, timeout=10).stdout
        return re.findall(r'string "([^"]*)"', out)

    def since(self, mark):
        with self.lock:
            return [c for c in self.calls[mark:] if self.relevant(c)]

    def mark(self):
        with self.lock:
            return len(self.calls)

    def wait_since(self, mark, count, timeout=PATIENCE):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and len(self.since(mark)) < count:
            time.sleep(0.02)
        return self.since(mark)

    def stop(self):
        for process in (self.monitor, self.dunst):
            process.terminate()
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


SYSTEM_PYTHON = "/usr/bin/python3"
TRAY_HOST = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tray_host.py")


class TrayHost:
    """The stand-in tray host (tray_host.py on Debian's python3-gi): owns the
    StatusNotifierWatcher name, reads the registered item and its menu over
    com.canonical.dbusmenu and clicks menu items there, as a panel would."""

    def __init__(self, home):
        self.record = os.path.join(home.root, "watcher.jsonl")
        self.process = subprocess.Popen([SYSTEM_PYTHON, TRAY_HOST, "watcher", self.record])
        if not wait_until(lambda: self.lines(lambda e: e.get("ready"))):
            self.stop()
            raise RuntimeError("the stand-in tray host did not start")

    def lines(self, keep=lambda e: True):
        try:
            with open(self.record, encoding="utf-8") as f:
                return [e for e in map(json.loads, f) if keep(e)]
        except FileNotFoundError:
            return []

    def item(self):
        """(bus name, object path) of the first registered item."""
        found = wait_until(lambda: self.lines(lambda e: "sender" in e))
        if not found:
            raise AssertionError("no tray item registered with the tray host")
        return found[0]["sender"], found[0]["service"]

    def read(self):
        """The item's properties and menu, as tray_host.py item prints them."""
        out = subprocess.run([SYSTEM_PYTHON, TRAY_HOST, "item", *self.item()], capture_output=True, check=True,
                             timeout=PATIENCE)
        return json.loads(out.stdout)

    def click(self, label):
        """Clicks the menu item that shows `label`."""
        sender, path = self.item()
        entries = self.read()["menu"]["children"]
        item_id = next(e["id"] for e in entries if e["label"] == label)
        subprocess.run([SYSTEM_PYTHON, TRAY_HOST, "click", sender, path, str(item_id)], check=True,
                       timeout=PATIENCE)

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=PATIENCE)


class Recorder:
    """Stands in for the desktop's default handlers: a desktop entry for the
    schemes under test, made the default in the private home's mimeapps.list, whose
    program appends each URL it gets to a file. The program must be started
    with XDG_DATA_DIRS="/usr/share", so no other handler is found first."""

    SCHEMES = ("https", "http", "mailto", "ftp")

    def __init__(self, home):
        self.log = os.path.join(home.root, "opened.txt")
        script = os.path.join(home.root, "record-open")
        with open(script, "w") as f:
            f.write(f'#!/bin/sh\nfor a in "$@"; do printf "%s\\n" "$a" >> "{self.log}"; done\n')
        os.chmod(script, 0o755)
        apps = os.path.join(home.root, ".local", "share", "applications")
        os.makedirs(apps, exist_ok=True)
        mime = ";".join(f"x-scheme-handler/{s}" for s in self.SCHEMES)
        with open(os.path.join(apps, "zelk-test-recorder.desktop"), "w") as f:
            f.write(f"[Desktop Entry]\nType=Application\nName=Recorder\nExec={script} %u\nMimeType={mime};\n")
        with open(os.path.join(home.config, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n")
            for s in self.SCHEMES:
                f.write(f"x-scheme-handler/{s}=zelk-test-recorder.desktop\n")

    def opened(self):
        try:
            with open(self.log) as f:
                return [line.rstrip("\n") for line in f]
        except FileNotFoundError:
            return []


class InstanceTest(unittest.TestCase):
    """A test with a private home and at most one instance, stopped at the end."""

    def setUp(self):
        self.home = Home()
        self.instance = None

    def tearDown(self):
        if self.instance:
            self.instance.stop()
        self.home.cleanup()


class SiteReports:
    """For tests whose pages report to the test by fetching
    /report?<url-encoded JSON> on the test site."""

    def reports(self, site):
        return [json.loads(urllib.parse.unquote(p.split("?", 1)[1])) for _, p in list(site.requests)
                if p.startswith("/report?")]

    def report(self, site, **wanted):
        """The latest report that holds every key and value of `wanted`, once it has come."""
        found = wait_until(lambda: [r for r in self.reports(site) if all(r.get(k) == v for k, v in wanted.items())])
        self.assertTrue(found, "no report with %r: %r" % (wanted, self.reports(site)))
        return found[-1]
