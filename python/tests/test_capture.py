"""kvst.read_capture yields what kvst-replay prints."""
import pytest

import kvst


@pytest.mark.parametrize("name", ["golden", "both_directions"])
def test_frames_read_as_kvst_replay_prints_them(capture_data, name):
    lines = [str(f) for f in kvst.read_capture(str(capture_data / f"{name}.pcapng"))]
    assert lines == (capture_data / f"{name}.txt").read_text().splitlines()


def test_a_frames_fields_direction_and_crc(capture_data):
    frames = list(kvst.read_capture(str(capture_data / "both_directions.pcapng")))
    info = next(f for f in frames if f.name == "BALANCER_INFO")
    assert info.kind == "record" and info.crc is True
    assert info.fields["id"] == "1" and info.fields["serial"] == "KV24A000123"
    assert "crc" not in info.fields
    assert len(info.bytes) == 32
    assert {f.direction for f in frames} >= {"out", None}
    preamble = frames[0]
    assert preamble.name == "PREAMBLE" and preamble.crc is None


def test_a_cut_capture_gives_its_whole_frames_then_says_so(capture_data, tmp_path):
    cut = tmp_path / "cut.pcapng"
    cut.write_bytes((capture_data / "golden.pcapng").read_bytes()[:700])
    golden = (capture_data / "golden.txt").read_text().splitlines()

    seen = []
    with pytest.raises(kvst.Error, match="cut short"):
        for f in kvst.read_capture(str(cut)):
            seen.append(str(f))
    assert seen and seen == golden[: len(seen)]

    frames = kvst.read_capture(str(cut), strict=False)
    assert [str(f) for f in frames] == seen
    assert frames.truncated


def test_a_file_that_is_no_capture_is_refused(tmp_path):
    text = tmp_path / "notes.txt"
    text.write_text("not a capture\n")
    with pytest.raises(kvst.Error, match="notes.txt"):
        kvst.read_capture(str(text))
    with pytest.raises(kvst.Error):
        kvst.read_capture(str(tmp_path / "missing.pcapng"))
