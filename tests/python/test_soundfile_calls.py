"""python-soundfile's calls run against soundfile and against this package: every open variant x
mode x dtype x format where soundfile handles the case, asserting the same result or the same
exception type. Files come from the peer (soundfile writes what we read and reads what we write).
Cases that need a codec the library does not have yet skip on a capability check made at run time
(conftest.library_handles), so they run for real once the library has it."""

import io
import os
import pathlib

import numpy as np
import pytest
import soundfile

import audioprocs
from conftest import library_handles

PACKAGES = {"soundfile": soundfile, "audioprocs": audioprocs}

# Every (format, subtype) this package names, with the channels its files get (SVX: mono, as
# libsndfile writes it).
LAYOUTS = [
    *[("WAV", s) for s in ("PCM_U8", "PCM_16", "PCM_24", "PCM_32", "FLOAT", "DOUBLE", "ULAW", "ALAW")],
    *[("AIFF", s) for s in ("PCM_S8", "PCM_16", "PCM_24", "PCM_32", "FLOAT", "DOUBLE", "ULAW", "ALAW",
                            "IMA_ADPCM")],
    *[("AU", s) for s in ("PCM_S8", "PCM_16", "PCM_24", "PCM_32", "FLOAT", "DOUBLE", "ULAW", "ALAW", "G721_32",
                          "G723_24", "G723_40")],
    *[("SVX", s) for s in ("PCM_S8", "PCM_16")],
    *[("RF64", s) for s in ("PCM_U8", "PCM_16", "PCM_24", "PCM_32", "FLOAT", "DOUBLE", "ULAW", "ALAW")],
    *[("RAW", s) for s in ("PCM_S8", "PCM_U8", "PCM_16", "PCM_24", "PCM_32", "FLOAT", "DOUBLE", "ULAW", "ALAW")],
]
DTYPES = ["float64", "float32", "int32", "int16"]
# Subtypes whose encoders need not agree to the bit (two encoders may pick either neighbouring code).
LOSSY = ("ULAW", "ALAW", "IMA_ADPCM", "G721_32", "G723_24", "G723_40")
ADAPTIVE = ("IMA_ADPCM", "G721_32", "G723_24", "G723_40")
OPENS = ["name", "pathlib", "descriptor", "file object", "BytesIO"]
EXTENSIONS = {"WAV": ".wav", "AIFF": ".aiff", "AU": ".au", "SVX": ".svx", "RF64": ".rf64", "RAW": ".raw"}
FRAMES = 257  # odd: the pad byte of 8-bit IFF chunks


def layout_id(layout):
    return "-".join(layout)


def channels_of(format, subtype=""):
    return 1 if format == "SVX" or subtype.startswith("G72") else 2


def needs(format, subtype):
    if not library_handles(format, subtype):
        pytest.skip(f"the library does not yet write and read {format} {subtype} as soundfile does")


def signal(dtype, channels, seed=3):
    """Test samples of a dtype: floats with values past full scale, integers over the whole range."""
    rng = np.random.default_rng(seed)
    if dtype.startswith("float"):
        data = rng.uniform(-1, 1, size=(FRAMES, channels))
        edges = np.array([0.0, 0.5, -0.5, 1.0, -1.0, 1.5, -1.5, 1 / 3, -1 / 3, 0.99999, -0.99999, 2 ** -16])
        data[: len(edges), 0] = edges
        return data.astype(dtype)
    info = np.iinfo(dtype)
    data = rng.integers(info.min, info.max, size=(FRAMES, channels), endpoint=True, dtype=dtype)
    data[0, 0], data[1, 0] = info.min, info.max
    return data


def raw_arguments(format, subtype, channels):
    return {"samplerate": 8000, "channels": channels, "subtype": subtype, "format": "RAW"} if format == "RAW" else {}


class Opened:
    """A source or target of an open variant; close() releases what the call did not."""

    def __init__(self, kind, path, mode):
        self.kind, self.path, self.keep = kind, path, None
        if kind == "name":
            self.file = str(path)
        elif kind == "pathlib":
            self.file = pathlib.Path(path)
        elif kind == "descriptor":
            flags = {"r": os.O_RDONLY, "r+": os.O_RDWR}.get(mode, os.O_RDWR | os.O_CREAT | os.O_TRUNC)
            self.file = os.open(path, flags, 0o644)
        elif kind == "file object":
            self.file = self.keep = open(path, {"r": "rb", "r+": "r+b"}.get(mode, "w+b"))
        else:
            self.file = self.keep = io.BytesIO(path.read_bytes() if mode in ("r", "r+") else b"")

    def finish(self):
        if self.kind == "BytesIO" and self.keep.getvalue():
            self.path.write_bytes(self.keep.getvalue())
        if self.keep is not None:
            self.keep.close()


