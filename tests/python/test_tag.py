"""audioprocs tag on files that sox and python-soundfile write: the sample bytes and every other
chunk as they were, in their order, with their pad bytes; what it writes read by sndfile-info,
python-soundfile, ffprobe and sox; options a format cannot hold refused with exit status 2; a
failure (the file size limit, a folder that cannot be written) leaving the file as it was."""

import json
import os
import resource
import shutil
import struct
import subprocess

import pytest
import soundfile

TOOL = os.environ.get("AUDIOPROCS_TOOL")
pytestmark = pytest.mark.skipif(not TOOL, reason="AUDIOPROCS_TOOL names no tool to run")


def tool(*args, check=True, limit=None):
    def cap():
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

    run = subprocess.run([TOOL, *map(str, args)], capture_output=True, text=True, timeout=60,
                         preexec_fn=cap if limit is not None else None)
    if check:
        assert run.returncode == 0, run.stderr
    return run


def chunks(data, strict=True):
    """The top-level chunks of an IFF or RIFF file as (id, body), checking that the container's
    size and every pad byte are right (but for an odd last chunk's, which a file from elsewhere
    may lack, unless strict)."""
    big = data[:4] == b"FORM"
    assert data[:4] in (b"FORM", b"RIFF")
    size = struct.unpack(">I" if big else "<I", data[4:8])[0]
    assert size + 8 == len(data), "the container's size is not the file's"
    found, at = [], 12
    while at < len(data):
        cid = data[at:at + 4]
        length = struct.unpack(">I" if big else "<I", data[at + 4:at + 8])[0]
        found.append((cid, data[at + 8:at + 8 + length]))
        at += 8 + length + (length & 1)
    assert at == len(data) or (not strict and at == len(data) + 1), "a chunk runs past the end"
    return found


def samples(path):
    data = path.read_bytes()
    if data[:4] == b".snd":
        return data[struct.unpack(">I", data[4:8])[0]:]
    return next(body for cid, body in chunks(data, strict=False)
                if cid in (b"SSND", b"BODY", b"data"))


def sox_file(tmp_path, name, *extra):
    path = tmp_path / name
    subprocess.run(["sox", "-n", "-r", "8000", "-c", "1", *extra, str(path), "synth", "0.25",
                    "sine", "440"], check=True, timeout=30)
    return path


def show(path):
    return json.loads(tool("tag", "--json", path).stdout)


# (file, its sox options, the tag options, the chunks written again)
CHANGES = [
    ("a.aiff", ["-b", "16"], ["--set", "title=Tone", "--set", "artist=Me"], {b"NAME", b"AUTH"}),
    ("b.aiff", ["-b", "16"], ["--set", "comment=Replaced", "--marker", "100:start",
                              "--loop", "100-1500:pingpong", "--base-note", "64"],
     {b"COMT", b"ANNO", b"MARK", b"INST"}),
    ("c.aifc", ["-b", "16", "-t", "aifc"], ["--set", "software=Ours", "--marker", "7"],
     {b"APPL", b"MARK", b"INST"}),
    ("d.wav", ["-b", "16"], ["--set", "title=Tone", "--set", "genre=Rock", "--marker", "5:five",
                             "--loop", "10-20", "--base-note", "70"],
     {b"LIST", b"cue ", b"smpl", b"inst"}),
    ("e.8svx", ["-b", "8"], ["--set", "title=Vox", "--loop", "500-2000"], {b"NAME", b"VHDR"}),
    ("f.au", ["-b", "16"], ["--set", "comment=An annotation"], set()),
]


