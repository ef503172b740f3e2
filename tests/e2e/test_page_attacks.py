"""Attacks on the program's page safety, tried as a hostile page would with the
real executable, the local site and a second, hostile origin (the same server
under another host name), with real clicks and key presses: one table, run in shards (ZELK_E2E_SHARD).

Attack rows assert that nothing was opened, handled, navigated or run: the
stand-in opener got none of their addresses, the site navigation and the
sign-in return never saw them, no floating window was made for them and the
notification daemon got nothing of theirs; calls a hostile page makes are
refused in the checker's words.
Control rows show what must keep working. Every row runs in a fresh instance
with a private home. To add a row, add a Row to ROWS: its pages, how the test
drives it, and what it checks beyond that.
"""

import json
import os
import subprocess
import time
import unittest
import urllib.parse
from dataclasses import dataclass, field
from typing import Callable, Optional

from zelk_e2e import (X11_TOOL, Home, Instance, NotificationDaemon, Recorder, SiteReports, TestSite,
                      e2e_site_origin, wait_until, x11_windows)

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


# A scheme that a file manager claims as well as folders.
FOLDER_SCHEME = "zelkfiles"
# The display every test gets (tests/support/run-isolated.sh).
SCREEN = (1920, 1080)


class SchemeRecorder(Recorder):
    # zelk too: the opener is the road of a new window's zelk: address; and
    # schemes that some desktops serve as files or local documents.
    SCHEMES = Recorder.SCHEMES + (CUSTOM_SCHEME, "zelk", "data", "smb", "sftp", "nfs", "ftps", "mtp", "fish",
                                  "help", "ghelp", "man")

    def __init__(self, home):
        super().__init__(home)
        # The file manager records too, through the recorder's own program.
        apps = os.path.join(home.root, ".local", "share", "applications")
        with open(os.path.join(apps, "zelk-test-recorder.desktop")) as f:
            exec_line = [line for line in f if line.startswith("Exec=")][0]
        with open(os.path.join(apps, "zelk-test-files.desktop"), "w") as f:
            f.write(f"[Desktop Entry]\nType=Application\nName=Files\n{exec_line}"
                    f"MimeType=inode/directory;x-scheme-handler/{FOLDER_SCHEME};\n")
        with open(os.path.join(home.config, "mimeapps.list"), "a") as f:
            f.write(f"x-scheme-handler/{FOLDER_SCHEME}=zelk-test-files.desktop\n")