def outcome(call):
    """('ok', value) or ('error', the exception)."""
    try:
        return "ok", call()
    except Exception as error:  # compared below by kind
        return "error", error


def same_kind(ours, theirs):
    """Whether two exceptions are of the same kind: soundfile's own classes by name, the others by
    the built-in class soundfile raised."""
    own = ("LibsndfileError", "SoundFileRuntimeError", "SoundFileError")
    if type(theirs).__name__ in own:
        return type(ours).__name__ == type(theirs).__name__ or (
            type(theirs).__name__ != "LibsndfileError" and isinstance(ours, audioprocs.SoundFileError))
    return isinstance(ours, type(theirs))


def assert_same(ours, theirs):
    assert ours[0] == theirs[0], f"audioprocs {ours}, soundfile {theirs}"
    if ours[0] == "error":
        assert same_kind(ours[1], theirs[1]), f"audioprocs raised {ours[1]!r}, soundfile {theirs[1]!r}"
        return
    a, b = ours[1], theirs[1]
    if isinstance(b, tuple):
        assert len(a) == len(b)
        for x, y in zip(a, b):
            assert_equal_values(x, y)
    else:
        assert_equal_values(a, b)


def assert_equal_values(a, b):
    if isinstance(b, (list, tuple)):
        assert isinstance(a, type(b)) and len(a) == len(b), (a, b)
        for x, y in zip(a, b):
            assert_equal_values(x, y)
    elif isinstance(b, np.ndarray):
        assert isinstance(a, np.ndarray) and a.dtype == b.dtype and a.shape == b.shape, (a, b)
        np.testing.assert_array_equal(a, b)
    else:
        assert a == b


# ---- reading: soundfile writes, both read, through every open variant --------------------------------


@pytest.fixture(scope="module")
def peer_files(tmp_path_factory):
    """A file of every layout written by soundfile from float64 samples, by layout."""
    folder = tmp_path_factory.mktemp("peer")
    made = {}
    for format, subtype in LAYOUTS:
        path = folder / f"{format}-{subtype}{EXTENSIONS[format]}"
        try:
            soundfile.write(str(path), signal("float64", channels_of(format, subtype)), 8000, subtype, format=format)
        except soundfile.LibsndfileError:
            continue  # soundfile does not handle the case
        made[(format, subtype)] = path
    return made


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("kind", OPENS)
@pytest.mark.parametrize("layout", LAYOUTS, ids=layout_id)
def test_read_gives_what_soundfile_gives(peer_files, layout, kind, dtype):
    format, subtype = layout
    needs(format, subtype)
    if layout not in peer_files:
        pytest.skip("soundfile does not write this layout")
    path = peer_files[layout]
    extra = raw_arguments(format, subtype, channels_of(format, subtype))
    results = {}
    for name, sf in PACKAGES.items():
        opened = Opened(kind, path, "r")
        try:
            results[name] = outcome(lambda: sf.read(opened.file, dtype=dtype, **extra))
        finally:
            opened.finish()
    if layout == ("AIFF", "IMA_ADPCM"):
        # IMA ADPCM decoders differ in how a packet's header meets the running predictor: ours
        # follows the format (as ffmpeg does), libsndfile restarts from the header; they stay
        # within 127 steps of 16 bits of each other.
        ours, theirs = results["audioprocs"], results["soundfile"]
        assert ours[0] == theirs[0] == "ok", (ours, theirs)
        a, b = ours[1][0], theirs[1][0]
        assert a.dtype == b.dtype and a.shape == b.shape and ours[1][1] == theirs[1][1]
        step = {"int16": 1, "int32": 1 << 16, "float32": 1 / 32768, "float64": 1 / 32768}[dtype]
        assert np.max(np.abs(a.astype(np.float64) - b.astype(np.float64))) <= 127 * step
        return
    assert_same(results["audioprocs"], results["soundfile"])