@pytest.mark.parametrize("name, made, options, rewritten", CHANGES, ids=[c[0] for c in CHANGES])
def test_a_change_keeps_the_samples_and_the_other_chunks(tmp_path, name, made, options,
                                                         rewritten):
    path = sox_file(tmp_path, name, *made)
    before = path.read_bytes()
    frames_before = soundfile.info(str(path)).frames if not name.endswith(".8svx") else None
    tool("tag", path, *options)
    after = path.read_bytes()
    assert samples(path) == (before[struct.unpack(">I", before[4:8])[0]:]
                             if name.endswith(".au") else
                             next(b for c, b in chunks(before) if c in (b"SSND", b"BODY", b"data")))
    if not name.endswith(".au"):
        kept_before = [c for c in chunks(before) if c[0] not in rewritten]
        kept_after = [c for c in chunks(after) if c[0] not in rewritten]
        assert kept_after[:len(kept_before)] == kept_before
        assert len(kept_after) == len(kept_before)
    shown = show(path)
    sets = dict(option.split("=", 1) for option in options[1::2] if "=" in option)
    for key, value in sets.items():
        assert shown["metadata"][key] == value
    if "--marker" in options:
        frame, _, label = options[options.index("--marker") + 1].partition(":")
        assert {"id": 1, "frame": int(frame), "name": label} in shown["markers"]
    if "--loop" in options:
        start, end = options[options.index("--loop") + 1].split(":")[0].split("-")
        loop = next(lp for lp in shown["loops"] if lp["kind"] == "sustain")
        assert (loop["start"], loop["end"]) == (int(start), int(end))
    if "--base-note" in options:
        assert shown["instrument"]["baseNote"] == int(options[options.index("--base-note") + 1])
    # sox reads every sample of it still.
    stat = subprocess.run(["sox", str(path), "-n", "stat"], capture_output=True, text=True,
                          timeout=30)
    assert stat.returncode == 0, stat.stderr
    assert "Samples read:              2000" in stat.stderr
    if frames_before is not None:
        assert soundfile.info(str(path)).frames == frames_before


def test_peers_read_what_it_writes(tmp_path):
    wav = sox_file(tmp_path, "a.wav", "-b", "16")
    aiff = sox_file(tmp_path, "a.aiff", "-b", "16")
    for path in (wav, aiff):
        tool("tag", path, "--set", "title=Named tone", "--set", "artist=Someone",
             "--set", "copyright=(C) 2027")
        with soundfile.SoundFile(str(path)) as read:
            assert (read.title, read.artist, read.copyright) == (
                "Named tone", "Someone", "(C) 2027")
    probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format_tags",
                            "-of", "json", str(wav)], capture_output=True, text=True,
                           timeout=30, check=True)
    tags = json.loads(probe.stdout)["format"]["tags"]
    assert tags["title"] == "Named tone" and tags["artist"] == "Someone"
    tool("tag", aiff, "--marker", "100:first", "--marker", "900:second")
    listing = subprocess.run(["sndfile-info", str(aiff)], capture_output=True, text=True,
                             timeout=30, check=True).stdout
    assert "Name     : first" in listing and "Position : 900" in listing


def test_in_place_a_hard_link_sees_it_and_rebuilt_a_symlink_leads_to_it(tmp_path):
    # Chunks only added after the samples: in place, the other name sees the change.
    wav = sox_file(tmp_path, "a.wav", "-b", "16")
    os.link(wav, tmp_path / "other.wav")
    tool("tag", wav, "--set", "title=Linked")
    assert show(tmp_path / "other.wav")["metadata"]["title"] == "Linked"
    # sox's COMT lies before SSND: taken out there, the file is rebuilt beside itself.
    aiff = sox_file(tmp_path, "a.aiff", "-b", "16")
    os.chmod(aiff, 0o640)
    os.symlink(aiff.name, tmp_path / "link.aiff")
    tool("tag", tmp_path / "link.aiff", "--set", "comment=Rebuilt")
    assert (tmp_path / "link.aiff").is_symlink()
    assert os.stat(aiff).st_mode & 0o777 == 0o640
    assert show(aiff)["comments"] == [{"text": "Rebuilt", "time": show(aiff)["comments"][0][
        "time"], "marker": 0}]
    assert sorted(p.name for p in tmp_path.iterdir()) == ["a.aiff", "a.wav", "link.aiff",
                                                          "other.wav"]


