"""What files say besides their samples, between the tool and the peers: strings python-soundfile
writes read back alike, and what the tool writes (strings, cue points, instruments, markers) read
alike by libsndfile (through python-soundfile and its sf_command), sndfile-info and ffprobe; the
markers, loops and base note of an AIFF instrument kept through WAV and 8SVX and back, with one
warning for what each leaves out."""

import ctypes
import ctypes.util
import json
import os
import shutil
import struct
import subprocess

import pytest
import soundfile

TOOL = os.environ.get("AUDIOPROCS_TOOL")
pytestmark = pytest.mark.skipif(not TOOL, reason="AUDIOPROCS_TOOL names no tool to run")

FRAMES = 1000


def chunk(chunk_id, body):
    return chunk_id + struct.pack(">I", len(body)) + body + (b"\0" if len(body) % 2 else b"")


def pstring(text):
    counted = bytes([len(text)]) + text
    return counted + (b"\0" if len(counted) % 2 else b"")


def voice_aiff(path):
    """A mono 16-bit AIFF at 8000 Hz of FRAMES frames: NAME, two markers (100 and the end), an
    instrument of base note 64, detune -5, notes 10 to 100, velocities 1 to 127, gain 3 dB, whose
    sustain loop runs forward between the markers."""
    comm = struct.pack(">hIh", 1, FRAMES, 16) + bytes.fromhex("400bfa00000000000000")
    mark = (struct.pack(">H", 2) + struct.pack(">hI", 1, 100) + pstring(b"loop start")
            + struct.pack(">hI", 2, FRAMES) + pstring(b"loop end"))
    inst = bytes([64, 0xFB, 10, 100, 1, 127]) + struct.pack(">h3h3h", 3, 1, 1, 2, 0, 0, 0)
    ssnd = struct.pack(">II", 0, 0) + b"".join(struct.pack(">h", (i * 37) % 2000 - 1000)
                                               for i in range(FRAMES))
    body = (b"AIFF" + chunk(b"COMM", comm) + chunk(b"NAME", b"Voice one") + chunk(b"MARK", mark)
            + chunk(b"INST", inst) + chunk(b"SSND", ssnd))
    path.write_bytes(b"FORM" + struct.pack(">I", len(body)) + body)
    return path


def tool(*args, check=True):
    run = subprocess.run([TOOL, *map(str, args)], capture_output=True, text=True, timeout=60)
    if check:
        assert run.returncode == 0, run.stderr
    return run


def info(path):
    return json.loads(tool("info", "--json", path).stdout)[0]


STRINGS = {"title": "Tïtle", "artist": "Artist", "copyright": "(C) 2026", "comment": "A comment",
           "software": "Writer 1", "date": "2026-01-04", "album": "Album", "genre": "Rock",
           "tracknumber": "7"}
# What each format holds of them, as libsndfile and this tool both write them.
HELD = {"wav": set(STRINGS), "aiff": {"title", "artist", "copyright", "comment", "software"}}


@pytest.mark.parametrize("format", ["wav", "aiff"])
def test_strings_soundfile_writes_read_alike(tmp_path, format):
    path = tmp_path / f"strings.{format}"
    with soundfile.SoundFile(path, "w", 8000, 1, format=format.upper()) as f:
        for key in HELD[format]:
            setattr(f, key, STRINGS[key])
        f.write([0.0] * 100)
    with soundfile.SoundFile(path) as f:
        theirs = f.copy_metadata()
    assert info(path)["metadata"] == theirs


@pytest.mark.parametrize("format", ["wav", "aiff"])
def test_strings_ours_read_alike_by_libsndfile_and_ffprobe(tmp_path, format):
    out = tmp_path / f"ours.{format}"
    sets = [f"--set={key}={STRINGS[key]}" for key in sorted(HELD[format])]
    tool("convert", *sets, voice_aiff(tmp_path / "in.aiff"), out)
    with soundfile.SoundFile(out) as f:
        read = f.copy_metadata()
    # libsndfile adds its own name to the software string of a file it writes, never to one read.
    assert read == {key: STRINGS[key] for key in HELD[format]}
    if shutil.which("ffprobe"):
        probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format_tags", "-of",
                                "json", str(out)], capture_output=True, text=True, timeout=60)
        tags = {k.lower(): v for k, v in json.loads(probe.stdout)["format"].get("tags", {}).items()}
        assert tags.get("title") == STRINGS["title"]
        # ffprobe names AIFF's AUTH "author".
        assert tags.get("artist", tags.get("author")) == STRINGS["artist"]
        assert tags.get("comment") == STRINGS["comment"]


