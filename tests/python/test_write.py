"""audioprocs.write: round trips through every writable format and encoding from each dtype, with
the peers reading what was written, clipping of floats, and the encoding chosen by default."""

import numpy as np
import pytest
import soundfile

import audioprocs
from conftest import SOX, needs_library, samples, sox_decode

# (format, encoding, channels)
LAYOUTS = [
    ("au", "pcm16", 2),
    ("au", "pcm16", 1),
    ("au", "pcm8", 2),
    ("au", "mulaw", 1),
    ("au", "mulaw", 2),
    ("aiff", "pcm8", 1),
    ("aiff", "pcm8", 2),
    ("8svx", "pcm8", 1),
    ("wav", "pcm16", 2),
    ("wav", "pcm8", 1),
]
DTYPES = ["int16", "uint8", "float32", "float64"]


def source(dtype, frames, channels, seed=7):
    """Test data of a dtype, shape (frames, channels), using the whole range."""
    if dtype == "uint8":
        return (samples(frames, channels, 8, seed).astype(np.int16) + 128).astype(np.uint8)
    if dtype == "int16":
        return samples(frames, channels, 16, seed)
    rng = np.random.default_rng(seed)
    return rng.uniform(-1, 1, size=(frames, channels)).astype(dtype)


def expected_int16(data, encoding):
    """What reading back as int16 gives, for every encoding but mu-law."""
    if data.dtype == np.uint8:
        wide = (data.astype(np.int16) - 128) * 256
    elif data.dtype == np.int16:
        wide = data
    else:  # soundfile's rule: scaled by 2^31, rounded, clipped; a narrower file keeps the top bits
        wide32 = np.clip(np.rint(data.astype(np.float64) * 2.0**31), -2.0**31, 2.0**31 - 1).astype(np.int32)
        wide = (wide32 >> 16).astype(np.int16)
    if encoding == "pcm8":
        return ((wide >> 8) << 8).astype(np.int16)
    return wide.astype(np.int16)


def layout_id(layout):
    return "-".join(map(str, layout)) + "ch"


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("layout", LAYOUTS, ids=layout_id)
def test_round_trip(tmp_path, layout, dtype):
    format, encoding, channels = layout
    frames = 1001  # odd: the pad byte of an 8-bit chunk
    data = source(dtype, frames, channels)
    path = tmp_path / f"out.{format}"
    audioprocs.write(path, data if channels > 1 else data[:, 0], 8000, encoding=encoding)

    info = audioprocs.info(path)
    assert (info.library_format, info.encoding, info.channels, info.samplerate, info.frames) == (
        format, encoding, channels, 8000, frames)
    back = audioprocs.read(path, dtype="int16", always_2d=True)[0]
    if encoding == "mulaw":
        # Compressed, then expanded to 8 bits: within a mu-law step of the sample plus one 8-bit step.
        wide = expected_int16(data, "pcm16").astype(np.int32)
        assert np.all(np.abs(back - wide) <= np.abs(wide) / 16 + 16 + 256)
    else:
        np.testing.assert_array_equal(back, expected_int16(data, encoding))
    if dtype in ("float32", "float64"):
        again = audioprocs.read(path, dtype=dtype, always_2d=True)[0]
        assert again.dtype == np.dtype(dtype)
        np.testing.assert_array_equal(again, back / 32768.0)


@pytest.mark.parametrize("layout", LAYOUTS, ids=layout_id)
def test_peers_read_what_is_written(tmp_path, layout):
    format, encoding, channels = layout
    frames = 1000 if format == "8svx" else 1001
    data = source("int16", frames, channels)
    path = tmp_path / f"out.{format}"
    audioprocs.write(path, data, 22050, encoding=encoding)
    ours = audioprocs.read(path, dtype="int16", always_2d=True)[0]

    theirs, rate = soundfile.read(str(path), dtype="int16", always_2d=True)
    assert rate == 22050 and theirs.shape == (frames, channels)
    if encoding == "mulaw":
        # libsndfile expands mu-law in full: within a mu-law step of what was written.
        wide = data.astype(np.int32)
        assert np.all(np.abs(theirs - wide) <= np.abs(wide) / 16 + 16)
        assert np.abs(ours.astype(np.int32) - theirs).max() <= 256
    else:
        np.testing.assert_array_equal(ours, theirs)
    if SOX is not None:
        sox = sox_decode(path, encoding)
        if encoding == "pcm8":
            np.testing.assert_array_equal(sox, ((ours >> 8) + 128).astype(np.uint8))
        elif encoding == "pcm16":
            np.testing.assert_array_equal(sox, ours)