def test_unset_and_clear(tmp_path):
    path = sox_file(tmp_path, "a.aiff", "-b", "16")
    tool("tag", path, "--set", "title=One", "--set", "artist=Two", "--marker", "3")
    tool("tag", path, "--unset", "artist")
    shown = show(path)
    assert shown["metadata"] == {"title": "One", "comment": "Processed by SoX"}
    tool("tag", path, "--clear")
    shown = show(path)
    assert shown["metadata"] == {} and shown["markers"] == [] and shown["comments"] == []
    assert [c for c, _ in chunks(path.read_bytes())] == [b"COMM", b"SSND"]
    assert "no metadata" in tool("tag", path).stdout


REFUSALS = [
    ("a.8svx", ["-b", "8"], ["--marker", "3"], "8SVX holds no markers (AIFF"),
    ("a.8svx", ["-b", "8"], ["--loop", "10-20"], "runs to the end of the samples (frame 2000)"),
    ("a.au", ["-b", "16"], ["--loop", "1-2"], "AU holds no loops (8SVX"),
    ("a.au", ["-b", "16"], ["--base-note", "60"], "AU holds no instrument (AIFF"),
    ("a.aiff", ["-b", "16"], ["--set", "date=2027"], "AIFF holds no date field (WAV"),
    ("a.aiff", ["-b", "16"], ["--marker", "2001"], "past the end (2000 frames)"),
    ("a.wav", ["-b", "16"], ["--loop", "20-10"], "is no part of the samples"),
    ("a.wav", ["-b", "16"], ["--set", "colour=red"], "--set takes KEY=VALUE"),
    ("a.wav", ["-b", "16"], ["--loop", "1-5:sideways"], "--loop takes START-END[:MODE]"),
]


@pytest.mark.parametrize("name, made, options, said", REFUSALS,
                         ids=[f"{r[0]}{' '.join(r[2])}" for r in REFUSALS])
def test_what_a_format_does_not_hold_is_a_usage_error(tmp_path, name, made, options, said):
    path = sox_file(tmp_path, name, *made)
    before = path.read_bytes()
    run = tool("tag", path, *options, check=False)
    assert run.returncode == 2, run.stderr
    assert said in run.stderr
    assert path.read_bytes() == before


# (file, options): added in place, and rebuilt beside it (sox's COMT before the samples).
FAILURES = [("a.wav", ["--set", "title=" + "x" * 3000]),
            ("a.aiff", ["--set", "comment=" + "y" * 3000])]


@pytest.mark.parametrize("name, options", FAILURES, ids=["in place", "rebuilt"])
def test_a_failure_leaves_the_file_as_it_was(tmp_path, name, options):
    path = sox_file(tmp_path, name, "-b", "16")
    before = path.read_bytes()
    run = tool("tag", path, *options, check=False, limit=len(before) + 100)
    assert run.returncode == 1, run.stderr
    assert "cannot change its metadata" in run.stderr
    assert path.read_bytes() == before
    assert [p.name for p in tmp_path.iterdir()] == [name]
    # The shell's own limit, in 512-byte blocks.
    blocks = (len(before) + 600) // 512
    run = subprocess.run(["sh", "-c", f'ulimit -f {blocks} && exec "$0" tag "$@"', TOOL,
                          str(path), *options], capture_output=True, text=True, timeout=60)
    assert run.returncode != 0
    assert path.read_bytes() == before
    assert [p.name for p in tmp_path.iterdir()] == [name]


@pytest.mark.skipif(os.geteuid() == 0, reason="root writes into a read-only folder")
def test_a_folder_that_cannot_be_written_leaves_the_file_as_it_was(tmp_path):
    folder = tmp_path / "ro"
    folder.mkdir()
    path = sox_file(folder, "a.aiff", "-b", "16")
    before = path.read_bytes()
    os.chmod(folder, 0o555)
    try:
        run = tool("tag", path, "--set", "comment=Elsewhere", check=False)
    finally:
        os.chmod(folder, 0o755)
    assert run.returncode == 1
    assert path.read_bytes() == before
    assert [p.name for p in folder.iterdir()] == ["a.aiff"]


