"""Downloads in the real executable: the site's page starts downloads of
attachments; a finished one is announced on the desktop, a failed one is not,
and a file already in the Downloads folder is never overwritten or removed.

Notifications are read on the session bus as the desktop gets them (dunst and
dbus-monitor); files land in the Downloads folder of the test's home.
"""

import json
import os
import socket
import struct
import time
import unittest

from zelk_e2e import InstanceTest, Instance, NotificationDaemon, TestSite, wait_until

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


def attachment(name, body):
    return (200, "application/octet-stream", body, {"Content-Disposition": 'attachment; filename="%s"' % name})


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
        self.instance = Instance(self.home)

    def served(self, site, path, times=1):
        return wait_until(lambda: sum(p == path for _, p in list(site.requests)) >= times, timeout=60)

    def put(self, name, contents):
        with open(os.path.join(self.home.downloads, name), "wb") as f:
            f.write(contents)

    def contents(self):
        """The Downloads folder: file name -> bytes."""
        found = {}
        for name in os.listdir(self.home.downloads):
            with open(os.path.join(self.home.downloads, name), "rb") as f:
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

    def fail_one_then_finish_one(self):
        """broken.bin fails, then report.txt finishes; answers the notifications."""
        mark = self.daemon.mark()
        with TestSite(routes=self.routes()) as site:
            self.start(site, "/broken.bin", "/report.txt")
            self.assertTrue(self.served(site, "/broken.bin"), site.requests)
            time.sleep(1.0)
            # A good download after it shows when the program has dealt with it.
            site.routes["/next"] = (200, "text/plain", b"go")
            self.assertTrue(self.served(site, "/report.txt"), site.requests)
            self.daemon.wait_since(mark, 1, timeout=60)
            time.sleep(1.0)
        return [c[1:] for c in self.daemon.since(mark)]

    def test_a_failed_download_is_not_announced(self):
        self.assertEqual(self.fail_one_then_finish_one(), [DONE])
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
            site.routes["/next"] = (200, "text/plain", b"go")
            self.assertTrue(self.served(site, "/report.txt", times=2), site.requests)
            self.daemon.wait_since(mark, 2, timeout=60)
            time.sleep(1.0)
        self.assertEqual([c[1:] for c in self.daemon.since(mark)], [DONE, DONE])
        self.assertEqual(self.contents(), {"report.txt": b"mine\n", "report (1).txt": REPORT,
                                           "report (2).txt": b"mine too\n", "report (3).txt": REPORT})
        self.assertTrue(self.instance.running())

    def test_a_failed_download_removes_nothing_that_was_there(self):
        self.put("broken.bin", b"mine\n")
        self.assertEqual(self.fail_one_then_finish_one(), [DONE])
        # Neither the partial download nor the name held for it is left behind.
        self.assertEqual(self.contents(), {"broken.bin": b"mine\n", "report.txt": REPORT})
        self.assertTrue(self.instance.running())


if __name__ == "__main__":
    unittest.main()
