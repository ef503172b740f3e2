"""Downloads in the real executable: the site's page starts downloads of
attachments; a finished one is announced on the desktop, a failed one is not,
and a file already in the Downloads folder is never overwritten or removed.

Notifications are read on the session bus as the desktop gets them (dunst and
dbus-monitor); files land in the Downloads folder of the test's home.
"""

import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import threading
import time
import unittest
import urllib.parse

from zelk_e2e import PATIENCE, InstanceTest, Instance, NotificationDaemon, TestSite, wait_until, x11, x11_windows

DONE = ("Download complete", "It\u2019s in your Downloads folder.")
REPORT = b"report contents\n" * 1000

# Each address in QUEUE is downloaded in turn; the next one is asked for only
# once /next answers, which the test allows when it wants.
PAGE = """<!doctype html><meta charset="utf-8"><title>downloads</title><script>
const queue = QUEUE;
const sleep = ms => new Promise(r => setTimeout(r, ms));
(async () => {
  for (const [i, address] of queue.entries()) {
    if (i > 0) {
      for (;;) {
        try { if ((await fetch("/next?" + i)).ok) break; } catch (e) {}
        await sleep(100);
      }
    }
    location.assign(address);
  }
})();
</script>"""


def next_step(handler, site):
    """/next?<i>: the page may go on to address i once the test has allowed
    that many steps; a step never lets the page run ahead by more than one."""
    step = int(urllib.parse.urlsplit(handler.path).query or 0)
    allowed = step <= site.allowed_steps
    body = b"go" if allowed else b"wait"
    handler.send_response(200 if allowed else 404)
    handler.send_header("Content-Type", "text/plain")
    handler.send_header("Content-Length", str(len(body)))
    handler.end_headers()
    handler.wfile.write(body)


def attachment(name, body):
    return (200, "application/octet-stream", body, {"Content-Disposition": 'attachment; filename="%s"' % name})


def held(name, first, rest, release, drop=False):
    """An attachment that sends `first`, waits until `release` is set, then
    sends `rest`, or with `drop` resets the connection instead."""
    def route(handler):
        handler.send_response(200)
        handler.send_header("Content-Type", "application/octet-stream")
        handler.send_header("Content-Disposition", "attachment; filename*=UTF-8''" + urllib.parse.quote(name))
        handler.send_header("Content-Length", str(len(first) + len(rest)))
        handler.end_headers()
        handler.wfile.write(first)
        handler.wfile.flush()
        release.wait(120)
        if drop:
            handler.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            handler.connection.close()
            handler.close_connection = True
        else:
            handler.wfile.write(rest)
    return route


def reset_mid_body(handler):
    """Promises 100000 bytes, sends 10, then resets the connection."""
    handler.send_response(200)
    handler.send_header("Content-Type", "application/octet-stream")
    handler.send_header("Content-Disposition", 'attachment; filename="broken.bin"')
    handler.send_header("Content-Length", "100000")
    handler.end_headers()
    handler.wfile.write(b"0123456789")
    handler.wfile.flush()
    handler.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    handler.connection.close()
    handler.close_connection = True


def short_body(protocol):
    """Promises 100000 bytes, sends 20480 and closes the connection cleanly,
    answering in HTTP/1.0 or HTTP/1.1."""
    def route(handler):
        handler.protocol_version = protocol
        handler.send_response(200)
        handler.send_header("Content-Type", "application/octet-stream")
        handler.send_header("Content-Disposition", 'attachment; filename="broken.bin"')
        handler.send_header("Content-Length", "100000")
        handler.end_headers()
        handler.wfile.write(b"x" * 20480)
        handler.wfile.flush()
        handler.close_connection = True
    return route


FLAT_FS = os.environ.get("ZELK_FLAT_FS", "")


