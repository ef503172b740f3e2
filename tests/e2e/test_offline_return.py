"""The main window while the site cannot be reached: a link or a load of a
site address comes back to the launch page, whose retry later lands on it."""

import unittest

from zelk_e2e import ClosedSite, InstanceTest, Instance, TestSite, run_once, wait_until

LAUNCH_PAGE = "zelk-app://localhost/index.html"
LINK = "zelk://x/a?path=/settings"

PAGES = {
    "/manifest.webmanifest": (200, "application/manifest+json", b"{}"),
    "/workspace": (200, "text/html", b"<title>workspace</title>"),
    "/settings": (200, "text/html", b"<title>settings</title>"),
}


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


if __name__ == "__main__":
    unittest.main()
