"""Files changed where they lie: 'r+', 'w+' and 'w' seek back, overwrite and truncate as soundfile
does (the same test bodies run against soundfile itself), keep every chunk and header field they do
not write, write frames through before close(), and leave the old file or the new one when the
process is killed during close()."""

import os
import random
import shutil
import struct
import subprocess
import sys
import time

import numpy as np
import pytest
import soundfile

import audioprocs
from conftest import needs_sox

PACKAGES = {"soundfile": soundfile, "audioprocs": audioprocs}
both = pytest.mark.parametrize("sf", PACKAGES.values(), ids=PACKAGES.keys())

DATA = np.array([[0.75, -0.75], [0.5, -0.5], [0.25, -0.25], [0.0, 0.0], [-0.25, 0.25]])


def chunk(cid, body):
    return cid + struct.pack(">I", len(body)) + body + (b"\0" if len(body) & 1 else b"")


def form(kind, *chunks):
    body = kind + b"".join(chunks)
    return b"FORM" + struct.pack(">I", len(body)) + body


def chunks_of(content, little=False):
    """(id, body) of every chunk of an IFF or RIFF file, in order."""
    found, at = [], 12
    while at + 8 <= len(content):
        size = struct.unpack("<I" if little else ">I", content[at + 4 : at + 8])[0]
        found.append((content[at : at + 4], content[at + 8 : at + 8 + size]))
        at += 8 + size + (size & 1)
    return found


def vhdr(one_shot, repeat, per_cycle, rate, volume):
    return struct.pack(">IIIHBBI", one_shot, repeat, per_cycle, rate, 1, 0, volume)


def voice(frames, trailing=b""):
    """An 8SVX of frames signed 8-bit samples with NAME, ANNO and a VHDR that says a repeat part."""
    samples = bytes((i * 7) & 0xFF for i in range(frames))
    return form(b"8SVX", chunk(b"VHDR", vhdr(frames - 50, 50, 32, 8000, 0x8000)), chunk(b"NAME", b"bell"),
                chunk(b"ANNO", b"made by hand"), chunk(b"BODY", samples), trailing)


@pytest.fixture
def stereo(tmp_path):
    path = str(tmp_path / "stereo.wav")
    soundfile.write(path, DATA, 44100, "PCM_16")
    return path


# ---- soundfile's cases, against both packages -------------------------------------------------


@both
def test_seek_in_write_mode(sf, tmp_path):
    with sf.SoundFile(str(tmp_path / "new.wav"), "w", 44100, 2, format="WAV") as f:
        assert f.seek(0, sf.SEEK_CUR) == 0
        assert f.tell() == 0
        assert f.seek(2) == 2
        assert f.tell() == 2


@both
def test_seek_in_rplus_mode(sf, stereo):
    with sf.SoundFile(stereo, "r+") as f:
        assert f.seek(0, sf.SEEK_CUR) == 0
        assert f.tell() == 0
        assert f.seek(2) == 2
        assert f.seek(0, sf.SEEK_CUR) == 2
        assert f.tell() == 2


@both
@pytest.mark.parametrize("use_default", [True, False])
@pytest.mark.parametrize("kind", ["name", "descriptor", "file object"])
def test_truncate(sf, stereo, use_default, kind):
    if kind == "file object":
        with open(stereo, "r+b") as file, sf.SoundFile(file, "r+", closefd=False) as f:
            with pytest.raises(sf.LibsndfileError, match="Error truncating"):
                f.truncate()
        return
    target = stereo if kind == "name" else os.open(stereo, os.O_RDWR)
    with sf.SoundFile(target, "r+", closefd=False) as f:
        if use_default:
            f.seek(2)
            f.truncate()
        else:
            f.truncate(2)
        assert f.tell() == 2
        assert f.frames == 2
    if kind == "descriptor":
        os.lseek(target, 0, os.SEEK_SET)
    data, rate = sf.read(target)  # closes a descriptor
    assert np.all(data == DATA[:2])
    assert rate == 44100


@both
@pytest.mark.parametrize("mode", ["w", "w+"])
@pytest.mark.parametrize("format", ["WAV", "AIFF", "AU"])
def test_write_seek_back_overwrite_and_truncate(sf, tmp_path, mode, format):
    path = str(tmp_path / f"new.{format.lower()}")
    with sf.SoundFile(path, mode, 8000, 2, format=format) as f:
        f.write(np.zeros((10, 2)))
        assert f.seek(2) == 2
        f.write(np.full((3, 2), 0.5))
        assert f.tell() == 5
        if mode == "w+":
            assert f.seek(0) == 0
            assert np.all(f.read(6)[:, 0] == [0, 0, 0.5, 0.5, 0.5, 0])
        f.truncate(7)
        assert (f.tell(), f.frames) == (7, 7)
    data, _ = soundfile.read(path)
    assert np.all(data[:, 0] == [0, 0, 0.5, 0.5, 0.5, 0, 0])