@pytest.mark.skipif(SOX is None, reason="sox is not installed: odd 8SVX files are checked with it")
def test_odd_8svx_read_by_sox(tmp_path):
    data = source("uint8", 999, 1)[:, 0]
    path = tmp_path / "odd.8svx"
    audioprocs.write(path, data, 8000)
    np.testing.assert_array_equal(sox_decode(path, "pcm8")[:, 0], data)
    np.testing.assert_array_equal(audioprocs.read(path, dtype="uint8")[0], data)


def test_floats_are_clipped(tmp_path):
    values = np.array([-2.0, -1.0, -0.5, 0.0, 0.5, 1.0, 1.5, 1e300, -np.inf, np.inf])
    for dtype in ("float64", "float32"):
        path = tmp_path / f"clip-{dtype}.wav"
        with np.errstate(over="ignore"):  # 1e300 becomes inf as float32, as meant
            audioprocs.write(path, values.astype(dtype), 8000)
        back = audioprocs.read(path, dtype="int16")[0]
        np.testing.assert_array_equal(
            back, [-32768, -32768, -16384, 0, 16384, 32767, 32767, 32767, -32768, 32767])


@pytest.mark.parametrize(
    "dtype, name, encoding",
    [("int16", "x.au", "pcm16"), ("float32", "x.au", "pcm16"), ("uint8", "x.au", "pcm8"),
     pytest.param("int16", "x.aiff", "pcm16", marks=needs_library("AIFF", "PCM_16")),
     pytest.param("int16", "x.aif", "pcm16", marks=needs_library("AIFF", "PCM_16")),
     ("uint8", "x.aiff", "pcm8"), ("float64", "x.snd", "pcm16"), ("int16", "x.wav", "pcm16"),
     ("uint8", "x.wav", "pcm8"), ("uint8", "x.svx", "pcm8"),
     pytest.param("int16", "x.svx", "pcm16", marks=needs_library("SVX", "PCM_16"))])
def test_format_from_the_extension_and_the_default_encoding(tmp_path, dtype, name, encoding):
    # soundfile's default subtype (PCM_16), but 8 bits for the host's unsigned 8-bit samples.
    audioprocs.write(tmp_path / name, source(dtype, 10, 1)[:, 0], 8000)
    assert audioprocs.info(tmp_path / name).encoding == encoding


def test_format_given_overrides_the_extension(tmp_path):
    path = tmp_path / "named.wav"
    audioprocs.write(path, source("int16", 10, 2), 8000, format="au")
    assert audioprocs.info(path).library_format == "au"
    assert path.read_bytes()[:4] == b".snd"


def test_written_in_pieces_through_an_open_file(tmp_path):
    data = source("int16", 5000, 2)
    path = tmp_path / "pieces.au"
    with audioprocs.open(path, "w", samplerate=16000, channels=2) as f:
        for first in range(0, 5000, 1234):
            f.write(data[first:first + 1234])
        assert f.frames == 5000
    np.testing.assert_array_equal(audioprocs.read(path, dtype="int16")[0], data)


def test_non_contiguous_input_is_written_as_seen(tmp_path):
    data = source("int16", 2000, 4)[::2, 1:3]  # strided in both axes
    path = tmp_path / "strided.au"
    audioprocs.write(path, data, 8000)
    np.testing.assert_array_equal(audioprocs.read(path, dtype="int16")[0], data)
    fortran = np.asfortranarray(source("float32", 300, 2))
    audioprocs.write(path, fortran, 8000)
    np.testing.assert_array_equal(audioprocs.read(path, dtype="int16")[0], expected_int16(fortran, "pcm16"))


# WAV's coded subtypes, with the channels soundfile writes them with.
CODED_WAV = [("IMA_ADPCM", 2), ("MS_ADPCM", 2), ("MS_ADPCM", 1), ("GSM610", 1), ("G721_32", 1)]


