"""A BMS test in a few lines: over-voltage of one cell must set the BMS's
status bit within 2 s and clear it after; a silent balancer must be flagged.

    pytest examples/python/bms_test.py                        # the simulated BMS
    pytest examples/python/bms_test.py --kvst-port /dev/ttyUSB0  # a real one

The bits below are the simulated BMS's (see README); set them to your BMS's.
Without the kvst pytest plugin (--kvst-port) the test runs on the simulated BMS.
"""

import time

import pytest

import kvst

CELL_HIGH = 0x0002
BALANCER_SILENT = 0x0008


@pytest.fixture
def bank(request):
    port = request.config.getoption("--kvst-port", default=None)
    opened = kvst.Bank.open(port, model=0xA60D, batteries=2) if port else kvst.Bank.simulated(
        model=0xA60D, batteries=2)
    with opened as b:
        yield b


def status_after(bank, since, queries, holds):
    """The first of the BMS's next `queries` queries after `since` (time.time())
    whose status word satisfies holds.

    Counted in the BMS's own queries, not in seconds of this machine: a busy
    test host must not fail a good BMS. A BMS that stops asking fails at once
    (kvst.Timeout)."""
    seen = 0
    while seen < queries:
        q = bank.wait_query(10)
        if q.time <= since:
            continue  # asked before the change
        seen += 1
        if holds(q.status):
            return q
    return None


def test_over_voltage_sets_and_clears_the_alarm(bank):
    bank.wait_query(5)  # the BMS is polling
    bank.voltages[1, 5] = 4.25
    # A BMS polling once a second flags it by its second query after the
    # change, within 2 s; one more for a query already on the line.
    assert status_after(bank, time.time(), 3, lambda s: s & CELL_HIGH), f"no alarm; last {bank.last_query}"
    bank.voltages[1, 5] = 3.3
    assert status_after(bank, time.time(), 3, lambda s: not s & CELL_HIGH), f"alarm stays; last {bank.last_query}"


def test_a_silent_balancer_is_flagged(bank):
    bank.wait_query(5)
    bank.silent_balancer = 7
    # Missing from two answers in a row, flagged in the query after them.
    assert status_after(bank, time.time(), 4, lambda s: s & BALANCER_SILENT), f"not flagged; last {bank.last_query}"
