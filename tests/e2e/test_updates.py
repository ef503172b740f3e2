"""Update checks of the real executable against a local update server.

The end-to-end build asks http://127.0.0.1:47616/storage/v1/object/public/desktop/latest.json
and trusts tests/e2e/keys/e2e-update.pub. Releases here are ZIP archives whose
"setup.exe" is a shell script that writes down the arguments it was started
with. Menu-started checks are clicked in the tray menu, through the stand-in
tray host as a panel would. Notifications are read on the session bus as the desktop gets them: dunst
answers them and dbus-monitor reports each Notify call.
"""

import base64
import http.server
import io
import json
import os
import subprocess
import tempfile
import threading
import time
import unittest
import zipfile

from zelk_e2e import PATIENCE, SOURCE_DIR, Home, Instance, NotificationDaemon, TrayHost

MANIFEST_PATH = "/storage/v1/object/public/desktop/latest.json"
UPDATE_PORT = 47616
KEY = os.path.join(SOURCE_DIR, "tests", "e2e", "keys", "e2e-update.key")
UP_TO_DATE = {"en": "You're on the latest version of ZELK.", "it": "Hai già l'ultima versione di ZELK."}
FAILED = "Couldn't check for updates."
CHECK_ITEM = {"en": "Check for Updates…", "it": "Controlla aggiornamenti…"}
UPDATE_BODIES = {FAILED, *UP_TO_DATE.values()}


