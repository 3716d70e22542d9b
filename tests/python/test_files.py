"""The file object and the calls over it: positions, partial reads, blocks, reading into a given
array, raw samples, the list of formats, threads sharing the work, and a large read in pieces."""

import concurrent.futures
import os
import threading

import numpy as np
import pytest

import soundfile

import audioprocs
from conftest import needs_sox, samples, sox_make


@pytest.fixture
def stereo(tmp_path):
    """A 16-bit stereo AU of 10,007 frames and its samples."""
    data = samples(10007, 2, 16, seed=11)
    path = tmp_path / "stereo.au"
    audioprocs.write(path, data, 32000)
    return path, data


def test_positions_and_partial_reads(stereo):
    path, data = stereo
    with audioprocs.open(path) as f:
        assert (f.frames, f.channels, f.samplerate, f.library_format, f.encoding) == (10007, 2, 32000, "au", "pcm16")
        assert len(f) == 10007 and f.tell() == 0
        np.testing.assert_array_equal(f.read(100, dtype="int16"), data[:100])
        assert f.tell() == 100
        np.testing.assert_array_equal(f.read(50, dtype="int16"), data[100:150])
        assert f.seek(-7, audioprocs.SEEK_END) == 10000
        np.testing.assert_array_equal(f.read(100, dtype="int16"), data[10000:])  # only what is left
        assert f.read(100, dtype="int16").shape == (0, 2)
        assert f.seek(5000) == 5000
        assert f.seek(-1000, audioprocs.SEEK_CUR) == 4000
        np.testing.assert_array_equal(f.read(dtype="int16"), data[4000:])
        assert f.seek(0) == 0
        np.testing.assert_array_equal(f.read(3, dtype="float64"), data[:3] / 32768.0)
    assert f.closed


def test_read_with_start_and_frames(stereo):
    path, data = stereo
    cases = [(0, -1, data), (9000, -1, data[9000:]), (9000, 10, data[9000:9010]), (-10, -1, data[-10:]),
             (10007, -1, data[:0]), (0, 0, data[:0]), (10000, 50, data[10000:])]
    for start, frames, want in cases:
        got, rate = audioprocs.read(path, dtype="int16", start=start, frames=frames)
        np.testing.assert_array_equal(got, want, err_msg=f"start {start}, frames {frames}")


@pytest.mark.parametrize("dtype", ["uint8", "int16", "float32", "float64"])
@pytest.mark.parametrize("blocksize", [1, 1000, 10007, 65536])
def test_blocks_join_to_the_whole(stereo, dtype, blocksize):
    path, data = stereo
    whole = audioprocs.read(path, dtype=dtype)[0]
    pieces = list(audioprocs.blocks(path, blocksize=blocksize, dtype=dtype))
    assert all(len(piece) == blocksize for piece in pieces[:-1]) and 0 < len(pieces[-1]) <= blocksize
    np.testing.assert_array_equal(np.concatenate(pieces), whole)
    some = list(audioprocs.blocks(path, blocksize=blocksize, dtype=dtype, start=17, frames=2500))
    np.testing.assert_array_equal(np.concatenate(some), whole[17:2517])


def test_dtypes_agree_with_each_other(stereo):
    path, data = stereo
    as16 = audioprocs.read(path, dtype="int16")[0]
    np.testing.assert_array_equal(audioprocs.read(path, dtype="float64")[0], as16 / 32768.0)
    np.testing.assert_array_equal(audioprocs.read(path, dtype="float32")[0], (as16 / 32768.0).astype(np.float32))
    np.testing.assert_array_equal(audioprocs.read(path, dtype=np.float32)[0].dtype, np.float32)


def test_read_into_a_given_array(stereo):
    path, data = stereo
    out = np.full((12000, 2), 99, dtype=np.int16)
    with audioprocs.open(path) as f:
        f.seek(7)
        filled = f.read(out=out)
    assert filled.base is out or filled is out
    np.testing.assert_array_equal(filled, data[7:])
    assert np.all(out[len(filled):] == 99)  # nothing written past what was read
    got, rate = audioprocs.read(path, out=np.empty((10, 2), np.float32))
    np.testing.assert_array_equal(got, data[:10] / np.float32(32768))
    for bad in (np.empty((10, 3), np.int16), np.empty(20, np.int16), np.empty((10, 2), np.uint16),
                np.empty((2, 10), np.int16).T):
        with pytest.raises((ValueError, TypeError)):
            audioprocs.read(path, out=bad)