@pytest.mark.parametrize("layout", LAYOUTS, ids=layout_id)
def test_info_and_file_attributes_are_soundfiles(peer_files, layout):
    format, subtype = layout
    needs(format, subtype)
    if layout not in peer_files:
        pytest.skip("soundfile does not write this layout")
    path = str(peer_files[layout])
    extra = raw_arguments(format, subtype, channels_of(format, subtype))
    names = ("samplerate", "channels", "frames", "format", "subtype", "endian", "sections", "format_info",
             "subtype_info", "mode", "name")
    seen = {}
    for name, sf in PACKAGES.items():
        with sf.SoundFile(path, **extra) as f:
            seen[name] = [getattr(f, attribute) for attribute in names] + [len(f), bool(f)]
            if not subtype.startswith("G72"):  # soundfile cannot seek or tell() in G.72x samples
                seen[name] += [f.seekable(), f.tell()]
            seen[name].append(repr(f))
        seen[name].append(f.closed)
        if format != "RAW":
            information = sf.info(path)
            seen[name] += [information.samplerate, information.channels, information.frames, information.duration,
                           information.format, information.subtype, information.endian, repr(information).split("\n")[:6]]
    assert seen["audioprocs"] == seen["soundfile"]


# The reading calls with their arguments, run on a stereo 16-bit WAV and AU from soundfile.
READ_CALLS = {
    "frames": lambda sf, p: sf.read(p, 100, dtype="int16"),
    "frames past the end": lambda sf, p: sf.read(p, 10_000, dtype="int16"),
    "frames and fill_value": lambda sf, p: sf.read(p, 300, dtype="int16", fill_value=7),
    "start": lambda sf, p: sf.read(p, start=200, dtype="int32"),
    "negative start": lambda sf, p: sf.read(p, start=-10),
    "start and stop": lambda sf, p: sf.read(p, start=10, stop=20, dtype="float32"),
    "negative stop": lambda sf, p: sf.read(p, start=10, stop=-200),
    "stop before start": lambda sf, p: sf.read(p, start=100, stop=10, dtype="int16"),
    "start past the end": lambda sf, p: sf.read(p, start=1000, dtype="int16"),
    "start 2**64": lambda sf, p: sf.read(p, start=2 ** 64, dtype="int16"),
    "frames and stop": lambda sf, p: sf.read(p, frames=5, stop=10),
    "always_2d": lambda sf, p: sf.read(p, 5, always_2d=True),
    "out": lambda sf, p: sf.read(p, out=np.zeros((50, 2), np.float32)),
    "out with frames": lambda sf, p: sf.read(p, 20, out=np.zeros((50, 2), np.int16), fill_value=-1),
    "out of other channels": lambda sf, p: sf.read(p, out=np.zeros((50, 3), np.int16)),
    "out not contiguous": lambda sf, p: sf.read(p, out=np.zeros((2, 50), np.int16).T),
    "dtype uint16": lambda sf, p: sf.read(p, dtype="uint16"),
    "dtype nonsense": lambda sf, p: sf.read(p, dtype="nonsense"),
    "dtype as a class": lambda sf, p: sf.read(p, dtype=np.float32),
    "samplerate for an existing file": lambda sf, p: sf.read(p, samplerate=8000),
    "format for an existing file": lambda sf, p: sf.read(p, format="WAV"),
    "subtype for an existing file": lambda sf, p: sf.read(p, subtype="PCM_16"),
    "blocks": lambda sf, p: list(sf.blocks(p, blocksize=100, dtype="int16")),
    "blocks with overlap": lambda sf, p: list(sf.blocks(p, blocksize=100, overlap=30, frames=250)),
    "blocks with fill_value": lambda sf, p: list(sf.blocks(p, blocksize=100, fill_value=0, dtype="int32")),
    "blocks with start and stop": lambda sf, p: list(sf.blocks(p, 64, start=50, stop=-3, dtype="float32")),
    "blocks into out": lambda sf, p: [b.copy() for b in sf.blocks(p, out=np.zeros((60, 2), np.int16))],
    "blocks without a size": lambda sf, p: list(sf.blocks(p)),
    "blocks with both sizes": lambda sf, p: list(sf.blocks(p, 10, out=np.zeros((60, 2)))),
    "seek and read": lambda sf, p: _seek_and_read(sf, p),
    "buffer_read": lambda sf, p: bytes(sf.SoundFile(p).buffer_read(10, dtype="int16")),
    "buffer_read without dtype": lambda sf, p: sf.SoundFile(p).buffer_read(10),
    "buffer_read_into": lambda sf, p: _buffer_read_into(sf, p, 40),
    "buffer_read_into a partial frame": lambda sf, p: _buffer_read_into(sf, p, 42),
    "write on a file open for reading": lambda sf, p: sf.SoundFile(p).write(np.zeros((4, 2))),
    "read a closed file": lambda sf, p: _closed(sf, p).read(),
    "seek a closed file": lambda sf, p: _closed(sf, p).seek(0),
    "text metadata": lambda sf, p: sf.SoundFile(p).title,
    "copy_metadata": lambda sf, p: sf.SoundFile(p).copy_metadata(),
    "unknown attribute": lambda sf, p: sf.SoundFile(p).no_such_attribute,
}


