"""The main window while the site cannot be reached: a link or a load of a
site address comes back to the launch page, whose retry later lands on it."""

import socket
import struct
import time
import unittest

from zelk_e2e import ClosedSite, InstanceTest, Instance, TestSite, run_once, wait_until

LAUNCH_PAGE = "zelk-app://localhost/index.html"
LINK = "zelk://x/a?path=/settings"
WORKSPACE_LINK = "zelk://x/a?path=/workspace"

PAGES = {
    "/manifest.webmanifest": (200, "application/manifest+json", b"{}"),
    "/workspace": (200, "text/html", b"<title>workspace</title>"),
    "/settings": (200, "text/html", b"<title>settings</title>"),
}


def reset_connection(handler):
    """Answers a request with a TCP reset, before any byte of an answer."""
    handler.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    handler.connection.close()
    handler.close_connection = True


# The site answers the launch page's probe, but not the page it goes on to.
HALF_OPEN = dict(PAGES, **{"/settings": reset_connection})


class OfflineReturnTest(InstanceTest):
    def main_loads(self):
        return [e["url"] for e in self.home.events("page-load") if e["label"] == "main"]

    def hand_over_link_while_site_is_closed(self, loads_before):
        with ClosedSite():
            code, _, err, _ = run_once(self.home, [LINK])
            self.assertEqual((code, err), (0, ""))
            # The link's load is refused at once; the window ends on the
            # launch page, not on the engine's error page.
            self.assertTrue(wait_until(lambda: len(self.main_loads()) > loads_before), self.main_loads())
            self.assertTrue(wait_until(lambda: self.main_loads()[-1].startswith(LAUNCH_PAGE)), self.main_loads())

    def assert_retry_lands_on_the_link(self):
        with TestSite(routes=PAGES) as site:
            # The launch page retries every 15 s once its notice shows.
            self.assertTrue(wait_until(lambda: ("GET", "/settings") in site.requests), site.requests)
            self.assertTrue(wait_until(lambda: self.main_loads()[-1] == site.origin + "/settings"),
                            self.main_loads())
        self.assertTrue(self.instance.running())

    def test_a_link_that_arrives_while_the_launch_page_shows_lands_once_the_site_is_back(self):
        with ClosedSite():
            self.instance = Instance(self.home)
            self.assertTrue(wait_until(lambda: LAUNCH_PAGE in self.main_loads()), self.main_loads())
        self.hand_over_link_while_site_is_closed(len(self.main_loads()))
        self.assert_retry_lands_on_the_link()

    def test_a_site_load_that_fails_comes_back_to_the_launch_page(self):
        with TestSite(routes=PAGES) as site:
            self.instance = Instance(self.home)
            self.assertTrue(wait_until(lambda: site.origin + "/workspace" in self.main_loads()), self.main_loads())
        # The site goes away under the open page; the link's load fails there.
        self.hand_over_link_while_site_is_closed(len(self.main_loads()))
        self.assert_retry_lands_on_the_link()

    def settings_asked(self, site):
        return sum(1 for r in list(site.requests) if r == ("GET", "/settings"))

    def open_settings_on_a_half_open_site(self, site):
        self.instance = Instance(self.home)
        self.assertTrue(wait_until(lambda: site.origin + "/workspace" in self.main_loads()), self.main_loads())
        code, _, err, _ = run_once(self.home, [LINK])
        self.assertEqual((code, err), (0, ""))
        self.assertTrue(wait_until(lambda: self.settings_asked(site) > 0), site.requests)
        # The failed load comes back to the launch page, whose probe is answered.
        self.assertTrue(wait_until(lambda: ("GET", "/manifest.webmanifest") in site.requests), site.requests)

    def test_a_page_that_keeps_failing_while_the_site_answers_is_not_retried_at_once(self):
        with TestSite(routes=HALF_OPEN) as site:
            self.open_settings_on_a_half_open_site(site)
            # Once by the link, once by the launch page, then not before the
            # launch page's retry period is over.
            self.assertTrue(wait_until(lambda: self.settings_asked(site) >= 2), site.requests)
            second = time.monotonic()
            time.sleep(5)
            self.assertEqual(self.settings_asked(site), 2, site.requests[:8])
            self.assertTrue(self.main_loads()[-1].startswith(LAUNCH_PAGE), self.main_loads())
            # The launch page is handed the address again once the period is over.
            self.assertTrue(wait_until(lambda: self.settings_asked(site) >= 3), site.requests)
            self.assertGreater(time.monotonic() - second, 12)
            self.assertTrue(self.instance.running())

    def test_a_page_waiting_to_be_retried_gives_way_to_the_next_link(self):
        with TestSite(routes=HALF_OPEN) as site:
            self.open_settings_on_a_half_open_site(site)
            time.sleep(1)
            asked = self.settings_asked(site)
            code, _, err, _ = run_once(self.home, [WORKSPACE_LINK])
            self.assertEqual((code, err), (0, ""))
            self.assertTrue(wait_until(lambda: self.main_loads()[-1] == site.origin + "/workspace"),
                            self.main_loads())
            # Past the launch page's retry period: the window stays where the link took it.
            time.sleep(17)
            self.assertEqual(self.settings_asked(site), asked, site.requests[-8:])
            self.assertEqual(self.main_loads()[-1], site.origin + "/workspace", self.main_loads())


if __name__ == "__main__":
    unittest.main()
