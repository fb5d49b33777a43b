"""kvst.Loop.update over the simulated loop's bootloaders."""
import random

import pytest

import kvst


def intel_hex(data):
    lines = []
    for at in range(0, len(data), 16):
        chunk = data[at : at + 16]
        address = 0x7000 + at  # where the balancers' image starts
        record = bytes([len(chunk), address >> 8 & 0xFF, address & 0xFF, 0]) + chunk
        lines.append(":" + record.hex().upper() + f"{-sum(record) & 0xFF:02X}")
    lines.append(":00000001FF")
    return "\n".join(lines) + "\n"


def firmware(size, version):
    rng = random.Random(7)
    image = bytearray(rng.randrange(256) for _ in range(size))
    image[1029:1033] = version
    return bytes(image)


def test_an_update_reports_progress_and_ends_with_the_new_version(tmp_path):
    hex_file = tmp_path / "fw.hex"
    hex_file.write_text(intel_hex(firmware(2 * 2048 + 100, bytes([0xFF, 0x04, 0x01, 0x00]))))
    percents = []
    with kvst.Loop.simulated("1x4", faults="oldfw=2", poll_interval=0.2) as loop:
        assert loop.discover()[1].firmware != "v01.04"
        loop.update(str(hex_file), progress=percents.append, timeout=120)
        assert percents[-1] == 100 and percents == sorted(percents)
        assert {b.firmware for b in loop.discover(timeout=10)} == {"v01.04"}


def test_a_file_that_is_no_image_is_refused_with_its_reason(tmp_path):
    bad = tmp_path / "fw.hex"
    bad.write_text(":10000000ZZ\n")
    with kvst.Loop.simulated("1x4", poll_interval=0.2) as loop:
        with pytest.raises(kvst.Error) as e:
            loop.update(str(bad))
        assert str(e.value)