def _seek_and_read(sf, path):
    with sf.SoundFile(path) as f:
        got = [f.seek(10), f.read(5, dtype="int16"), f.tell(), f.seek(-5, sf.SEEK_END), f.read(dtype="int16"),
               f.seek(-3, sf.SEEK_CUR), f.read(100, dtype="int16"), f.tell()]
    return tuple(got)


def _buffer_read_into(sf, path, size):
    buffer = bytearray(size)
    with sf.SoundFile(path) as f:
        frames = f.buffer_read_into(buffer, "int16")
    return frames, bytes(buffer)


def _closed(sf, path):
    f = sf.SoundFile(path)
    f.close()
    return f


@pytest.mark.parametrize("format", ["WAV", "AU"])
@pytest.mark.parametrize("call", READ_CALLS.values(), ids=READ_CALLS.keys())
def test_reading_calls_behave_as_soundfiles(tmp_path, call, format):
    path = str(tmp_path / f"stereo{EXTENSIONS[format]}")
    soundfile.write(path, signal("int16", 2), 8000, "PCM_16", format=format)
    assert_same(outcome(lambda: call(audioprocs, path)), outcome(lambda: call(soundfile, path)))


# ---- writing: both write, soundfile reads both, through every open variant ------------------------------


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("kind", OPENS)
@pytest.mark.parametrize("layout", LAYOUTS, ids=layout_id)
def test_write_stores_what_soundfile_stores(tmp_path, layout, kind, dtype):
    format, subtype = layout
    needs(format, subtype)
    channels = channels_of(format, subtype)
    data = signal(dtype, channels)
    if subtype in ADAPTIVE and dtype.startswith("float"):
        # libsndfile lets floats past full scale wrap on the way into an ADPCM encoder, whose state
        # then follows the wrapped sample: not a case soundfile handles.
        data = np.clip(data, -0.999, 0.999)
    extra = raw_arguments(format, subtype, channels)
    back = {}
    for name, sf in PACKAGES.items():
        path = tmp_path / f"{name}{EXTENSIONS[format]}"
        opened = Opened(kind, path, "w")
        try:
            sf.write(opened.file, data, 8000, subtype, format=format)
        finally:
            opened.finish()
        read_as = "float64" if subtype in ("FLOAT", "DOUBLE") and dtype.startswith("float") else "int32"
        back[name] = soundfile.read(str(path), dtype=read_as, always_2d=True, **extra)
    ours, theirs = back["audioprocs"][0], back["soundfile"][0]
    assert back["audioprocs"][1] == back["soundfile"][1]
    if subtype.startswith("G72") or subtype == "IMA_ADPCM":
        # libsndfile reads G.72x in blocks of 120 samples, and ours writes IMA ADPCM in whole
        # packets of 64 frames: the samples written are the first.
        ours, theirs = ours[:FRAMES], theirs[:FRAMES]
    if format == "SVX" and len(ours) == FRAMES + 1:
        # libsndfile counts the pad byte after an odd BODY as one more sample; IFF's pad is none.
        ours = ours[:FRAMES]
    assert ours.shape == theirs.shape
    if subtype not in LOSSY:
        np.testing.assert_array_equal(ours, theirs)
        return
    # Encoders may round a sample to either neighbouring code; libsndfile's G.711 and ADPCM
    # encoders also wrap floats past full scale (1.5 becomes a small value) where ours clip: those
    # samples are not a case soundfile handles.
    # libsndfile's G.711 encoders negate the most negative integer too, which wraps it to full
    # positive scale: that sample is not a case soundfile handles either.
    if dtype.startswith("float"):
        inside = np.abs(data) <= 1.0
    else:
        inside = data != np.iinfo(dtype).min
    level = np.abs(theirs.astype(np.float64)) / 2 ** 16
    step = (level / 15 + 40) * 2 ** 16
    far = inside & (np.abs(ours.astype(np.float64) - theirs) > step)
    assert not far.any(), (data[far][:5], ours[far][:5], theirs[far][:5])