def test_raw_samples(tmp_path):
    data = samples(1000, 2, 16, seed=2)
    raw = tmp_path / "samples.raw"
    data.astype("<i2").tofile(raw)
    got, rate = audioprocs.read(raw, dtype="int16", samplerate=16000, channels=2, subtype="PCM_16")
    assert rate == 16000
    np.testing.assert_array_equal(got, data)
    got, rate = audioprocs.read(bytearray(raw.read_bytes()), dtype="int16", samplerate=16000, channels=2,
                                encoding="pcm16", format="RAW")
    np.testing.assert_array_equal(got, data)
    with audioprocs.open(raw, samplerate=8000, channels=1, encoding="pcm8") as f:
        assert (f.library_format, f.encoding, f.subtype, f.channels, f.frames) == ("raw", "pcm8", "PCM_U8", 1, 4000)
    with pytest.raises(TypeError, match="samplerate must be specified"):
        audioprocs.read(raw, channels=2, subtype="PCM_16")
    with pytest.raises(TypeError, match="No default subtype"):
        audioprocs.read(raw, samplerate=8000, channels=2)


def test_formats_lists_the_table():
    listed = audioprocs.formats()
    names = [f.name for f in listed]
    assert {"8svx", "aiff", "au", "wav", "raw"} <= set(names) and len(names) == len(set(names))
    for entry in listed:
        assert entry.extension.startswith(".") and entry.description
        assert entry.writable  # the tests switch writing on for the module's formats


def test_info_is_the_file_objects_info(stereo):
    path, data = stereo
    info = audioprocs.info(path)
    fields = ("format", "subtype", "endian", "encoding", "library_format", "channels", "samplerate", "frames",
              "sections", "format_info", "subtype_info")
    assert [getattr(info, name) for name in fields] == [
        "AU", "PCM_16", "FILE", "pcm16", "au", 2, 32000, 10007, 1, "AU (Sun/NeXT)", "Signed 16 bit PCM"]
    assert info.duration == 10007 / 32000
    with audioprocs.open(path) as f:
        assert [getattr(f, name) for name in fields] == [getattr(info, name) for name in fields]
        assert repr(f) == (f"SoundFile({str(path)!r}, mode='r', samplerate=32000, channels=2, format='AU', "
                           "subtype='PCM_16', endian='FILE')")
    assert repr(info).splitlines()[1:] == ["samplerate: 32000 Hz", "channels: 2", "duration: 10007 samples",
                                           "format: AU (Sun/NeXT) [AU]", "subtype: Signed 16 bit PCM [PCM_16]"]


def test_threads_read_distinct_files_in_parallel(tmp_path):
    files = []
    for index in range(16):
        data = samples(20000 + index, 1 + index % 3, 16, seed=index)
        path = tmp_path / f"t{index}.{['au', 'wav'][index % 2]}"
        audioprocs.write(path, data, 8000)
        files.append((path, data))

    def work(item):
        path, data = item
        for _ in range(5):
            got = audioprocs.read(path, dtype="int16", always_2d=True)[0]
            if not np.array_equal(got, data):
                return False
        return True

    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        assert all(pool.map(work, files))