# libsndfile's commands and structures (sndfile.h) for what python-soundfile does not ask.
SFC_GET_CUE = 0x10CE
SFC_GET_INSTRUMENT = 0x10D0
LOOP_MODES = {800: "none", 801: "forward", 802: "backward", 803: "pingpong"}


class Info(ctypes.Structure):
    _fields_ = [("frames", ctypes.c_int64), ("samplerate", ctypes.c_int),
                ("channels", ctypes.c_int), ("format", ctypes.c_int),
                ("sections", ctypes.c_int), ("seekable", ctypes.c_int)]


class CuePoint(ctypes.Structure):
    _fields_ = [("indx", ctypes.c_int32), ("position", ctypes.c_uint32),
                ("fcc_chunk", ctypes.c_int32), ("chunk_start", ctypes.c_int32),
                ("block_start", ctypes.c_int32), ("sample_offset", ctypes.c_uint32),
                ("name", ctypes.c_char * 256)]


class Cues(ctypes.Structure):
    _fields_ = [("cue_count", ctypes.c_uint32), ("cue_points", CuePoint * 100)]


class InstLoop(ctypes.Structure):
    _fields_ = [("mode", ctypes.c_int), ("start", ctypes.c_uint32), ("end", ctypes.c_uint32),
                ("count", ctypes.c_uint32)]


class Instrument(ctypes.Structure):
    _fields_ = [("gain", ctypes.c_int), ("basenote", ctypes.c_byte), ("detune", ctypes.c_byte),
                ("velocity_lo", ctypes.c_byte), ("velocity_hi", ctypes.c_byte),
                ("key_lo", ctypes.c_byte), ("key_hi", ctypes.c_byte),
                ("loop_count", ctypes.c_int), ("loops", InstLoop * 16)]


def libsndfile_command(path, command, structure):
    name = ctypes.util.find_library("sndfile")
    if not name:
        pytest.skip("libsndfile is not installed")
    lib = ctypes.CDLL(name)
    lib.sf_open.restype = ctypes.c_void_p
    lib.sf_open.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.POINTER(Info)]
    lib.sf_command.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
    lib.sf_close.argtypes = [ctypes.c_void_p]
    sf_info = Info()
    handle = lib.sf_open(str(path).encode(), 0x10, ctypes.byref(sf_info))
    assert handle, "libsndfile cannot open the file"
    try:
        found = lib.sf_command(handle, command, ctypes.byref(structure), ctypes.sizeof(structure))
    finally:
        lib.sf_close(handle)
    return found


def test_wav_cue_points_read_by_libsndfile(tmp_path):
    out = tmp_path / "cues.wav"
    tool("convert", voice_aiff(tmp_path / "in.aiff"), out)
    cues = Cues()
    assert libsndfile_command(out, SFC_GET_CUE, cues) == 1
    points = [(p.indx, p.sample_offset, p.name.decode()) for p in cues.cue_points[:cues.cue_count]]
    ours = [(m["id"], m["frame"], m["name"]) for m in info(out)["markers"]]
    assert [(i, f) for i, f, _ in points] == [(1, 100), (2, FRAMES)]
    assert [(i, f) for i, f, _ in ours] == [(1, 100), (2, FRAMES)]


@pytest.mark.parametrize("format", ["aiff", "wav"])
def test_instrument_read_by_libsndfile(tmp_path, format):
    out = tmp_path / f"inst.{format}"
    tool("convert", voice_aiff(tmp_path / "in.aiff"), out)
    inst = Instrument()
    assert libsndfile_command(out, SFC_GET_INSTRUMENT, inst) == 1
    assert inst.loop_count == 1
    loop = inst.loops[0]
    assert (LOOP_MODES[loop.mode], loop.start) == ("forward", 100)
    # libsndfile gives a WAV loop's end as smpl's last frame played plus one, as AIFF's marker.
    assert loop.end == FRAMES
    # smpl holds a note and a fraction above it: 64 less 5 cents is 63 and 95 cents.
    assert inst.basenote * 100 + inst.detune == 64 * 100 - 5
    if format == "aiff":  # libsndfile reads the ranges and the gain of AIFF only
        assert (inst.key_lo, inst.key_hi, inst.velocity_lo, inst.velocity_hi, inst.gain) == \
            (10, 100, 1, 127, 3)


@pytest.mark.skipif(not shutil.which("sndfile-info"), reason="sndfile-info is not installed")
def test_aiff_markers_as_sndfile_info_lists_them(tmp_path):
    out = tmp_path / "marks.aiff"
    tool("convert", "--set", "title=Marks", voice_aiff(tmp_path / "in.aiff"), out)
    listing = subprocess.run(["sndfile-info", str(out)], capture_output=True, text=True,
                             timeout=60).stdout
    marks = [line.split(":", 1)[1].strip() for line in listing.splitlines()
             if line.strip().startswith(("Mark ID", "Position", "Name"))]
    assert marks == ["1", "100", "loop start", "2", str(FRAMES), "loop end"]