# ---- the modes ---------------------------------------------------------------------------------------------


def _mode_script(sf, path, mode, format, subtype, kind):
    """What a program does with a file of each mode, opened as kind, as a tuple of what it saw."""
    seen = []
    arguments = {} if mode in ("r", "r+") else {"samplerate": 8000, "channels": 2, "subtype": subtype,
                                                   "format": format}
    opened = Opened(kind, pathlib.Path(path), mode)
    try:
        # soundfile truncates only a file it has a descriptor of.
        seen += _mode_steps(sf, opened.file, mode, arguments, truncates=kind not in ("file object", "BytesIO"))
    finally:
        opened.finish()
    seen.append(soundfile.read(path, dtype="int16"))
    return tuple(seen)


def _mode_steps(sf, file, mode, arguments, truncates):
    seen = []
    with sf.SoundFile(file, mode, **arguments) as f:
        seen += [f.mode, f.channels, f.samplerate, f.format, f.subtype, f.seekable()]
        if "r" in mode or "+" in mode:
            seen.append(outcome(lambda: f.read(10, dtype="int16")))
        if mode != "r":
            f.write(signal("int16", 2, seed=9)[:50])
            seen += [f.frames, len(f)]
        if "+" in mode:
            seen += [f.seek(0), f.read(dtype="int16"), f.tell(), f.seek(-20, sf.SEEK_END)]
            f.write(np.full((30, 2), 0.25))
            seen += [f.frames, f.seek(0), f.read(dtype="float32")]
            if truncates:
                f.truncate(60)
                seen += [f.frames]
            f.flush()
        # A file opened with 'w' or 'x' is written from start to end here: only its end is sought.
        seen.append(outcome(lambda: f.seek(0, sf.SEEK_END if "+" not in mode and "r" not in mode else sf.SEEK_SET)))
    return seen


@pytest.mark.parametrize("layout", [("WAV", "PCM_16"), ("AU", "PCM_16"), ("AIFF", "PCM_16"), ("WAV", "FLOAT"),
                                    ("AU", "PCM_24")], ids=layout_id)
@pytest.mark.parametrize("kind", OPENS)
@pytest.mark.parametrize("mode", ["r", "r+", "w", "w+", "x", "x+"])
def test_every_mode_behaves_as_soundfiles(tmp_path, mode, kind, layout):
    format, subtype = layout
    needs(format, subtype)
    seen = {}
    for name, sf in PACKAGES.items():
        path = str(tmp_path / f"{name}{EXTENSIONS[format]}")
        if mode in ("r", "r+"):
            soundfile.write(path, signal("int16", 2), 8000, subtype, format=format)
        seen[name] = outcome(lambda: _mode_script(sf, path, mode, format, subtype, kind))
    ours, theirs = seen["audioprocs"], seen["soundfile"]
    if ours[0] == "ok" and theirs[0] == "ok":
        assert len(ours[1]) == len(theirs[1])
        for a, b in zip(ours[1], theirs[1]):
            if isinstance(b, tuple) and len(b) == 2 and isinstance(b[0], str) and b[0] in ("ok", "error"):
                assert_same(a, b)  # an outcome inside the script
            else:
                assert_equal_values(a, b)
    else:
        assert_same(ours, theirs)