def test_threads_sharing_one_file_object_take_turns(stereo):
    path, data = stereo
    seen = []
    with audioprocs.open(path) as f:
        def work():
            while True:
                block = f.read(97, dtype="int16")
                if not len(block):
                    return
                seen.append(block)
        threads = [threading.Thread(target=work) for _ in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    assert sum(len(block) for block in seen) == len(data)
    # each block is a run of consecutive frames of the file
    rows = {row.tobytes(): i for i, row in enumerate(data)} if len(np.unique(data, axis=0)) == len(data) else None
    if rows is not None:
        for block in seen:
            first = rows[block[0].tobytes()]
            np.testing.assert_array_equal(block, data[first:first + len(block)])


def open_descriptors():
    return len(os.listdir("/proc/self/fd"))


@needs_sox
def test_a_large_read_in_pieces_is_the_read_in_blocks(tmp_path):
    # 16-bit stereo AIFF by sox, large enough (5 M frames, 20 MiB) to be read on several threads.
    path = tmp_path / "large.aiff"
    data = sox_make(path, "aiff", "pcm16", 2, 5_000_003, rate=44100, seed=4)
    before = open_descriptors()
    ours = audioprocs.read(path, dtype="int16")[0]
    np.testing.assert_array_equal(ours, data)
    np.testing.assert_array_equal(soundfile.read(str(path), dtype="int16")[0], ours)
    start, count = 123_457, 4_000_001
    for dtype in ("uint8", "int16", "float32", "float64"):
        whole = np.concatenate(list(audioprocs.blocks(path, 1 << 20, dtype=dtype)))
        with audioprocs.open(path) as f:
            f.seek(start)
            middle = f.read(count, dtype=dtype)
            after = f.read(10, dtype=dtype)
            assert f.seek(0, audioprocs.SEEK_CUR) == start + count + 10
        np.testing.assert_array_equal(middle, whole[start:start + count])
        np.testing.assert_array_equal(after, whole[start + count:start + count + 10])
        np.testing.assert_array_equal(audioprocs.read(path, dtype=dtype)[0], whole)
    assert open_descriptors() == before


def test_our_keywords_beside_soundfiles(tmp_path):
    wav, au = tmp_path / "x.wav", tmp_path / "x.au"
    data = samples(100, 1, 16)[:, 0]
    audioprocs.write(wav, data, 8000)
    audioprocs.write(au, data, 8000)
    # Through the module only: its formats, as a host sees them; WAV is not one of them.
    np.testing.assert_array_equal(audioprocs.read(au, dtype="int16", via="module")[0], data)
    with pytest.raises(audioprocs.LibsndfileError, match="^Error opening .*WAV is not a format the module reads"):
        audioprocs.read(wav, via="module")
    with pytest.raises(audioprocs.LibsndfileError, match="the module writes no WAV files"):
        audioprocs.write(tmp_path / "module.wav", data, 8000, via="module")
    assert not (tmp_path / "module.wav").exists()
    with pytest.raises(audioprocs.LibsndfileError, match="headerless samples are not read by the module"):
        audioprocs.read(au, samplerate=8000, channels=1, format="RAW", subtype="PCM_16", via="module")
    with pytest.raises(ValueError, match="via"):
        audioprocs.read(au, via="elsewhere")
    # Another rate than the header's, for the samples as they are.
    got, rate = audioprocs.read(au, dtype="int16", input_rate=44100)
    assert rate == 44100 and audioprocs.info(au).samplerate == 8000
    np.testing.assert_array_equal(got, data)
    with pytest.raises(OverflowError, match="input_rate"):
        audioprocs.read(au, input_rate=0)
    # The library's names of formats and encodings.
    with audioprocs.SoundFile(au) as f:
        assert (f.library_format, f.encoding, f.warnings) == ("au", "pcm16", "")
    assert [f.name for f in audioprocs.formats()][:3] == ["8svx", "au", "aiff"]


@pytest.mark.parametrize("mode", ["r", "r+", "w"])
def test_closing_while_other_threads_use_the_file_is_the_closed_file_error(tmp_path, mode):
    # Readers and writers of one SoundFile in other threads while it is closed: each call either
    # works or says the file is closed (soundfile's SoundFileRuntimeError), never another error.
    path = tmp_path / "shared.wav"
    audioprocs.write(path, samples(4000, 2, 16, seed=3), 8000, subtype="PCM_16")
    errors = []
    for _ in range(30):
        f = audioprocs.SoundFile(path, mode, samplerate=8000, channels=2) if mode == "w" else \
            audioprocs.SoundFile(path, mode)
        start = threading.Barrier(5)

        def work():
            start.wait(timeout=10)
            for _ in range(200):
                try:
                    len(f), f.frames, f.channels, f.samplerate, f.format, f.subtype, repr(f)
                    if mode == "w":
                        f.write(np.zeros((3, 2), dtype="int16"))
                    else:
                        f.seek(0)
                        f.read(16, dtype="int16")
                        f.tell()
                except audioprocs.SoundFileRuntimeError as error:
                    if "closed file" not in str(error):
                        errors.append(repr(error))
                except Exception as error:  # noqa: BLE001 - what the test is about
                    errors.append(repr(error))
        threads = [threading.Thread(target=work) for _ in range(4)]
        for thread in threads:
            thread.start()
        start.wait(timeout=10)
        f.close()
        for thread in threads:
            thread.join(timeout=30)
            assert not thread.is_alive()
    assert errors == []


# The stored sample size, apart from what reads deliver: files written by python-soundfile.
@pytest.mark.parametrize("fmt,subtype,bits", [
    ("WAV", "PCM_U8", 8), ("WAV", "PCM_16", 16), ("WAV", "PCM_24", 24), ("AIFF", "PCM_32", 32),
    ("WAV", "FLOAT", 32), ("AU", "DOUBLE", 64), ("AU", "ULAW", 8), ("AU", "ALAW", 8),
    ("WAV", "IMA_ADPCM", 4), ("WAV", "MS_ADPCM", 4), ("AU", "G721_32", 4), ("WAV", "GSM610", 0),
])
def test_stored_bits_are_the_files_sample_size(tmp_path, fmt, subtype, bits):
    path = str(tmp_path / ("x." + fmt.lower()))
    soundfile.write(path, np.zeros((1600, 1)), 8000, subtype=subtype, format=fmt)
    assert audioprocs.info(path).stored_bits == bits
    with audioprocs.SoundFile(path) as f:
        assert f.stored_bits == bits
        assert f.read(10, dtype="float64").shape == (10,)
    written = str(tmp_path / ("ours." + fmt.lower()))
    with audioprocs.SoundFile(written, "w", 8000, 1, subtype, format=fmt) as f:
        assert f.stored_bits == bits
