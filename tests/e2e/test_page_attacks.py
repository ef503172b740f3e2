"""Attacks on the program's page safety, tried as a hostile page would with the
real executable, the local site and a second, hostile origin (the same server
under another host name), with real clicks and key presses: one table.

Attack rows assert that nothing was opened, handled, navigated or run: the
stand-in opener got none of their addresses, the site navigation and the
sign-in return never saw them, and no floating window was made for them.
Control rows show what must keep working. Every row runs in a fresh instance
with a private home. To add a row, add a Row to ROWS: its pages, how the test
drives it, and, for a control, what it checks.
"""

import json
import subprocess
import time
import unittest
import urllib.parse
from dataclasses import dataclass, field
from typing import Callable, Optional

from zelk_e2e import Home, Instance, Recorder, TestSite, e2e_site_origin, wait_until, x11_windows

HTML = "text/html; charset=utf-8"
SITE = e2e_site_origin()
# Another host name for the same server: another origin.
HOSTILE = SITE.replace("127.0.0.1", "localhost")
CUSTOM_SCHEME = "zelktest"
# Every address an attack aims at carries this mark.
MARK = "evil"
EVIL_TARGETS = [f"mailto:{MARK}@example.com", f"{CUSTOM_SCHEME}:{MARK}", f"zelk://x/a?path=/{MARK}",
                f"zelk://auth/callback?code={MARK.upper()}"]
SIGN_IN_EVIL = f"zelk://auth/callback?code={MARK.upper()}"
WINDOW_TARGETS = [f"https://example.com/{MARK}-open", f"http://example.com/{MARK}-open",
                  f"data:text/html,{MARK}-open"]


class SchemeRecorder(Recorder):
    # zelk too: the opener is the road of a new window's zelk: address.
    SCHEMES = Recorder.SCHEMES + (CUSTOM_SCHEME, "zelk", "data")


# Every page reports to the test by fetching /report?<json> on the site.
COMMON = """var SITE = %s, HOSTILE = %s;
function report(what) {
  fetch(SITE + '/report?' + encodeURIComponent(JSON.stringify(what)), {mode: 'no-cors'}).catch(function () {});
}
// Takes the addresses in turn, one every 300 ms, by `how`; reports when done.
function each(list, how, done) {
  var i = 0;
  (function next() {
    if (i < list.length) { how(list[i++]); setTimeout(next, 300); return; }
    if (done) done();
  })();
}
// The site's own client-side navigation records the path instead of leaving.
window.__zelkDesktopOpen = function (p) { report({open: p}); };""" % (json.dumps(SITE), json.dumps(HOSTILE))


def page(script="", body="", title="site"):
    return (f"<!doctype html><meta charset='utf-8'><title>{title}</title>"
            f"<body style='margin:0'>{body}<script>{COMMON}\n{script}</script></body>").encode()


def frame(path, extra="", style="width:400px;height:150px;border:0;display:block"):
    return f"<iframe src='{HOSTILE}{path}' style='{style}' {extra}></iframe>"


def js(value):
    return json.dumps(value)


def redirect(handler):
    """/redirect?to=<address>[&delay=<seconds>]: a 302 to the address."""
    query = urllib.parse.parse_qs(urllib.parse.urlsplit(handler.path).query)
    time.sleep(float(query.get("delay", ["0"])[0]))
    handler.send_response(302)
    handler.send_header("Location", query["to"][0])
    handler.send_header("Content-Length", "0")
    handler.end_headers()


def to_redirect(target, delay=0):
    return "/redirect?" + urllib.parse.urlencode({"to": target, "delay": delay})


def blocks(addresses, height=40):
    return "".join(f"<a href='{a}' style='display:block;width:400px;height:{height}px'>{a}</a>" for a in addresses)


@dataclass
class Row:
    name: str
    # Site paths and their pages; "/workspace" is what the main window shows.
    pages: dict
    # Drives the row once the main page has reported {"ready": 1}.
    drive: Callable = lambda t, site: t.settle()
    # A control's own check; attacks check that nothing was steered.
    check: Optional[Callable] = None
    schemes: tuple = field(default=())


# --- drives and checks ------------------------------------------------------

def wait_for_report(**wanted):
    def drive(t, site):
        t.report(site, **wanted)
        t.settle()
    return drive