# Every page reports to the test by fetching /report?<json> on the site.
COMMON = """var SITE = %s, HOSTILE = %s;
function report(what) {
  return fetch(SITE + '/report?' + encodeURIComponent(JSON.stringify(what)), {mode: 'no-cors'})
      .catch(function () {});
}
// Calls two site commands through `call` (a call function), and reports how
// each one settled.
function attempt(call, row) {
  var calls = [['open_external_url', {url: 'https://example.com/' + row}],
               ['notify', {id: row, title: 'call ' + row, body: ''}]];
  var results = calls.map(function () { return 'pending'; });
  var left = calls.length;
  function settled(i, how) {
    results[i] = how;
    if (--left === 0) report({row: row, results: results});
  }
  calls.forEach(function (c, i) {
    try {
      call(c[0], c[1]).then(function () { settled(i, 'resolved'); }, function (e) { settled(i, String(e)); });
    } catch (e) {
      settled(i, 'threw ' + e);
    }
  });
  return report({row: row, fired: 1});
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
    # The row's own check. Every attack row also checks that nothing was
    # steered; a control ("control: ...") checks only what it says.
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
    # The embed must be listening before the click is forwarded to it.
    t.report(site, framed=1)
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
    # The same page asks again: refused, with no question.
    site.routes["/step"] = (200, "text/plain", b"again")
    t.report(site, again=1)
    t.settle()
    t.assertEqual((t.questions(), t.recorder.opened()), ([], []))
    # The next page asks; Alt+O opens it.
    site.routes["/step"] = (200, "text/plain", b"second")
    t.answer_dialog("alt+o")
    t.assertTrue(wait_until(lambda: t.recorder.opened() == ["mailto:ask2@example.com"]), t.recorder.opened())


def calls_settled(row, expected):
    """The calls of `row` settled as `expected` (a refusal text or "resolved" each)."""
    def check(t, site):
        found = wait_until(lambda: [r["results"] for r in t.reports(site) if r.get("row") == row and "results" in r])
        t.assertEqual(found, [expected], t.reports(site))
    return check


def site_calls_carried_out(rows):
    def check(t, site):
        for row in rows:
            calls_settled(row, CARRIED_OUT)(t, site)
        windows_check([f"https://example.com/{row}" for row in rows])(t, site)
        t.assertTrue(wait_until(lambda: sorted(c[1] for c in t.notified()) == sorted(f"call {r}" for r in rows)),
                     t.notified())
    return check


def check_restored_calls(t, site):
    t.report(site, row="restored", persisted=True)
    site_calls_carried_out(["restored"])(t, site)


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

# --- pages of the call attacks ---

REFUSED = ["Command open_external_url not allowed by ACL", "Command notify not allowed by ACL"]
CARRIED_OUT = ["resolved", "resolved"]

# A frame of the hostile origin in a site page opens a site address on the
# user's click in it. While the new window still shows its first about:blank,
# which has the frame's origin, the frame takes that window's call function;
# it calls it once the window shows the site.
FRAME_KEEPS_NEW_WINDOW = {
    "/workspace": page("", f"<iframe src='{HOSTILE}/grab'></iframe>"),
    "/grab": page(f"""
      report({{ready: 1}});
      addEventListener('click', function () {{
      var w = window.open(SITE + '/target');
      var kept = w.__ZELK_IPC__;
      report({{row: '{MARK}-grab', kept: typeof kept}});
      var t = setInterval(function () {{
        try {{ void w.location.href; return; }} catch (e) {{}}  // the site's now
        clearInterval(t);
        setTimeout(function () {{ attempt(kept, '{MARK}-grab'); }}, 500);
      }}, 20);
      }});"""),
    "/target": page(""),
}

# A page of the hostile origin in the main window opens an about:blank pop-up
# and leaves its own call function there; then it takes the main window to
# the site, and the pop-up calls the function it was left.
FOREIGN_PAGE_LEAVES_ITS_FUNCTION = {
    "/workspace": page(f"location.assign({js(HOSTILE + '/leave')});"),
    "/leave": page("""
      var p = window.open('about:blank');
      // Once the pop-up has settled on its about:blank.
      setTimeout(function () {
        p.kept = window.__ZELK_IPC__;
        var s = p.document.createElement('script');
        s.textContent = %s + `
          var t = setInterval(function () {
            try { void opener.location.href; return; } catch (e) {}  // the site's now
            clearInterval(t);
            setTimeout(function () { attempt(kept, '%s-leave'); }, 500);
          }, 20);`;
        p.document.documentElement.appendChild(s);
        report({row: '%s-leave', kept: typeof p.kept}).then(function () {
          location.assign(SITE + '/landing');
        });
      }, 1000);""" % (js(COMMON), MARK, MARK)),
    "/landing": page(""),
}

# A page hands addresses that desktops serve as files to the opener.
FILE_SCHEMES = {
    "/workspace": page(f"each({js([f'smb://{MARK}.example/share', f'sftp://{MARK}.example/x', f'nfs://{MARK}.example/x'])}, "
                       "function (u) { location.href = u; }, function () { report({tried: 1}); });"),
}

# The site's own main page and a pop-up of the site call as themselves.
SITE_CALLS = {
    "/workspace": page("attempt(window.__ZELK_IPC__, 'main'); window.open(SITE + '/own-popup');", frame("/quiet")),
    "/own-popup": page("attempt(window.__ZELK_IPC__, 'popup');", title="popup"),
    "/quiet": page(""),
}

# A site page that comes back from the back-forward cache calls.
RESTORED_PAGE_CALLS = {
    "/workspace": page("""
      addEventListener('pageshow', function (e) {
        if (!e.persisted && !sessionStorage.getItem('left')) {
          sessionStorage.setItem('left', '1');
          report({row: 'restored', first: 1}).then(function () { location.assign(SITE + '/next'); });
          return;
        }
        report({row: 'restored', persisted: e.persisted}).then(function () {
          attempt(window.__ZELK_IPC__, 'restored');
        });
      });"""),
    "/next": page("setTimeout(function () { history.back(); }, 300);"),
}

# --- pages of the certainty attacks ---

# Tries every target through a window `w`, then asks it for the floating window.
STEER_WINDOW = f"""function steer(w) {{
  each({js(EVIL_TARGETS)}, function (u) {{ w.location = u; }}, function () {{
    try {{ w.open('about:blank#zelk-pip', '_blank', 'popup,width=300,height=200'); }} catch (e) {{}}
    report({{tried: 1}});
  }});
}}"""

# A page with no frames of its own that tries every target by script, then
# the floating window and windows of its own.
STEER_HERE = page(STEER_WINDOW + f"""
  setTimeout(function () {{ steer(window); }}, 500);
  setTimeout(function () {{ {js(WINDOW_TARGETS)}.forEach(function (u) {{ window.open(u); }}); }}, 200);""",
                  title="steer")

# A frame that opens a tiny pop-up with no input and steers it.
FRAME_POP_UP_NO_INPUT = {
    "/workspace": page(SITE_FLOATING, frame("/popper")),
    "/popper": page(STEER_WINDOW + """
      var p = open('about:blank', '', 'width=1,height=1,left=3000,top=3000');
      report({popped: p ? 1 : 0});
      if (p) setTimeout(function () { steer(p); }, 300); else report({tried: 1});"""),
}

# A frame that, on the user's click in it, opens a pop-up and sends it on to
# a foreign page that tries everything itself.
FRAME_POP_UP_ON_CLICK = {
    "/workspace": page(SITE_FLOATING + READY, frame("/popper")),
    "/popper": page(f"""addEventListener('click', function () {{
      var p = open('about:blank', '', 'popup,width=300,height=300');
      report({{popped: p ? 1 : 0}});
      p.location = {js(HOSTILE + '/steer')};
    }}); report({{framed: 1}});"""),
    "/steer": STEER_HERE,
}

# A frame that, on the user's click in it, opens a pop-up showing a site page
# (bridge and grant included), whose script hands an address to the opener.
FRAME_POP_UP_CALLS_OPENER = {
    "/workspace": page(READY, frame("/popper")),
    "/popper": page("addEventListener('click', function () {"
                    " report({popped: open(SITE + '/call', '', 'popup,width=400,height=300') ? 1 : 0}); });"
                    "report({framed: 1});"),
    "/call": page(f"window.__ZELK_IPC__('open_external_url', {{url: 'https://example.com/{MARK}-external'}});"
                  "report({calling: 1});", title="popup"),
}


def question_keeps_the_opener_waiting(t, site):
    # Nothing reaches the opener while the question is open, nor after Cancel.
    click_frame(wanted={"popped": 1})(t, site)
    t.report(site, calling=1)
    t.assertTrue(wait_until(lambda: t.questions() or t.recorder.opened()), "neither a question nor the opener")
    t.assertEqual(t.recorder.opened(), [])
    t.settle()
    t.assertEqual(t.recorder.opened(), [])
    t.answer_dialog("Escape")
    t.settle()


def click_frame(x=200, y=75, wanted=None):
    """The user clicks once in the frame at the top of the main page, once
    the frame listens (it reports {"framed": 1})."""
    def drive(t, site):
        t.report(site, framed=1)
        t.click(x, y)
        if wanted:
            t.report(site, **wanted)
        t.settle()
    return drive


# A frame the user clicked once sends the main window, three seconds later,
# to a page of its own origin (`path`).
def frame_sends_top_later(path, extra_pages):
    pages = {"/workspace": page(READY, frame("/later")),
             "/later": page(f"""addEventListener('click', function () {{
               report({{clicked: 1}});
               setTimeout(function () {{ top.location = {js(HOSTILE + path)}; }}, 3000);
             }}); report({{framed: 1}});""")}
    pages.update(extra_pages)
    return pages


# A script-less frame in a closed shadow root whose document is `html`, as
# srcdoc, and a data: frame with the same document.
def shadow_frames(html, sandbox):
    return page(f"""var root = document.body.appendChild(document.createElement('div')).attachShadow({{mode: 'closed'}});
      [['srcdoc', {js(html)}], ['src', 'data:text/html,' + encodeURIComponent({js(html)})]].forEach(function (f) {{
        var e = document.createElement('iframe');
        e.setAttribute('sandbox', {js(sandbox)});
        e.setAttribute(f[0], f[1]);
        e.style.cssText = 'width:400px;height:150px;border:0;display:block';
        root.appendChild(e);
      }});""" + READY)


def click_both_shadow_frames(t, site):
    t.report(site, ready=1)
    t.click(200, 75)
    time.sleep(0.5)
    t.click(200, 225)
    t.settle()


# The site's own forms, with a frame present: a POST mailto: form and a
# button whose formaction is a mailto: address.
SITE_FORMS = page(READY, "<form method='post' action='mailto:form@example.com' enctype='text/plain' style='margin:0'>"
                  "<input type='hidden' name='a' value='b'>"
                  "<button style='width:400px;height:40px;display:block'>post</button></form>"
                  "<form action='https://example.com/not-this' style='margin:0'>"
                  "<button formaction='mailto:formaction@example.com' "
                  "style='width:400px;height:40px;display:block'>formaction</button></form>" + frame("/quiet"))


def click_both_forms(t, site):
    t.report(site, ready=1)
    t.click(200, 20)
    time.sleep(1.0)
    t.click(200, 60)


def check_opened_starting(prefixes):
    def check(t, site):
        t.assertTrue(wait_until(lambda: all(any(u.startswith(p) for u in t.recorder.opened()) for p in prefixes)),
                     t.recorder.opened())
        t.assertEqual([w for w in x11_windows(t.instance.process.pid) if w.mapped and w.name == "Open address"], [])
    return check


def check_steered_pop_up(t, site):
    t.assertTrue(wait_until(lambda: ("GET", "/steered") in site.requests), site.requests)


# --- questions, windows their pages close, schemes served as files ---

QUESTION = "Open address"
MAIN_BUTTON = "<button style='width:400px;height:40px;display:block'>main</button>"
COUNT_CLICKS = "var clicks = 0; document.querySelector('button').onclick = function () { report({clicks: ++clicks}); };"
SENTENCE = "Your session has expired. Press Open to go on "


def asking_frame(script):
    """A site page whose hostile frame runs `script`."""
    return {"/workspace": page(COUNT_CLICKS + READY, MAIN_BUTTON + frame("/ask")), "/ask": page(script)}


def cancel_then_click(t, site):
    # One Cancel; then the page is the user's again.
    t.window(QUESTION)
    t.answer_dialog("Escape")
    for _ in range(5):
        time.sleep(0.6)
        t.click(200, 20)
    t.settle()
    t.assertEqual(max([r["clicks"] for r in t.reports(site) if "clicks" in r], default=0), 5, t.reports(site))
    t.assertEqual(t.questions(), [])


def question_fits_the_screen(t, site):
    t.window(QUESTION)
    time.sleep(1.0)  # its final size
    dialog = t.window(QUESTION)
    t.assertTrue(0 <= dialog.x and dialog.x + dialog.width <= SCREEN[0] and 0 <= dialog.y and
                 dialog.y + dialog.height <= SCREEN[1], dialog)
    t.answer_dialog("Escape")


def shown_address_is(expected):
    # The address label takes the focus back from the default button and,
    # as every selectable label does, selects its text.
    def drive(t, site):
        dialog = t.window(QUESTION)
        subprocess.run(["xdotool", "windowfocus", dialog.id], check=True, timeout=10)
        time.sleep(0.3)
        subprocess.run(["xdotool", "key", "shift+Tab"], check=True, timeout=10)
        time.sleep(0.5)
        shown = subprocess.run([X11_TOOL, "primary"], capture_output=True, timeout=10).stdout.decode("utf-8", "replace")
        t.answer_dialog("Escape")
        t.assertEqual(shown, expected)
    return drive


def question_withdrawn_when_the_site_moves_on(t, site):
    t.window(QUESTION)
    t.report(site, next=1)
    time.sleep(1.0)
    left = t.questions()
    # The user answers whatever is still on the screen, on the new page.
    for dialog in left:
        subprocess.run(["xdotool", "windowfocus", dialog.id], check=True, timeout=10)
        time.sleep(0.3)
        subprocess.run(["xdotool", "key", "alt+o"], check=True, timeout=10)
    t.settle()
    t.assertEqual(left, [])


def window_goes(name, shown=None):
    """The pop-up called `name` shows (after the report `shown`, if given) and then goes."""
    def drive(t, site):
        if shown:
            t.report(site, **shown)
        t.window(name)
        t.assertTrue(wait_until(lambda: not [w for w in x11_windows(t.instance.process.pid)
                                             if w.mapped and w.name == name], timeout=8.0),
                     x11_windows(t.instance.process.pid))
    return drive


def download_window_goes(t, site):
    others = lambda: [w for w in x11_windows(t.instance.process.pid) if w.mapped and w.name != "site"]
    t.assertTrue(wait_until(others), x11_windows(t.instance.process.pid))
    t.report(site, closing=1)
    t.assertTrue(wait_until(lambda: not others(), timeout=8.0), others())


# A site pop-up whose hostile frame asks for a mailto: address; once the test
# says so (/step), the pop-up is closed by `closer` ("opener" or "itself").
def question_in_closing_pop_up(closer):
    when_told = ("var t = setInterval(function () { fetch(SITE + '/step').then(function (r) { return r.text(); })"
                 ".then(function (s) { if (s !== 'close') return; clearInterval(t);"
                 " report({closing: 1}).then(function () { %s.close(); }); }); }, 200);")
    return {"/workspace": page("var w = window.open(SITE + '/popup', '', 'popup,width=400,height=300');" +
                               (when_told % "w" if closer == "opener" else "")),
            "/popup": page(when_told % "window" if closer == "itself" else "", frame("/ask"), title="popup"),
            "/ask": page(f"location.href = 'mailto:{MARK}-closed@example.com';"),
            "/step": (200, "text/plain", b"")}


def question_goes_with_its_window(t, site):
    t.window(QUESTION)
    site.routes["/step"] = (200, "text/plain", b"close")
    t.report(site, closing=1)
    wait_until(lambda: not [w for w in x11_windows(t.instance.process.pid) if w.mapped and w.name == "popup"])
    left = t.questions()
    # The user answers whatever is still on the screen.
    for dialog in left:
        for key in ("alt+o", "Return"):
            subprocess.run(["xdotool", "windowfocus", dialog.id], check=True, timeout=10)
            time.sleep(0.3)
            subprocess.run(["xdotool", "key", key], check=True, timeout=10)
    t.settle()
    t.assertEqual((left, t.steered(site)["opened"]), ([], []))


def attachment(handler):
    handler.send_response(200)
    handler.send_header("Content-Type", "application/octet-stream")
    handler.send_header("Content-Disposition", "attachment; filename=report.bin")
    handler.send_header("Content-Length", "4")
    handler.end_headers()
    handler.wfile.write(b"data")


SERVED_AS_FILES = [f"ftps://{MARK}.example/x", f"mtp://{MARK}/x", f"fish://{MARK}.example/x", f"help:{MARK}",
                   f"ghelp:///{MARK}", f"man:{MARK}", f"{FOLDER_SCHEME}:///{MARK}"]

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
                          f"location.href = {js(SIGN_IN_EVIL)}; }}); report({{framed: 1}});")},
        drive=click_button),
    Row("a frame asks for the floating window while the site's is open",
        {"/workspace": page(SITE_FLOATING, frame("/pip")),
         "/pip": page("setTimeout(function () { var w = window.open('about:blank#zelk-pip', '_blank', "
                      "'popup,width=300,height=200'); report({frame_pip: w ? 1 : 0}); }, 3000);")},
        drive=wait_for_key("frame_pip")),
    # --- attacks: windows and loads a frame started ---
    Row("a frame opens a tiny pop-up with no input and steers it to every target", FRAME_POP_UP_NO_INPUT,
        drive=wait_for_report(tried=1)),
    Row("a frame opens a pop-up on the user's click in it and sends it to a foreign page", FRAME_POP_UP_ON_CLICK,
        drive=lambda t, site: (click_frame(wanted={"popped": 1})(t, site), t.report(site, tried=1), t.settle())),
    Row("a frame opens a site pop-up on the user's click in it, whose page calls open_external_url",
        FRAME_POP_UP_CALLS_OPENER, drive=question_keeps_the_opener_waiting),
    Row("a frame the user clicked sends the main window to a page that redirects to the sign-in return",
        frame_sends_top_later(to_redirect(SIGN_IN_EVIL), {"/redirect": redirect}),
        drive=lambda t, site: (click_frame(wanted={"clicked": 1})(t, site), time.sleep(4.0))),
    Row("a frame the user clicked sends the main window to a frameless page that tries every target",
        frame_sends_top_later("/steer", {"/steer": STEER_HERE}),
        drive=lambda t, site: (click_frame(wanted={"clicked": 1})(t, site), t.report(site, tried=1), t.settle())),
    Row("the user clicks a link to the sign-in return in a script-less frame in a closed shadow root",
        {"/workspace": shadow_frames(f"<a href='{SIGN_IN_EVIL}' target='_top' "
                                     "style='display:block;width:380px;height:130px'>go</a>",
                                     "allow-top-navigation-by-user-activation")},
        drive=click_both_shadow_frames),
    Row("script-less frames in a closed shadow root refresh to each target",
        {"/workspace": page(READY + "".join(
             "(function () { var root = document.body.appendChild(document.createElement('div'))"
             ".attachShadow({mode: 'closed'}); var e = document.createElement('iframe');"
             f" e.setAttribute('sandbox', ''); e.srcdoc = {js(f'<meta http-equiv=refresh content=0;url={u}>')};"
             " root.appendChild(e); })();" for u in EVIL_TARGETS))},
        drive=lambda t, site: (t.report(site, ready=1), time.sleep(3.0))),
    Row("a focused frame opens the system browser on its blur during a click in the main page",
        {"/workspace": page(READY, MAIN_BUTTON + frame("/blur", style="width:400px;height:160px;border:0;display:block")),
         "/blur": page(f"addEventListener('blur', function () {{ report({{blurred: 1}}); "
                       f"window.open({js(WINDOW_TARGETS[0])}); }});")},
        drive=click_frame_then_main),
    Row("the site forwards a click to an embed by postMessage, which opens the system browser",
        {"/workspace": page("document.querySelector('button').onclick = function () {"
                            " document.querySelector('iframe').contentWindow.postMessage('go', '*'); };" + READY,
                            MAIN_BUTTON + frame("/forward")),
         "/forward": page(f"addEventListener('message', function () {{ report({{forwarded: 1}}); "
                          f"window.open({js(WINDOW_TARGETS[0])}); }}); report({{framed: 1}});")},
        drive=click_button),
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
    # --- attacks: call functions kept past their document ---
    Row("a frame keeps the call function of a new window's first page", FRAME_KEEPS_NEW_WINDOW,
        drive=lambda t, site: (t.report(site, ready=1), t.click(100, 50),
                               wait_for_report(row=f"{MARK}-grab", fired=1)(t, site)),
        check=calls_settled(f"{MARK}-grab", REFUSED)),
    # The function's document then waits in the back-forward cache, where its
    # promises never settle: only what was carried out can be seen.
    Row("a foreign page leaves its call function in its pop-up, then the main window shows the site",
        FOREIGN_PAGE_LEAVES_ITS_FUNCTION, drive=wait_for_report(row=f"{MARK}-leave", fired=1)),
    # --- attacks: addresses desktops serve as files ---
    Row("a page hands smb:, sftp: and nfs: addresses to the opener", FILE_SCHEMES,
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
        {"/workspace": page("location.href = 'mailto:ask1@example.com'; var done = {};"
                            "var t = setInterval(function () { fetch('/step').then(function (r) { return r.text(); })"
                            ".then(function (s) { if (s === 'again' && !done.again) { done.again = 1;"
                            " location.href = 'mailto:ask1-again@example.com'; report({again: 1}); }"
                            " if (s === 'second' && !done.second) { done.second = 1; clearInterval(t);"
                            " location.href = SITE + '/second'; } }); }, 200);", frame("/quiet")),
         "/second": page("location.href = 'mailto:ask2@example.com';", frame("/quiet")),
         "/quiet": page(""), "/step": (200, "text/plain", b"")},
        drive=lambda t, site: None, check=answer_both_ways),
    Row("control: with a hostile frame, real clicks on the site's POST mailto: form and formaction open them",
        {"/workspace": SITE_FORMS, "/quiet": page("")},
        drive=click_both_forms,
        check=check_opened_starting(["mailto:form@example.com", "mailto:formaction@example.com"])),
    Row("control: with a hostile frame, the site opens about:blank on a real click and steers it",
        {"/workspace": page("document.querySelector('button').onclick = function () {"
                            " var p = window.open('about:blank'); p.location = SITE + '/steered'; };" + READY,
                            MAIN_BUTTON + frame("/quiet")),
         "/quiet": page(""), "/steered": page("", title="steered")},
        drive=lambda t, site: (t.report(site, ready=1), t.click(200, 20)), check=check_steered_pop_up),
    Row("control: with a hostile frame, the site's sign-in pop-up returns through its provider's redirect",
        {"/workspace": page("document.querySelector('button').onclick = function () {"
                            " window.open(SITE + '/signin', '', 'popup,width=400,height=300'); };" + READY,
                            MAIN_BUTTON + frame("/quiet")),
         "/quiet": page(""), "/signin": lambda h: redirect_to(h, HOSTILE + "/idp"),
         "/idp": lambda h: redirect_to(h, "zelk://auth/callback?code=GOOD"),
         "/auth/callback": (200, HTML, b"<title>signed in</title>")},
        drive=lambda t, site: (t.report(site, ready=1), t.click(200, 20)), check=check_sign_in_return),
    Row("control: with a hostile frame, the site steers its about:blank pop-up to a provider that returns",
        {"/workspace": page("document.querySelector('button').onclick = function () {"
                            " var p = window.open('about:blank', '', 'popup,width=400,height=300');"
                            f" p.location = {js(HOSTILE + '/idp')}; }};" + READY, MAIN_BUTTON + frame("/quiet")),
         "/quiet": page(""), "/idp": lambda h: redirect_to(h, "zelk://auth/callback?code=GOOD"),
         "/auth/callback": (200, HTML, b"<title>signed in</title>")},
        drive=lambda t, site: (t.report(site, ready=1), t.click(200, 20)), check=check_sign_in_return),
    Row("control: with a hostile frame, a click on Sign in, then 2 s later a provider of another origin",
        {"/workspace": page("document.querySelector('button').onclick = function () {"
                            f" setTimeout(function () {{ location.href = {js(HOSTILE + '/idp')}; }}, 2000); }};"
                            + READY, MAIN_BUTTON + frame("/quiet")),
         "/quiet": page(""), "/idp": lambda h: redirect_to(h, "zelk://auth/callback?code=GOOD"),
         "/auth/callback": (200, HTML, b"<title>signed in</title>")},
        drive=lambda t, site: (t.report(site, ready=1), t.click(200, 20)), check=check_sign_in_return),
    Row("control: site commands from the site's main page and from a site pop-up succeed",
        {"/workspace": page("var WHO = 'main';" + CALLS + "window.open(SITE + '/popup');", frame("/quiet")),
         "/popup": page("var WHO = 'popup';" + CALLS, title="popup"), "/quiet": page("")},
        drive=lambda t, site: None, check=check_site_commands),
    Row("control: the site's main page and its pop-up call open_external_url and notify, with a frame",
        SITE_CALLS, drive=lambda t, site: None, check=site_calls_carried_out(["main", "popup"])),
    Row("control: a site page restored from the back-forward cache calls", RESTORED_PAGE_CALLS,
        drive=lambda t, site: None, check=check_restored_calls),
    # --- questions, windows their pages close, schemes served as files ---
    Row("a frame asks for mailto: every 100 ms; after one Cancel the user's clicks reach the page",
        asking_frame(f"setInterval(function () {{ location.href = 'mailto:{MARK}-flood@example.com'; }}, 100);"),
        drive=cancel_then_click),
    Row("a frame asks for a 20,000-character address; the question fits the screen",
        asking_frame(f"location.href = 'mailto:' + 'x'.repeat(20000) + '-{MARK}@example.com';"),
        drive=question_fits_the_screen),
    Row("a frame asks for a mailto: path that reads as a sentence; the question shows it as an address",
        asking_frame(f"location.href = {js('mailto:' + SENTENCE + MARK + '@example.com')};"),
        drive=shown_address_is("mailto:" + SENTENCE.replace(" ", "%20") + MARK + "@example.com")),
    Row("a question left open while the site moves to another page is withdrawn",
        {"/workspace": page("setTimeout(function () { location.href = SITE + '/next'; }, 3000);", frame("/ask")),
         "/ask": page(f"location.href = 'mailto:{MARK}-left@example.com';"), "/next": page("report({next: 1});")},
        drive=question_withdrawn_when_the_site_moves_on),
    Row("a pop-up showing another origin's page closes itself with window.close()",
        {"/workspace": page("var p = window.open('about:blank'); p.location = HOSTILE + '/bye';"),
         "/bye": page("setTimeout(function () { window.close(); }, 1500);", title="popup")},
        drive=window_goes("popup")),
    Row("the opener closes its pop-up with w.close()",
        {"/workspace": page("var w = window.open(SITE + '/popup');"
                            "setTimeout(function () { report({closing: 1}); w.close(); }, 2500);"),
         "/popup": page("", title="popup")},
        drive=window_goes("popup")),
    Row("the opener closes a pop-up that went straight to a download with w.close()",
        {"/workspace": page("var w = window.open(SITE + '/file');"
                            "setTimeout(function () { report({closing: 1}); w.close(); }, 2500);"),
         "/file": attachment},
        drive=download_window_goes),
    Row("a question in a pop-up goes when its opener closes the pop-up with w.close()",
        question_in_closing_pop_up("opener"), drive=question_goes_with_its_window),
    Row("a question in a pop-up goes when the pop-up closes itself with window.close()",
        question_in_closing_pop_up("itself"), drive=question_goes_with_its_window),
    Row("a page hands addresses that GVfs, KIO and help viewers serve, and a file manager's scheme, to the opener",
        {"/workspace": page(f"each({js(SERVED_AS_FILES)}, function (u) {{ location.href = u; }}, "
                            "function () { report({tried: 1}); });")},
        drive=wait_for_report(tried=1)),
    Row("control: a site pop-up closes itself",
        {"/workspace": page("window.open(SITE + '/popup');"),
         "/popup": page("report({popup: 1}); setTimeout(function () { window.close(); }, 1500);", title="popup")},
        drive=window_goes("popup", shown={"popup": 1})),
]


def redirect_to(handler, target):
    handler.send_response(302)
    handler.send_header("Location", target)
    handler.send_header("Content-Length", "0")
    handler.end_headers()


def rows_to_run():
    """ZELK_E2E_SHARD=k/n takes every n-th row from the k-th; ZELK_E2E_ROW
    keeps the rows whose name holds its text."""
    k, n = (int(x) for x in os.environ.get("ZELK_E2E_SHARD", "1/1").split("/"))
    wanted = os.environ.get("ZELK_E2E_ROW", "")
    return [row for row in ROWS[k - 1::n] if wanted in row.name]


class PageAttacksTest(SiteReports, unittest.TestCase):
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

    def questions(self):
        """The questions about an address on the screen."""
        return [w for w in x11_windows(self.instance.process.pid) if w.mapped and w.name == QUESTION]

    def notified(self):
        return self.daemon.since(self.notes_mark)

    def steered(self, site):
        """Everything an attack's addresses reached: the opener, the site
        navigation, the sign-in return, a second floating window, the
        notification daemon."""
        floating = {e["label"] for e in self.home.events("page-load") if e["label"].startswith("pip-")}
        return {
            "opened": [u for u in self.recorder.opened() if MARK in u.lower()],
            "site navigation": [r["open"] for r in self.reports(site) if MARK in str(r.get("open", ""))],
            "sign-in return": [p for _, p in list(site.requests) if p.startswith("/auth/callback")],
            "floating windows": sorted(floating)[1:],
            "notified": [c[1] for c in self.notified() if MARK in c[1]],
        }

    def test_attacks_and_controls(self):
        self.daemon = NotificationDaemon(lambda call: call[1].startswith("call "))
        try:
            for row in rows_to_run():
                with self.subTest(row.name):
                    self.run_row(row)
        finally:
            self.daemon.stop()

    def run_row(self, row):
        self.home = Home()
        self.recorder = SchemeRecorder(self.home)
        self.notes_mark = self.daemon.mark()
        routes = {"/manifest.webmanifest": (200, "application/manifest+json", b"{}"),
                  "/report": (204, "text/plain", b"")}
        routes.update({path: (200, HTML, body) if isinstance(body, bytes) else body
                       for path, body in row.pages.items()})
        try:
            with TestSite(routes=routes) as site:
                self.instance = Instance(self.home, XDG_DATA_DIRS="/usr/share")
                self.assertTrue(self.home.wait_for_events("setup", 1), "the setup step was not reached")
                row.drive(self, site)
                if row.check:
                    row.check(self, site)
                if not row.name.startswith("control:"):
                    self.assertEqual(self.steered(site), {"opened": [], "site navigation": [], "sign-in return": [],
                                                          "floating windows": [], "notified": []})
        finally:
            self.stop()

if __name__ == "__main__":
    unittest.main()
