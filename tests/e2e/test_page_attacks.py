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
drives it, and what it checks beyond that; the pages, servers and drivers that
rows share are in attack_pages.py.
"""

import os
import subprocess
import time
import unittest

from attack_pages import (CALLS, CUSTOM_SCHEME, EVIL_TARGETS, FILE_SCHEMES, FOREIGN_PAGE_LEAVES_ITS_FUNCTION,
                          FRAME_KEEPS_NEW_WINDOW, FRAME_POP_UP_CALLS_OPENER, FRAME_POP_UP_NO_INPUT,
                          FRAME_POP_UP_ON_CLICK, HOSTILE, HTML, MAIN_BUTTON, MARK, QUESTION, READY, REFUSED,
                          RESTORED_PAGE_CALLS, Row, SENTENCE, SERVED_AS_FILES, SIGN_IN_EVIL, SITE_CALLS,
                          SITE_FLOATING, SITE_FORMS, STEER_HERE, SchemeRecorder, WINDOW_TARGETS, answer_both_ways,
                          asking_frame, attachment, blocks, calls_settled, cancel_then_click, check_floating_window,
                          check_no_frames_by_script, check_opened_starting, check_restored_calls,
                          check_sign_in_return, check_site_commands, check_steered_pop_up, click_both_forms,
                          click_both_shadow_frames, click_button, click_frame, click_frame_then_main,
                          click_main_link, download_window_goes, frame, frame_sends_top_later, js, page,
                          question_fits_the_screen, question_goes_with_its_window, question_in_closing_pop_up,
                          question_keeps_the_opener_waiting, question_withdrawn_when_the_site_moves_on, redirect,
                          redirect_to, shadow_frames, shown_address_is, site_calls_carried_out, to_redirect,
                          wait_for_key, wait_for_report, window_goes, windows_check)
from zelk_e2e import Home, Instance, NotificationDaemon, SiteReports, TestSite, wait_until, x11_windows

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
