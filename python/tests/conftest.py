import os
import pathlib
import select
import subprocess

import pytest

pytest_plugins = ["pytester"]

SOURCE = pathlib.Path(__file__).resolve().parents[2]


@pytest.fixture
def capture_data():
    return SOURCE / "tests" / "capture" / "data"


@pytest.fixture
def plans_dir():
    return SOURCE / "examples" / "plans"


class SimPty:
    """kvst-sim serving a pseudo-terminal; `path` is the tool's side."""

    def __init__(self, *args):
        program = os.environ.get("KVST_SIM")
        if not program:
            pytest.skip("KVST_SIM names no kvst-sim")
        self.process = subprocess.Popen(
            [program, *args, "--pty"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True
        )
        self.path = self.process.stdout.readline().strip()
        assert self.path.startswith("/dev/"), self.process.stderr.read()

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        self.process.stdout.close()
        self.process.stderr.close()


@pytest.fixture
def sim_pty():
    started = []

    def start(*args):
        s = SimPty(*args)
        started.append(s)
        return s

    yield start
    for s in started:
        s.kill()


class Peer:
    """The loop's side of a pseudo-terminal that nobody answers on: the test
    reads what the tool sends."""

    def __init__(self):
        self.master, slave = os.openpty()
        self.path = os.ttyname(slave)
        self._slave = slave
        self.received = b""
        self.pos = 0

    def read_until(self, *words, limit=30.0):
        """Reads until each word has arrived, in this order, after what the last
        call found; fails after `limit` seconds (a guard, not a measurement)."""
        for word in words:
            while (found := self.received.find(word, self.pos)) < 0:
                ready, _, _ = select.select([self.master], [], [], limit)
                assert ready, f"{word!r} never arrived; got {self.received[self.pos:][-200:]!r}"
                self.received += os.read(self.master, 4096)
            self.pos = found + len(word)

    def close(self):
        os.close(self.master)
        os.close(self._slave)


@pytest.fixture
def peer():
    p = Peer()
    yield p
    p.close()
