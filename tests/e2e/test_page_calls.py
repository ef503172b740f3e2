"""Page calls in the real executable: a page of the local site calls every
member of the bridge object; a cross-origin frame on it has no way to call;
pop-ups and the floating window call as themselves."""

import json
import shutil
import subprocess
import time
import unittest
import urllib.parse

from zelk_e2e import InstanceTest, PATIENCE, Instance, TestSite, e2e_site_origin

# "localhost" is another origin than the site's 127.0.0.1 on the same server.
OTHER_ORIGIN = e2e_site_origin().replace("127.0.0.1", "localhost")

PAGE = """<!doctype html><meta charset="utf-8"><title>calls</title><script>
const D = window.__ZELK_DESKTOP__;
const out = {version: D.version, platform: D.platform};
async function t(name, call) {
  try { out[name] = ["ok", await call()]; } catch (e) { out[name] = ["err", typeof e, String(e)]; }
}
function report(data) { return fetch("/report?r=" + encodeURIComponent(JSON.stringify(data))); }
(async () => {
  await t("notify", () => D.notify({id: "n1", title: "Hello", body: "World"}));
  await t("notifyNoBody", () => D.notify({id: "n2", title: "T"}));
  await t("setBadge", () => D.setBadge(3));
  await t("setBadgeClear", () => D.setBadge(-4));
  await t("openExternalUnsupported", () => D.openExternal("ftp://example.com/x"));
  await t("openExternalRelative", () => D.openExternal("no scheme"));
  await t("notificationPermission", () => D.notificationPermission());
  await t("requestNotificationPermission", () => D.requestNotificationPermission());
  await t("openNotificationSettings", () => D.openNotificationSettings());
  await t("rawUnknown", () => window.__ZELK_IPC__("focus", {}));
  await t("rawMissingKey", () => window.__ZELK_IPC__("set_badge", {}));
  // Sent before the page goes anywhere, or leaving would cancel it.
  await report({page: out});
  if (location.search === "?leave") {
    location.assign("OTHER/other");
    return;
  }
  const f = document.createElement("iframe");
  f.src = "OTHER/frame";
  document.body.appendChild(f);
})();
</script>""".replace("OTHER", OTHER_ORIGIN)

FRAME = """<!doctype html><script>
const handlers = window.webkit && window.webkit.messageHandlers;
fetch("ORIGIN/report?r=" + encodeURIComponent(JSON.stringify({frame: {
        ipc: typeof window.__ZELK_IPC__, handler: typeof (handlers && handlers.zelkIpc)}})),
      {mode: "no-cors"});
</script>""".replace("ORIGIN", e2e_site_origin())


OTHER_PAGE = """<!doctype html><script>
window.__ZELK_DESKTOP__.setBadge(1).then(v => done(["ok", v]), e => done(["err", typeof e, String(e)]));
function done(r) {
  fetch("ORIGIN/report?r=" + encodeURIComponent(JSON.stringify({other: r})), {mode: "no-cors"});
}
</script>""".replace("ORIGIN", e2e_site_origin())


