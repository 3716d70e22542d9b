"""Files cut short: one that shrinks while it is read (another process truncates it after it was
opened) says so with a FileShrankWarning from every reading call, and info() on a file whose
header declares more samples than it holds gives what the tool's `info --json` gives."""

import io
import json
import os
import re
import shutil
import subprocess
import warnings

import numpy as np
import pytest

import audioprocs
from audioprocs import _core
from conftest import needs_sox

FFMPEG = shutil.which("ffmpeg")


def _tool():
    """The tool of the build whose package is tested (ctest names it; run by hand, it sits in the
    build's bin beside the package's folder)."""
    named = os.environ.get("AUDIOPROCS_TOOL")
    if named:
        return named
    build = os.path.dirname(os.path.dirname(os.path.abspath(audioprocs.__file__)))
    return os.path.join(os.path.dirname(build), "bin", "audioprocs")


TOOL = _tool()
needs_tool = pytest.mark.skipif(not os.access(TOOL, os.X_OK), reason=f"no audioprocs tool at {TOOL}")


def sox_tone(path, seconds, rate, channels, *options):
    subprocess.run(["sox", "-D", "-n", "-r", str(rate), "-c", str(channels), *options, str(path),
                    "synth", str(seconds), "sine", "440"], check=True, capture_output=True)


def shrank_warnings(caught):
    return [w for w in caught if issubclass(w.category, audioprocs.FileShrankWarning)]


# ---- A file that shrinks while it is read --------------------------------------------------------

# What the reading calls give back, as the frames they delivered: each must warn once, on the line
# of the caller's code, and deliver only what the file still holds.
READS = {
    "read": lambda f: len(f.read(dtype="int16")),
    "read float64": lambda f: len(f.read()),  # 8 bytes a sample: large enough to be read in pieces
    "read into out": lambda f: len(f.read(out=np.empty((f.frames, f.channels), np.int32))),
    "read then read again": lambda f: len(f.read(dtype="int16")) + len(f.read(dtype="int16")),
    "buffer_read": lambda f: len(f.buffer_read(dtype="int16")) // (2 * f.channels),
    "buffer_read_into": lambda f: f.buffer_read_into(bytearray(4 * f.channels * f.frames), "int32"),
    "blocks": lambda f: sum(len(block) for block in f.blocks(30000, dtype="int16")),
    "blocks with overlap": lambda f: sum(len(block) - 100 for block in f.blocks(30000, overlap=100)) + 100,
}


