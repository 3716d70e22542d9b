"""Where files come from and go to: paths, bytes, BytesIO, open files (also at an offset, or after
a buffered read-ahead), pipes and objects with nothing but read() or write(). Every source is
recognised by its content, with no format named."""

import io
import os
import pathlib
import subprocess
import sys

import numpy as np
import pytest
import soundfile

import audioprocs
from conftest import samples

FORMATS = [("au", "pcm16", 2), ("aiff", "pcm8", 2), ("8svx", "pcm8", 1), ("wav", "pcm16", 1)]


@pytest.fixture(params=FORMATS, ids=lambda layout: layout[0])
def written(request, tmp_path):
    format, encoding, channels = request.param
    data = samples(1500, channels, 16, seed=3)
    path = tmp_path / f"source.{format}"
    audioprocs.write(path, data, 11025, encoding=encoding)
    expected = audioprocs.read(path, dtype="int16", always_2d=True)[0]
    return path, expected


class ReadOnly:
    """A stream with read() alone, in odd-sized pieces, like a response body from an object store."""

    def __init__(self, content):
        self._content, self._at = content, 0

    def read(self, size=-1):
        size = 777 if size < 0 else min(size, 777)
        piece = self._content[self._at:self._at + size]
        self._at += len(piece)
        return piece


class WriteOnly:
    """A sink with write() alone."""

    def __init__(self):
        self.parts = []

    def write(self, data):
        self.parts.append(bytes(data))
        return len(data)


def check(result, expected):
    data, rate = result
    assert rate == 11025
    np.testing.assert_array_equal(data.reshape(expected.shape), expected)


def test_every_source_reads_the_same(written):
    path, expected = written
    content = path.read_bytes()
    check(audioprocs.read(str(path), dtype="int16"), expected)
    check(audioprocs.read(pathlib.Path(path), dtype="int16"), expected)
    check(audioprocs.read(os.fsencode(path), dtype="int16"), expected)  # bytes name a path, as in soundfile
    check(audioprocs.read(bytearray(content), dtype="int16"), expected)
    check(audioprocs.read(memoryview(content), dtype="int16"), expected)
    check(audioprocs.read(io.BytesIO(content), dtype="int16"), expected)
    check(audioprocs.read(ReadOnly(content), dtype="int16"), expected)
    with open(path, "rb") as f:
        check(audioprocs.read(f, dtype="int16"), expected)
    with open(path, "rb", buffering=0) as f:
        check(audioprocs.read(f, dtype="int16"), expected)
    fields = ("format", "subtype", "channels", "samplerate", "frames", "duration")
    from_memory, from_path = audioprocs.info(io.BytesIO(content)), audioprocs.info(path)
    assert [getattr(from_memory, name) for name in fields] == [getattr(from_path, name) for name in fields]


def test_a_file_object_is_read_from_its_position(written, tmp_path):
    path, expected = written
    joined = tmp_path / "joined.bin"
    prefix = b"not audio " * 100
    joined.write_bytes(prefix + path.read_bytes())
    with open(joined, "rb") as f:
        assert f.read(len(prefix)) == prefix  # the buffered object has read ahead past this
        check(audioprocs.read(f, dtype="int16"), expected)
    stream = io.BytesIO(prefix + path.read_bytes())
    stream.seek(len(prefix))
    check(audioprocs.read(stream, dtype="int16"), expected)


def test_an_open_file_stays_readable_after_the_caller_closes_it(written):
    path, expected = written
    with open(path, "rb") as f:
        handle = audioprocs.open(f)
    with handle:
        np.testing.assert_array_equal(handle.read(dtype="int16", always_2d=True), expected)


def test_a_pipe_is_read_to_its_end(written):
    path, expected = written
    cat = subprocess.Popen(["cat", str(path)], stdout=subprocess.PIPE)
    try:
        check(audioprocs.read(cat.stdout, dtype="int16"), expected)
    finally:
        cat.stdout.close()
        cat.wait()


def test_a_named_fifo_is_read_to_its_end(written, tmp_path):
    path, expected = written
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    writer = subprocess.Popen(["sh", "-c", 'cat "$1" > "$2"', "sh", str(path), str(fifo)])
    try:
        check(audioprocs.read(fifo, dtype="int16"), expected)
    finally:
        writer.wait(timeout=30)