@pytest.mark.parametrize("mode", ["x", "x+"])
def test_x_refuses_an_existing_file(tmp_path, mode):
    path = tmp_path / "there.wav"
    soundfile.write(str(path), signal("int16", 1), 8000)
    before = path.read_bytes()
    assert_same(outcome(lambda: audioprocs.SoundFile(str(path), mode, 8000, 1)),
                outcome(lambda: soundfile.SoundFile(str(path), mode, 8000, 1)))
    with pytest.raises(OSError, match="File exists"):
        audioprocs.SoundFile(path, mode, 8000, 1)
    assert path.read_bytes() == before


# ---- arguments and their exceptions -------------------------------------------------------------------------


def _write(sf, path, *arguments, data=None, **keywords):
    return sf.write(path, signal("float64", 2) if data is None else data, *arguments, **keywords)


WRITE_CALLS = {
    "unknown format": lambda sf, p: _write(sf, p, 8000, format="XYZ"),
    "format not a string": lambda sf, p: _write(sf, p, 8000, format=1),
    "unknown subtype": lambda sf, p: _write(sf, p, 8000, "NOPE"),
    "subtype not a string": lambda sf, p: _write(sf, p, 8000, 16),
    "unknown endian": lambda sf, p: _write(sf, p, 8000, endian="MIDDLE"),
    "endian not a string": lambda sf, p: _write(sf, p, 8000, endian=0),
    "a combination not stored": lambda sf, p: _write(sf, p, 8000, "G723_24", format="WAV"),
    "no format from the name": lambda sf, p: _write(sf, p + ".nope", 8000),
    "no name to take a format from": lambda sf, p: _write(sf, io.BytesIO(), 8000),
    "RAW without a subtype": lambda sf, p: _write(sf, p, 8000, format="RAW"),
    "samplerate 0": lambda sf, p: _write(sf, p, 0),
    "samplerate negative": lambda sf, p: _write(sf, p, -8000),
    "samplerate not whole": lambda sf, p: _write(sf, p, 8000.5),
    "samplerate past a C int": lambda sf, p: _write(sf, p, 2 ** 32 + 44100),
    "data of three dimensions": lambda sf, p: _write(sf, p, 8000, data=np.zeros((4, 2, 2))),
    "data of another dtype": lambda sf, p: _write(sf, p, 8000, data=np.zeros((4, 2), np.complex64)),
    "data of objects": lambda sf, p: _write(sf, p, 8000, data=np.array([[None, 1]] * 4)),
    "mode invalid": lambda sf, p: sf.SoundFile(p, "a", 8000, 2),
    "mode doubled": lambda sf, p: sf.SoundFile(p, "ww", 8000, 2),
    "mode of two kinds": lambda sf, p: sf.SoundFile(p, "rw", 8000, 2),
    "mode not a string": lambda sf, p: sf.SoundFile(p, 1, 8000, 2),
    "no samplerate": lambda sf, p: sf.SoundFile(p, "w"),
    "no channels": lambda sf, p: sf.SoundFile(p, "w", 8000),
    "channels 0": lambda sf, p: sf.SoundFile(p, "w", 8000, 0),
    "invalid file": lambda sf, p: sf.SoundFile(12.5, "w", 8000, 1, format="WAV"),
    "blocks on a file for writing": lambda sf, p: list(sf.SoundFile(p, "w", 8000, 1).blocks(10)),
    "read a file for writing": lambda sf, p: sf.SoundFile(p, "w", 8000, 1).read(),
    "buffer_write a partial frame": lambda sf, p: sf.SoundFile(p, "w", 8000, 2).buffer_write(b"abc", "int16"),
    "buffer_write": lambda sf, p: _buffer_write(sf, p),
    "write of other channels": lambda sf, p: sf.SoundFile(p, "w", 8000, 2).write(np.zeros((4, 3))),
    "missing file": lambda sf, p: sf.read(p + ".missing.wav"),
    "a folder": lambda sf, p: sf.read(os.path.dirname(p)),
    "text, not audio": lambda sf, p: sf.read(io.BytesIO(b"no audio here " * 100)),
}


def _buffer_write(sf, path):
    with sf.SoundFile(path, "w", 8000, 2, "PCM_16") as f:
        f.buffer_write(np.arange(20, dtype=np.int16).tobytes(), "int16")
    return soundfile.read(path, dtype="int16")[0]


