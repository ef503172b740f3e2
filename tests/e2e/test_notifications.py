"""Notification texts in the real executable reach the desktop so that they
show as the page wrote them. A daemon that reads bodies as markup (dunst) gets
the body with "&", "<" and ">" escaped; a daemon that does not (the stand-in
notify_host.py) gets it unchanged. The title is plain text for every daemon.

What the program sends is read on the session bus (dbus-monitor). Each case
gets a session bus of its own: on a shared one, a daemon that the bus started
for an earlier test would keep the name.
"""

import contextlib
import json
import os
import subprocess
import time
import unittest
import urllib.parse

from zelk_e2e import Home, Instance, NotificationDaemon, TestSite, wait_until

HERE = os.path.dirname(os.path.abspath(__file__))
SYSTEM_PYTHON = "/usr/bin/python3"
NOTIFY_HOST = os.path.join(HERE, "notify_host.py")

TITLE = "Q&A <b>now</b> & <i>"
BODY = "a < b & <b>c</b> &amp; d>e"
ESCAPED_BODY = "a &lt; b &amp; &lt;b&gt;c&lt;/b&gt; &amp;amp; d&gt;e"

# The first notification has the program ask the daemon what it reads; the
# one under test goes once /next answers, which the test allows when the
# first has reached the daemon (until the answer comes, bodies go escaped).
PAGE = """<!doctype html><meta charset="utf-8"><title>notify</title><script>
const sleep = ms => new Promise(r => setTimeout(r, ms));
window.__ZELK_DESKTOP__.notify({id: "first", title: "first", body: "-"});
(async () => {
  for (;;) {
    try { if ((await fetch("/next")).ok) break; } catch (e) {}
    await sleep(100);
  }
  window.__ZELK_DESKTOP__.notify({id: "n", title: TITLE, body: BODY});
})();
</script>""".replace("TITLE", repr(TITLE)).replace("BODY", repr(BODY))


def name_has_owner():
    """Whether a daemon owns the name; asking this, unlike calling the daemon,
    never has the bus start one (dunst is installed as the activatable one)."""
    out = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                          "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                          "string:org.freedesktop.Notifications"], capture_output=True, text=True, timeout=10).stdout
    return "boolean true" in out


@contextlib.contextmanager
def private_session_bus():
    """A session bus for this process and the programs it starts from now on."""
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    before = os.environ.get("DBUS_SESSION_BUS_ADDRESS")
    try:
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
        yield
    finally:
        if before is None:
            os.environ.pop("DBUS_SESSION_BUS_ADDRESS", None)
        else:
            os.environ["DBUS_SESSION_BUS_ADDRESS"] = before
        bus.terminate()
        bus.wait(timeout=10)