class PageCallsTest(InstanceTest):
    def reports(self, site, count, timeout=PATIENCE):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = [json.loads(urllib.parse.parse_qs(urllib.parse.urlsplit(p).query)["r"][0])
                     for m, p in list(site.requests) if p.startswith("/report?")]
            if len(found) >= count:
                return found
            time.sleep(0.05)
        self.fail("reports seen: %r" % (site.requests,))

    def routes(self, page=PAGE):
        html = ("text/html; charset=utf-8", page.encode())
        return {"/manifest.webmanifest": (200, "application/manifest+json", b"{}"),
                "/workspace": (200,) + html, "/": (200,) + html,
                "/frame": (200, "text/html", FRAME.encode()),
                "/other": (200, "text/html", OTHER_PAGE.encode())}

    def test_site_page_gets_every_answer_and_a_foreign_frame_is_refused(self):
        monitor = None
        if shutil.which("dbus-monitor"):
            # What reaches the notification daemon and the launcher, seen from the bus.
            monitor = subprocess.Popen(
                # Line-buffered, or a terminated monitor loses what it saw.
                ["stdbuf", "-oL", "dbus-monitor", "--session", "interface='org.freedesktop.Notifications',member='Notify'",
                 "interface='com.canonical.Unity.LauncherEntry',member='Update'"],
                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=self.home.env())
            time.sleep(0.3)
        with TestSite(routes=self.routes()) as site:
            self.instance = Instance(self.home)
            page, frame = self.reports(site, 2)
        if "frame" in page:
            page, frame = frame, page
        out = page["page"]
        self.assertEqual(out["platform"], "windows")
        self.assertNotIn("__", out["version"])
        expected = {
            "notify": ["ok", None],
            "notifyNoBody": ["ok", None],
            "setBadge": ["ok", None],
            "setBadgeClear": ["ok", None],
            "openExternalUnsupported": ["err", "string", "unsupported scheme"],
            "openExternalRelative": ["err", "string", "relative URL without a base"],
            "notificationPermission": ["ok", "granted"],
            "requestNotificationPermission": ["ok", "granted"],
            "openNotificationSettings": ["ok", None],
            "rawUnknown": ["err", "string", "Command focus not allowed by ACL"],
            "rawMissingKey": ["err", "string",
                              "invalid args `count` for command `set_badge`: "
                              "command set_badge missing required key count"],
        }
        for name, answer in expected.items():
            self.assertEqual(out[name], answer, name)
        self.assertEqual(frame["frame"], {"ipc": "undefined", "handler": "undefined"})
        if monitor:
            time.sleep(1.0)
            monitor.terminate()
            seen = monitor.communicate(timeout=5)[0].decode(errors="replace")
            self.assertIn('string "Hello"', seen)
            self.assertIn('string "World"', seen)
            self.assertIn('string "application://app.zelk.desktop.desktop"', seen)
            self.assertIn("int64 3", seen)

    def test_a_page_of_another_origin_in_the_main_window_is_refused(self):
        # The site page reports, then takes the main window to another origin.
        page = PAGE.replace('location.search === "?leave"', "true")
        with TestSite(routes=self.routes(page)) as site:
            self.instance = Instance(self.home)
            reports = self.reports(site, 2)
        other = [r for r in reports if "other" in r]
        self.assertTrue(other)
        # The page may be loaded more than once; every load is refused alike.
        for report in other:
            self.assertEqual(report, {"other": ["err", "string", "Command set_badge not allowed by ACL"]})

    # The same site page in both kinds of window: only the window label
    # differs. The floating window is opened as the bridge does, then sent to
    # the site page.
    CALLS = """<!doctype html><script>
    window.__ZELK_DESKTOP__.setBadge(2).then(v => done(["ok", v]), e => done(["err", typeof e, String(e)]));
    function done(r) { fetch("/report?r=" + encodeURIComponent(JSON.stringify({[location.search.slice(1)]: r}))); }
    </script>"""
    OPENERS = {
        "popup": 'window.open("/calls?popup");',
        "pip": """const pip = window.open("about:blank#zelk-pip", "_blank", "popup,width=480,height=340");
                  const t = setInterval(() => {
                    try { if (pip.location.hash !== "#zelk-pip") return; } catch (e) { return; }
                    clearInterval(t);
                    pip.location.replace("/calls?pip");
                  }, 30);""",
    }

    def call_from(self, kind):
        """What set_badge answers the site page in a window of `kind`."""
        routes = self.routes("<!doctype html><script>%s</script>" % self.OPENERS[kind])
        routes["/calls"] = (200, "text/html", self.CALLS.encode())
        with TestSite(routes=routes) as site:
            self.instance = Instance(self.home)
            [report] = self.reports(site, 1)
        labels = [e["label"] for e in self.home.events("page-load") if e["url"] == site.origin + "/calls?" + kind]
        self.assertEqual([label.split("-")[0] for label in labels], [kind])
        return report[kind]

    def test_a_site_page_in_a_popup_may_call(self):
        self.assertEqual(self.call_from("popup"), ["ok", None])

    def test_a_site_page_in_the_floating_call_window_is_refused(self):
        self.assertEqual(self.call_from("pip"), ["err", "string", "Command set_badge not allowed by ACL"])

if __name__ == "__main__":
    unittest.main()
