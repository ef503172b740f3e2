"""Helpers for end-to-end tests of the real zelk_desktop_e2e executable.

Each test gets a private home (HOME, XDG_CONFIG_HOME, XDG_RUNTIME_DIR) and an
events file that the end-to-end build writes JSON lines to (ZELK_E2E_EVENTS).
The display and session bus come from scripts/test.sh (xvfb-run and
dbus-run-session). Standard library only.
"""

import errno
import http.server
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import urllib.parse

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
        self.events_path = os.path.join(self.root, "events.jsonl")
        self.quit_path = os.path.join(self.root, "quit")

    def env(self, **extra):
        env = dict(os.environ)
        env.update(HOME=self.root, XDG_CONFIG_HOME=self.config, XDG_RUNTIME_DIR=self.runtime,
                   ZELK_E2E_EVENTS=self.events_path, ZELK_E2E_QUIT_FILE=self.quit_path)
        env.pop("ZELK_E2E_FAIL", None)
        env.update(extra)
        return env

    def events(self, kind=None):
        try:
            with open(self.events_path, encoding="utf-8") as f:
                lines = [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []
        return [e for e in lines if kind is None or e.get("event") == kind]

    def wait_for_events(self, kind, count, timeout=10.0):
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

    def wait(self, timeout=10.0):
        """Waits for the end; answers (exit code, stdout, stderr)."""
        out, err = self.process.communicate(timeout=timeout)
        return self.process.returncode, out.decode(errors="replace"), err.decode(errors="replace")

    def running(self):
        return self.process.poll() is None

    def kill(self, sig=signal.SIGKILL):
        if self.running():
            self.process.send_signal(sig)
        self.process.wait(timeout=10)
        self.process.communicate()

    def quit(self, timeout=10.0):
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
            self.process.wait(timeout=5)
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


def wait_until(predicate, timeout=15.0, step=0.05):
    """Polls until the predicate answers something true; answers its last value."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(step)


def run_once(home, args=(), cwd=None, timeout=10.0, **env):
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
    body bytes). Every request is logged as (method, path with query).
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
                if route is not None:
                    status, content_type, body = route
                    self.send_response(status)
                    self.send_header("Content-Type", content_type)
                    self.send_header("Content-Length", str(len(body)))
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
