"""kvst.Loop over the simulated loop and over kvst-sim's pseudo-terminal."""
import math

import numpy as np
import pytest

import kvst

FAST = dict(poll_interval=0.2)


def test_discover_and_poll_on_the_simulated_loop():
    with kvst.Loop.simulated("2x4", seed=3, **FAST) as loop:
        balancers = loop.discover()
        assert [b.id for b in balancers] == list(range(1, 9))
        assert [b.battery for b in balancers] == [0] * 4 + [1] * 4
        assert balancers[0].serial != balancers[4].serial
        # Versions as the lists write them.
        assert balancers[0].firmware.startswith("v") and "." in balancers[0].firmware

        tick = loop.poll()
        assert tick.ids.tolist() == list(range(1, 9))
        for array in (tick.voltages, tick.temperatures, tick.currents):
            assert isinstance(array, np.ndarray) and array.dtype == np.float64 and array.shape == (8,)
        assert np.all((tick.voltages > 2.5) & (tick.voltages < 4.5))
        assert [len(b.ids) for b in tick.batteries] == [4, 4]
        assert tick.chain_time is not None and tick.chain_time > 0
        assert tick.link["chains_complete"] >= 1
        assert tick.system_voltage > 0
        assert loop.last_tick is tick


def test_a_value_not_measured_is_nan_never_zero():
    # Balancer 3 is discovered but never answers a measurement query.
    with kvst.Loop.simulated("1x4", faults="silent=3", **FAST) as loop:
        loop.discover()
        tick = loop.poll()
        assert math.isnan(tick.voltages[2]) and math.isnan(tick.temperatures[2])
        assert not np.isnan(np.delete(tick.voltages, 2)).any()
        # Currents only where a balancer measures one.
        assert np.isnan(tick.currents).any() and not np.isnan(tick.currents).all()


def test_a_poll_shows_what_was_switched_before_it():
    with kvst.Loop.simulated("1x4", **FAST) as loop:
        loop.discover()
        loop.test_mode(True)
        assert loop.poll().test_mode.all()
        loop.test_mode(False)
        assert not loop.poll().test_mode.any()


@pytest.mark.parametrize(
    "kwargs, text",
    [
        (dict(batteries="2x5"), "cells"),
        (dict(batteries="lots"), ""),
        (dict(faults="sparks=1"), "sparks"),
        (dict(poll_interval=0), "poll_interval"),
    ],
)
def test_bad_options_are_refused_with_their_reason(kwargs, text):
    with pytest.raises(ValueError, match=text):
        kvst.Loop.simulated(**kwargs)


def test_calibration_needs_a_known_balancer_and_a_value_that_fits():
    with kvst.Loop.simulated("1x4", **FAST) as loop:
        loop.discover()
        with pytest.raises(kvst.Error, match="no balancer 9"):
            loop.calibrate_voltage(9, 3.3)
        with pytest.raises(ValueError):
            loop.calibrate_voltage(1, 70.0)
        loop.calibrate_voltage(1, 3.3)


def test_a_port_that_is_not_there():
    with pytest.raises(kvst.PortError) as e:
        kvst.Loop.open("/dev/kvst-no-such-port")
    assert e.value.port == "/dev/kvst-no-such-port"
    assert "/dev/kvst-no-such-port" in str(e.value)


def test_a_loop_that_stops_answering_times_out(peer):
    # Nobody answers on the peer's side.
    with kvst.Loop.open(peer.path, **FAST) as loop:
        with pytest.raises(kvst.Timeout):
            loop.poll(timeout=0.5)
        # A Timeout is also Python's TimeoutError.
        with pytest.raises(TimeoutError):
            loop.discover(timeout=0.3)


def test_one_simulated_loop_at_a_time():
    with kvst.Loop.simulated("1x4", **FAST):
        with pytest.raises(kvst.Error, match="open already"):
            kvst.Sniffer.simulated("1x4")
    # Closed, it may be opened again.
    with kvst.Sniffer.simulated("1x4"):
        pass


def test_a_closed_loop_says_so():
    loop = kvst.Loop.simulated("1x4", **FAST)
    loop.close()
    loop.close()
    assert loop.closed
    with pytest.raises(kvst.Error, match="closed"):
        loop.poll()


def test_leaving_the_block_switches_off_what_was_switched_on(peer):
    with kvst.Loop.open(peer.path, **FAST) as loop:
        loop.test_mode(True)
        loop.load(True)
        peer.read_until(b"TSEN", b"LDON")
        assert loop.load_on
    peer.read_until(b"LDOF", b"TSND")


def test_ctrl_c_during_a_wait_switches_the_load_off(peer):
    import _thread
    import threading
    import time

    with kvst.Loop.open(peer.path, **FAST) as loop:
        loop.load(True)

        def interrupt_once_the_load_is_on():
            peer.read_until(b"LDON")
            # Once the main thread waits inside poll(), not before.
            while not kvst._kvst._waiters():
                time.sleep(0.001)
            _thread.interrupt_main()

        t = threading.Thread(target=interrupt_once_the_load_is_on)
        t.start()
        with pytest.raises(KeyboardInterrupt):
            loop.poll(timeout=None)
        t.join()
        # Handed to the device before KeyboardInterrupt came through.
        peer.read_until(b"LDOF", b"TSND")
        assert not loop.load_on


def test_run_plan_returns_the_json_report(plans_dir):
    with kvst.Loop.simulated("2x16", **FAST) as loop:
        report = loop.run_plan(str(plans_dir / "quick.toml"), timeout=120)
    assert report["outcome"] == "PASS"
    assert report["dut_id"] == "SIMA60D0001"
    assert len(report["phases"]) == 4


def test_a_plan_that_cannot_be_read_is_refused(tmp_path):
    bad = tmp_path / "bad.toml"
    bad.write_text("name = \n")
    with kvst.Loop.simulated("1x4", **FAST) as loop:
        with pytest.raises(kvst.Error, match="bad.toml"):
            loop.run_plan(str(bad))


def test_over_kvst_sims_pseudo_terminal(sim_pty):
    sim = sim_pty("--role", "balancers", "--batteries", "1x8")
    with kvst.Loop.open(sim.path, **FAST) as loop:
        assert len(loop.discover(timeout=10)) == 8
        assert loop.poll(timeout=10).voltages.shape == (8,)
        assert loop.port == sim.path


def test_a_lost_port_raises_port_error_naming_it(sim_pty):
    sim = sim_pty("--role", "balancers", "--batteries", "1x4")
    with kvst.Loop.open(sim.path, **FAST) as loop:
        loop.discover(timeout=10)
        sim.kill()
        with pytest.raises(kvst.PortError) as e:
            for _ in range(100):
                loop.poll(timeout=10)
        assert e.value.port == sim.path and "went away" in str(e.value)
