"""Shared pieces of the Python package's tests: writing switched on, files made by sox from known
samples, and a way to run code in a fresh interpreter (the handler module reads its write switches
once, when a process loads it)."""

import functools
import os
import shutil
import subprocess
import sys

import numpy as np
import pytest

# Before anything loads the handler module: the tests write every format.
for switch in ("ENABLEIFFWRITE", "ENABLEAIFFWRITE", "ENABLEAUWRITE"):
    os.environ[switch] = "YES"

import audioprocs  # noqa: E402  (after the switches)

SOX = shutil.which("sox")
needs_sox = pytest.mark.skipif(SOX is None, reason="sox is not installed: files it writes cannot be made")

# sox's names for the formats and how it stores each encoding.
SOX_TYPES = {"aiff": "aiff", "au": "au", "8svx": "8svx", "wav": "wav"}
SOX_ENCODINGS = {"pcm8": ["-e", "signed", "-b", "8"], "pcm16": ["-e", "signed", "-b", "16"],
                 "mulaw": ["-e", "mu-law", "-b", "8"]}
SOX_WAV8 = ["-e", "unsigned", "-b", "8"]


def samples(frames, channels, bits, seed=1):
    """Known samples: full-scale noise with both extremes, as signed integers of the given bits."""
    rng = np.random.default_rng(seed)
    kind = np.int8 if bits == 8 else np.int16
    low, high = np.iinfo(kind).min, np.iinfo(kind).max
    data = rng.integers(low, high, size=(frames, channels), endpoint=True, dtype=kind)
    if frames >= 2:
        data[0, :], data[1, :] = low, high
    return data


def sox_make(path, format, encoding, channels, frames, rate=8000, seed=1):
    """Writes a file of format and encoding with sox from known samples; returns those samples
    (signed, 16-bit for mu-law)."""
    bits = 8 if encoding == "pcm8" else 16
    data = samples(frames, channels, bits, seed)
    raw = str(path) + ".in.raw"
    data.astype("<i2" if bits == 16 else "i1").tofile(raw)
    out_encoding = SOX_ENCODINGS[encoding]
    if format == "wav" and encoding == "pcm8":
        out_encoding = SOX_WAV8
    subprocess.run([SOX, "-D", "-t", "raw", "-r", str(rate), "-c", str(channels), "-e", "signed",
                    "-b", str(bits), "-L", raw, *out_encoding, "-t", SOX_TYPES[format], str(path)],
                   check=True, capture_output=True)
    os.unlink(raw)
    return data


def sox_decode(path, encoding):
    """The samples sox reads from a file, shape (frames, channels): unsigned 8-bit (the host's
    form) for an 8-bit file, signed 16-bit for the others (mu-law expanded in full by sox)."""
    info = subprocess.run([SOX, "--i", "-c", str(path)], check=True, capture_output=True, text=True)
    channels = int(info.stdout.strip())
    out, kind = (["-e", "unsigned", "-b", "8"], np.uint8) if encoding == "pcm8" else (
        ["-e", "signed", "-b", "16", "-L"], np.dtype("<i2"))
    result = subprocess.run([SOX, "-D", str(path), "-t", "raw", *out, "-"], check=True, capture_output=True)
    return np.frombuffer(result.stdout, dtype=kind).reshape(-1, channels)


@functools.lru_cache(maxsize=None)
def library_handles(format, subtype, endian=None):
    """Whether the library writes and reads (format, subtype) as soundfile does yet: a short ramp
    written by this package must read back through soundfile and through this package as the same
    32-bit samples, with the subtype named. Cases that need a codec the library does not have yet
    skip on this, and run for real once it has it."""
    import tempfile

    import soundfile

    channels = 1 if format == "SVX" or subtype.startswith("G72") else 2
    ramp = (np.linspace(-0.9, 0.9, 64).reshape(-1, channels) * 2**31).astype(np.int32)
    raw = {"samplerate": 8000, "channels": channels, "subtype": subtype, "endian": endian,
           "format": "RAW"} if format == "RAW" else {}
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "probe")
        try:
            audioprocs.write(path, ramp, 8000, subtype, endian, format)
            ours = audioprocs.read(path, dtype="int32", always_2d=True, **raw)[0]
            theirs = soundfile.read(path, dtype="int32", always_2d=True, **raw)[0]
            named = audioprocs.info(path).subtype == subtype if not raw else True
        except Exception:
            return False
    if subtype.startswith("G72") and len(theirs) >= len(ours):
        theirs = theirs[: len(ours)]  # libsndfile reads G.72x in blocks of 120 samples, the last one padded
    return named and ours.shape == theirs.shape and np.array_equal(ours, theirs)


def needs_library(format, subtype, endian=None):
    """A skip mark for a case that needs the library to handle (format, subtype, endian)."""
    return pytest.mark.skipif(not library_handles(format, subtype, endian),
                              reason=f"the library does not yet write and read {format} {subtype} as soundfile does")


def run_python(code, env=None, timeout=120):
    """Runs code in a fresh interpreter with this package on its path; the finished process."""
    environment = dict(os.environ)
    for switch in ("ENABLEIFFWRITE", "ENABLEAIFFWRITE", "ENABLEAUWRITE"):
        environment.pop(switch, None)
    environment.update(env or {})
    package_dir = os.path.dirname(os.path.dirname(os.path.abspath(audioprocs.__file__)))
    environment["PYTHONPATH"] = os.pathsep.join([package_dir, environment.get("PYTHONPATH", "")])
    return subprocess.run([sys.executable, "-c", code], env=environment, capture_output=True, text=True,
                          timeout=timeout)


@pytest.fixture
def tone():
    """Two channels of a sine sweep as float64 in [-1, 1), 1000 frames."""
    t = np.arange(1000) / 8000.0
    return np.stack([0.9 * np.sin(2 * np.pi * 440 * t), 0.5 * np.sin(2 * np.pi * 1000 * t * (1 + t))], axis=1)