class FlatMount:
    """zelk_flat_fs mounted on `folder`, keeping its files in `backing`: a
    file system with neither hard links nor RENAME_NOREPLACE."""

    def __init__(self, test, folder, backing):
        self.test, self.folder, self.backing = test, folder, backing

    def __enter__(self):
        self.process = subprocess.Popen([FLAT_FS, self.backing, self.folder, "-f"], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        if not wait_until(lambda: os.path.ismount(self.folder) or self.process.poll() is not None, timeout=30) \
                or not os.path.ismount(self.folder):
            self.__exit__()
            if os.geteuid() != 0:
                self.test.skipTest("FUSE cannot be mounted without root here")
            self.test.fail("zelk_flat_fs did not mount")
        return self

    def __exit__(self, *exc):
        # On SIGTERM the file system unmounts itself.
        self.process.terminate()
        self.process.wait(timeout=PATIENCE)


def private_folders(folder):
    return sorted(n for n in os.listdir(folder) if n.startswith(".zelk-download-"))


class DownloadsTest(InstanceTest):
    @classmethod
    def setUpClass(cls):
        cls.daemon = NotificationDaemon()

    @classmethod
    def tearDownClass(cls):
        cls.daemon.stop()

    def routes(self):
        return {"/manifest.webmanifest": (200, "application/manifest+json", b"{}"),
                "/report.txt": attachment("report.txt", REPORT),
                "/broken.bin": reset_mid_body}

    def start(self, site, *addresses):
        page = (200, "text/html; charset=utf-8", PAGE.replace("QUEUE", json.dumps(addresses)).encode())
        site.routes["/workspace"] = site.routes["/"] = page
        site.allowed_steps = 0
        site.routes["/next"] = lambda handler: next_step(handler, site)
        self.instance = Instance(self.home)

    def allow_next(self, site):
        """Lets the page go on to the next address in its queue, and only that one."""
        site.allowed_steps += 1

    def served(self, site, path, times=1):
        return wait_until(lambda: sum(p == path for _, p in list(site.requests)) >= times, timeout=60)

    def next_row(self):
        """A row of a table starts with no instance and an empty Downloads
        folder, whatever the row before it left."""
        if self.instance:
            self.instance.stop()
            self.instance = None
        for name in os.listdir(self.home.downloads):
            path = os.path.join(self.home.downloads, name)
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path)
            else:
                os.remove(path)

    def put(self, name, contents):
        with open(os.path.join(self.home.downloads, name), "wb") as f:
            f.write(contents)

    def contents(self):
        """The Downloads folder: file name -> bytes (symbolic links left out)."""
        found = {}
        for name in os.listdir(self.home.downloads):
            path = os.path.join(self.home.downloads, name)
            if not os.path.islink(path):
                with open(path, "rb") as f:
                    found[name] = f.read()
        return found

    def test_a_finished_download_is_announced_once(self):
        mark = self.daemon.mark()
        with TestSite(routes=self.routes()) as site:
            self.start(site, "/report.txt")
            self.assertTrue(self.served(site, "/report.txt"), site.requests)
            self.daemon.wait_since(mark, 1, timeout=60)
            time.sleep(1.0)
        self.assertEqual([c[1:] for c in self.daemon.since(mark)], [DONE])
        self.assertEqual(os.listdir(self.home.downloads), ["report.txt"])
        with open(os.path.join(self.home.downloads, "report.txt"), "rb") as f:
            self.assertEqual(f.read(), REPORT)
        self.assertTrue(self.instance.running())

    def fail_one_then_finish_one(self, broken=reset_mid_body):
        """broken.bin fails, then report.txt finishes; answers the notifications."""
        mark = self.daemon.mark()
        routes = self.routes()
        routes["/broken.bin"] = broken
        with TestSite(routes=routes) as site:
            self.start(site, "/broken.bin", "/report.txt")
            self.assertTrue(self.served(site, "/broken.bin"), site.requests)
            time.sleep(1.0)
            # A good download after it shows when the program has dealt with it.
            self.allow_next(site)
            self.assertTrue(self.served(site, "/report.txt"), site.requests)
            self.daemon.wait_since(mark, 1, timeout=60)
            time.sleep(1.0)
        return [c[1:] for c in self.daemon.since(mark)]

    def test_a_failed_download_is_not_announced(self):
        cases = [("reset", reset_mid_body),
                 ("HTTP/1.0 body cut short", short_body("HTTP/1.0")),
                 ("HTTP/1.1 body cut short", short_body("HTTP/1.1"))]
        for name, broken in cases:
            with self.subTest(name):
                self.next_row()
                self.assertEqual(self.fail_one_then_finish_one(broken), [DONE])
                self.assertEqual(os.listdir(self.home.downloads), ["report.txt"])
                self.assertTrue(self.instance.running())

    def test_a_taken_name_gets_the_next_free_one(self):
        # The folder already holds report.txt and a file of the first free name's
        # neighbour, which both stay as they were.
        self.put("report.txt", b"mine\n")
        self.put("report (2).txt", b"mine too\n")
        mark = self.daemon.mark()
        with TestSite(routes=self.routes()) as site:
            self.start(site, "/report.txt", "/report.txt")
            self.assertTrue(self.served(site, "/report.txt"), site.requests)
            self.daemon.wait_since(mark, 1, timeout=60)
            # The same attachment once more, after the first has landed.
            self.allow_next(site)
            self.assertTrue(self.served(site, "/report.txt", times=2), site.requests)
            self.daemon.wait_since(mark, 2, timeout=60)
            time.sleep(1.0)
        self.assertEqual([c[1:] for c in self.daemon.since(mark)], [DONE, DONE])
        self.assertEqual(self.contents(), {"report.txt": b"mine\n", "report (1).txt": REPORT,
                                           "report (2).txt": b"mine too\n", "report (3).txt": REPORT})
        self.assertTrue(self.instance.running())

    def test_a_download_lands_where_the_file_system_has_no_hard_links(self):
        backing = os.path.join(self.home.root, "backing")
        os.mkdir(backing)
        with open(os.path.join(backing, "report.txt"), "wb") as f:
            f.write(b"mine\n")
        mark = self.daemon.mark()
        with FlatMount(self, self.home.downloads, backing), TestSite(routes=self.routes()) as site:
            self.start(site, "/report.txt")
            self.assertTrue(self.served(site, "/report.txt"), site.requests)
            self.daemon.wait_since(mark, 1, timeout=60)
            time.sleep(1.0)
            self.assertEqual([c[1:] for c in self.daemon.since(mark)], [DONE])
            self.assertEqual(self.contents(), {"report.txt": b"mine\n", "report (1).txt": REPORT})
            self.instance.stop()
        self.assertEqual(sorted(os.listdir(backing)), ["report (1).txt", "report.txt"])

    def test_a_failed_download_removes_nothing_that_was_there(self):
        self.put("broken.bin", b"mine\n")
        self.assertEqual(self.fail_one_then_finish_one(), [DONE])
        # Neither the partial download nor the name held for it is left behind.
        self.assertEqual(self.contents(), {"broken.bin": b"mine\n", "report.txt": REPORT})
        self.assertTrue(self.instance.running())

    def test_a_name_too_long_for_the_folder_is_shortened_not_lost(self):
        exact = "f" * 251 + ".txt"  # NAME_MAX bytes: fits, but not once numbered
        cases = [
            ("x" * 293 + ".tar.gz", "x" * 248 + ".tar.gz"),
            ("\u00e9" * 130, "\u00e9" * 127),
            (exact, "f" * 247 + " (1).txt"),
        ]
        self.put(exact, b"mine\n")
        routes = self.routes()
        for i, (name, _) in enumerate(cases):
            routes["/long%d" % i] = (200, "application/octet-stream", REPORT,
                                     {"Content-Disposition": "attachment; filename*=UTF-8''" + urllib.parse.quote(name)})
        mark = self.daemon.mark()
        with TestSite(routes=routes) as site:
            self.start(site, *["/long%d" % i for i in range(len(cases))])
            for i in range(len(cases)):
                self.assertTrue(self.served(site, "/long%d" % i), site.requests)
                self.assertEqual(len(self.daemon.wait_since(mark, i + 1, timeout=60)), i + 1, list(self.contents()))
                self.allow_next(site)
            time.sleep(1.0)
        self.assertEqual([c[1:] for c in self.daemon.since(mark)], [DONE] * len(cases))
        expected = {exact: b"mine\n"}
        expected.update({shown: REPORT for _, shown in cases})
        self.assertEqual(self.contents(), expected)
        self.assertTrue(all(len(n.encode()) <= 255 for n in expected))
        self.assertTrue(self.instance.running())

    def test_the_web_engine_writes_nothing_beside_the_download(self):
        # Files of the user's under the engine's temporary names, and a link
        # there that leads out of the Downloads folder.
        outside = os.path.join(self.home.root, "outside.txt")
        self.put("plan.txt.wkdownload", b"mine\n")
        self.put("plan.txt.wkdownload~", b"mine too\n")
        os.symlink(outside, os.path.join(self.home.downloads, "link.txt.wkdownload"))
        routes = self.routes()
        routes["/plan.txt"] = attachment("plan.txt", REPORT)
        routes["/link.txt"] = attachment("link.txt", REPORT)
        mark = self.daemon.mark()
        with TestSite(routes=routes) as site:
            self.start(site, "/plan.txt", "/link.txt")
            self.assertTrue(self.served(site, "/plan.txt"), site.requests)
            self.daemon.wait_since(mark, 1, timeout=60)
            self.allow_next(site)
            self.assertTrue(self.served(site, "/link.txt"), site.requests)
            self.daemon.wait_since(mark, 2, timeout=60)
            time.sleep(1.0)
        self.assertEqual([c[1:] for c in self.daemon.since(mark)], [DONE, DONE])
        self.assertFalse(os.path.lexists(outside))
        self.assertEqual(os.readlink(os.path.join(self.home.downloads, "link.txt.wkdownload")), outside)
        self.assertEqual(self.contents(), {"plan.txt": REPORT, "plan.txt.wkdownload": b"mine\n",
                                           "plan.txt.wkdownload~": b"mine too\n", "link.txt": REPORT})

    def test_a_failed_download_keeps_a_file_saved_at_its_name_meanwhile(self):
        release = threading.Event()
        routes = self.routes()
        routes["/keep.bin"] = held("keep.bin", b"0" * 8192, b"x" * 100000, release, drop=True)
        mark = self.daemon.mark()
        try:
            with TestSite(routes=routes) as site:
                self.start(site, "/keep.bin", "/report.txt")
                self.assertTrue(self.served(site, "/keep.bin"), site.requests)
                # The download is under way once it holds something in the folder.
                self.assertTrue(wait_until(lambda: os.listdir(self.home.downloads)))
                time.sleep(0.5)
                # The user saves a file of that name, as an editor does: a new
                # file put in place.
                self.put("keep.bin.new", b"mine\n")
                os.replace(os.path.join(self.home.downloads, "keep.bin.new"),
                           os.path.join(self.home.downloads, "keep.bin"))
                release.set()
                time.sleep(1.0)
                self.allow_next(site)
                self.assertTrue(self.served(site, "/report.txt"), site.requests)
                self.daemon.wait_since(mark, 1, timeout=60)
                time.sleep(1.0)
        finally:
            release.set()
        self.assertEqual([c[1:] for c in self.daemon.since(mark)], [DONE])
        self.assertEqual(self.contents(), {"keep.bin": b"mine\n", "report.txt": REPORT})
        self.assertTrue(self.instance.running())

    def test_the_private_folders_of_earlier_runs_are_removed_at_start(self):
        # What a run killed during its downloads leaves: a folder with the
        # engine's partial file, one with a finished file, an empty one.
        left = {".zelk-download-Ab3xYz": ["slides.pdf", "slides.pdf.wkdownload"],
                ".zelk-download-000000": ["report.txt"], ".zelk-download-q9Q9q9": []}
        for folder, names in left.items():
            os.mkdir(os.path.join(self.home.downloads, folder), 0o700)
            for name in names:
                self.put(os.path.join(folder, name), b"partial\n")
        # A link of such a name leads elsewhere, and a folder of the user's
        # only looks like one.
        outside = os.path.join(self.home.root, "outside")
        os.mkdir(outside)
        with open(os.path.join(outside, "keep.txt"), "wb") as f:
            f.write(b"mine\n")
        os.symlink(outside, os.path.join(self.home.downloads, ".zelk-download-Link01"))
        os.mkdir(os.path.join(self.home.downloads, ".zelk-download-notes"))
        self.put(".zelk-download-notes/todo.txt", b"mine\n")
        self.instance = Instance(self.home)
        self.assertEqual(len(self.home.wait_for_events("setup", 1)), 1)
        self.assertEqual(private_folders(self.home.downloads), [".zelk-download-Link01", ".zelk-download-notes"])
        self.assertEqual(os.listdir(outside), ["keep.txt"])
        self.assertEqual(os.listdir(os.path.join(self.home.downloads, ".zelk-download-notes")), ["todo.txt"])
        self.assertTrue(self.instance.running())

    def test_an_end_during_a_download_saves_the_state_and_leaves_no_folder(self):
        """The tray's Quit, a logout's SIGTERM, Ctrl+C's SIGINT and a closed
        terminal's SIGHUP end the program alike."""
        state = os.path.join(self.home.config, "app.zelk.desktop", ".window-state.json")
        ends = [("quit", None), ("SIGTERM", signal.SIGTERM), ("SIGINT", signal.SIGINT), ("SIGHUP", signal.SIGHUP)]
        for name, sig in ends:
            with self.subTest(name):
                self.next_row()
                if os.path.exists(state):
                    os.remove(state)
                release = threading.Event()
                routes = self.routes()
                routes["/slow.bin"] = held("slow.bin", b"0" * 8192, REPORT, release)
                mark = self.daemon.mark()
                try:
                    with TestSite(routes=routes) as site:
                        # Started as a desktop session or a terminal starts it: a
                        # script's background job would have SIGINT ignored, and
                        # the program keeps a signal ignored that it began with.
                        end_signals = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)
                        kept = {s: signal.signal(s, signal.SIG_DFL) for s in end_signals}
                        try:
                            self.start(site, "/slow.bin")
                        finally:
                            for s, handler in kept.items():
                                signal.signal(s, handler)
                        self.assertTrue(self.served(site, "/slow.bin"), site.requests)
                        # The download is under way once it holds something in the folder.
                        self.assertTrue(wait_until(lambda: os.listdir(self.home.downloads)))
                        time.sleep(0.5)
                        if sig is None:
                            code = self.instance.quit()
                        else:
                            self.instance.process.send_signal(sig)
                            code = self.instance.wait()[0]
                finally:
                    release.set()
                self.assertEqual(code, 0)
                with open(state, encoding="utf-8") as f:
                    self.assertIn("main", json.load(f))
                self.assertEqual(os.listdir(self.home.downloads), [])
                self.assertEqual(self.daemon.since(mark), [])