def test_instrument_through_wav_and_8svx_and_back(tmp_path):
    source = voice_aiff(tmp_path / "in.aiff")
    start = info(source)
    wav, back = tmp_path / "via.wav", tmp_path / "back.aiff"
    run = tool("convert", source, wav)
    assert run.stderr == ""
    tool("convert", wav, back)
    through_wav = info(back)
    for key in ("markers", "loops", "instrument", "metadata"):
        assert through_wav[key] == start[key], key

    svx, back8 = tmp_path / "via.8svx", tmp_path / "back8.aiff"
    run = tool("convert", "--bits", "8", source, svx)
    # One line names what 8SVX cannot hold: the markers and the instrument.
    assert run.stderr.count("\n") == 1, run.stderr
    assert "8SVX keeps no markers: 2 left out" in run.stderr
    assert "no instrument" in run.stderr
    assert info(svx)["voice"]["repeatHiSamples"] == FRAMES - 100
    tool("convert", svx, back8)
    through_svx = info(back8)
    assert through_svx["loops"] == start["loops"]
    assert through_svx["metadata"] == start["metadata"]
    assert [m["frame"] for m in through_svx["markers"]] == [100, FRAMES]


def test_positions_follow_the_rate_and_no_metadata_writes_none(tmp_path):
    source = voice_aiff(tmp_path / "in.aiff")
    doubled = tmp_path / "doubled.wav"
    tool("convert", "--rate", "16000", source, doubled)
    moved = info(doubled)
    assert [m["frame"] for m in moved["markers"]] == [200, 2 * FRAMES]
    assert [(l["start"], l["end"]) for l in moved["loops"]] == [(200, 2 * FRAMES)]
    bare = tmp_path / "bare.wav"
    tool("convert", "--no-metadata", source, bare)
    assert "markers" not in info(bare)


@pytest.mark.parametrize("target,key", [("au", "title"), ("8svx", "date"), ("aiff", "album"),
                                        ("raw", "title"), ("wav", "colour")])
def test_a_field_the_target_does_not_hold_is_a_usage_error(tmp_path, target, key):
    run = tool("convert", "--set", f"{key}=x", voice_aiff(tmp_path / "in.aiff"),
               tmp_path / f"out.{target}", check=False)
    assert run.returncode == 2, run.stderr
    assert not (tmp_path / f"out.{target}").exists()


@pytest.mark.parametrize("format", ["WAV", "AIFF"])
def test_python_attributes_written_on_close_and_read_as_soundfile_reads_them(tmp_path, format):
    import io

    import audioprocs
    path = tmp_path / f"attrs.{format.lower()}"
    held = HELD[format.lower()]
    written = io.BytesIO()
    with audioprocs.SoundFile(written, "w", 8000, 1, format=format) as f:
        f.write([0.0] * 100)
        for key in held:  # after the frames: written on close, after the samples
            setattr(f, key, STRINGS[key])
        f.markers = [{"id": 1, "frame": 10, "name": "here"}]
        f.loops = [{"kind": "sustain", "mode": "forward", "start": 10, "end": 100}]
        f.instrument = {"baseNote": 65}
    path.write_bytes(written.getvalue())
    expected = {key: STRINGS[key] for key in held}
    with audioprocs.SoundFile(path) as ours:
        assert ours.copy_metadata() == expected
        assert ours.markers[0] == {"id": 1, "frame": 10, "name": "here"}
        assert ours.loops == [{"kind": "sustain", "mode": "forward", "start": 10, "end": 100,
                               "count": 0}]
        assert ours.instrument["baseNote"] == 65
    with soundfile.SoundFile(path) as theirs:
        assert theirs.copy_metadata() == expected


def test_formats_json_says_what_each_format_holds_as_set_finds_it(tmp_path):
    formats = json.loads(tool("formats", "--json").stdout)
    source = voice_aiff(tmp_path / "in.aiff")
    for entry in formats:
        if not entry["writable"] or entry["name"] == "raw":
            continue
        held = entry["holds"]["metadata"]
        for key in ("title", "license"):
            out = tmp_path / f"set.{entry['name']}"
            bits = ["--bits", "8"] if "pcm16" not in entry["writes"] else []
            run = tool("convert", "-f", *bits, "--set", f"{key}=x", source, out, check=False)
            assert run.returncode == (0 if key in held else 2), (entry["name"], key, run.stderr)


# soundfile's and this package's SoundFile, each running the same calls.
PACKAGES = ["soundfile", "audioprocs"]


