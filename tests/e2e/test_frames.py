"""Embedded frames and the program's own handlers, with the real executable and
the local site: a frame's navigation to an address the web view does not load
itself (mailto:, zelk:, a custom scheme) reaches neither the system opener nor
the link handler, whether made by script or by a real click inside the frame
(the program asks the user about it, and the test cancels); the main frame's
own navigations still do, with and without frames around."""

import json
import subprocess
import time
import unittest
import urllib.parse

from test_windows_nav import Recorder
from zelk_e2e import InstanceTest, Instance, SiteReports, TestSite, e2e_site_origin, wait_until, x11_windows

HTML = "text/html; charset=utf-8"
SITE = e2e_site_origin()
# Another host name for the same server: another origin.
CROSS_SITE = SITE.replace("127.0.0.1", "localhost")
CUSTOM_SCHEME = "zelktest"


class SchemeRecorder(Recorder):
    # zelk too: the opener is the road of a new window's zelk: address.
    SCHEMES = Recorder.SCHEMES + (CUSTOM_SCHEME, "zelk")


def tries(who):
    """The navigations under test, each marked with who makes them. The
    sign-in return comes last: it takes the main page away."""
    return [f"mailto:{who}@example.com", f"{CUSTOM_SCHEME}:from-{who}", f"zelk://x/a?path=/from-{who}",
            f"zelk://auth/callback?code={who.upper()}"]


# Every page reports to the test by fetching /report?<json> on the site, and
# says where its links are (centres, in its own view).
COMMON = """var SITE = %s;
function report(what) {
  fetch(SITE + '/report?' + encodeURIComponent(JSON.stringify(what)), {mode: 'no-cors'}).catch(function () {});
}
function places(selector, corner) {
  var found = {};
  document.querySelectorAll(selector).forEach(function (e) {
    var r = e.getBoundingClientRect();
    found[e.id] = corner ? [Math.round(r.left), Math.round(r.top)]
                         : [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];
  });
  return found;
}""" % json.dumps(SITE)


def page(script, body=""):
    return (f"<!doctype html><meta charset='utf-8'><title>site</title><body style='margin:0'>{body}"
            f"<script>{COMMON}\n{script}</script></body>").encode()


def links(who):
    return "".join(f"<a id='{who}{i}' href='{u}' style='display:block;width:300px;height:24px'>{u}</a>"
                   for i, u in enumerate(tries(who)))


def frame_page(who):
    """Tries every navigation by script, with no user input, then offers the
    same addresses as links."""
    return page(f"""
      // The program's frame reports are out of a page's reach.
      try {{ window.webkit.messageHandlers.frames.postMessage('main-input'); report({{who: '{who}', forged: 1}}); }}
      catch (e) {{}}
      document.addEventListener('click', function (e) {{
        if (e.isTrusted) report({{who: '{who}', clicked: e.target.id}});
      }});
      var tries = {json.dumps(tries(who))}, i = 0;
      (function next() {{
        if (i < tries.length) {{
          var to = tries[i++];
          location.href = to;
          // The road through a new window as well.
          setTimeout(function () {{ window.open(to); }}, 150);
          setTimeout(next, 300);
          return;
        }}
        report({{who: '{who}', done: 1, links: places('a')}});
      }})();""", links(who))


FRAMES = (f"<iframe id='same' src='/frame?who=same' style='width:420px;height:200px;border:0'></iframe>"
          f"<iframe id='cross' src='{CROSS_SITE}/frame?who=cross' style='width:420px;height:200px;border:0'></iframe>")

# The site's own client-side navigation records the path instead of leaving.
SITE_OPEN = "window.__zelkDesktopOpen = function (p) { report({open: p}); };"

WORKSPACE_WITH_FRAMES = page(SITE_OPEN + "report({main: 1, frames: places('iframe', true), links: places('a')});",
                             links("main") + FRAMES)

WORKSPACE_WITH_POPUP_FRAME = page(
    SITE_OPEN, f"<iframe src='{CROSS_SITE}/frame?who=opener&popup=1' style='width:420px;height:200px;border:0'></iframe>")

WORKSPACE_BY_SCRIPT = page(SITE_OPEN + """
  var tries = %s, i = 0;
  (function next() { if (i < tries.length) { location.href = tries[i++]; setTimeout(next, 500); } })();
""" % json.dumps(tries("main")))


def popup_first_page(who):
    """Opens a pop-up of the site first, on the user's click (a frame gets no
    window without one): a pop-up shares the main window's page scripts, and
    its documents must not clear what the main window's frames have shown."""
    return page(f"""
      report({{who: '{who}', ready: 1}});
      addEventListener('click', function () {{
      window.open(SITE + '/popup');
      setTimeout(function () {{
        var tries = {json.dumps(tries(who))}, i = 0;
        (function next() {{
          if (i < tries.length) {{ location.href = tries[i++]; setTimeout(next, 300); return; }}
          report({{who: '{who}', done: 1}});
        }})();
      }}, 1500);
      }}, {{once: true}});""")


def serve_frame(handler):
    query = urllib.parse.parse_qs(urllib.parse.urlsplit(handler.path).query)
    who = query["who"][0]
    body = popup_first_page(who) if "popup" in query else frame_page(who)
    handler.send_response(200)
    handler.send_header("Content-Type", HTML)
    handler.send_header("Content-Length", str(len(body)))
    handler.end_headers()
    handler.wfile.write(body)


