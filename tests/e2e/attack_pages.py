"""The pages, servers and drivers of the page-attack table
(test_page_attacks.py): the hostile origin, the targets an attack aims at,
page and frame builders, and how a row is driven and checked."""

import json
import os
import subprocess
import time
import urllib.parse
from dataclasses import dataclass, field
from typing import Callable, Optional

from zelk_e2e import X11_TOOL, Recorder, e2e_site_origin, wait_until, x11_windows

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

def redirect_to(handler, target):
    handler.send_response(302)
    handler.send_header("Location", target)
    handler.send_header("Content-Length", "0")
    handler.end_headers()
