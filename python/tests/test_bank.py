"""kvst.Bank against the simulated BMS, and over a real pseudo-terminal
served by kvst-sim."""

import os
import signal
import threading

import numpy as np
import pytest

import kvst

RUNNING, CELL_HIGH, CELL_LOW, SILENT = 0x0001, 0x0002, 0x0004, 0x0008


def first(bank, want, timeout=20):
    """The first query that satisfies want; the limit only ends a broken run."""
    for q in bank.queries(timeout=timeout):
        if want(q):
            return q
    pytest.fail(f"no such query; the last was {bank.last_query!r}")


@pytest.fixture
def bank():
    with kvst.Bank.simulated(model=0xA60D, batteries=2, period=0.05) as b:
        yield b


def test_the_simulated_bms_acts_on_cells_and_faults(bank):
    settled = first(bank, lambda q: q.system_voltage > 0)
    assert settled.system_voltage == pytest.approx(52.8)
    assert (settled.setpoint, settled.current, settled.status) == (pytest.approx(3.45), -2.5, RUNNING)
    assert settled.serial == "SIMBMS00001"

    bank.voltages[1, 5] = 4.25
    high = first(bank, lambda q: q.status & CELL_HIGH)
    assert high.setpoint == pytest.approx(3.3)  # balancing down to the lowest cell
    bank.voltages[1, 5] = 3.3
    first(bank, lambda q: q.status == RUNNING)

    bank.voltages[0] = np.full(16, 2.4)
    first(bank, lambda q: q.status & CELL_LOW)
    bank.voltages[0] = 3.3

    bank.silent_balancer = 20
    first(bank, lambda q: q.status & SILENT)
    bank.silent_balancer = None
    first(bank, lambda q: q.status == RUNNING)

    # A share of spoiled records is no silent balancer.
    bank.crc_errors = 0.01
    for _ in range(5):
        assert not bank.wait_query(5).status & SILENT


def test_cells_read_and_write_like_an_array(bank):
    assert bank.voltages.shape == (2, 16) and len(bank.temperatures) == 2
    bank.voltages[:, 0] = [3.31, 3.32]
    bank.voltages[-1, -1] = 3.4
    bank.temperatures[1, 2] = -10.5
    bank.current = -12
    v = np.asarray(bank.voltages)
    assert v[:, 0].tolist() == [3.31, 3.32] and v[1, 15] == 3.4 and v[0, 1] == 3.3
    assert bank.voltages[1][0] == 3.32 and bank.temperatures[1, 2] == -10.5 and bank.current == -12

    cases = [
        (lambda: bank.voltages.__setitem__((0, 0), 5.2), ValueError),
        (lambda: bank.voltages.__setitem__((2, 0), 3.3), IndexError),
        (lambda: bank.voltages.__setitem__((0, 16), 3.3), IndexError),
        (lambda: bank.voltages.__setitem__((0, slice(None)), [3.3, 3.3]), ValueError),
        (lambda: bank.temperatures.__setitem__((0, 0), 150), ValueError),
        (lambda: setattr(bank, "current", 1.5), ValueError),
        (lambda: setattr(bank, "crc_errors", 2), ValueError),
        (lambda: setattr(bank, "answer_delay", 5), ValueError),
        (lambda: setattr(bank, "silent_balancer", 33), IndexError),
    ]
    for call, error in cases:
        with pytest.raises(error):
            call()
    # A refused value in a row changes none of the row.
    with pytest.raises(ValueError):
        bank.voltages[0, :2] = [3.5, 9.0]
    assert bank.voltages[0, 0] == 3.31


def test_one_simulation_at_a_time(bank):
    with pytest.raises(kvst.Error, match="open already"):
        kvst.Loop.simulated("1x4")
    with pytest.raises(kvst.Error, match="open already"):
        kvst.Bank.simulated()


def test_errors_are_typed():
    with pytest.raises(kvst.PortError) as e:
        kvst.Bank.open("/dev/kvst-no-such-port")
    assert e.value.port == "/dev/kvst-no-such-port"
    with pytest.raises(ValueError):
        kvst.Bank.simulated(model=0x1234)
    # A pseudo-terminal nobody talks on: no query, then the far end goes.
    master, slave = os.openpty()
    with kvst.Bank.open(os.ttyname(slave)) as b:
        os.close(slave)
        with pytest.raises(kvst.Timeout):
            b.wait_query(0.05)
        os.close(master)
        with pytest.raises(kvst.PortError) as lost:
            b.wait_query(10)
        assert lost.value.port == b.port
    with pytest.raises(kvst.PortError):
        b.wait_query(1)  # closed with the block


def test_ctrl_c_ends_a_wait(bank):
    # SIGINT reaches the main thread while it waits without limit.
    timer = threading.Timer(0.2, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    with pytest.raises(KeyboardInterrupt):
        while True:
            bank.wait_query(None)
    timer.join()


def test_over_kvst_sim_on_a_pseudo_terminal(sim_pty):
    path = sim_pty("--role", "bms", "--model", "A60D", "--batteries", "2x16").path
    with kvst.Bank.open(path, model="A60D", batteries=2) as bank:
        assert bank.port == path
        bank.voltages[0, 3] = 3.7
        high = first(bank, lambda q: q.status & CELL_HIGH)
        assert high.system_voltage == pytest.approx(52.8 + 0.2)