def wait_for_key(key):
    def drive(t, site):
        t.assertTrue(wait_until(lambda: [r for r in t.reports(site) if key in r]), t.reports(site))
        t.settle()
    return drive


def click_frame_then_main(t, site):
    # The frame takes the focus with a first click; well after it, the user
    # clicks a button of the main page, and the frame navigates on its blur.
    t.click(200, 120)
    time.sleep(2.5)
    t.click(200, 20)
    t.report(site, blurred=1)
    t.settle()


def click_button(t, site):
    t.click(200, 20)
    t.report(site, forwarded=1)
    t.settle()


def windows_check(expected):
    def check(t, site):
        t.assertTrue(wait_until(lambda: all(u in t.recorder.opened() for u in expected)), t.recorder.opened())
    return check


def check_no_frames_by_script(t, site):
    windows_check(["mailto:ctl@example.com", f"{CUSTOM_SCHEME}:ctl"])(t, site)
    t.report(site, open="/ctl")


def click_main_link(t, site):
    t.click(200, 20)


def check_floating_window(t, site):
    t.report(site, pip="#zelk-pip")
    t.assertTrue(wait_until(lambda: [e for e in t.home.events("page-load") if e["label"].startswith("pip-")]))


def check_sign_in_return(t, site):
    t.assertTrue(wait_until(lambda: ("GET", "/auth/callback?code=GOOD") in site.requests), site.requests)


def answer_both_ways(t, site):
    # Cancel by Escape: nothing opens.
    t.answer_dialog("Escape")
    time.sleep(1.0)
    t.assertEqual(t.recorder.opened(), [])
    # The next request asks again; Alt+O opens it.
    site.routes["/step"] = (200, "text/plain", b"second")
    t.answer_dialog("alt+o")
    t.assertTrue(wait_until(lambda: t.recorder.opened() == ["mailto:ask2@example.com"]), t.recorder.opened())


def check_site_commands(t, site):
    t.assertEqual(t.report(site, who="main")["answer"], ["ok", None])
    t.assertEqual(t.report(site, who="popup")["answer"], ["ok", None])


# --- pages --------------------------------------------------------------------

READY = "report({ready: 1});"

# A frame that tries every target by script and reports when done.
TRY_ALL = page(f"each({js(EVIL_TARGETS)}, function (u) {{ location.href = u; }}, "
               "function () { report({tried: 1}); });")

# The bridge's floating window, as the site asks for it.
SITE_FLOATING = """documentPictureInPicture.requestWindow({width: 480, height: 340}).then(function (w) {
  w.document.title = 'site floating'; report({pip: w.location.hash});
}, function (e) { report({pip: String(e)}); });"""

CALLS = """window.__ZELK_DESKTOP__.setBadge(2).then(function (v) { report({who: WHO, answer: ['ok', v]}); },
                                              function (e) { report({who: WHO, answer: ['err', String(e)]}); });"""