class PopupDownloadTest(InstanceTest):
    """A site pop-up whose page is an attachment, closed by the user while the
    download runs."""

    PAGE = """<!doctype html><meta charset="utf-8"><title>downloads</title><script>
window.open("/slow.bin");
</script>"""

    def test_a_download_is_announced_after_its_window_has_closed(self):
        daemon = NotificationDaemon()
        release = threading.Event()
        page = (200, "text/html; charset=utf-8", self.PAGE.encode())
        routes = {"/manifest.webmanifest": (200, "application/manifest+json", b"{}"), "/": page, "/workspace": page,
                  "/slow.bin": held("slow.bin", b"0" * 8192, REPORT, release)}
        try:
            with TestSite(routes=routes) as site:
                self.instance = Instance(self.home)
                self.assertTrue(wait_until(lambda: ("GET", "/slow.bin") in site.requests), site.requests)
                pid = self.instance.process.pid
                # The download is under way once it holds something in the folder.
                self.assertTrue(wait_until(lambda: os.listdir(self.home.downloads)))
                popups = wait_until(lambda: [w for w in x11_windows(pid) if w.name != "downloads"])
                self.assertEqual(len(popups), 1, x11_windows(pid))
                x11("close", popups[0].id)
                self.assertTrue(wait_until(lambda: not [w for w in x11_windows(pid) if w.id == popups[0].id]))
                time.sleep(0.5)
                release.set()
                shown = daemon.wait_since(0, 1, timeout=60)
                time.sleep(1.0)
            self.assertEqual([c[1:] for c in daemon.since(0)], [DONE], shown)
            with open(os.path.join(self.home.downloads, "slow.bin"), "rb") as f:
                self.assertEqual(f.read(), b"0" * 8192 + REPORT)
            self.assertTrue(self.instance.running())
        finally:
            release.set()
            daemon.stop()


if __name__ == "__main__":
    unittest.main()
