"""What the package refuses, and when: every argument of a write is checked before the file is
opened (a refused write leaves an existing file as it was), file-like objects that give None or
never end, arrays of the other byte order, integers too large for the library, NUL bytes in paths,
memoryviews of wide items, and a header's rate reported as it stands."""

import io
import os
import struct

import numpy as np
import pytest
import soundfile

import audioprocs
from conftest import samples


@pytest.fixture
def keep(tmp_path):
    """An existing AU file of 88,228 bytes and its bytes."""
    path = tmp_path / "keep.au"
    audioprocs.write(path, samples(22050, 2, 16), 8000)
    content = path.read_bytes()
    assert len(content) == 88228
    return path, content


REFUSED_WRITES = {
    "objects": (lambda p: audioprocs.write(p, np.array([[None, 1]] * 10), 8000), ValueError),
    "complex": (lambda p: audioprocs.write(p, np.zeros((10, 2), np.complex128), 8000), ValueError),
    "strings": (lambda p: audioprocs.write(p, np.array([["a", "b"]] * 10), 8000), ValueError),
    "three dimensions": (lambda p: audioprocs.write(p, np.zeros((10, 2, 2), np.int16), 8000), ValueError),
    "unknown subtype": (lambda p: audioprocs.write(p, np.zeros((10, 2), np.int16), 8000, "PCM_13"), ValueError),
    "unknown format": (lambda p: audioprocs.write(p, np.zeros((10, 2)), 8000, format="FLAC"), ValueError),
    "invalid combination": (lambda p: audioprocs.write(p, np.zeros((10, 2)), 8000, "G723_24", format="WAV"),
                            ValueError),
    "rate past 32 bits": (lambda p: audioprocs.write(p, np.zeros((10, 2)), 2 ** 32 + 44100), OverflowError),
    "rate past 2**31": (lambda p: audioprocs.write(p, np.zeros((10, 2)), 3_000_000_000), OverflowError),
    "rate 0": (lambda p: audioprocs.write(p, np.zeros((10, 2)), 0), audioprocs.LibsndfileError),
    "rate a float": (lambda p: audioprocs.write(p, np.zeros((10, 2)), 8000.0), TypeError),
    "too many channels for SVX": (lambda p: audioprocs.write(p, np.zeros((10, 3)), 8000, format="SVX",
                                                             subtype="PCM_S8"), audioprocs.LibsndfileError),
    "x on an existing file": (lambda p: audioprocs.SoundFile(p, "x", 8000, 2), FileExistsError),
}


@pytest.mark.parametrize("call, error", REFUSED_WRITES.values(), ids=REFUSED_WRITES.keys())
def test_a_refused_write_leaves_the_existing_file(keep, call, error):
    path, content = keep
    with pytest.raises(error):
        call(path)
    assert path.read_bytes() == content


def test_a_write_of_int32_is_written_not_refused(keep):
    path, _ = keep
    audioprocs.write(path, np.zeros((10, 2), np.int32), 8000)
    assert audioprocs.info(path).frames == 10


class Endless:
    """A file-like object of the same bytes forever (after a head), counting its reads."""

    def __init__(self, head=b"", fill=b"\0"):
        self.head, self.fill, self.calls = head, fill, 0

    def read(self, size=-1):
        self.calls += 1
        if self.calls > 64:
            raise AssertionError("read() asked for ever")
        size = 1 << 16 if size is None or size < 0 else size
        piece, self.head = self.head[:size], self.head[size:]
        return piece + self.fill * (size - len(piece))


class GivesNone:
    """A non-blocking stream with nothing ready: read() gives None."""

    def __init__(self):
        self.calls = 0

    def read(self, size=-1):
        self.calls += 1
        if self.calls > 1000:
            raise AssertionError("read() asked again and again")
        return None


def test_a_file_like_that_gives_none_is_refused_at_once():
    source = GivesNone()
    with pytest.raises(audioprocs.LibsndfileError, match="None"):
        audioprocs.read(source)
    assert source.calls == 1


def test_a_file_like_that_gives_nothing_is_the_end():
    with pytest.raises(audioprocs.LibsndfileError, match="^Error opening "):
        audioprocs.read(Endless(fill=b""))


