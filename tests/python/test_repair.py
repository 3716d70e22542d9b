"""audioprocs.repair: the library's repair of damaged headers from Python, the same as the tool's."""

import os
import struct
import subprocess

import numpy as np
import pytest
import soundfile

import audioprocs
from conftest import SOX, needs_sox


def _killed_wav(path, frames=2000):
    """A WAV whose RIFF and data sizes are 0, as a recorder killed before it finished leaves it."""
    subprocess.run([SOX, "-n", "-r", "8000", "-c", "1", "-b", "16", str(path), "synth", str(frames / 8000),
                    "sine", "300"], check=True)
    data = bytearray(path.read_bytes())
    data[4:8] = bytes(4)
    at = data.find(b"data")
    data[at + 4:at + 8] = bytes(4)
    path.write_bytes(bytes(data))
    return frames


@needs_sox
def test_a_dry_run_says_the_fixes_and_changes_nothing(tmp_path):
    path = tmp_path / "killed.wav"
    _killed_wav(path)
    before = path.read_bytes(), os.stat(path).st_mtime_ns
    assert audioprocs.repair(path, dry_run=True) == ["'data' size 0 \u2192 4000 bytes",
                                                     "RIFF size 0 \u2192 4036 bytes"]
    assert (path.read_bytes(), os.stat(path).st_mtime_ns) == before


@needs_sox
def test_in_place_and_out_give_a_file_every_reader_takes(tmp_path):
    path = tmp_path / "killed.wav"
    frames = _killed_wav(path)
    theirs, _ = audioprocs.read(str(path), dtype="int16")
    out = tmp_path / "fixed.wav"
    assert len(audioprocs.repair(path, out=out)) == 2
    assert audioprocs.repair(out, dry_run=True) == []
    assert audioprocs.repair(path, in_place=True) == ["'data' size 0 \u2192 4000 bytes",
                                                      "RIFF size 0 \u2192 4036 bytes"]
    assert audioprocs.repair(path, dry_run=True) == []
    assert path.read_bytes() == out.read_bytes()
    data, rate = soundfile.read(str(out), dtype="int16")
    assert (rate, len(data)) == (8000, frames)
    np.testing.assert_array_equal(data, theirs)


@needs_sox
def test_a_rate_stored_sign_extended_or_given(tmp_path):
    path = tmp_path / "rate.au"
    subprocess.run([SOX, "-n", "-r", "44100", "-b", "16", str(path), "synth", "0.01", "sine", "300"], check=True)
    data = bytearray(path.read_bytes())
    data[16:20] = struct.pack(">I", 0xFFFFAC44)
    path.write_bytes(bytes(data))
    assert audioprocs.repair(path, dry_run=True) == ["sample rate 4294945860 \u2192 44100 Hz"]
    assert audioprocs.repair(path, dry_run=True, input_rate=22050) == ["sample rate 4294945860 \u2192 22050 Hz"]
    audioprocs.repair(path, in_place=True, input_rate=22050)
    assert audioprocs.info(str(path)).samplerate == 22050


@pytest.mark.parametrize("call, words", [
    (lambda p, t: audioprocs.repair(t / "notes.txt", dry_run=True), "cannot repair"),
    (lambda p, t: audioprocs.repair(p, out=t / "x.wav", in_place=True), "give one"),
    (lambda p, t: audioprocs.repair(p), "say where"),
    (lambda p, t: audioprocs.repair(p, dry_run=True, input_rate=0), "input rate"),
])
@needs_sox
def test_refusals_raise_with_the_library_s_sentence(tmp_path, call, words):
    path = tmp_path / "killed.wav"
    _killed_wav(path)
    (tmp_path / "notes.txt").write_bytes(b"x" * 100)
    before = path.read_bytes()
    with pytest.raises(audioprocs.Error) as raised:
        call(path, tmp_path)
    assert words in str(raised.value)
    assert path.read_bytes() == before
