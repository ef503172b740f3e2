"""Pop-up windows, the floating call window and the road out to the system
opener, with the real executable, the local site and the X server's own view
of the windows."""

import re
import subprocess
import time
import unittest
import urllib.parse

from zelk_e2e import InstanceTest, Instance, Recorder, TestSite, wait_until, x11_windows

HTML = "text/html; charset=utf-8"

# Every page reports to the test by fetching /report?<what>.
REPORT = "function report(what) { fetch('/report?' + encodeURIComponent(what)).catch(function () {}); }"


def page(script, body=""):
    return f"<!doctype html><title>site</title><body>{body}<script>{REPORT}\n{script}</script></body>".encode()


def xwindows():
    """Top-level windows of the X server: (id, title, x, y, width, height), mapped ones only."""
    out = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True, check=True).stdout
    found = []
    for line in out.splitlines():
        m = re.match(r'\s*(0x[0-9a-f]+) "([^"]*)": .*?(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s+\+(-?\d+)\+(-?\d+)', line)
        if not m:
            continue
        wid, title = m.group(1), m.group(2)
        info = subprocess.run(["xwininfo", "-id", wid], capture_output=True, text=True).stdout
        if "IsViewable" not in info:
            continue
        w, h, x, y = (int(m.group(i)) for i in (3, 4, 7, 8))
        found.append((wid, title, x, y, w, h))
    return found


def screen_size():
    out = subprocess.run(["xwininfo", "-root"], capture_output=True, text=True, check=True).stdout
    return (int(re.search(r"Width: (\d+)", out).group(1)), int(re.search(r"Height: (\d+)", out).group(1)))