def test_an_endless_stream_that_cannot_be_audio_is_refused_after_its_first_bytes():
    source = Endless(fill=b"y\n")
    with pytest.raises(audioprocs.LibsndfileError, match="^Error opening "):
        audioprocs.info(source)
    assert source.calls * (1 << 20) <= 2 << 20  # one read of a MiB, not 2 GiB of them


class SaysItsSize(Endless):
    """An endless stream that says, when asked as a seekable file is, that it holds size bytes."""

    def __init__(self, size, **kwargs):
        super().__init__(**kwargs)
        self.size, self.at = size, 0

    def seekable(self):
        return True

    def tell(self):
        return self.at

    def seek(self, offset, whence=0):
        self.at = {0: 0, 1: self.at, 2: self.size}[whence] + offset
        return self.at


def test_an_endless_stream_of_audio_stops_at_the_limit():
    """A stream longer than the 4 GiB (and a MiB) held of one is refused; one that says so is
    refused before it is read."""
    header = struct.pack(">4sIIIII", b".snd", 24, 0xFFFFFFFF, 3, 8000, 1)
    source = SaysItsSize(5 << 30, head=header)
    with pytest.raises(audioprocs.LibsndfileError, match="longer than the 4 GiB held of a stream"):
        audioprocs.read(source)
    assert source.calls == 0


class Pieces:
    """A file-like object that is no file: read() only, in pieces of its own size."""

    def __init__(self, data):
        self.data = data

    def read(self, size=-1):
        size = len(self.data) if size is None or size < 0 else min(size, 100_003)
        piece, self.data = self.data[:size], self.data[size:]
        return piece


def test_a_long_stream_is_spooled_and_read_whole(tmp_path):
    """Past what is held in memory, a stream goes to a temporary file, read as the file itself."""
    path = tmp_path / "long.aiff"  # 6 MB: past the 4 MiB held in memory
    expected = (np.arange(1_500_000 * 2, dtype=np.int64) * 7919 % 65536 - 32768).astype(np.int16).reshape(-1, 2)
    soundfile.write(path, expected, 44100, subtype="PCM_16")
    data, rate = audioprocs.read(Pieces(path.read_bytes()), dtype="int16")
    assert rate == 44100
    np.testing.assert_array_equal(data, expected)
    raw, _ = audioprocs.read(Pieces(expected.tobytes()), dtype="int16", samplerate=44100, channels=2,
                             format="RAW", subtype="PCM_16")
    np.testing.assert_array_equal(raw, expected)
    before = set(os.listdir("/proc/self/fd"))
    with audioprocs.SoundFile(Pieces(path.read_bytes())) as f:
        assert f.frames == len(expected)
        np.testing.assert_array_equal(f.read(dtype="int16"), expected)
    assert set(os.listdir("/proc/self/fd")) <= before, "the spool's descriptor outlived the file"


@pytest.mark.parametrize("order", [">", "<"])
@pytest.mark.parametrize("kind", ["i2", "i4", "f4", "f8"])
def test_arrays_of_either_byte_order_are_written_and_read_by_value(tmp_path, order, kind):
    native = np.array([1, 2, 256, -1000], np.int16)
    values = native if kind[0] == "i" else native / 32768.0
    if kind == "i4":
        values = native.astype(np.int32) << 16
    data = np.asarray(values).astype(order + kind)
    path = tmp_path / "order.wav"
    audioprocs.write(path, data, 8000)
    np.testing.assert_array_equal(audioprocs.read(path, dtype="int16")[0], native)
    out = np.zeros(4, order + kind)
    got = audioprocs.read(path, out=out)[0]
    assert got is out
    np.testing.assert_array_equal(out.astype(kind), np.asarray(values).astype(kind))
    np.testing.assert_array_equal(soundfile.read(str(path), dtype="int16")[0], native)


