"""zelk links, the sign-in return and the tray menu of the real executable.

The tray is read and driven over D-Bus through tray_host.py, a stand-in
StatusNotifierWatcher on Debian's python3-gi (/usr/bin/python3).
"""

import json
import os
import subprocess
import time
import unittest

from zelk_e2e import PATIENCE, Home, Instance, TestSite, run_once, wait_until

HERE = os.path.dirname(os.path.abspath(__file__))
SYSTEM_PYTHON = "/usr/bin/python3"
TRAY_HOST = os.path.join(HERE, "tray_host.py")

SIGN_IN_LINK = "zelk://auth/callback?code=abc&next=/workspace/x"
SIGN_IN_RETURN = "/auth/callback?code=abc&next=%2Fworkspace%2Fx"


class Watcher:
    """The stand-in tray host; answers the registered items."""

    def __init__(self, home):
        self.record = os.path.join(home.root, "watcher.jsonl")
        self.process = subprocess.Popen([SYSTEM_PYTHON, TRAY_HOST, "watcher", self.record])
        if not wait_until(lambda: self.lines(lambda e: e.get("ready"))):
            self.stop()
            raise RuntimeError("the stand-in tray host did not start")

    def lines(self, keep=lambda e: True):
        try:
            with open(self.record, encoding="utf-8") as f:
                return [e for e in map(json.loads, f) if keep(e)]
        except FileNotFoundError:
            return []

    def item(self):
        found = wait_until(lambda: self.lines(lambda e: "sender" in e))
        if not found:
            raise AssertionError("no tray item registered with the tray host")
        return found[0]["sender"], found[0]["service"]

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=5)


def read_item(sender, path):
    out = subprocess.run([SYSTEM_PYTHON, TRAY_HOST, "item", sender, path], capture_output=True, check=True,
                         timeout=PATIENCE)
    return json.loads(out.stdout)


def menu_entries(item):
    return [("-" if e["type"] == "separator" else e["label"]) for e in item["menu"]["children"]]


class LinksTest(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.instances = []
        self.watcher = Watcher(self.home)

    def tearDown(self):
        for instance in self.instances:
            instance.stop()
        if self.watcher:
            self.watcher.stop()
        self.home.cleanup()

    def start(self, *args, **env):
        instance = Instance(self.home, args, **env)
        self.instances.append(instance)
        self.assertTrue(self.home.wait_for_events("setup", 1), "the setup step was not reached")
        return instance

    def main_page_loaded(self, path):
        return [e for e in self.home.events("page-load") if e["label"] == "main" and e["url"].endswith(path)]

    def test_a_sign_in_link_at_launch_sends_the_main_page_to_the_sites_callback(self):
        with TestSite(routes={"/auth/callback": (200, "text/html", b"<title>signed in</title>")}) as site:
            self.start(SIGN_IN_LINK)
            self.assertTrue(wait_until(lambda: ("GET", SIGN_IN_RETURN) in site.requests), site.requests)
        self.assertTrue(self.main_page_loaded(SIGN_IN_RETURN))

    def test_a_second_launch_with_a_link_hands_it_to_the_running_instance(self):
        with TestSite(routes={"/auth/callback": (200, "text/html", b"<title>signed in</title>")}) as site:
            first = self.start()
            code, _, err, _ = run_once(self.home, [SIGN_IN_LINK])
            self.assertEqual((code, err), (0, ""))
            self.assertTrue(wait_until(lambda: ("GET", SIGN_IN_RETURN) in site.requests), site.requests)
            self.assertTrue(first.running())
            # Extra arguments hand no link on.
            code, _, _, _ = run_once(self.home, ["zelk://auth/callback?code=zzz", "more"])
            self.assertEqual(code, 0)
            time.sleep(0.5)
            self.assertFalse([r for r in site.requests if "code=zzz" in r[1]])

    def test_the_tray_menu_has_its_six_entries_in_the_chosen_language(self):
        cases = [
            ({"LANGUAGE": "en_US"}, ["Open ZELK", "-", "Check for Updates…", "Notification Settings…", "-",
                                     "Quit ZELK"]),
            ({"LANGUAGE": "it_IT"}, ["Apri ZELK", "-", "Controlla aggiornamenti…", "Impostazioni notifiche…",
                                     "-", "Esci da ZELK"]),
        ]
        for env, expected in cases:
            with self.subTest(**env):
                instance = self.start(**env)
                item = read_item(*self.watcher.item())
                self.assertEqual((item["id"], item["title"], item["status"]), ("zelk", "ZELK", "Active"))
                self.assertEqual(menu_entries(item), expected)
                self.assertTrue(all(e["enabled"] and e["visible"] for e in item["menu"]["children"]))
                icon = os.path.join(item["icon_theme_path"], item["icon_name"] + ".png")
                with open(icon, "rb") as f:
                    self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
                instance.stop()
                self.instances.remove(instance)
                os.remove(self.watcher.record)
                self.watcher.stop()
                os.remove(self.home.events_path)
                self.watcher = Watcher(self.home)

    def test_quit_from_the_menu_ends_with_0_and_writes_the_window_state(self):
        instance = self.start()
        sender, path = self.watcher.item()
        item = read_item(sender, path)
        quit_id = next(e["id"] for e in item["menu"]["children"] if e["label"] == "Quit ZELK")
        subprocess.run([SYSTEM_PYTHON, TRAY_HOST, "click", sender, path, str(quit_id)], check=True, timeout=PATIENCE)
        code, _, _ = instance.wait()
        self.assertEqual(code, 0)
        state_file = os.path.join(self.home.config, "app.zelk.desktop", ".window-state.json")
        with open(state_file, encoding="utf-8") as f:
            self.assertIn("main", json.load(f))

    def test_without_a_tray_host_the_program_runs_on(self):
        self.watcher.stop()
        self.watcher = None
        instance = self.start()
        time.sleep(1.0)
        self.assertTrue(instance.running())


if __name__ == "__main__":
    unittest.main()