class NotificationTextsTest(unittest.TestCase):
    def test_texts_show_as_written_with_and_without_body_markup(self):
        cases = [
            ("dunst", ("dunst",), True, ESCAPED_BODY),
            ("no body-markup", (SYSTEM_PYTHON, NOTIFY_HOST), False, BODY),
        ]
        html = (200, "text/html; charset=utf-8", PAGE.encode())
        routes = {"/manifest.webmanifest": (200, "application/manifest+json", b"{}"), "/workspace": html, "/": html}
        for name, command, markup, body in cases:
            with self.subTest(daemon=name), private_session_bus():
                daemon = NotificationDaemon(lambda call: call[1] in ("first", TITLE), command=command)
                home = Home()
                instance = None
                try:
                    self.assertTrue(wait_until(name_has_owner, timeout=10))
                    capabilities = daemon.capabilities()
                    self.assertEqual("body-markup" in capabilities, markup, capabilities)
                    with TestSite(routes=dict(routes)) as site:
                        instance = Instance(home)
                        daemon.wait_since(0, 1, timeout=60)
                        site.routes["/next"] = (200, "text/plain", b"go")
                        shown = daemon.wait_since(0, 2, timeout=60)
                        time.sleep(0.5)
                    self.assertEqual([c[1:] for c in daemon.since(0) if c[1] == TITLE], [(TITLE, body)], shown)
                finally:
                    if instance:
                        instance.stop()
                    daemon.stop()
                    home.cleanup()

    def test_half_of_a_surrogate_pair_shows_as_a_replacement_character(self):
        # A text cut inside an emoji, as pages cut texts to length.
        page = ("<!doctype html><meta charset='utf-8'><script>"
                "window.__ZELK_DESKTOP__.notify({id: 'cut', title: 'Hi \\ud83d\\ude00'.slice(0, 4),"
                "  body: '\\ud83d\\ude00 end'.slice(1)})"
                "  .then(function () { return 'resolved'; }, function (e) { return String(e); })"
                "  .then(function (how) { fetch('/report?' + encodeURIComponent(how)); });"
                "</script>")
        html = (200, "text/html; charset=utf-8", page.encode())
        routes = {"/manifest.webmanifest": (200, "application/manifest+json", b"{}"), "/workspace": html,
                  "/": html, "/report": (204, "text/plain", b"")}
        with private_session_bus():
            daemon = NotificationDaemon(lambda call: call[1].startswith("Hi"), command=(SYSTEM_PYTHON, NOTIFY_HOST))
            home = Home()
            instance = None
            try:
                with TestSite(routes=routes) as site:
                    instance = Instance(home)
                    self.assertTrue(wait_until(lambda: [p for _, p in list(site.requests) if p.startswith("/report?")]))
                    shown = daemon.wait_since(0, 1, timeout=10)
                answers = [p for _, p in list(site.requests) if p.startswith("/report?")]
                self.assertEqual(answers, ["/report?resolved"])
                self.assertEqual([c[1:] for c in shown], [("Hi \ufffd", "\ufffd end")])
            finally:
                if instance:
                    instance.stop()
                daemon.stop()
                home.cleanup()


SILENT_PAGE = """<!doctype html><meta charset="utf-8"><title>notify</title><script>
const D = window.__ZELK_DESKTOP__;
(async () => {
  for (let i = 0; i < COUNT; i++) D.notify({id: "n" + i, title: "burst " + i, body: "a <b> & c"});
  const started = performance.now();
  const answer = await D.notificationPermission();
  fetch("/report?r=" + encodeURIComponent(JSON.stringify({answer, ms: performance.now() - started})));
})();
</script>"""


def thread_count(pid):
    with open("/proc/%d/status" % pid, encoding="utf-8") as f:
        return int(next(line.split()[1] for line in f if line.startswith("Threads:")))


class SilentDaemonTest(unittest.TestCase):
    def test_a_daemon_that_never_tells_its_capabilities_holds_nothing_up(self):
        count = 600
        html = (200, "text/html; charset=utf-8", SILENT_PAGE.replace("COUNT", str(count)).encode())
        routes = {"/manifest.webmanifest": (200, "application/manifest+json", b"{}"), "/workspace": html, "/": html}
        with private_session_bus():
            daemon = NotificationDaemon(lambda call: call[1].startswith("burst "),
                                        command=(SYSTEM_PYTHON, NOTIFY_HOST, "--silent"))
            home = Home()
            instance = None
            try:
                with TestSite(routes=routes) as site:
                    instance = Instance(home)
                    reports = lambda: [json.loads(urllib.parse.unquote(p.split("?r=", 1)[1]))
                                       for _, p in list(site.requests) if p.startswith("/report?r=")]
                    most = 0
                    deadline = time.monotonic() + 30
                    while time.monotonic() < deadline and not (reports() and len(daemon.since(0)) >= count):
                        most = max(most, thread_count(instance.process.pid))
                        time.sleep(0.05)
                    self.assertTrue(reports(), "notificationPermission() gave no answer")
                    self.assertEqual(reports()[0]["answer"], "granted")
                    # At once, not after the daemon's time-outs.
                    self.assertLess(reports()[0]["ms"], 5000, reports())
                    shown = daemon.since(0)
                    self.assertEqual(len(shown), count)
                    # Without an answer, bodies go as for a daemon that reads markup.
                    self.assertEqual({c[2] for c in shown}, {"a &lt;b&gt; &amp; c"})
                    self.assertLess(most, 100, "threads at most: %d" % most)
            finally:
                if instance:
                    instance.stop()
                daemon.stop()
                home.cleanup()


if __name__ == "__main__":
    unittest.main()