@pytest.mark.parametrize("call", WRITE_CALLS.values(), ids=WRITE_CALLS.keys())
def test_writing_calls_behave_as_soundfiles(tmp_path, call):
    ours = outcome(lambda: call(audioprocs, str(tmp_path / "ours.wav")))
    theirs = outcome(lambda: call(soundfile, str(tmp_path / "theirs.wav")))
    assert_same(ours, theirs)
    if ours[0] == "error" and isinstance(ours[1], audioprocs.LibsndfileError) and "Error opening" in str(theirs[1]):
        assert str(ours[1]).startswith("Error opening "), ours[1]


def test_messages_begin_with_soundfiles_words(tmp_path):
    cases = [(lambda sf: sf.read(str(tmp_path / "missing.wav")), "Error opening "),
             (lambda sf: sf.SoundFile(str(tmp_path / "x.wav"), "q"), "Invalid mode"),
             (lambda sf: sf.write(str(tmp_path / "x.wav"), np.zeros(4), 8000, format="FLOOB"), "Unknown format"),
             (lambda sf: sf.write(str(tmp_path / "x.wav"), np.zeros(4), 8000, "FLOOB"), "Unknown subtype"),
             (lambda sf: sf.read(str(tmp_path / "x.wav"), samplerate=1), "Not allowed for existing files")]
    soundfile.write(str(tmp_path / "x.wav"), np.zeros(4), 8000)
    for call, words in cases:
        for sf in PACKAGES.values():
            with pytest.raises(Exception) as caught:
                call(sf)
            assert str(caught.value).startswith(words), (sf.__name__, str(caught.value))
            assert "--" not in str(caught.value)


def test_formats_and_subtypes_are_soundfiles_names():
    ours, theirs = audioprocs.available_formats(), soundfile.available_formats()
    assert set(ours) == {"WAV", "AIFF", "AU", "RAW", "SVX", "RF64"}
    assert all(theirs[name] == text for name, text in ours.items())
    for format in ours:
        assert audioprocs.default_subtype(format) == soundfile.default_subtype(format)
        subtypes = audioprocs.available_subtypes(format)
        theirs_subtypes = soundfile.available_subtypes(format)
        assert all(theirs_subtypes.get(name) == text for name, text in subtypes.items()), format
        for name in subtypes:
            assert audioprocs.check_format(format, name) and soundfile.check_format(format, name)
    assert all(soundfile.available_subtypes()[name] == text for name, text in audioprocs.available_subtypes().items())
    for absent in ("FLAC", "OGG", "MP3"):
        assert absent not in ours and not audioprocs.check_format(absent)
        with pytest.raises(ValueError, match="Unknown format"):
            audioprocs.default_subtype(absent)
    for call in (lambda sf: sf.default_subtype("NOPE"), lambda sf: sf.default_subtype(3)):
        assert_same(outcome(lambda: call(audioprocs)), outcome(lambda: call(soundfile)))
    assert audioprocs.check_format("WAV", "PCM_16", "LITTLE") and audioprocs.check_format("AU", "ULAW", "BIG")
    assert not audioprocs.check_format("WAV", "VORBIS") and not audioprocs.check_format("WAV", 3)
    assert audioprocs.SEEK_SET == soundfile.SEEK_SET and audioprocs.SEEK_END == soundfile.SEEK_END
    assert issubclass(audioprocs.LibsndfileError, audioprocs.SoundFileRuntimeError)
    assert issubclass(audioprocs.SoundFileRuntimeError, RuntimeError)
    assert issubclass(audioprocs.SoundFileRuntimeError, audioprocs.SoundFileError)
    error = audioprocs.LibsndfileError(-5, "Error opening 'x': ")
    assert error.code == -5 and error.prefix == "Error opening 'x': " and str(error).startswith("Error opening 'x': ")


def test_a_pcm_file_clips_and_a_float_file_keeps(tmp_path):
    values = np.array([-3.0, -1.5, -1.0, -0.5, 0.0, 0.5, 1.0, 1.5, 3.0])
    for subtype in ("PCM_16", "PCM_U8", "FLOAT"):
        needs("WAV", subtype)
        got = {}
        for name, sf in PACKAGES.items():
            path = str(tmp_path / f"{name}-{subtype}.wav")
            sf.write(path, values, 8000, subtype)
            got[name] = [sf.read(path, dtype=dtype)[0] for dtype in DTYPES]
        for a, b in zip(got["audioprocs"], got["soundfile"]):
            np.testing.assert_array_equal(a, b)
