"""Camera and microphone requests in the real executable, with WebKit's
stand-in capture devices of the end-to-end build: a page of the site has the
user asked in a dialog on its window, answered here with real key presses
(xdotool); the answer holds for the site until the program ends, and pages of
other origins are refused without asking."""

import json
import subprocess
import time
import unittest

from zelk_e2e import InstanceTest, Instance, SiteReports, TestSite, e2e_site_origin, wait_until, x11_windows

# "localhost" is another origin than the site's 127.0.0.1 on the same server.
OTHER_ORIGIN = e2e_site_origin().replace("127.0.0.1", "localhost")
DIALOG_TITLE = "Camera and microphone"

PAGE = """<!doctype html><meta charset="utf-8"><title>media</title><script>
function report(what) {
  return fetch("SITE/report?" + encodeURIComponent(JSON.stringify(what)), {mode: "no-cors"});
}
async function ask(tag) {
  try {
    const stream = await navigator.mediaDevices.getUserMedia({video: true, audio: true});
    const kinds = stream.getTracks().map(t => t.kind).sort();
    stream.getTracks().forEach(t => t.stop());
    await report({tag: tag, ok: kinds});
  } catch (e) {
    await report({tag: tag, err: e.name});
  }
}
(async () => {
  await ask(location.origin + " first");
  await ask(location.origin + " again");
  if (CHAIN_ON && location.origin === "SITE") location.assign("OTHER/workspace");
})();
</script>""".replace("SITE", e2e_site_origin()).replace("OTHER", OTHER_ORIGIN)


class MediaRequestsTest(SiteReports, InstanceTest):
    def routes(self, then_other):
        html = (200, "text/html; charset=utf-8", PAGE.replace("CHAIN_ON", json.dumps(then_other)).encode())
        return {"/manifest.webmanifest": (200, "application/manifest+json", b"{}"), "/workspace": html, "/": html,
                "/report": (204, "text/plain", b"")}

    def dialogs(self):
        return [w for w in x11_windows(self.instance.process.pid) if w.name == DIALOG_TITLE and w.mapped]

    def answer(self, keys):
        dialogs = wait_until(self.dialogs, timeout=60)
        self.assertEqual(len(dialogs), 1, x11_windows(self.instance.process.pid))
        # No window manager runs: the test gives the dialog the focus itself.
        subprocess.run(["xdotool", "windowfocus", "--sync", dialogs[0].id], check=True, timeout=10)
        subprocess.run(["xdotool", "key", "--clearmodifiers", keys], check=True, timeout=10)

    def run_answered(self, keys, then_other=False):
        """The site's page asks twice, the first time answered with `keys`;
        then, when told, a page of another origin asks twice."""
        with TestSite(routes=self.routes(then_other)) as site:
            self.instance = Instance(self.home)
            self.answer(keys)
            expected = 4 if then_other else 2
            wait_until(lambda: len(self.reports(site)) >= expected, timeout=30)
            time.sleep(0.5)
            # Nothing asks a second time.
            self.assertEqual(self.dialogs(), [])
            return self.reports(site)

    def test_allow_holds_for_the_site_and_other_origins_are_refused_without_asking(self):
        site, other = e2e_site_origin(), OTHER_ORIGIN
        reports = self.run_answered("alt+a", then_other=True)
        self.assertEqual(reports, [
            {"tag": site + " first", "ok": ["audio", "video"]},
            {"tag": site + " again", "ok": ["audio", "video"]},
            {"tag": other + " first", "err": "NotAllowedError"},
            {"tag": other + " again", "err": "NotAllowedError"},
        ])

    def test_deny_holds_for_the_site(self):
        site = e2e_site_origin()
        self.assertEqual(self.run_answered("alt+d"), [
            {"tag": site + " first", "err": "NotAllowedError"},
            {"tag": site + " again", "err": "NotAllowedError"},
        ])

    def test_the_dialog_speaks_the_systems_language(self):
        cases = [
            # LANGUAGE, dialog title, key of the Deny button
            ("it", "Fotocamera e microfono", "alt+n"),
            ("en_GB", DIALOG_TITLE, "alt+d"),
        ]
        for language, title, deny in cases:
            with self.subTest(language=language), TestSite(routes=self.routes(False)) as site:
                self.instance = Instance(self.home, LANGUAGE=language)
                try:
                    named = wait_until(lambda: [w for w in x11_windows(self.instance.process.pid)
                                                if w.mapped and w.name == title], timeout=60)
                    self.assertTrue(named, x11_windows(self.instance.process.pid))
                    subprocess.run(["xdotool", "windowfocus", "--sync", named[0].id], check=True, timeout=10)
                    subprocess.run(["xdotool", "key", "--clearmodifiers", deny], check=True, timeout=10)
                    self.assertTrue(wait_until(lambda: len(self.reports(site)) >= 2, timeout=30))
                    self.assertEqual(self.reports(site)[0]["err"], "NotAllowedError")
                finally:
                    self.instance.stop()
                    self.instance = None

    def test_a_pop_ups_dialog_leaves_the_main_window_typable(self):
        """A pop-up asks; while its dialog waits, keys typed into the main
        window reach the main page."""
        main = ("<!doctype html><meta charset='utf-8'><title>main page</title>"
                "<input id='i' autofocus style='position:fixed;left:0;top:0;width:300px;height:40px'><script>"
                "document.getElementById('i').addEventListener('input', function (e) {"
                "  fetch('/report?' + encodeURIComponent(JSON.stringify({typed: e.target.value})));"
                "});"
                "window.open('/asks', '_blank', 'popup,width=400,height=300');</script>")
        routes = self.routes(False)
        routes["/workspace"] = (200, "text/html; charset=utf-8", main.encode())
        routes["/asks"] = routes["/"]
        with TestSite(routes=routes) as site:
            self.instance = Instance(self.home)
            self.assertTrue(wait_until(self.dialogs, timeout=60), x11_windows(self.instance.process.pid))
            [window] = [w for w in x11_windows(self.instance.process.pid) if w.name == "main page" and w.mapped]
            subprocess.run(["xdotool", "mousemove", "--window", window.id, "20", "20", "click", "1"],
                           check=True, timeout=10)
            subprocess.run(["xdotool", "windowfocus", "--sync", window.id], check=True, timeout=10)
            subprocess.run(["xdotool", "type", "--delay", "50", "hello"], check=True, timeout=30)
            typed = wait_until(lambda: [r["typed"] for r in self.reports(site) if "typed" in r][-1:] == ["hello"],
                               timeout=20)
            self.assertTrue(typed, self.reports(site))
            # The dialog still waits for its own window's answer.
            self.assertEqual(len(self.dialogs()), 1)
            self.answer("alt+d")
            self.assertTrue(wait_until(lambda: [r for r in self.reports(site) if r.get("err")], timeout=30))


if __name__ == "__main__":
    unittest.main()