@needs_sox
@pytest.mark.parametrize("call", READS)
@pytest.mark.parametrize("name, options, via", [
    ("s16.wav", ["-b", "16"], None),
    ("s24.aiff", ["-b", "24"], None),
    ("f32.wav", ["-e", "floating-point", "-b", "32"], None),
    ("s16.aiff", ["-b", "16"], "module"),
    ("mulaw.au", ["-e", "mu-law"], "module"),
])
def test_a_file_cut_short_after_opening_warns_with_both_counts(tmp_path, name, options, via, call):
    path = tmp_path / name
    # 60 s of 48 kHz stereo: past the size from which a large read goes in pieces on threads.
    sox_tone(path, 60, 48000, 2, *options)
    whole = audioprocs.read(path, dtype="int32", via=via)[0]
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        with audioprocs.SoundFile(path, via=via) as f:
            held = f.frames
            os.truncate(path, os.path.getsize(path) // 3)
            got = READS[call](f)
            line = READS[call].__code__.co_firstlineno  # the caller's line the warning points at
            assert f.tell() == got
            said = f.warnings
    assert held == len(whole) == 2880000
    assert 0 < got < held // 3 + 1
    found = shrank_warnings(caught)
    assert len(found) == 1, [str(w.message) for w in caught]
    warning = found[0]
    assert issubclass(warning.category, RuntimeWarning)
    assert (warning.message.frames_held, warning.message.frames_read) == (held, got)
    assert f"after {got} of the {held} frames it held when it was opened" in str(warning.message)
    assert str(path) in str(warning.message)
    assert (warning.filename, warning.lineno) == (__file__, line)
    assert f"after {got} of the {held} frames" in said
    # What was delivered are the file's first frames, unchanged.
    with audioprocs.SoundFile(path, via=via) as again:
        np.testing.assert_array_equal(again.read(dtype="int32"), whole[: again.frames])


@needs_sox
@pytest.mark.parametrize("call", ["read", "blocks"])
def test_the_module_level_calls_warn_at_their_caller(tmp_path, monkeypatch, call):
    path = tmp_path / "tone.aiff"
    sox_tone(path, 10, 8000, 2, "-b", "16")
    opened = _core._open_input

    def open_then_cut(*args, **kwargs):  # the real open, then the file cut as another process would
        found = opened(*args, **kwargs)
        os.truncate(path, os.path.getsize(path) // 2)
        return found

    monkeypatch.setattr(_core, "_open_input", open_then_cut)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        if call == "read":
            got = len(audioprocs.read(path, dtype="int16")[0])
        else:
            got = sum(len(block) for block in audioprocs.blocks(path, blocksize=4096))
    found = shrank_warnings(caught)
    assert len(found) == 1
    assert (found[0].message.frames_held, found[0].message.frames_read) == (80000, got)
    assert 0 < got < 40000
    assert found[0].filename == __file__  # the caller's line, not the package's


@needs_sox
def test_warnings_as_errors_raise_and_the_frames_stay_cut(tmp_path):
    path = tmp_path / "tone.wav"
    sox_tone(path, 10, 8000, 1, "-b", "16")
    with audioprocs.SoundFile(path) as f:
        os.truncate(path, 44 + 2 * 1000)
        with warnings.catch_warnings():
            warnings.simplefilter("error", audioprocs.FileShrankWarning)
            with pytest.raises(audioprocs.FileShrankWarning, match="after 1000 of the 80000 frames"):
                f.read(dtype="int16")
            # Said once: the next read at the end gives nothing and raises nothing.
            assert len(f.read(dtype="int16")) == 0


@needs_sox
@pytest.mark.parametrize("how", ["whole", "fill_value past the end", "blocks with fill_value"])
def test_no_warning_for_a_file_that_holds_its_frames(tmp_path, how):
    path = tmp_path / "tone.aiff"
    sox_tone(path, 1, 8000, 2, "-b", "16")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        if how == "whole":
            assert len(audioprocs.read(path)[0]) == 8000
        elif how == "fill_value past the end":
            data = audioprocs.read(path, frames=9000, fill_value=0, dtype="int16")[0]
            assert len(data) == 9000 and not data[8000:].any()
        else:
            assert [len(b) for b in audioprocs.blocks(path, blocksize=3000, fill_value=0)] == [3000] * 3
    assert shrank_warnings(caught) == []


@needs_sox
def test_r_plus_reads_a_file_cut_meanwhile_as_reading_does(tmp_path):
    # 'r+' reads the file where it lies, as 'r' does: what another process cut off is gone, said once.
    path = tmp_path / "tone.aiff"
    sox_tone(path, 1, 8000, 2, "-b", "16")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        with audioprocs.SoundFile(path, "r+") as f:
            os.truncate(path, os.path.getsize(path) // 2)
            got = len(f.read(dtype="int16"))
    found = shrank_warnings(caught)
    assert 0 < got < 4000 and len(found) == 1
    assert (found[0].message.frames_held, found[0].message.frames_read) == (8000, got)


# ---- info() on a file whose header declares more than it holds -----------------------------------

# Each family with its usual encodings, written by a peer, then cut at a few points: inside a
# frame, at about a third, just short of the end.
FAMILIES = [
    ("s16.aiff", "sox", ["-c", "2", "-b", "16"]),
    ("s8.aiff", "sox", ["-c", "1", "-b", "8"]),
    ("s24.aiff", "sox", ["-c", "2", "-b", "24"]),
    ("f32.aifc", "sox", ["-c", "2", "-e", "floating-point", "-b", "32"]),
    ("sowt.aifc", "ffmpeg", ["-ac", "2", "-c:a", "pcm_s16le"]),
    ("ima4.aifc", "ffmpeg", ["-ac", "2", "-c:a", "adpcm_ima_qt"]),
    ("ulaw.aifc", "ffmpeg", ["-ac", "1", "-c:a", "pcm_mulaw"]),
    ("s8.8svx", "sox", ["-c", "2", "-b", "8"]),
    ("mono.8svx", "sox", ["-c", "1", "-b", "8"]),
    ("s16.au", "sox", ["-c", "2", "-b", "16"]),
    ("ulaw.au", "sox", ["-c", "1", "-e", "mu-law"]),
    ("alaw.au", "sox", ["-c", "2", "-e", "a-law"]),
    ("f64.au", "sox", ["-c", "2", "-e", "floating-point", "-b", "64"]),
    ("s16.wav", "sox", ["-c", "2", "-b", "16"]),
    ("u8.wav", "sox", ["-c", "1", "-e", "unsigned", "-b", "8"]),
    ("s24.wav", "sox", ["-c", "2", "-b", "24"]),
]
CUTS = [0.37, 0.5, 0.999]


def _make(path, peer, options):
    if peer == "sox":
        subprocess.run(["sox", "-D", "-n", "-r", "8000", *options, str(path), "synth", "1", "sine", "440"],
                       check=True, capture_output=True)
    else:
        subprocess.run([FFMPEG, "-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=f=440:d=1:sample_rate=8000",
                        *options, str(path)], check=True, capture_output=True)


def _tool_info(path, via):
    command = [TOOL, "info", "--json", *(["--via", "module"] if via else []), str(path)]
    done = subprocess.run(command, capture_output=True, text=True, timeout=60)
    return json.loads(done.stdout)[0], done


# Through the library, and through the module alone for the module's families (the C API's
# AP_OPEN_VIA_MODULE refuses a WAV file, where the tool's --via module reads it with the library).
CASES = [(*family, via) for family in FAMILIES for via in (None, "module")
         if via is None or not family[0].endswith(".wav")]


@needs_tool
@needs_sox
@pytest.mark.parametrize("cut", CUTS)
@pytest.mark.parametrize("name, peer, options, via", CASES)
def test_info_of_a_file_cut_short_matches_the_tools(tmp_path, name, peer, options, via, cut):
    if peer == "ffmpeg" and FFMPEG is None:
        pytest.skip("ffmpeg is not installed: its files cannot be made")
    path = tmp_path / name
    _make(path, peer, options)
    full = audioprocs.info(path)
    os.truncate(path, int(os.path.getsize(path) * cut))
    tool, done = _tool_info(path, via)
    if "error" in tool:  # the module refuses the encoding, or nothing is left: Python refuses alike
        with pytest.raises(audioprocs.LibsndfileError) as refused:
            audioprocs.info(path, via=via)
        assert refused.value.error_string == tool["error"]
        return
    ours = audioprocs.info(path, via=via)
    assert ours.frames == tool["frames"] < full.frames
    assert ours.duration == tool["durationSeconds"]
    assert (ours.samplerate, ours.channels, ours.library_format) == (tool["samplesPerSec"], tool["channels"],
                                                                      tool["format"])
    # The declared figures stand beside what is there, in the same sentences as the tool's.
    said = ours.extra_info.split("\n") if ours.extra_info else []
    assert said == tool.get("warnings", []) == (ours.warnings.split("\n") if ours.warnings else [])
    # Read by the library, the declared length stands beside what is there (through the module
    # alone, the AU handler's own length is what the host sees).
    assert "declaredDataLength" in tool or via is not None, tool
    if "declaredDataLength" in tool:
        declared = [line for line in said if f"declares {tool['declaredDataLength']} bytes" in line]
        assert len(declared) == 1, said
        # The sentence names the bytes that are read: dataLength (IMA ADPCM's whole packets).
        delivered = int(re.search(r"the (\d+) bytes (?:there|of its whole packets) are delivered",
                                  declared[0]).group(1))
        assert delivered == tool["dataLength"]
    # What is there reads whole, and is what info() said.
    data = audioprocs.read(path, via=via, dtype="int16")[0]
    assert len(data) == ours.frames
    # The same file through an open file object and through memory says the same.
    with open(path, "rb") as handle:
        for source in (handle, io.BytesIO(path.read_bytes())):
            other = audioprocs.info(source, via=via)
            assert (other.frames, other.duration, other.extra_info) == (ours.frames, ours.duration, ours.extra_info)
