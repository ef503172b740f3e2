"""zelk links, the sign-in return and the tray menu of the real executable.

The tray is read and driven over D-Bus through tray_host.py, a stand-in
StatusNotifierWatcher on Debian's python3-gi (/usr/bin/python3).
"""

import contextlib
import json
import os
import time
import unittest

from zelk_e2e import Home, Instance, TestSite, TrayHost, run_once, wait_until, x11, x11_windows

SIGN_IN_LINK = "zelk://auth/callback?code=abc&next=/workspace/x"
SIGN_IN_RETURN = "/auth/callback?code=abc&next=%2Fworkspace%2Fx"


def menu_entries(item):
    return [("-" if e["type"] == "separator" else e["label"]) for e in item["menu"]["children"]]


class LinksTest(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.instances = []
        self.watcher = TrayHost(self.home)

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
            # The load finishes after the site has answered.
            self.assertTrue(wait_until(lambda: self.main_page_loaded(SIGN_IN_RETURN)))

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
                item = self.watcher.read()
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
                self.watcher = TrayHost(self.home)

    def test_quit_from_the_menu_ends_with_0_and_writes_the_window_state(self):
        instance = self.start()
        self.watcher.click("Quit ZELK")
        code, _, _ = instance.wait()
        self.assertEqual(code, 0)
        state_file = os.path.join(self.home.config, "app.zelk.desktop", ".window-state.json")
        with open(state_file, encoding="utf-8") as f:
            self.assertIn("main", json.load(f))

    def test_open_from_the_menu_shows_the_hidden_main_window_again(self):
        instance = self.start()

        def main_window(mapped):
            found = wait_until(lambda: [w for w in x11_windows(instance.process.pid) if w.mapped == mapped])
            self.assertTrue(found, "no main window with mapped=%s" % mapped)
            return found[0]
        x11("close", main_window(True).id)
        main_window(False)
        self.watcher.click("Open ZELK")
        main_window(True)
        self.assertTrue(instance.running())

    def test_notification_settings_from_the_menu_reach_the_opener(self):
        # The opener hands the settings address to the desktop's settings
        # program; a stand-in on PATH writes down how it was started.
        programs = os.path.join(self.home.root, "bin")
        os.makedirs(programs)
        started = os.path.join(self.home.root, "settings-args.txt")
        script = os.path.join(programs, "gnome-control-center")
        with open(script, "w", encoding="utf-8") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$@" >> "{started}"\n')
        os.chmod(script, 0o755)
        self.start(PATH=programs + os.pathsep + os.environ["PATH"])
        self.watcher.click("Notification Settings…")

        def args():
            with contextlib.suppress(FileNotFoundError), open(started, encoding="utf-8") as f:
                return f.read().splitlines()
        self.assertEqual(wait_until(args), ["notifications"])

    def test_without_a_tray_host_the_program_runs_on(self):
        self.watcher.stop()
        self.watcher = None
        instance = self.start()
        time.sleep(1.0)
        self.assertTrue(instance.running())


if __name__ == "__main__":
    unittest.main()