class WindowsAndNavigationTest(InstanceTest):
    def setUp(self):
        super().setUp()
        self.recorder = Recorder(self.home)

    def run_site(self, workspace, extra=None):
        routes = {
            "/manifest.webmanifest": (200, "application/manifest+json", b"{}"),
            "/workspace": (200, HTML, workspace),
            "/report": (204, "text/plain", b""),
        }
        routes.update(extra or {})
        site = TestSite(routes=routes)
        return site

    def start(self):
        self.instance = Instance(self.home, XDG_DATA_DIRS="/usr/share")
        self.assertEqual(len(self.home.wait_for_events("setup", 1)), 1)

    def reports(self, site):
        return [urllib.parse.unquote(p.split("?", 1)[1]) for m, p in site.requests if p.startswith("/report?")]

    def wait_for(self, predicate):
        return wait_until(predicate)

    def loads(self, label):
        return [e["url"] for e in self.home.events("page-load") if e.get("label") == label]

    def test_popup_then_floating_window_at_the_corner_replaced_by_a_second_request(self):
        workspace = page("""
          var gone = 0, bridgeGone = window.__zelkPipGone;
          window.__zelkPipGone = function () { gone += 1; report('gone=' + gone); if (bridgeGone) bridgeGone(); };
          function settled(w, then) {
            var t = setInterval(function () {
              try {
                if (w.location.hash === '#zelk-pip' && w.document.readyState === 'complete') {
                  clearInterval(t); then();
                }
              } catch (e) {}
            }, 30);
          }
          var popup = window.open('/page2.html');
          report('popup=' + (popup ? 1 : 0));
          var blank = window.open();
          report('blank=' + (blank ? 1 : 0));
          setTimeout(function () {
            var first = window.open('about:blank#zelk-pip', '_blank', 'popup,width=480,height=340');
            report('pip=' + (first ? 1 : 0));
            settled(first, function () {
              first.document.title = 'first floating';
              report('first-hash=' + first.location.hash);
              setTimeout(function () {
                var second = window.open('about:blank#zelk-pip', '_blank', 'popup,width=400,height=300');
                report('second=' + (second ? 1 : 0));
                settled(second, function () { second.document.title = 'second floating'; report('second-ready'); });
              }, 1000);
            });
          }, 500);
        """)
        with self.run_site(workspace, {"/page2.html": (200, HTML, page("report('page2');"))}) as site:
            self.start()
            self.assertTrue(self.wait_for(lambda: "second-ready" in self.reports(site)), self.reports(site))
            self.assertTrue(self.wait_for(lambda: "gone=1" in self.reports(site)))
            time.sleep(0.5)
            reports = self.reports(site)
            self.assertIn("popup=1", reports)
            self.assertIn("blank=1", reports, self.home.events("page-load"))
            self.assertIn("page2", reports)
            self.assertIn("first-hash=#zelk-pip", reports)
            # The old window's end reached the main page exactly once.
            self.assertEqual([r for r in reports if r.startswith("gone=")], ["gone=1"])

        self.assertEqual(self.loads("popup-0")[-1:], [site.origin + "/page2.html"])
        # Numbers come from one counter: pop-ups 0 and 1, then floating windows 2 and 3.
        self.assertIn("about:blank#zelk-pip", self.loads("pip-2") + self.loads("pip-3"))
        windows = {title: (x, y, w, h, wid) for wid, title, x, y, w, h in xwindows()}
        self.assertNotIn("first floating", windows)
        self.assertIn("second floating", windows)
        x, y, w, h, wid = windows["second floating"]
        sw, sh = screen_size()
        self.assertEqual((w, h), (400, 300))
        self.assertEqual((x, y), (sw - 400 - 16, sh - 300 - 16))
        state = subprocess.run(["xprop", "-id", wid, "_NET_WM_STATE"], capture_output=True, text=True).stdout
        self.assertIn("_NET_WM_STATE_ABOVE", state)
        self.assertEqual(self.recorder.opened(), [])

    def test_the_bridge_opens_resizes_and_closes_the_floating_window_through_the_commands(self):
        workspace = page("""
          var gone = 0, bridgeGone = window.__zelkPipGone;
          window.__zelkPipGone = function () { gone += 1; report('gone=' + gone); if (bridgeGone) bridgeGone(); };
          function call(command, args) {
            if (typeof window.__ZELK_IPC__ !== 'function') return Promise.reject('no call channel');
            return window.__ZELK_IPC__(command, args);
          }
          function text(x) { return typeof x === 'string' ? x : JSON.stringify(x); }
          call('resize_pip', {width: 480, height: 340}).then(function (a) { report('before=' + text(a)); },
                                                           function (e) { report('before=' + text(e)); })
          .then(function () { return call('close_pip', {}); })
          .then(function (a) { report('close-none=' + text(a)); }, function (e) { report('close-none=' + text(e)); })
          .then(function () { return documentPictureInPicture.requestWindow({width: 480, height: 340}); })
          .then(function (win) {
            win.document.title = 'bridge floating';
            report('live=' + win.location.hash);
            // Each next step waits until the test has seen the last one: it
            // answers /step with the step to take.
            function when(step, then) {
              var t = setInterval(function () {
                fetch('/step').then(function (r) { return r.text(); }).then(function (s) {
                  if (s === step && t) { clearInterval(t); t = 0; then(); }
                }).catch(function () {});
              }, 50);
            }
            win.resizeTo(100, 5000);
            report('step=small');
            when('large', function () {
              win.resizeTo(2000, 100);
              report('step=large');
              when('close', function () {
                win.close();
                var t = setInterval(function () { if (win.closed) { clearInterval(t); report('closed'); } }, 50);
              });
            });
          }, function (e) { report('error=' + text(e && e.message || e)); });
        """)
        with self.run_site(workspace, {"/step": (200, "text/plain", b"")}) as site:
            self.start()
            before = self.wait_for(lambda: [r for r in self.reports(site) if r.startswith("before=")])
            self.assertTrue(before, self.reports(site))
            self.assertEqual(before[0], "before=no floating window")
            self.assertTrue(self.wait_for(lambda: "step=small" in self.reports(site)), self.reports(site))
            sw, sh = screen_size()

            # The X server applies a resize after the command has answered.
            def floating_at(expected):
                def geometry():
                    return {t: (x, y, w, h) for _, t, x, y, w, h in xwindows()}.get("bridge floating")
                self.wait_for(lambda: geometry() == expected)
                self.assertEqual(geometry(), expected)
            floating_at((sw - 320 - 16, 0, 320, 1200))
            site.routes["/step"] = (200, "text/plain", b"large")
            self.assertTrue(self.wait_for(lambda: "step=large" in self.reports(site)))
            floating_at((sw - 1600 - 16, sh - 220 - 16, 1600, 220))
            site.routes["/step"] = (200, "text/plain", b"close")
            self.assertTrue(self.wait_for(lambda: "closed" in self.reports(site)))
            self.assertTrue(self.wait_for(lambda: "gone=1" in self.reports(site)))
            time.sleep(0.3)
            reports = self.reports(site)
        self.assertIn("close-none=null", reports)
        self.assertIn("live=#zelk-pip", reports)
        self.assertEqual([r for r in reports if r.startswith("gone=")], ["gone=1"])
        self.assertNotIn("bridge floating", [t for _, t, *_ in xwindows()])

    def test_outside_links_and_schemes_go_to_the_opener_and_open_nothing(self):
        # A window reaches the system browser only with the user's click.
        workspace = page("""
          document.getElementById('out').addEventListener('click', function () {
            setTimeout(function () {
              location.href = 'mailto:someone@example.com?subject=hi';
              setTimeout(function () { report('still-here=' + location.pathname); }, 1500);
            }, 1000);
          });
          report('ready');
        """, body='<a id="out" href="https://example.com/outside?x=1#y" target="_blank" '
                  'style="position:absolute;left:0;top:0;width:300px;height:40px">out</a>')
        with self.run_site(workspace) as site:
            self.start()
            self.assertTrue(self.wait_for(lambda: "ready" in self.reports(site)))
            [main] = wait_until(lambda: [w for w in x11_windows(self.instance.process.pid) if w.mapped])
            subprocess.run(["xdotool", "mousemove", "--window", main.id, "100", "20", "click", "1"],
                           check=True, timeout=10)
            self.assertTrue(self.wait_for(lambda: any(r.startswith("still-here") for r in self.reports(site))))
            self.assertIn("still-here=/workspace", self.reports(site))
            opened = self.wait_for(lambda: len(self.recorder.opened()) >= 2 and self.recorder.opened())
            time.sleep(0.3)
        self.assertEqual(self.recorder.opened(),
                         ["https://example.com/outside?x=1#y", "mailto:someone@example.com?subject=hi"])
        labels = {e.get("label") for e in self.home.events("page-load")}
        self.assertEqual(labels, {"main"})

    def test_a_site_link_that_targets_a_new_window_opens_a_popup_showing_it(self):
        workspace = page("document.getElementById('in').click();",
                         body='<a id="in" href="/page2.html?from=link#part" target="_blank">in</a>')
        with self.run_site(workspace, {"/page2.html": (200, HTML, page("report('page2=' + location.href);"))}) as site:
            self.start()
            self.assertTrue(self.wait_for(lambda: self.loads("popup-0")), self.home.events("page-load"))
            self.assertTrue(self.wait_for(lambda: [r for r in self.reports(site) if r.startswith("page2=")]))
            reports = self.reports(site)
        self.assertEqual(self.loads("popup-0"), [site.origin + "/page2.html?from=link#part"])
        self.assertIn("page2=" + site.origin + "/page2.html?from=link#part", reports)
        self.assertEqual(self.recorder.opened(), [])

    def test_local_files_never_reach_the_opener(self):
        workspace = page("""
          var w = window.open('file:///etc/hostname');
          report('window=' + (w ? 1 : 0));
          setTimeout(function () {
            location.href = 'file:///etc/hostname';
            setTimeout(function () { report('still-here=' + location.pathname); }, 1000);
          }, 500);
        """)
        with self.run_site(workspace) as site:
            self.start()
            self.assertTrue(self.wait_for(lambda: any(r.startswith("still-here") for r in self.reports(site))))
            reports = self.reports(site)
        self.assertIn("window=0", reports)
        self.assertIn("still-here=/workspace", reports)
        self.assertEqual(self.recorder.opened(), [])


if __name__ == "__main__":
    unittest.main()
