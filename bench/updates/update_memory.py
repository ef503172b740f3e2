#!/usr/bin/env python3
"""Peak memory of the real program while it installs a large update.

Runs the end-to-end executable twice against a local update server on its
update port: once with no newer release (its idle footprint: the peak resident
size after its start and one check), once with a newer release whose ZIP holds a
SIZE MiB installer (its peak resident size up to the installer start, read from
the finished process). Target: update peak <= idle peak + 1.1 x download size.
Needs a display and a session bus:

  xvfb-run -a dbus-run-session python3 bench/updates/update_memory.py build/src/zelk_desktop_e2e [SIZE_MIB]
"""

import base64
import http.server
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
KEY = os.path.join(SOURCE, "tests", "e2e", "keys", "e2e-update.key")
MANIFEST_PATH = "/storage/v1/object/public/desktop/latest.json"
PORT = 47616


def project_version():
    """The program's version, as CMake's project() writes it."""
    with open(os.path.join(SOURCE, "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"project\(zelk_desktop VERSION ([0-9.]+)", f.read()).group(1)


def make_release(folder, size_mib):
    path = os.path.join(folder, "release.zip")
    with zipfile.ZipFile(path, "w", compression=zipfile.ZIP_STORED) as z:
        info = zipfile.ZipInfo("setup.exe")
        info.create_system = 3
        info.external_attr = 0o100755 << 16
        with z.open(info, "w", force_zip64=True) as out:
            out.write(b"#!/bin/sh\nexit 0\n")
            chunk = os.urandom(1 << 20)
            for _ in range(size_mib):
                out.write(chunk)
    subprocess.run(["minisign", "-S", "-s", KEY, "-m", path, "-x", path + ".minisig",
                    "-t", "timestamp:1700000000\tversion:0.2.0"],
                   check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    with open(path + ".minisig", "rb") as f:
        signature = base64.b64encode(f.read()).decode()
    return path, signature


def serve(routes):
    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *a):
            pass

        def do_GET(self):
            route = routes.get(self.path)
            if route is None:
                self.send_response(404)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            kind, value = route
            if kind == "file":
                self.send_response(200)
                self.send_header("Content-Length", str(os.path.getsize(value)))
                self.end_headers()
                with open(value, "rb") as f:
                    shutil.copyfileobj(f, self.wfile, 1 << 20)
            else:
                self.send_response(200)
                self.send_header("Content-Length", str(len(value)))
                self.end_headers()
                self.wfile.write(value)

    http.server.ThreadingHTTPServer.allow_reuse_address = True
    server = http.server.ThreadingHTTPServer(("127.0.0.1", PORT), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def environment(home):
    env = dict(os.environ)
    for name in ("config", "runtime"):
        os.makedirs(os.path.join(home, name), mode=0o700, exist_ok=True)
    env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
               XDG_RUNTIME_DIR=os.path.join(home, "runtime"), TMPDIR=home)
    return env


def manifest(version, signature=""):
    return json.dumps({"version": version, "platforms": {"windows-x86_64": {
        "url": f"http://127.0.0.1:{PORT}/release.zip", "signature": signature or "c2ln"}}}).encode()


def peak_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def main():
    binary = sys.argv[1]
    size_mib = int(sys.argv[2]) if len(sys.argv) > 2 else 256
    work = tempfile.mkdtemp(prefix="zelk-update-bench-")
    try:
        release, signature = make_release(work, size_mib)
        download = os.path.getsize(release)

        server = serve({MANIFEST_PATH: ("bytes", manifest(project_version()))})
        home = os.path.join(work, "idle")
        process = subprocess.Popen([binary], env=environment(home), stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        time.sleep(5)  # started, checked, idle
        idle = peak_kib(process.pid) * 1024
        process.kill()
        process.wait()
        server.shutdown()
        server.server_close()

        server = serve({MANIFEST_PATH: ("bytes", manifest("0.2.0", signature)), "/release.zip": ("file", release)})
        home = os.path.join(work, "update")
        process = subprocess.Popen([binary], env=environment(home), stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(process.pid, 0)
        process.returncode = os.waitstatus_to_exitcode(status)
        server.shutdown()
        server.server_close()
        if process.returncode != 0:
            sys.exit(f"the update run ended with {process.returncode}, not 0")
        peak = usage.ru_maxrss * 1024

        mib = 1 << 20
        limit = idle + 1.1 * download
        print(f"download      {download / mib:10.1f} MiB")
        print(f"idle peak     {idle / mib:10.1f} MiB")
        print(f"update peak   {peak / mib:10.1f} MiB")
        print(f"(peak - idle) / download = {(peak - idle) / download:.3f}  (target <= 1.100)")
        print(f"peak / (idle + 1.1 x download) = {peak / limit:.3f}  ({'within' if peak <= limit else 'OVER'} target)")
        sys.exit(0 if peak <= limit else 1)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