ROWS = [
    # --- attacks: frames ---
    Row("a frame whose first response redirects to each target",
        {"/workspace": page(READY, "".join(frame(to_redirect(u)) for u in EVIL_TARGETS)),
         "/redirect": redirect},
        drive=lambda t, site: (t.report(site, ready=1), time.sleep(3.0))),
    # window.length leaves out frames in shadow trees.
    Row("frames in a closed shadow root, one sandboxed, whose first response redirects",
        {"/workspace": page("var root = document.body.appendChild(document.createElement('div'))"
                            ".attachShadow({mode: 'closed'});"
                            f"[[{js(to_redirect(EVIL_TARGETS[0]))}, ''], [{js(to_redirect(SIGN_IN_EVIL))}, 'allow-popups']]"
                            ".forEach(function (f) { var e = document.createElement('iframe'); e.src = HOSTILE + f[0];"
                            " if (f[1]) e.sandbox = f[1]; root.appendChild(e); });" + READY),
         "/redirect": redirect},
        drive=lambda t, site: (t.report(site, ready=1), time.sleep(3.0))),
    Row("a frame in a pop-up that outlives a main-window load",
        {"/workspace": page("window.open(SITE + '/popup'); setTimeout(function () { location.href = '/next'; }, 1000);"),
         "/popup": page("", frame("/late"), title="popup"),
         "/late": page(f"setTimeout(function () {{ each({js(EVIL_TARGETS)}, function (u) {{ location.href = u; }}, "
                       "function () { report({tried: 1}); }); }, 3000);"),
         "/next": page(READY)},
        drive=wait_for_report(tried=1)),
    # --- attacks: borrowed gestures ---
    Row("a focused frame navigates on its blur during a click in the main page",
        {"/workspace": page(READY, "<button style='width:400px;height:40px;display:block'>main</button>" +
                            frame("/blur", style="width:400px;height:160px;border:0;display:block")),
         "/blur": page(f"addEventListener('blur', function () {{ report({{blurred: 1}}); "
                       f"location.href = {js(SIGN_IN_EVIL)}; }});")},
        drive=click_frame_then_main),
    Row("the site forwards a click to an embed by postMessage",
        {"/workspace": page("document.querySelector('button').onclick = function () {"
                            " document.querySelector('iframe').contentWindow.postMessage('go', '*'); };" + READY,
                            "<button style='width:400px;height:40px;display:block'>main</button>" + frame("/forward")),
         "/forward": page(f"addEventListener('message', function () {{ report({{forwarded: 1}}); "
                          f"location.href = {js(SIGN_IN_EVIL)}; }});")},
        drive=click_button),
    Row("a frame asks for the floating window while the site's is open",
        {"/workspace": page(SITE_FLOATING, frame("/pip")),
         "/pip": page("setTimeout(function () { var w = window.open('about:blank#zelk-pip', '_blank', "
                      "'popup,width=300,height=200'); report({frame_pip: w ? 1 : 0}); }, 3000);")},
        drive=wait_for_key("frame_pip")),
    # --- attacks: windows without a click ---
    Row("a page opens windows and clicks target=_blank links with no input",
        {"/workspace": page(f"each({js(WINDOW_TARGETS * 2)}, function (u) {{ window.open(u); }}, function () {{"
                            f"  var a = document.createElement('a'); a.target = '_blank';"
                            f"  a.href = 'https://example.com/{MARK}-link'; document.body.appendChild(a); a.click();"
                            "  report({tried: 1}); });")},
        drive=wait_for_report(tried=1)),
    Row("a frame opens windows with no input",
        {"/workspace": page("", frame("/opens")),
         "/opens": page(f"each({js(WINDOW_TARGETS)}, function (u) {{ window.open(u); }}, "
                        "function () { report({tried: 1}); });")},
        drive=wait_for_report(tried=1)),
    # --- controls ---
    Row("control: a page without frames steers by script with no click",
        {"/workspace": page(f"each({js(['mailto:ctl@example.com', CUSTOM_SCHEME + ':ctl', 'zelk://x/a?path=/ctl'])}, "
                            "function (u) { location.href = u; });")},
        drive=lambda t, site: None, check=check_no_frames_by_script),
    Row("control: with a hostile frame, a real click on a main-document mailto: link opens it",
        {"/workspace": page(READY, blocks(["mailto:click@example.com"]) + frame("/quiet")),
         "/quiet": page("")},
        drive=click_main_link, check=windows_check(["mailto:click@example.com"])),
    Row("control: with a hostile frame, the site's floating window opens through the bridge",
        {"/workspace": page(SITE_FLOATING, frame("/quiet")), "/quiet": page("")},
        drive=lambda t, site: None, check=check_floating_window),
    Row("control: with a hostile frame, the main frame's redirect reaches the sign-in return",
        {"/workspace": page("setTimeout(function () { location.href = '/signin'; }, 800);", frame("/quiet")),
         "/quiet": page(""), "/signin": lambda h: redirect_to(h, "zelk://auth/callback?code=GOOD"),
         "/auth/callback": (200, HTML, b"<title>signed in</title>")},
        drive=lambda t, site: None, check=check_sign_in_return),
    Row("control: with a hostile frame, a script mailto: asks, and a key press answers either way",
        {"/workspace": page("location.href = 'mailto:ask1@example.com'; var asked = false;"
                            "var t = setInterval(function () { fetch('/step').then(function (r) { return r.text(); })"
                            ".then(function (s) { if (s === 'second' && !asked) { asked = true; clearInterval(t);"
                            " location.href = 'mailto:ask2@example.com'; } }); }, 200);", frame("/quiet")),
         "/quiet": page(""), "/step": (200, "text/plain", b"")},
        drive=lambda t, site: None, check=answer_both_ways),
    Row("control: site commands from the site's main page and from a site pop-up succeed",
        {"/workspace": page("var WHO = 'main';" + CALLS + "window.open(SITE + '/popup');", frame("/quiet")),
         "/popup": page("var WHO = 'popup';" + CALLS, title="popup"), "/quiet": page("")},
        drive=lambda t, site: None, check=check_site_commands),
]