@pytest.mark.parametrize("name", ["a.wav", "a.aiff"])
def test_python_tag_changes_what_soundfile_and_ours_read(tmp_path, name):
    import audioprocs

    path = tmp_path / name
    soundfile.write(str(path), [0.0, 0.25, -0.25, 0.5] * 500, 8000, subtype="PCM_16")
    data = samples(path)
    audioprocs.tag(path, title="Tagged", artist="Python",
                   markers=[{"frame": 10, "name": "ten"}, {"frame": 20}],
                   loops=[{"start": 100, "end": 1000, "mode": "pingpong"}],
                   instrument={"baseNote": 48})
    assert samples(path) == data
    with soundfile.SoundFile(str(path)) as peer:
        assert (peer.title, peer.artist) == ("Tagged", "Python")
    with audioprocs.SoundFile(str(path)) as ours:
        assert ours.title == "Tagged"
        assert [(m["frame"], m["name"]) for m in ours.markers][:2] == [(10, "ten"), (20, "")]
        assert [(lp["start"], lp["end"], lp["mode"]) for lp in ours.loops] == [
            (100, 1000, "pingpong")]
        assert ours.instrument["baseNote"] == 48
    audioprocs.tag(path, artist=None, markers=[], loops=None, instrument=None)
    with audioprocs.SoundFile(str(path)) as ours:
        assert (ours.title, ours.artist) == ("Tagged", "")
        assert (ours.markers, ours.loops, ours.instrument) == ([], [], None)
    if name.endswith(".aiff"):
        with pytest.raises(audioprocs.Error, match="AIFF holds no license field"):
            audioprocs.tag(path, license="CC0")
    with pytest.raises(audioprocs.Error, match="none.wav"):
        audioprocs.tag(tmp_path / "none.wav", title="x")
    with pytest.raises(TypeError):
        audioprocs.tag(path, colour="red")
    audioprocs.tag(path, clear=True)
    with audioprocs.SoundFile(str(path)) as ours:
        assert ours.title == "" and ours.markers == []
    assert samples(path) == data


# Sound files that Debian's packages install: the standard library's test files, two programs'
# sounds, SciPy's test files (where it is there).
REAL_PACKAGES = ["libpython3.11-testsuite", "psi-plus-sounds", "eiskaltdcpp-sounds", "python3-scipy"]
SOUND_SUFFIXES = (".aif", ".aiff", ".aifc", ".au", ".snd", ".wav", ".8svx", ".iff")


def real_files():
    found = []
    for package in REAL_PACKAGES:
        listed = subprocess.run(["dpkg", "-L", package], capture_output=True, text=True, timeout=30)
        found += [line for line in listed.stdout.splitlines()
                  if line.lower().endswith(SOUND_SUFFIXES) and os.path.isfile(line)]
    return sorted(found)


def test_real_files_show_their_metadata_and_take_a_title(tmp_path):
    files = real_files()
    if not files:
        pytest.skip("none of " + ", ".join(REAL_PACKAGES) + " is installed")
    sound = 0
    for name in files:
        info = subprocess.run([TOOL, "info", "--json", name], capture_output=True, text=True,
                              timeout=60)
        if info.returncode != 0:
            continue  # a file the library refuses (36-bit PCM, no fmt chunk) says so in info
        described = json.loads(info.stdout)[0]
        run = tool("tag", "--json", name, check=False)
        assert run.returncode == 0, (name, run.stderr)
        # A warning only where info warns of the file's damage, never of sound metadata.
        assert bool(run.stderr) == bool(described.get("warnings")), (name, run.stderr)
        if described.get("warnings"):
            continue
        sound += 1
        copy = tmp_path / os.path.basename(name)
        shutil.copyfile(name, copy)
        data = samples(copy)
        shown = json.loads(run.stdout)
        holds = "title" if described["format"] != "au" else "comment"
        changed = tool("tag", copy, "--set", f"{holds}=Retitled", check=False)
        assert changed.returncode == 0, (name, changed.stderr)
        assert samples(copy) == data, name
        if described["format"] != "au":
            chunks(copy.read_bytes())  # sizes and pad bytes right, also where they were not
        after = show(copy)
        assert after["metadata"][holds] == "Retitled", name
        for key in ("markers", "loops", "instrument"):
            assert after.get(key) == shown.get(key), (name, key)
        assert not tool("tag", copy).stderr, name
        copy.unlink()
    assert sound > 0
