"""The examples run as README shows them."""
import csv
import subprocess
import sys

from conftest import SOURCE

EXAMPLES = SOURCE / "examples" / "python"


def run(*args, cwd):
    return subprocess.run([sys.executable, *map(str, args)], cwd=cwd, capture_output=True, text=True, check=True)


def test_pack_sweep_writes_every_cell_and_leaves_unmeasured_ones_empty(tmp_path):
    run(EXAMPLES / "pack_sweep.py", "--polls", "2", cwd=tmp_path)
    with open(tmp_path / "sweep.csv", newline="") as f:
        rows = list(csv.DictReader(f))
    assert len(rows) == 2 * 32
    assert all(r["voltage_V"] and float(r["voltage_V"]) > 2.5 for r in rows)
    # Balancers that measure no current have no value there, not 0.
    assert {r["current_A"] for r in rows} >= {""}
    assert (tmp_path / "sweep.png").stat().st_size > 0


def test_capture_table_lists_the_measurements(capture_data, tmp_path):
    out = run(EXAMPLES / "capture_table.py", capture_data / "golden.pcapng", cwd=tmp_path).stdout
    assert "3300mV" in out and out.splitlines()[0].split()[0] == "time"