@pytest.mark.parametrize("subtype,channels", CODED_WAV)
def test_coded_wav_is_read_and_written_as_soundfile_does(tmp_path, subtype, channels):
    assert subtype in audioprocs.available_subtypes("WAV")
    assert audioprocs.check_format("WAV", subtype)
    rng = np.random.default_rng(4)
    t = np.arange(3001)[:, None] / 8000
    data = (0.6 * np.sin(2 * np.pi * 440 * t * (1 + np.arange(channels))) +
            rng.uniform(-0.05, 0.05, (3001, channels))).astype(np.float64)
    # Theirs read here: soundfile's samples, to the frame the fact chunk counts.
    theirs = tmp_path / "theirs.wav"
    soundfile.write(theirs, data, 8000, subtype=subtype)
    ours_read, rate = audioprocs.read(theirs, dtype="int16", always_2d=True)
    sf_read, _ = soundfile.read(theirs, dtype="int16", always_2d=True)
    assert rate == 8000 and ours_read.shape[1] == channels
    assert 3001 <= len(ours_read) <= len(sf_read)
    np.testing.assert_array_equal(ours_read, sf_read[: len(ours_read)])
    assert audioprocs.info(str(theirs)).subtype == subtype
    # Ours read by soundfile: the same samples, no farther from the input than its own round trip.
    ours = tmp_path / "ours.wav"
    audioprocs.write(ours, data, 8000, subtype=subtype)
    back, _ = audioprocs.read(ours, dtype="int16", always_2d=True)
    assert len(back) == 3001
    by_sf, _ = soundfile.read(ours, dtype="int16", always_2d=True)
    np.testing.assert_array_equal(back, by_sf[:3001])
    assert soundfile.info(str(ours)).subtype == subtype
    scale = np.rint(np.clip(data, -1, 1) * 32767)
    error = np.sum((back.astype(np.float64) - scale) ** 2)
    assert error <= np.sum((sf_read[:3001].astype(np.float64) - scale) ** 2) * 1.02


def test_aiff_gsm_is_read_and_written_as_soundfile_does(tmp_path):
    assert "GSM610" in audioprocs.available_subtypes("AIFF")
    data = 0.6 * np.sin(np.arange(2001) * 0.05)
    theirs = tmp_path / "theirs.aiff"
    soundfile.write(theirs, data, 8000, subtype="GSM610")
    np.testing.assert_array_equal(audioprocs.read(theirs, dtype="int16")[0], soundfile.read(theirs, dtype="int16")[0])
    ours = tmp_path / "ours.aiff"
    audioprocs.write(ours, data, 8000, subtype="GSM610")
    back = audioprocs.read(ours, dtype="int16")[0]
    assert len(back) == 2001 and soundfile.info(str(ours)).subtype == "GSM610"
    np.testing.assert_array_equal(back, soundfile.read(ours, dtype="int16")[0])


@pytest.mark.parametrize("mode", ["w", "w+", "x"])
@pytest.mark.parametrize("target", ["name", "file object"])
def test_rf64_by_name_is_rf64_for_soundfile(tmp_path, mode, target):
    data = source("int16", 300, 2)
    path = tmp_path / "x.rf64"
    opened = str(path) if target == "name" else open(path, "xb" if mode == "x" else "w+b")
    with audioprocs.SoundFile(opened, mode, 8000, 2, format="RF64") as f:
        f.write(data)
    if target != "name":
        opened.close()
    assert path.read_bytes()[:4] == b"RF64"
    assert soundfile.info(str(path)).format == "RF64"
    np.testing.assert_array_equal(soundfile.read(str(path), dtype="int16")[0], data)
    ours = audioprocs.SoundFile(str(path))
    assert (ours.format, ours.subtype, ours.frames) == ("RF64", "PCM_16", 300)
    # soundfile's RF64 reads back here alike, its format named by the extension.
    theirs = tmp_path / "theirs.rf64"
    soundfile.write(str(theirs), data, 8000, "PCM_24")
    assert audioprocs.info(str(theirs)).format == "RF64"
    np.testing.assert_array_equal(audioprocs.read(str(theirs), dtype="int16")[0], data)