def test_integers_out_of_range_raise_naming_the_argument(tmp_path):
    path = tmp_path / "x.wav"
    audioprocs.write(path, np.zeros((10, 2), np.int16), 8000)
    with pytest.raises(OverflowError, match="samplerate"):
        audioprocs.write(tmp_path / "y.wav", np.zeros(4), 2 ** 32 + 44100)
    with pytest.raises(OverflowError, match="channels"):
        audioprocs.read(path, samplerate=8000, channels=2 ** 32 + 2, subtype="PCM_16", format="RAW")
    with audioprocs.SoundFile(path) as f:
        with pytest.raises(OverflowError, match="frames"):
            f.seek(2 ** 64)
        with pytest.raises(OverflowError, match="frames"):
            f.read(2 ** 64)
    assert not (tmp_path / "y.wav").exists()
    # A start past the end is soundfile's empty read, never frame 0.
    for start in (2 ** 64, 11, 10 ** 30):
        got = audioprocs.read(path, start=start, dtype="int16")[0]
        assert got.shape == (0, 2)
        np.testing.assert_array_equal(got, soundfile.read(str(path), start=start, dtype="int16")[0])


def test_a_path_with_a_nul_byte_is_refused_as_open_refuses_it(tmp_path):
    name = str(tmp_path / "x.wav") + "\0.au"
    with pytest.raises(ValueError, match="null"):
        open(name, "wb")
    with pytest.raises(ValueError, match="null"):
        audioprocs.write(name, np.zeros(4), 8000)
    with pytest.raises(ValueError, match="null"):
        audioprocs.read(name)
    with pytest.raises(ValueError, match="null"):
        audioprocs.SoundFile(os.fsencode(name), "w", 8000, 1)
    assert not os.listdir(tmp_path)


def test_a_memoryview_of_wide_items_is_read_whole(tmp_path):
    path = tmp_path / "wide.au"
    data = samples(22050, 1, 16)
    audioprocs.write(path, data, 8000)
    content = path.read_bytes()
    views = [memoryview(np.frombuffer(content, ">i2")), memoryview(np.frombuffer(content, np.uint8).reshape(2, -1)),
             memoryview(bytearray(content)).cast("I") if len(content) % 4 == 0 else memoryview(content)]
    for view in views:
        got = audioprocs.read(view, dtype="int16")[0]
        assert got.shape == (22050,), view.format
        np.testing.assert_array_equal(got, data[:, 0])


def test_a_damaged_rate_is_the_headers_value(tmp_path):
    path = tmp_path / "rate.au"
    header = struct.pack(">4sIIIII", b".snd", 24, 8, 3, 4294945860, 1)
    path.write_bytes(header + struct.pack(">4h", 1, 2, 3, -4))
    information = audioprocs.info(path)
    assert information.samplerate == 4294945860
    with audioprocs.SoundFile(path) as f:
        assert f.samplerate == 4294945860 and f.frames == 4
        np.testing.assert_array_equal(f.read(dtype="int16"), [1, 2, 3, -4])
    # Our own keyword reads the samples at a rate the header cannot say.
    assert audioprocs.read(path, input_rate=22050)[1] == 22050


class FailsAfter(Pieces):
    """Pieces whose read() raises after some calls, as a file on a lost disk does."""

    def __init__(self, data, calls):
        super().__init__(data)
        self.calls = calls

    def read(self, size=-1):
        self.calls -= 1
        if self.calls < 0:
            raise OSError(5, "Input/output error")
        return super().read(size)


@pytest.mark.parametrize("raw", [False, True], ids=["a file", "raw samples"])
def test_what_a_read_raises_is_raised_to_the_caller(tmp_path, raw):
    path = tmp_path / "long.wav"
    soundfile.write(path, np.zeros((100_000, 2), np.int16), 8000)
    options = {"samplerate": 8000, "channels": 2, "format": "RAW", "subtype": "PCM_16"} if raw else {}
    with pytest.raises(OSError, match="Input/output error"):
        audioprocs.read(FailsAfter(path.read_bytes(), 3), **options)
    data, _ = audioprocs.read(FailsAfter(path.read_bytes(), 100), dtype="int16", **options)
    assert data.shape == ((100_000 + 11, 2) if raw else (100_000, 2))  # raw: the 44-byte header too
