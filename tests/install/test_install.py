"""`cmake --install <build> --prefix P` into temporary prefixes: the desktop
entry starts the installed program by its absolute path and passes
desktop-file-validate without a word."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

BUILD = sys.argv.pop(1) if len(sys.argv) > 1 else os.environ.get("ZELK_BUILD_DIR", "build")


def exec_program(value):
    """The program of an Exec value, read by the desktop entry's quoting rules."""
    value = value.replace("\\\\", "\\")  # the entry's string form
    if not value.startswith('"'):
        return value.split(" ", 1)[0].replace("%%", "%")
    out, i = [], 1
    while value[i] != '"':
        if value[i] == "\\":
            i += 1
        out.append(value[i])
        i += 1
    return "".join(out).replace("%%", "%")


class InstallTest(unittest.TestCase):
    def install(self, prefix, **env):
        # The build folder keeps the list of what was installed; each run here
        # writes it anew, so the last install in it is the caller's.
        subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], check=True, capture_output=True,
                       env={**os.environ, **env})

    def test_the_entry_starts_the_installed_program(self):
        root = tempfile.mkdtemp(prefix="zelk-install-")
        self.addCleanup(shutil.rmtree, root, ignore_errors=True)
        # Plain, and with characters the entry must quote or escape. (CMake's
        # own install steps refuse a prefix with a backslash.)
        for name in ["plain", "with space", "odd $`\"%"]:
            with self.subTest(name):
                prefix = os.path.join(root, name)
                self.install(prefix, PATH="/usr/bin:/bin")
                entry = os.path.join(prefix, "share", "applications", "app.zelk.desktop.desktop")
                checked = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
                self.assertEqual((checked.returncode, checked.stdout + checked.stderr), (0, ""))
                with open(entry, encoding="utf-8") as f:
                    keys = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
                program = os.path.join(prefix, "bin", "zelk_desktop")
                self.assertTrue(keys["Exec"].endswith(" %u"), keys["Exec"])
                self.assertEqual(exec_program(keys["Exec"][:-3]), program)
                self.assertTrue(os.access(program, os.X_OK))
                self.assertEqual(keys["Categories"], "Network;")

    def test_a_staged_install_names_the_prefix_not_the_stage(self):
        stage = tempfile.mkdtemp(prefix="zelk-stage-")
        self.addCleanup(shutil.rmtree, stage, ignore_errors=True)
        self.install("/opt/zelk", DESTDIR=stage)
        entry = os.path.join(stage, "opt", "zelk", "share", "applications", "app.zelk.desktop.desktop")
        with open(entry, encoding="utf-8") as f:
            self.assertIn("Exec=/opt/zelk/bin/zelk_desktop %u\n", f.read())


if __name__ == "__main__":
    unittest.main()
