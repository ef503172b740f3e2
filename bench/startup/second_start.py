"""How long a second start takes to hand its arguments to the running
instance and end. Target: well under one second.

    ZELK_E2E_BINARY=$PWD/build/src/zelk_desktop_e2e \
        xvfb-run -a dbus-run-session -- python3 bench/startup/second_start.py
"""

import os
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "e2e"))

from zelk_e2e import Home, Instance, run_once  # noqa: E402

RUNS = 20


def main():
    home = Home()
    first = Instance(home)
    try:
        home.wait_for_events("setup", 1)
        times = []
        for n in range(RUNS):
            code, _out, _err, seconds = run_once(home, [f"zelk://open?n={n}"])
            if code != 0:
                raise SystemExit(f"second start ended with {code}")
            times.append(seconds)
        print(f"second start, {RUNS} runs: median {statistics.median(times) * 1000:.1f} ms, "
              f"max {max(times) * 1000:.1f} ms")
    finally:
        first.stop()
        home.cleanup()


if __name__ == "__main__":
    main()