def test_a_text_stream_is_refused():
    with pytest.raises(TypeError, match="binary"):
        audioprocs.read(io.StringIO("FORM"))


@pytest.mark.parametrize("format, encoding, channels", FORMATS)
def test_written_to_memory_is_the_file_written_to_disk(tmp_path, format, encoding, channels):
    data = samples(1001, channels, 16, seed=5)
    path = tmp_path / f"disk.{format}"
    audioprocs.write(path, data, 8000, encoding=encoding)
    memory = io.BytesIO()
    audioprocs.write(memory, data, 8000, format=format, encoding=encoding)
    assert memory.getvalue() == path.read_bytes()
    sink = WriteOnly()
    audioprocs.write(sink, data, 8000, format=format, encoding=encoding)
    assert b"".join(sink.parts) == path.read_bytes()
    # and a BytesIO is read back by a peer with no format named either
    memory.seek(0)  # read from where the stream stands, as soundfile does
    if format != "8svx":
        theirs = soundfile.read(io.BytesIO(memory.getvalue()), dtype="int16", always_2d=True)[0]
        np.testing.assert_array_equal(theirs, audioprocs.read(memory, dtype="int16", always_2d=True)[0])


def test_an_open_file_takes_the_format_from_its_name(tmp_path):
    data = samples(100, 1, 16)
    for name, format in [("named.au", "au"), ("named.aif", "aiff"), ("named.SND", "au"), ("named.svx", "8svx")]:
        if format in ("aiff", "8svx"):  # 8 bits: soundfile's default 16-bit subtype needs a codec of its own
            data8 = (data.astype(np.int32) // 256 + 128).astype(np.uint8)
            with open(tmp_path / name, "wb") as f:
                audioprocs.write(f, data8, 8000)
            assert audioprocs.info(tmp_path / name).library_format == format
            continue
        with open(tmp_path / name, "wb") as f:
            audioprocs.write(f, data, 8000)
        assert audioprocs.info(tmp_path / name).library_format == format
    with pytest.raises(TypeError, match="format"):
        audioprocs.write(io.BytesIO(), data, 8000)


def test_memory_round_trip_of_a_large_file():
    # Larger than any first-read the identification makes, so the whole copy path is exercised.
    data = samples(1 << 20, 2, 16, seed=9)
    memory = io.BytesIO()
    audioprocs.write(memory, data, 44100, format="wav")
    memory.seek(0)
    np.testing.assert_array_equal(audioprocs.read(memory, dtype="int16")[0], data)


def test_standard_input_is_a_source(written):
    path, expected = written
    code = ("import sys, audioprocs; d, r = audioprocs.read(sys.stdin.buffer, dtype='int16', always_2d=True);"
            "sys.stdout.buffer.write(d.tobytes())")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    with open(path, "rb") as stdin:
        result = subprocess.run([sys.executable, "-c", code], stdin=stdin, capture_output=True, env=env)
    assert result.returncode == 0, result.stderr.decode()
    assert result.stdout == expected.tobytes()


@pytest.mark.parametrize("closefd", [True, False])
def test_a_descriptor_is_closed_as_closefd_says(tmp_path, closefd):
    path = tmp_path / "fd.wav"
    data = samples(100, 2, 16)
    for mode in ("w", "r", "r+"):
        flags = {"w": os.O_RDWR | os.O_CREAT | os.O_TRUNC, "r": os.O_RDONLY, "r+": os.O_RDWR}[mode]
        fd = os.open(path, flags, 0o644)
        extra = {"samplerate": 8000, "channels": 2, "format": "WAV"} if mode == "w" else {}
        with audioprocs.SoundFile(fd, mode, closefd=closefd, **extra) as f:
            if mode == "r":
                np.testing.assert_array_equal(f.read(dtype="int16"), data)
            else:
                f.write(data)  # in r+: over the same samples, from the start
        try:
            os.fstat(fd)
            still_open = True
            os.close(fd)
        except OSError:
            still_open = False
        assert still_open != closefd, mode
    np.testing.assert_array_equal(soundfile.read(str(path), dtype="int16")[0], data)