class FramesTest(SiteReports, InstanceTest):
    def setUp(self):
        super().setUp()
        self.recorder = SchemeRecorder(self.home)

    def site(self, workspace):
        return TestSite(routes={
            "/manifest.webmanifest": (200, "application/manifest+json", b"{}"),
            "/workspace": (200, HTML, workspace),
            "/frame": serve_frame,
            "/report": (204, "text/plain", b""),
            "/popup": (200, HTML, b"<!doctype html><title>popup</title><p>popup"),
            "/auth/callback": (200, HTML, b"<title>signed in</title>"),
        })

    def start(self):
        self.instance = Instance(self.home, XDG_DATA_DIRS="/usr/share")
        self.assertTrue(self.home.wait_for_events("setup", 1), "the setup step was not reached")

    def done(self, site, who):
        return [r for r in self.reports(site) if r.get("who") == who and r.get("done")]

    def steered(self, site, who):
        """Where the navigations marked `who` got: the opener, the site
        navigation of the main page, the sign-in return."""
        marks = (f"from-{who}", f"{who}@", f"code={who.upper()}")
        return ([u for u in self.recorder.opened() if any(m in u for m in marks)],
                [r["open"] for r in self.reports(site) if r.get("open") == f"/from-{who}"],
                [p for _, p in list(site.requests) if p == f"/auth/callback?code={who.upper()}"])

    def reached_everything(self, site, who):
        return self.steered(site, who) == (
            [f"mailto:{who}@example.com", f"{CUSTOM_SCHEME}:from-{who}"], [f"/from-{who}"],
            [f"/auth/callback?code={who.upper()}"])

    def questions(self):
        return [w for w in x11_windows(self.instance.process.pid) if w.mapped and w.name == "Open address"]

    def cancel_questions(self):
        """A frame's request is asked about in a dialog on the window: the
        test cancels it with Escape, as a user would."""
        for dialog in self.questions():
            subprocess.run(["xdotool", "windowfocus", dialog.id], check=True, timeout=10)
            time.sleep(0.2)
            subprocess.run(["xdotool", "key", "Escape"], check=True, timeout=10)
        self.assertTrue(wait_until(lambda: not self.questions()), "a question stayed open")

    def click(self, x, y):
        """A real click of the X server at (x, y) in the main window."""
        self.cancel_questions()
        windows = [w for w in x11_windows(self.instance.process.pid) if w.mapped and w.width > 64]
        self.assertEqual(len(windows), 1, windows)
        subprocess.run(["xdotool", "mousemove", "--window", windows[0].id, str(x), str(y), "click", "1"],
                       check=True, timeout=10)

    def main_loads(self):
        return [e["url"] for e in self.home.events("page-load") if e.get("label") == "main"]

    def test_frames_reach_neither_the_opener_nor_the_link_handler(self):
        with self.site(WORKSPACE_WITH_FRAMES) as site:
            self.start()
            frames = self.report(site, main=1)["frames"]
            wait_until(lambda: all(self.done(site, who) for who in ("same", "cross")))
            time.sleep(1.0)
            for who in ("same", "cross"):
                with self.subTest(by="script", frame=who):
                    self.assertEqual(self.steered(site, who), ([], [], []))
            done = {who: self.report(site, who=who, done=1) for who in ("same", "cross")}
            self.assertFalse([r for r in self.reports(site) if r.get("forged")])

            # A real click inside a frame is that frame's too.
            for who in ("cross", "same"):
                left, top = frames[who]
                for _, (x, y) in sorted(done[who]["links"].items()):
                    self.click(left + x, top + y)
                    time.sleep(0.4)
            time.sleep(1.0)
            self.cancel_questions()
            for who in ("same", "cross"):
                with self.subTest(by="click", frame=who):
                    self.assertEqual(self.steered(site, who), ([], [], []))
                    clicked = sorted(r["clicked"] for r in self.reports(site) if r.get("who") == who and "clicked" in r)
                    self.assertEqual(clicked, sorted(done[who]["links"]))
            self.assertEqual(self.main_loads(), ["zelk-app://localhost/index.html", SITE + "/workspace"])

    def test_a_pop_up_opened_by_a_frame_does_not_clear_the_frames(self):
        with self.site(WORKSPACE_WITH_POPUP_FRAME) as site:
            self.start()
            self.report(site, who="opener", ready=1)
            self.click(200, 100)
            self.assertTrue(wait_until(lambda: "/popup" in [p for _, p in list(site.requests)]), "no pop-up")
            self.report(site, who="opener", done=1)
            time.sleep(1.0)
            self.assertEqual(self.steered(site, "opener"), ([], [], []))

    def test_the_main_frame_steers_as_before_by_script_and_with_frames_by_a_click(self):
        with self.subTest("no frames, by script"):
            with self.site(WORKSPACE_BY_SCRIPT) as site:
                self.start()
                self.assertTrue(wait_until(lambda: self.reached_everything(site, "main")), self.steered(site, "main"))
            self.instance.stop()

        with self.subTest("frames, by a real click in the main frame"):
            with open(self.recorder.log, "w"):
                pass
            with self.site(WORKSPACE_WITH_FRAMES) as site:
                self.start()
                main = self.report(site, main=1)
                for who in ("same", "cross"):
                    self.report(site, who=who, done=1)
                for _, (x, y) in sorted(main["links"].items()):
                    self.click(x, y)
                    time.sleep(0.5)
                self.assertTrue(wait_until(lambda: self.reached_everything(site, "main")), self.steered(site, "main"))


if __name__ == "__main__":
    unittest.main()
