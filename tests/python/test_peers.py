"""audioprocs.read against the peers on files that sox writes: python-soundfile with the same dtype,
sox's own decoding, and the samples the file was made from."""

import numpy as np
import pytest
import soundfile

import audioprocs
from conftest import needs_sox, sox_decode, sox_make

pytestmark = needs_sox

# (format, encoding, channels, frames, rate). libsndfile counts the pad byte after an odd-sized
# 8SVX BODY as one more sample, so odd 8SVX files are compared with sox alone.
FILES = [
    ("aiff", "pcm8", 1, 1001, 8000),
    ("aiff", "pcm8", 2, 1000, 11025),
    ("aiff", "pcm16", 2, 999, 44100),
    ("aiff", "pcm16", 1, 4097, 22050),
    ("au", "pcm8", 1, 999, 8000),
    ("au", "pcm16", 2, 1000, 48000),
    ("au", "pcm16", 3, 333, 16000),
    ("au", "mulaw", 1, 1001, 8000),
    ("au", "mulaw", 2, 500, 8000),
    ("8svx", "pcm8", 1, 1000, 8363),
    ("8svx", "pcm8", 1, 999, 16726),
    ("wav", "pcm8", 2, 777, 8000),
    ("wav", "pcm16", 1, 1000, 44100),
]


def case_id(case):
    format, encoding, channels, frames, rate = case
    return f"{format}-{encoding}-{channels}ch-{frames}f"


@pytest.fixture(params=FILES, ids=case_id)
def made(request, tmp_path):
    format, encoding, channels, frames, rate = request.param
    path = tmp_path / f"made.{format}"
    data = sox_make(path, format, encoding, channels, frames, rate)
    return path, request.param, data


def soundfile_agrees(format, frames):
    return not (format == "8svx" and frames % 2)


def test_info_matches_the_file(made):
    path, (format, encoding, channels, frames, rate), _ = made
    info = audioprocs.info(path)
    assert (info.library_format, info.encoding, info.channels, info.samplerate, info.frames) == (
        format, encoding, channels, rate, frames)
    assert info.duration == pytest.approx(frames / rate)
    if soundfile_agrees(format, frames):
        peer = soundfile.info(str(path))
        assert (peer.channels, peer.samplerate, peer.frames) == (channels, rate, frames)


@pytest.mark.parametrize("dtype", ["int16", "float32", "float64"])
def test_read_equals_soundfile(made, dtype):
    path, (format, encoding, channels, frames, rate), _ = made
    if not soundfile_agrees(format, frames):
        pytest.skip("libsndfile reads the pad byte of an odd 8SVX BODY as a sample; compared with sox")
    ours, our_rate = audioprocs.read(path, dtype=dtype, always_2d=True)
    theirs, their_rate = soundfile.read(str(path), dtype=dtype, always_2d=True)
    assert our_rate == their_rate == rate
    assert ours.dtype == theirs.dtype == np.dtype(dtype)
    assert ours.shape == theirs.shape == (frames, channels)
    if encoding != "mulaw":
        np.testing.assert_array_equal(ours, theirs)
        return
    # The module delivers mu-law expanded to 8 bits: within one step of 8-bit samples.
    step = 256 if dtype == "int16" else 1 / 128
    np.testing.assert_allclose(ours.astype(np.float64), theirs.astype(np.float64), rtol=0, atol=step)


def test_read_equals_sox_and_the_samples_made(made):
    path, (format, encoding, channels, frames, rate), data = made
    theirs = sox_decode(path, encoding)
    assert theirs.shape == (frames, channels)
    if encoding == "pcm8":
        ours = audioprocs.read(path, dtype="uint8", always_2d=True)[0]
        np.testing.assert_array_equal(ours, theirs)
        np.testing.assert_array_equal(ours.astype(np.int16) - 128, data)
        np.testing.assert_array_equal(audioprocs.read(path, dtype="int16", always_2d=True)[0],
                                      data.astype(np.int16) * 256)
    elif encoding == "pcm16":
        ours = audioprocs.read(path, dtype="int16", always_2d=True)[0]
        np.testing.assert_array_equal(ours, theirs)
        np.testing.assert_array_equal(ours, data)
        # uint8 of a 16-bit file: the high byte of each sample in the host's unsigned form.
        np.testing.assert_array_equal(audioprocs.read(path, dtype="uint8", always_2d=True)[0],
                                      ((data >> 8) + 128).astype(np.uint8))
    else:
        ours = audioprocs.read(path, dtype="int16", always_2d=True)[0]
        assert np.abs(ours.astype(np.int32) - theirs).max() <= 256


def test_mono_is_one_dimensional_unless_asked(made):
    path, (format, encoding, channels, frames, rate), _ = made
    flat = audioprocs.read(path, dtype="int16")[0]
    square = audioprocs.read(path, dtype="int16", always_2d=True)[0]
    assert flat.shape == ((frames,) if channels == 1 else (frames, channels))
    np.testing.assert_array_equal(flat.reshape(frames, channels), square)