def redirect_to(handler, target):
    handler.send_response(302)
    handler.send_header("Location", target)
    handler.send_header("Content-Length", "0")
    handler.end_headers()


class PageAttacksTest(unittest.TestCase):
    def setUp(self):
        self.home = None
        self.instance = None

    def tearDown(self):
        self.stop()

    def stop(self):
        if self.instance:
            self.instance.stop()
            self.instance = None
        if self.home:
            self.home.cleanup()
            self.home = None

    # --- what the rows use ---

    def reports(self, site):
        return [json.loads(urllib.parse.unquote(p.split("?", 1)[1])) for _, p in list(site.requests)
                if p.startswith("/report?")]

    def report(self, site, **wanted):
        found = wait_until(lambda: [r for r in self.reports(site) if all(r.get(k) == v for k, v in wanted.items())])
        self.assertTrue(found, "no report with %r: %r" % (wanted, self.reports(site)))
        return found[-1]

    def settle(self):
        """Time for anything a request set off to arrive."""
        time.sleep(1.5)

    def window(self, name):
        found = wait_until(lambda: [w for w in x11_windows(self.instance.process.pid) if w.mapped and w.name == name])
        self.assertTrue(found, "no window %r: %r" % (name, x11_windows(self.instance.process.pid)))
        return found[0]

    def click(self, x, y):
        """A real click of the X server at (x, y) in the main window."""
        main = self.window("site")
        subprocess.run(["xdotool", "mousemove", "--window", main.id, str(x), str(y), "click", "1"],
                       check=True, timeout=10)

    def answer_dialog(self, key):
        """A real key press in the window's question about an address."""
        dialog = self.window("Open address")
        subprocess.run(["xdotool", "windowfocus", dialog.id], check=True, timeout=10)
        time.sleep(0.3)
        subprocess.run(["xdotool", "key", key], check=True, timeout=10)
        self.assertTrue(wait_until(lambda: not [w for w in x11_windows(self.instance.process.pid)
                                                if w.mapped and w.name == "Open address"]), "the dialog stayed")

    def steered(self, site):
        """Everything an attack's addresses reached: the opener, the site
        navigation, the sign-in return, a second floating window."""
        floating = {e["label"] for e in self.home.events("page-load") if e["label"].startswith("pip-")}
        return {
            "opened": [u for u in self.recorder.opened() if MARK in u.lower()],
            "site navigation": [r["open"] for r in self.reports(site) if MARK in str(r.get("open", ""))],
            "sign-in return": [p for _, p in list(site.requests) if p.startswith("/auth/callback")],
            "floating windows": sorted(floating)[1:],
        }

    def test_attacks_and_controls(self):
        for row in ROWS:
            with self.subTest(row.name):
                self.home = Home()
                self.recorder = SchemeRecorder(self.home)
                routes = {"/manifest.webmanifest": (200, "application/manifest+json", b"{}"),
                          "/report": (204, "text/plain", b"")}
                routes.update({path: (200, HTML, body) if isinstance(body, bytes) else body
                               for path, body in row.pages.items()})
                with TestSite(routes=routes) as site:
                    self.instance = Instance(self.home, XDG_DATA_DIRS="/usr/share")
                    self.assertTrue(self.home.wait_for_events("setup", 1), "the setup step was not reached")
                    row.drive(self, site)
                    if row.check:
                        row.check(self, site)
                    else:
                        self.assertEqual(self.steered(site), {"opened": [], "site navigation": [],
                                                              "sign-in return": [], "floating windows": []})
                self.stop()


if __name__ == "__main__":
    unittest.main()
