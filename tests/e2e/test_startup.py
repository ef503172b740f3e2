"""Start-up and single instance of the real executable."""

import os
import subprocess
import time
import unittest
from concurrent.futures import ThreadPoolExecutor

from zelk_e2e import BINARY, PATIENCE, Home, Instance, run_once


class StartupTest(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.instances = []

    def tearDown(self):
        for instance in self.instances:
            instance.stop()
        self.home.cleanup()

    def start(self, *args, **env):
        instance = Instance(self.home, args, **env)
        self.instances.append(instance)
        return instance

    def start_running_instance(self):
        first = self.start()
        self.assertEqual(len(self.home.wait_for_events("setup", 1)), 1, "the setup step was not reached")
        self.assertTrue(first.running())
        return first

    def test_a_start_reaches_the_setup_step_and_keeps_running(self):
        first = self.start_running_instance()
        time.sleep(0.3)
        self.assertTrue(first.running())
        self.assertEqual(len(self.home.events("setup")), 1)

    def test_a_second_start_hands_its_arguments_over_and_ends(self):
        self.start_running_instance()
        cwd = os.path.join(self.home.root, "somewhere else")
        os.makedirs(cwd)
        args = ["zelk://auth/callback?code=abc&next=/workspace/x", "two words", ""]
        code, out, err, seconds = run_once(self.home, args, cwd=cwd)
        self.assertEqual((code, err), (0, ""))
        # Only a hang guard: how fast the hand-over is shows in bench/startup.
        self.assertLess(seconds, 15.0)
        handed = self.home.wait_for_events("second-instance", 1)
        self.assertEqual(len(handed), 1)
        self.assertEqual(handed[0]["args"], [BINARY, *args])
        self.assertEqual(handed[0]["cwd"], cwd)
        # The second process ended inside build_app, before any setup step of its own.
        self.assertEqual(len(self.home.events("setup")), 1)

    def test_fifty_parallel_second_starts_each_arrive_exactly_once(self):
        self.start_running_instance()
        with ThreadPoolExecutor(max_workers=50) as pool:
            # Fifty starts at once on a machine that runs other tests too:
            # the guard against a hang is longer than for one start.
            results = list(pool.map(lambda i: run_once(self.home, ["start", str(i)], timeout=3 * PATIENCE),
                                    range(50)))
        self.assertEqual([r[0] for r in results], [0] * 50, [r[2] for r in results if r[0] != 0])
        handed = self.home.wait_for_events("second-instance", 50)
        numbers = sorted(int(e["args"][2]) for e in handed)
        self.assertEqual(numbers, list(range(50)))

    def test_after_a_sigkill_the_next_start_becomes_the_running_instance(self):
        first = self.start_running_instance()
        first.kill()
        second = self.start("after-kill")
        self.assertEqual(len(self.home.wait_for_events("setup", 2)), 2)
        self.assertTrue(second.running())
        code, _, _, _ = run_once(self.home, ["to-the-new-one"])
        self.assertEqual(code, 0)
        handed = self.home.wait_for_events("second-instance", 1)
        self.assertEqual(handed[0]["args"][1:], ["to-the-new-one"])

    def test_a_forced_start_up_failure_ends_with_101_and_its_report(self):
        cases = [
            ("thread", ["unable to create thread with 8MiB stack: "]),
            ("context", ["a required step of the generated context failed",
                         "the generated context failed during its creation"]),
            ("build", ["error while building ZELK: "]),
            ("setup", ["Failed to setup app: "]),
        ]
        for step, texts in cases:
            with self.subTest(step=step):
                code, _, err, _ = run_once(self.home, ZELK_E2E_FAIL=step)
                self.assertEqual(code, 101)
                for text in texts:
                    self.assertIn(text, err)


if __name__ == "__main__":
    unittest.main()
