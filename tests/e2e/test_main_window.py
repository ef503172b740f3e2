"""The main window of the real executable: launch page, site, title, close,
remembered geometry."""

import json
import os
import subprocess
import time
import unittest

from zelk_e2e import (X11_TOOL, SOURCE_DIR, ClosedSite, Home, Instance, Paints, TestSite, run_once, wait_until, x11,
                      x11_windows)

WORKSPACE = """<!doctype html><meta charset="utf-8"><title>Alpha</title>
<p id="state">fresh</p>
<script>
// Blank by the Unicode rule only: the title getter keeps an ideographic space.
setTimeout(function () { document.title = '\\u3000'; }, 1500);
</script>"""


def page_loads(home):
    return [e["url"] for e in home.events("page-load") if e.get("label") == "main"]


def sized_windows(pid):
    # The tray icon has a small window of its own; the program's windows are
    # the ones sized like windows.
    return [w for w in x11_windows(pid) if w.width > 64 or w.height > 64]


class MainWindowTest(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.instances = []

    def tearDown(self):
        for instance in self.instances:
            instance.stop()
        self.home.cleanup()

    def start(self):
        instance = Instance(self.home)
        self.instances.append(instance)
        return instance

    def main_window(self, instance, **wanted):
        """The one named window of the instance, once it matches `wanted`."""
        def found():
            windows = sized_windows(instance.process.pid)
            if len(windows) != 1:
                return None
            w = windows[0]
            return w if all(getattr(w, k) == v for k, v in wanted.items()) else None
        window = wait_until(found)
        self.assertIsNotNone(window, "no main window with %r: %r" % (wanted, x11_windows(instance.process.pid)))
        return window

    def wait_for_workspace(self, site):
        loads = wait_until(lambda: len(page_loads(self.home)) >= 2 and page_loads(self.home))
        self.assertEqual(loads, ["zelk-app://localhost/index.html", site.origin + "/workspace"])

    def state_file(self):
        return os.path.join(self.home.config, "app.zelk.desktop", ".window-state.json")

    def test_the_launch_page_leads_to_the_workspace_and_the_title_follows_the_page(self):
        with TestSite(routes={"/workspace": (200, "text/html", WORKSPACE.encode())}) as site:
            instance = self.start()
            self.wait_for_workspace(site)
            paths = [path for _, path in site.requests]
            # The probe is answered 404 and still counts as reachable.
            self.assertEqual(paths[:2], ["/manifest.webmanifest", "/workspace"])
            self.main_window(instance, name="Alpha", mapped=True)
            self.main_window(instance, name="ZELK")

    def test_a_close_hides_the_window_and_keeps_the_process_and_the_page(self):
        with TestSite(routes={"/workspace": (200, "text/html", WORKSPACE.encode())}) as site:
            instance = self.start()
            self.wait_for_workspace(site)
            window = self.main_window(instance, mapped=True)
            requests = len(site.requests)
            x11("close", window.id)
            self.main_window(instance, mapped=False)
            time.sleep(1.0)
            self.assertTrue(instance.running())
            # Nothing was loaded again: the page and its state are the same.
            self.assertEqual(len(page_loads(self.home)), 2)
            self.assertEqual(site.requests[requests:], [])
            self.assertEqual(len(sized_windows(instance.process.pid)), 1)

    def test_geometry_survives_a_restart(self):
        with TestSite(routes={"/workspace": (200, "text/html", WORKSPACE.encode())}) as site:
            first = self.start()
            self.wait_for_workspace(site)
            window = self.main_window(first, mapped=True)
            x11("move", window.id, 100, 80, 1000, 700)
            self.main_window(first, x=100, y=80, width=1000, height=700)
            self.assertEqual(first.quit(), 0)

            with open(self.state_file(), encoding="utf-8") as f:
                text = f.read()
            state = json.loads(text)
            self.assertEqual(list(state), ["main"])
            self.assertEqual(list(state["main"]), ["width", "height", "x", "y", "prev_x", "prev_y", "maximized",
                                                   "visible", "decorated", "fullscreen"])
            self.assertEqual([state["main"][k] for k in ("width", "height", "x", "y", "maximized", "visible")],
                             [1000, 700, 100, 80, False, True])
            self.assertIn('\n  "main": {\n    "width": 1000,', text)

            second = self.start()
            self.main_window(second, x=100, y=80, width=1000, height=700, mapped=True)

    def test_a_damaged_state_file_does_not_stop_the_start_and_is_replaced(self):
        os.makedirs(os.path.dirname(self.state_file()))
        with open(self.state_file(), "w", encoding="utf-8") as f:
            f.write('{"main": {"width": 1000, "hei')
        with TestSite(routes={"/workspace": (200, "text/html", WORKSPACE.encode())}) as site:
            instance = self.start()
            self.wait_for_workspace(site)
            # The builder's own place: 1280 x 840, centred on the 1920 x 1080 screen.
            self.main_window(instance, width=1280, height=840, x=320, y=120, mapped=True)
            self.assertEqual(instance.quit(), 0)
        with open(self.state_file(), encoding="utf-8") as f:
            self.assertEqual(json.load(f)["main"]["width"], 1280)

    def test_the_main_window_belongs_to_the_desktop_entry(self):
        # Docks match the window's WM_CLASS class against the entry's
        # StartupWMClass; its name is the desktop ID without ".desktop".
        # The installed entry is checked by the validator in tests/install.
        entry = os.path.join(SOURCE_DIR, "packaging", "app.zelk.desktop.desktop.in")
        with open(entry, encoding="utf-8") as f:
            keys = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
        instance = self.start()
        window = self.main_window(instance, mapped=True)
        wm_class = subprocess.run([X11_TOOL, "class", window.id], capture_output=True, check=True, text=True).stdout
        self.assertEqual(wm_class, "app.zelk.desktop\t%s\n" % keys["StartupWMClass"])
        self.assertEqual(keys["StartupWMClass"], "App.zelk.desktop")

    def test_a_main_window_that_cannot_be_built_ends_the_start(self):
        code, _, err, _ = run_once(self.home, DISPLAY="", WAYLAND_DISPLAY="")
        self.assertEqual(code, 101)
        self.assertIn("Failed to setup app: ", err)

    def test_the_offline_notice_is_kept_as_a_screenshot(self):
        # The site refuses every connection: the probe fails at once and the
        # notice shows.
        with ClosedSite():
            instance = self.start()
            wait_until(lambda: page_loads(self.home))
            self.assertEqual(page_loads(self.home), ["zelk-app://localhost/index.html"])
            window = self.main_window(instance, name="ZELK", mapped=True)
            artifacts = os.environ.get("ZELK_E2E_ARTIFACTS") or os.path.join(self.home.root, "artifacts")
            os.makedirs(artifacts, exist_ok=True)
            shot = os.path.join(artifacts, "launch-offline.png")

            def notice_painted():
                # The "Try again" button is the one large area of the text
                # colour #1f2328 (about 4000 pixels); the icon has none of it.
                subprocess.run(["import", "-window", "root", shot], check=True, timeout=30)
                histogram = subprocess.run(["convert", shot, "-format", "%c", "histogram:info:-"],
                                           capture_output=True, check=True, timeout=30).stdout.decode()
                return any(int(line.split(":")[0]) > 2000 for line in histogram.splitlines() if "#1F2328" in line)

            # Looked at after each paint of the window, however long the
            # page takes on a busy machine.
            with Paints(window.id) as paints:
                self.assertTrue(paints.until(notice_painted))
            self.assertTrue(instance.running())

if __name__ == "__main__":
    unittest.main()