@both
def test_rplus_overwrites_and_extends(sf, stereo):
    with sf.SoundFile(stereo, "r+") as f:
        f.seek(1)
        f.write(np.full((2, 2), -0.5))
        assert np.all(f.read(1) == DATA[3:4])
        f.seek(0, sf.SEEK_END)
        f.write(np.full((3, 2), 0.125))
        assert f.frames == 8
    data, _ = soundfile.read(stereo)
    assert np.all(data == np.concatenate([DATA[:1], np.full((2, 2), -0.5), DATA[3:], np.full((3, 2), 0.125)]))


@both
def test_rplus_writes_through_before_close(sf, stereo):
    with sf.SoundFile(stereo, "r+") as f:
        f.write(np.full((2, 2), 0.5))
        seen, _ = soundfile.read(stereo)  # another reader, before close()
        assert np.all(seen[:2] == 0.5) and np.all(seen[2:] == DATA[2:])


# ---- ours only: refusals, kept chunks, links --------------------------------------------------


@pytest.mark.parametrize("subtype,format", [("IMA_ADPCM", "AIFF"), ("G721_32", "AU")])
def test_samples_that_depend_on_the_ones_before_refuse_rplus_and_wplus(tmp_path, subtype, format):
    path = str(tmp_path / f"coded.{format.lower()}")
    soundfile.write(path, np.zeros(1000), 8000, subtype, format=format)
    before = open(path, "rb").read()
    with pytest.raises(audioprocs.LibsndfileError, match="depend on the ones before"):
        audioprocs.SoundFile(path, "r+")
    assert open(path, "rb").read() == before
    with pytest.raises(audioprocs.LibsndfileError, match="depend on the ones before"):
        audioprocs.SoundFile(str(tmp_path / f"new.{format.lower()}"), "w+", 8000, 1, subtype, format=format)


def test_an_8svx_keeps_its_chunks_and_voice_header_after_one_frame(tmp_path):
    path = tmp_path / "bell.8svx"
    original = voice(150)
    path.write_bytes(original)
    with audioprocs.SoundFile(path, "r+") as f:
        f.seek(10)
        f.write(np.array([64], np.int16) << 8)
    changed = path.read_bytes()
    body = original.index(b"BODY") + 8
    assert changed[: body + 10] == original[: body + 10] and changed[body + 11 :] == original[body + 11 :]
    assert changed[body + 10] == 64
    header = dict(chunks_of(changed))[b"VHDR"]
    assert struct.unpack(">IIIHBBI", header) == (100, 50, 32, 8000, 1, 0, 0x8000)


@pytest.mark.parametrize("trailing", [b"", chunk(b"AUTH", b"someone")], ids=["BODY last", "AUTH after BODY"])
def test_an_8svx_that_grows_keeps_its_chunks_in_order(tmp_path, trailing):
    path = tmp_path / "bell.8svx"
    original = voice(151, trailing)  # odd: BODY has a pad byte
    path.write_bytes(original)
    link = tmp_path / "link.8svx"
    os.link(path, link)
    with audioprocs.SoundFile(path, "r+") as f:
        f.seek(0, audioprocs.SEEK_END)
        f.write(np.full(10, 0.5))
    changed = path.read_bytes()
    before, after = chunks_of(original), chunks_of(changed)
    assert [c for c, _ in after] == [c for c, _ in before]
    assert dict(after)[b"BODY"] == dict(before)[b"BODY"] + bytes([64] * 10)
    assert struct.unpack(">I", changed[4:8])[0] == len(changed) - 8
    assert struct.unpack(">II", dict(after)[b"VHDR"][:8]) == (111, 50)  # the repeat part stays
    assert audioprocs.info(str(path)).frames == 161  # (libsndfile counts 8SVX frames to the end of the file)
    # In place where nothing follows BODY (the hard link sees it); rebuilt beside it where AUTH does.
    assert (link.read_bytes() == changed) == (trailing == b"")