def package(name):
    import audioprocs
    return soundfile if name == "soundfile" else audioprocs


@pytest.mark.parametrize("writer", PACKAGES)
def test_soundfiles_own_attribute_tests_pass_for_both(tmp_path, writer):
    """soundfile's tests of attributes saved to disk, and of others that are not."""
    sf = package(writer)
    path = str(tmp_path / "new.wav")
    with sf.SoundFile(path, "w", 44100, 2, format="WAV") as f:
        f.title = "testing"
    with sf.SoundFile(path) as f:
        assert f.title == "testing"
    with sf.SoundFile(path, "w", 44100, 2, format="WAV") as f:
        f.foobar = "testing"
    with sf.SoundFile(path) as f:
        with pytest.raises(AttributeError):
            f.foobar
        assert f.title == ""


@pytest.mark.parametrize("mode", ["w", "w+", "x", "r+"])
@pytest.mark.parametrize("format", ["WAV", "AIFF"])
@pytest.mark.parametrize("writer", PACKAGES)
def test_attributes_set_in_each_writing_mode_are_on_disk_for_both(tmp_path, writer, format, mode):
    """Set before and after the frames, in w, w+, x and r+ on a named file: both packages read
    back what soundfile reads back; r+ changes what it sets and keeps the rest."""
    import numpy as np

    if writer == "soundfile" and (format, mode) == ("AIFF", "r+"):
        pytest.skip("libsndfile opens an AIFF in r+ only where SSND is its last chunk")
    sf = package(writer)
    path = str(tmp_path / f"attrs.{format.lower()}")
    held = sorted(HELD[format.lower()])
    frames = np.linspace(-0.5, 0.5, 300)
    expected = {key: STRINGS[key] for key in held}
    if mode == "r+":
        with soundfile.SoundFile(path, "w", 8000, 1, format=format) as f:
            f.write(frames)
            f.title, f.artist = "old title", "kept artist"
        before = open(path, "rb").read()
        with sf.SoundFile(path, "r+") as f:
            assert f.title == "old title"
            f.title, f.comment = STRINGS["title"], STRINGS["comment"]
        expected = {"title": STRINGS["title"], "artist": "kept artist", "comment": STRINGS["comment"]}
    else:
        with sf.SoundFile(path, mode, 8000, 1, format=format) as f:
            for key in held[: len(held) // 2]:
                setattr(f, key, STRINGS[key])
            f.write(frames)
            for key in held[len(held) // 2:]:
                setattr(f, key, STRINGS[key])
            assert f.title == STRINGS["title"]
    import audioprocs
    with soundfile.SoundFile(path) as f:
        theirs = f.copy_metadata()
    with audioprocs.SoundFile(path) as f:
        assert f.copy_metadata() == theirs and f.frames == 300
    # libsndfile names itself after the software it is given.
    assert theirs.pop("software", "").startswith(expected.pop("software", ""))
    assert theirs == expected
    samples = soundfile.read(path, dtype="int16")[0]
    np.testing.assert_array_equal(audioprocs.read(path, dtype="int16")[0], samples)
    if mode == "r+":
        np.testing.assert_array_equal(samples, soundfile.read(io_of(before), dtype="int16")[0])


def io_of(content):
    import io
    return io.BytesIO(content)


@pytest.mark.parametrize("writer", PACKAGES)
def test_a_format_without_the_field_refuses_it_in_both(tmp_path, writer):
    import numpy as np

    sf = package(writer)
    with sf.SoundFile(str(tmp_path / "x.au"), "w", 8000, 1) as f:
        f.write(np.zeros(10))
        with pytest.raises(sf.LibsndfileError):
            f.title = "x"


def test_markers_loops_and_instrument_set_on_a_named_file_are_written_on_close(tmp_path):
    import numpy as np

    import audioprocs
    path = str(tmp_path / "voice.aiff")
    with audioprocs.SoundFile(path, "w", 8000, 1) as f:
        f.write(np.zeros(200))
        f.markers = [{"id": 1, "frame": 10, "name": "here"}, {"id": 2, "frame": 150, "name": "there"}]
        f.loops = [{"kind": "sustain", "mode": "forward", "start": 10, "end": 150}]
        f.instrument = {"baseNote": 65}
        f.artist = "Artist"
    with audioprocs.SoundFile(path) as ours:
        assert [m["frame"] for m in ours.markers] == [10, 150]
        assert ours.loops[0]["start"] == 10 and ours.loops[0]["end"] == 150
        assert ours.instrument["baseNote"] == 65 and ours.artist == "Artist"
    assert info(path)["instrument"]["baseNote"] == 65
    with soundfile.SoundFile(path) as theirs:
        assert theirs.artist == "Artist" and theirs.frames == 200
