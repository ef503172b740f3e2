#!/usr/bin/env python3
"""Start-up and idle figures of the client against a minimal WebKitGTK program.

    bench/launch/run.py [BUILD_DIR] [--runs 7] [--idle 60] [--compare OTHER_BUILD_DIR]

Both programs load the same launch page (offline/index.html and its icon) with
the same start address, a local site on the end-to-end build's port. Each run
starts one program in a fresh home and measures the time from exec to the
page's first finished load and the main process's resident memory at that
moment; runs alternate between the two programs, and the medians of at least
7 runs give the time and memory ratios of the client against the reference.
With --compare, the client of another build (an older commit, say) takes
part in the same alternation, so a before and an after figure come from one
run of the machine. Then each program is left on
its loaded page for the idle time and the wake-ups of its own threads (the
main process's, not WebKit's helper processes) are counted from the kernel's
voluntary context switches.

The client measured is the end-to-end build (zelk_desktop_e2e): it differs from
the product only in its build constants and in reporting each finished page
load to a file, which is how the finished load is seen from outside. Needs a
display; without one the script runs itself under xvfb-run and
dbus-run-session. Not part of CTest.
"""

import argparse
import http.server
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))


def site_origin():
    with open(os.path.join(SOURCE, "src", "lib", "build_constants_e2e.cpp"), encoding="utf-8") as f:
        return re.search(r'site_origin\s*=\s*"([^"]+)"', f.read()).group(1)


class Site:
    """The start address answers, so the client goes on to a real page."""

    def __init__(self, origin):
        host, port = origin.split("//")[1].split(":")

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *a):
                pass

            def do_GET(self):
                body = b"<!doctype html><title>Workspace</title><p>idle</p>"
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        self.server = http.server.ThreadingHTTPServer((host, int(port)), Handler)
        # A program stopped in the middle of a request is no error here.
        self.server.handle_error = lambda *a: None
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class Program:
    def __init__(self, name, argv, events_env):
        self.name = name
        self.argv = argv
        self.events_env = events_env

    def start(self, home):
        events = os.path.join(home, "events")
        env = dict(os.environ)
        for key in ("ZELK_E2E_QUIT_FILE", "ZELK_E2E_FAIL"):
            env.pop(key, None)
        runtime = os.path.join(home, "runtime")
        os.makedirs(runtime, mode=0o700)
        env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
                   XDG_DATA_HOME=os.path.join(home, "data"), XDG_CACHE_HOME=os.path.join(home, "cache"),
                   XDG_RUNTIME_DIR=runtime)
        env[self.events_env] = events
        started = time.monotonic()
        process = subprocess.Popen(self.argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return process, events, started


def loads(events):
    try:
        with open(events, encoding="utf-8") as f:
            return sum(1 for line in f if "load" in line)
    except FileNotFoundError:
        return 0


def rss_kib(pid):
    with open("/proc/%d/status" % pid, encoding="utf-8") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def stop(process):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def wait_for_loads(process, events, count, timeout=30.0):
    deadline = time.monotonic() + timeout
    while loads(events) < count:
        if process.poll() is not None or time.monotonic() > deadline:
            raise RuntimeError("no finished load (exit code %r)" % process.poll())
        time.sleep(0.001)
    return time.monotonic()


def one_run(program):
    home = tempfile.mkdtemp(prefix="zelk-bench-")
    process = None
    try:
        process, events, started = program.start(home)
        loaded = wait_for_loads(process, events, 1)
        rss = rss_kib(process.pid)
        return loaded - started, rss
    finally:
        if process:
            stop(process)
        shutil.rmtree(home, ignore_errors=True)


def thread_switches(pid):
    """Voluntary context switches by thread: each is a sleep that ends in a wake-up."""
    counts = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/comm" % (pid, tid), encoding="utf-8") as f:
                name = f.read().strip()
            with open("/proc/%d/task/%s/status" % (pid, tid), encoding="utf-8") as f:
                for line in f:
                    if line.startswith("voluntary_ctxt_switches:"):
                        counts[(tid, name)] = int(line.split()[1])
        except FileNotFoundError:
            pass
    return counts


def idle_wakeups(program, loads_before_idle, seconds):
    home = tempfile.mkdtemp(prefix="zelk-bench-")
    process = None
    try:
        process, events, _ = program.start(home)
        wait_for_loads(process, events, loads_before_idle)
        time.sleep(5)  # let start-up work settle
        before = thread_switches(process.pid)
        time.sleep(seconds)
        after = thread_switches(process.pid)
        per_thread = {}
        for key, count in after.items():
            per_thread[key] = count - before.get(key, 0)
        return per_thread
    finally:
        if process:
            stop(process)
        shutil.rmtree(home, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=os.path.join(SOURCE, "build"))
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--idle", type=float, default=60.0)
    parser.add_argument("--compare", help="another build whose client runs in the same alternation")
    args = parser.parse_args()
    if args.runs < 7:
        parser.error("--runs: a median needs at least 7 runs on this noisy machine")

    if not os.environ.get("DISPLAY"):
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1920x1080x24", "dbus-run-session", "--",
                               sys.executable, *sys.argv])

    origin = site_origin()
    build = os.path.abspath(args.build)
    reference = Program("reference", [os.path.join(build, "bench", "launch", "launch_reference"),
                                      os.path.join(SOURCE, "offline"), origin + "/workspace"], "BENCH_EVENTS")
    client = Program("client", [os.path.join(build, "src", "zelk_desktop_e2e")], "ZELK_E2E_EVENTS")
    programs = [reference, client]
    if args.compare:
        programs.append(Program("compared", [os.path.join(os.path.abspath(args.compare), "src", "zelk_desktop_e2e")],
                                "ZELK_E2E_EVENTS"))

    site = Site(origin)
    try:
        results = {program.name: [] for program in programs}
        for i in range(args.runs):
            # Alternate, and alternate which goes first.
            order = programs if i % 2 == 0 else programs[::-1]
            for program in order:
                results[program.name].append(one_run(program))

        def med(name, index):
            return statistics.median(r[index] for r in results[name])

        print("start-up, %d runs each (median):" % args.runs)
        for program in programs:
            name = program.name
            times = ", ".join("%.0f" % (r[0] * 1000) for r in results[name])
            rss = ", ".join("%.1f" % (r[1] / 1024) for r in results[name])
            print("  %-9s time %6.0f ms  RSS %5.1f MiB   (times ms: %s; RSS MiB: %s)" %
                  (name, med(name, 0) * 1000, med(name, 1) / 1024, times, rss))
        for program in programs[1:]:
            time_ratio = med(program.name, 0) / med("reference", 0)
            rss_ratio = med(program.name, 1) / med("reference", 1)
            print("  %-9s ratio to reference: time %.3f (target <= 1.15)  main-process RSS %.3f (target <= 1.10)" %
                  (program.name, time_ratio, rss_ratio))

        if args.idle > 0:
            # The client's page is loaded when the site's page has loaded (second load).
            for program, count in ((client, 2), (reference, 2)):
                per_thread = idle_wakeups(program, count, args.idle)
                total = sum(per_thread.values())
                busiest = sorted(per_thread.items(), key=lambda kv: -kv[1])[:5]
                print("idle %s: %d wake-ups in %.0f s = %.2f/s over %d threads (target <= 1/s); busiest: %s" % (
                    program.name, total, args.idle, total / args.idle, len(per_thread),
                    ", ".join("%s %d" % (key[1], n) for key, n in busiest)))
    finally:
        site.close()


if __name__ == "__main__":
    main()