def installer_zip(script, *others):
    """A release whose "setup.exe" is the shell script `script`; `others` are
    more (name, text) entries."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        info = zipfile.ZipInfo("setup.exe")
        info.create_system = 3
        info.external_attr = 0o100755 << 16
        z.writestr(info, script)
        for name, text in others:
            z.writestr(name, text)
    return out.getvalue()


def release_zip(args_file):
    script = f'#!/bin/sh\nprintf "%s\\n" "$@" > "{args_file}.part" && mv "{args_file}.part" "{args_file}"\n'
    return installer_zip(script, ("readme.txt", "release notes"))


def sign(data, comment="timestamp:1700000000\tfile:release.zip\tversion:0.2.0"):
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "release.zip")
        with open(path, "wb") as f:
            f.write(data)
        subprocess.run(["minisign", "-S", "-s", KEY, "-m", path, "-x", path + ".minisig", "-t", comment],
                       check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(path + ".minisig", "rb") as f:
            return base64.b64encode(f.read()).decode()


def manifest(version, signature="c2ln"):
    return json.dumps({
        "version": version,
        "notes": "test release",
        "pub_date": "2026-12-01T10:00:00Z",
        "platforms": {"windows-x86_64": {"url": f"http://127.0.0.1:{UPDATE_PORT}/release.zip",
                                         "signature": signature}},
    }).encode()


class UpdateServer:
    """Serves path -> (status, body) on the update port; logs each request path.
    With `hold` = (path, n), answers that path only once it has been asked n
    times (or after PATIENCE)."""

    def __init__(self, routes, hold=None):
        self.routes = routes
        self.requests = []
        self.asked = threading.Condition()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *a):
                pass

            def do_GET(self):
                with server.asked:
                    server.requests.append(self.path)
                    server.asked.notify_all()
                    if hold and hold[0] == self.path:
                        server.asked.wait_for(lambda: server.requests.count(self.path) >= hold[1], PATIENCE)
                status, body = server.routes.get(self.path, (404, b"missing"))
                self.send_response(status)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        http.server.ThreadingHTTPServer.allow_reuse_address = True
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", UPDATE_PORT), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()

    def wait_for(self, path, count, timeout=PATIENCE):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and self.requests.count(path) < count:
            time.sleep(0.02)
        return self.requests.count(path)


class UpdateTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Tests of other kinds may share the session bus; only update reports count.
        cls.daemon = NotificationDaemon(lambda call: call[2] in UPDATE_BODIES)

    @classmethod
    def tearDownClass(cls):
        cls.daemon.stop()

    def setUp(self):
        self.home = Home()
        self.instances = []
        self.tray = None
        self.args_file = os.path.join(self.home.root, "installer-args.txt")

    def tearDown(self):
        self.stop()
        self.home.cleanup()

    def stop(self):
        for instance in self.instances:
            instance.stop()
        self.instances = []
        if self.tray:
            self.tray.stop()
            self.tray = None

    def start(self, *args, menu_checks=0, language="en"):
        """Starts the program and clicks "check-updates" in its tray menu
        `menu_checks` times."""
        self.tray = TrayHost(self.home)
        # Update folders go to the system's temporary folder: here the test's home.
        instance = Instance(self.home, args, LANGUAGE=language, TMPDIR=self.home.root)
        self.instances.append(instance)
        for _ in range(menu_checks):
            self.tray.click(CHECK_ITEM[language])
        return instance

    def test_a_newer_release_is_installed_and_the_process_ends(self):
        data = release_zip(self.args_file)
        routes = {MANIFEST_PATH: (200, manifest("v0.2.0", sign(data))), "/release.zip": (200, data)}
        mark = self.daemon.mark()
        with UpdateServer(routes):
            instance = self.start("zelk://auth/callback?code=abc", "two words")
            code, _, err = instance.wait()
        self.assertEqual(code, 0, err)
        deadline = time.monotonic() + 10
        while not os.path.exists(self.args_file) and time.monotonic() < deadline:
            time.sleep(0.05)
        with open(self.args_file, encoding="utf-8") as f:
            args = f.read().splitlines()
        self.assertEqual(args, ["/P", "/UPDATE", "/R", "/ARGS", "zelk://auth/callback?code=abc", "two words"])
        self.assertEqual(self.daemon.since(mark), [])
        # The update folder stays, holding what the archive held.
        folders = [d for d in os.listdir(self.home.root) if d.startswith("ZELK-0.2.0-updater-")]
        self.assertEqual(len(folders), 1)
        self.assertEqual(sorted(os.listdir(os.path.join(self.home.root, folders[0]))), ["readme.txt", "setup.exe"])

    def test_two_checks_that_meet_at_the_installer_start_run_one_installer(self):
        # The start-up check and a menu check both download the release, held
        # back until both have asked for it, and both reach the installer
        # start together. Whether the two starts overlap is a matter of
        # timing, so the meeting is played several times.
        for round_ in range(6):
            with self.subTest(round=round_):
                self.stop()
                self.home.cleanup()
                self.home = Home()
                runs_file = os.path.join(self.home.root, "installer-runs.txt")
                data = installer_zip(f'#!/bin/sh\necho "$$" >> "{runs_file}"\n')
                routes = {MANIFEST_PATH: (200, manifest("0.2.0", sign(data))), "/release.zip": (200, data)}
                with UpdateServer(routes, hold=("/release.zip", 2)) as server:
                    instance = self.start(menu_checks=1)
                    code, _, err = instance.wait()
                self.assertEqual(code, 0, err)
                self.assertEqual(server.requests.count("/release.zip"), 2)
                time.sleep(1.0)  # a second installer, if one was started, has written by now
                with open(runs_file, encoding="utf-8") as f:
                    self.assertEqual(len(f.read().split()), 1)
                folders = [d for d in os.listdir(self.home.root) if d.startswith("ZELK-0.2.0-updater-")]
                self.assertEqual(len(folders), 1)

    def test_no_newer_release_each_menu_check_says_so_once(self):
        # Two quick clicks are two checks of their own, each with its notification.
        for language, clicks in (("en", 1), ("it", 1), ("en", 2)):
            with self.subTest(language=language, clicks=clicks), \
                    UpdateServer({MANIFEST_PATH: (200, manifest("0.1.3"))}) as server:
                self.stop()
                self.home.cleanup()
                self.home = Home()
                mark = self.daemon.mark()
                instance = self.start(menu_checks=clicks, language=language)
                self.assertEqual(server.wait_for(MANIFEST_PATH, 1 + clicks), 1 + clicks)
                self.daemon.wait_since(mark, clicks)
                time.sleep(0.5)
                self.assertEqual([call[1:] for call in self.daemon.since(mark)],
                                 [("ZELK", UP_TO_DATE[language])] * clicks)
                self.assertTrue(instance.running())

    def test_failed_checks_tell_only_a_menu_check(self):
        good = release_zip(self.args_file)
        signature = sign(good)
        tampered = bytearray(good)
        tampered[-30] ^= 1
        cases = {
            "server down": None,
            "manifest answers 500": {MANIFEST_PATH: (500, b"oops")},
            "download answers 500": {MANIFEST_PATH: (200, manifest("0.2.0", signature)),
                                     "/release.zip": (500, b"oops")},
            "bad signature": {MANIFEST_PATH: (200, manifest("0.2.0", signature)),
                              "/release.zip": (200, bytes(tampered))},
        }
        for name, routes in cases.items():
            for menu in (True, False):
                with self.subTest(case=name, menu=menu):
                    self.stop()
                    self.home.cleanup()
                    self.home = Home()
                    server = UpdateServer(routes) if routes is not None else None
                    if server:
                        server.__enter__()
                    try:
                        mark = self.daemon.mark()
                        instance = self.start(menu_checks=1 if menu else 0)
                        self.assertEqual(len(self.home.wait_for_events("setup", 1)), 1)
                        if menu:
                            self.daemon.wait_since(mark, 1)
                        elif server:
                            last = "/release.zip" if "/release.zip" in routes else MANIFEST_PATH
                            self.assertEqual(server.wait_for(last, 1), 1)
                        time.sleep(1.0)
                        self.assertEqual([call[1:] for call in self.daemon.since(mark)],
                                         [("ZELK", FAILED)] if menu else [])
                        self.assertTrue(instance.running())
                        self.assertFalse(os.path.exists(self.args_file))
                    finally:
                        if server:
                            server.__exit__(None, None, None)


if __name__ == "__main__":
    unittest.main()
