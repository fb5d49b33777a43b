"""Numbers for machines never follow the locale: under a German one, importing
kvst leaves the process's locale as it was, and what kvst writes keeps its
decimal point."""
import os
import subprocess
import sys

import pytest

SCRIPT = r"""
import locale, sys
before = locale.setlocale(locale.LC_ALL)
import kvst
# Qt takes the user's locale for the whole process; kvst gives it back.
assert locale.setlocale(locale.LC_ALL) == before, locale.setlocale(locale.LC_ALL)
assert locale.localeconv()["decimal_point"] == "."
# The script's own choice: the user's German locale.
locale.setlocale(locale.LC_ALL, "")
assert locale.localeconv()["decimal_point"] == ","
lines = [str(f) for f in kvst.read_capture(sys.argv[1])]
with kvst.Loop.simulated("1x4", poll_interval=0.2) as loop:
    loop.discover()
    tick = loop.poll()
import re
assert re.search(r"system_voltage=\d+\.\d+, ", repr(tick)), repr(tick)
print("\n".join(lines))
"""


def german(tmp_path):
    for name in ("de_DE.UTF-8", "de_DE.utf8"):
        env = dict(os.environ, LC_ALL=name)
        probe = subprocess.run([sys.executable, "-c", "import locale; locale.setlocale(locale.LC_ALL, '')"], env=env,
                               capture_output=True)
        if probe.returncode == 0:
            return env
    # Compiled from the system's locale sources, no root needed.
    subprocess.run(["localedef", "-i", "de_DE", "-f", "UTF-8", str(tmp_path / "de_DE.UTF-8")], capture_output=True)
    if not (tmp_path / "de_DE.UTF-8").exists():
        pytest.skip("no German locale and no localedef")
    return dict(os.environ, LOCPATH=str(tmp_path), LC_ALL="de_DE.UTF-8")


def test_under_a_german_locale(tmp_path, capture_data):
    env = german(tmp_path)
    run = subprocess.run([sys.executable, "-c", SCRIPT, str(capture_data / "golden.pcapng")], env=env,
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    assert run.stdout.splitlines() == (capture_data / "golden.txt").read_text().splitlines()