@needs_sox
def test_a_sox_aiff_keeps_its_comment(tmp_path):
    path = tmp_path / "sox.aiff"
    subprocess.run(["sox", "-D", "-n", "--comment", "kept here", str(path), "synth", "0.1", "sine", "440"],
                   check=True, capture_output=True)
    assert b"COMT" in path.read_bytes()
    comt = dict(chunks_of(path.read_bytes()))[b"COMT"]
    with audioprocs.SoundFile(path, "r+") as f:
        f.write(np.zeros(1))
        f.seek(0, audioprocs.SEEK_END)
        f.write(np.zeros(5))
    assert dict(chunks_of(path.read_bytes()))[b"COMT"] == comt
    assert subprocess.run(["sox", "--i", "-a", str(path)], capture_output=True, text=True).stdout.strip() == "kept here"


def test_a_rebuilt_file_keeps_its_mode_and_the_link_leading_to_it(tmp_path):
    target = tmp_path / "bell.8svx"
    target.write_bytes(voice(100, chunk(b"AUTH", b"someone")))
    os.chmod(target, 0o640)
    link = tmp_path / "link.8svx"
    link.symlink_to(target.name)
    with audioprocs.SoundFile(str(link), "r+") as f:
        f.truncate(60)
    assert link.is_symlink() and os.stat(target).st_mode & 0o777 == 0o640
    assert len(dict(chunks_of(target.read_bytes()))[b"BODY"]) == 60 and b"AUTH" in target.read_bytes()
    assert audioprocs.info(str(target)).frames == 60
    assert sorted(p.name for p in tmp_path.iterdir()) == ["bell.8svx", "link.8svx"]


# ---- killed during close() ---------------------------------------------------------------------

CHILD = r"""
import sys, numpy as np
sys.path[:0] = [{path!r}]
import audioprocs
f = audioprocs.SoundFile(sys.argv[1], "r+")
f.seek(0, audioprocs.SEEK_END)
f.write(np.full((int(sys.argv[2]), 2), 0.5))
print("closing", flush=True)
f.close()
print("closed", flush=True)
"""


@pytest.mark.parametrize("kind", ["WAV in place", "AIFF rebuilt (a chunk after SSND)"])
def test_killed_during_close_leaves_the_old_file_or_the_new_one(tmp_path, kind):
    frames, added = 4_000_000, 1_000_000  # 16 MB of stereo 16-bit samples, then 4 MB more
    rng = np.random.default_rng(5)
    data = rng.integers(-30000, 30000, size=(frames, 2), dtype=np.int16)
    source = str(tmp_path / ("source.wav" if kind.startswith("WAV") else "source.aiff"))
    soundfile.write(source, data, 44100, "PCM_16")
    if not kind.startswith("WAV"):
        content = open(source, "rb").read() + chunk(b"ANNO", b"after the samples")
        content = content[:4] + struct.pack(">I", len(content) - 8) + content[8:]
        open(source, "wb").write(content)
    original = open(source, "rb").read()
    script = CHILD.format(path=os.path.dirname(audioprocs.__path__[0]))
    outcomes = set()
    for attempt in range(8):
        path = str(tmp_path / f"copy{attempt}{os.path.splitext(source)[1]}")
        shutil.copyfile(source, path)
        child = subprocess.Popen([sys.executable, "-c", script, path, str(added)], stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True)
        try:
            line = child.stdout.readline()  # ends when the child prints or dies
            assert line == "closing\n", child.stderr.read()
            time.sleep(random.uniform(0, 0.03))
            child.kill()
            child.wait(timeout=10)
        finally:
            if child.poll() is None:
                child.kill()
                child.wait(timeout=10)
        got = open(path, "rb").read()
        if kind.startswith("WAV"):
            # In place: the appended frames are on disk before close(); the header says 4 or 5 million.
            found, _ = soundfile.read(path, dtype="int16")
            assert len(found) in (frames, frames + added)
            assert np.array_equal(found[:frames], data)
            assert np.all(found[frames:] == 16384)
            outcomes.add(len(found))
        elif got == original:
            outcomes.add("old")
        else:
            found, _ = soundfile.read(path, dtype="int16")
            assert len(found) == frames + added and np.array_equal(found[:frames], data)
            assert chunks_of(got)[-1] == (b"ANNO", b"after the samples")
            outcomes.add("new")
        for name in os.listdir(tmp_path):
            if name.startswith(".audioprocs-"):
                os.unlink(tmp_path / name)  # the rebuild a kill left behind, never the file itself
        os.unlink(path)
    assert outcomes
