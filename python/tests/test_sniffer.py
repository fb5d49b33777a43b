"""kvst.Sniffer inside a running loop: the simulated one and kvst-sim's."""
import math

import pytest

import kvst


def test_chains_of_the_simulated_loop_with_the_bms_values():
    with kvst.Sniffer.simulated("1x8") as sniffer:
        # The simulated BMS sends its system voltage from the second
        # measurement query on, once it has measured the cells.
        chain = next(
            c for c in sniffer if c.status is not None and not math.isnan(c.voltages[0]) and c.system_voltage > 0
        )
        assert chain.ids.tolist() == list(range(1, 9))
        assert all(2.5 < v < 4.5 for v in chain.voltages)
        assert chain.bms_serial and chain.setpoint > 0 and chain.system_voltage > 0
        assert [len(b.ids) for b in chain.batteries] == [8]
    assert sniffer.closed


def test_the_loop_passes_through_and_a_lost_port_raises(sim_pty):
    # kvst-sim's BMS polls the balancers through the tool: chains finish only
    # when the tool passes every byte on.
    sim = sim_pty("--role", "bms+balancers", "--batteries", "1x4")
    with kvst.Sniffer.open(sim.path) as sniffer:
        chain = sniffer.recv(timeout=10)
        assert chain is not None and len(chain) == 4
        sim.kill()
        with pytest.raises(kvst.PortError) as e:
            for _ in range(20):
                sniffer.recv(timeout=10)
        assert e.value.port == sim.path


def test_recv_returns_none_when_no_chain_finishes(peer):
    with kvst.Sniffer.open(peer.path) as sniffer:
        assert sniffer.recv(timeout=0.2) is None
