"""Failures: the library's sentence in audioprocs.Error, misuse refused, and no input or call that
brings the interpreter down."""

import io
import os
import textwrap

import numpy as np
import pytest

import audioprocs
from conftest import run_python, samples


@pytest.fixture
def au_file(tmp_path):
    path = tmp_path / "good.au"
    audioprocs.write(path, samples(2000, 2, 16), 8000)
    return path


def test_error_is_a_runtime_error_with_a_code():
    assert issubclass(audioprocs.Error, RuntimeError)
    with pytest.raises(audioprocs.Error) as caught:
        audioprocs.read(io.BytesIO(b"this is not audio at all, not even close"))
    assert caught.value.code < 0 and str(caught.value)


@pytest.mark.parametrize(
    "source, words",
    [("missing", ["missing.au"]),
     ("directory", ["dir"]),
     (b"", []),
     (b"FORM\x00\x00\x00\x04AIFF", []),
     (b".snd" + bytes(20), []),
     (b"RIFF\x24\x00\x00\x00WAVEfmt ", []),
     (bytes(range(256)) * 4, [])],
    ids=["missing-path", "directory", "empty", "aiff-without-chunks", "short-au-header", "short-wav", "noise"])
def test_unreadable_sources_raise_the_librarys_sentence(tmp_path, source, words):
    if source == "missing":
        source = tmp_path / "missing.au"
    elif source == "directory":
        source = tmp_path / "dir"
        source.mkdir()
    for call in (audioprocs.info, audioprocs.read, lambda s: list(audioprocs.blocks(s, 1024)), audioprocs.open):
        with pytest.raises(audioprocs.Error) as caught:
            call(io.BytesIO(source) if isinstance(source, bytes) else source)
        message = str(caught.value)
        assert len(message) > 10 and all(word in message for word in words), message


@pytest.mark.parametrize(
    "name, via, remedy",
    [("old.au", "module", "samplerate=8000, channels=1, format='RAW', subtype='ULAW' read it"),
     ("unknown.dat", None, "headerless samples are read with samplerate=, channels=, format='RAW' and subtype=")],
    ids=["headerless-au-through-the-module", "bytes-of-no-format"])
def test_a_refusal_names_the_keywords_that_read_the_file(tmp_path, name, via, remedy):
    path = tmp_path / name
    path.write_bytes(bytes(range(64)))
    with pytest.raises(audioprocs.Error) as caught:
        audioprocs.SoundFile(path, via=via)
    message = str(caught.value)
    assert remedy in message and "--" not in message and "ap_open" not in message, message
    if via:  # the keywords named do read it
        data, rate = audioprocs.read(path, samplerate=8000, channels=1, format="RAW", subtype="ULAW")
        assert (rate, data.shape) == (8000, (64,))


def test_no_module_found_names_the_environment_variable(tmp_path):
    # The library and its host layer copied where no module lies beside them, found there first.
    import shutil
    from audioprocs import _capi
    library = os.path.realpath(_capi.lib._name)
    for name in (library, os.path.join(os.path.dirname(library), "libaudioprocs-host.so.0")):
        shutil.copy(os.path.realpath(name), tmp_path / os.path.basename(name))
    source = tmp_path / "x.au"
    audioprocs.write(source, np.zeros(8, np.int16), 8000)
    done = run_python(textwrap.dedent(f"""
        import audioprocs
        try:
            audioprocs.SoundFile({str(source)!r}, via="module")
        except audioprocs.Error as error:
            print(error)
        """), env={"AUDIOPROCS_MODULE": "", "LD_LIBRARY_PATH": str(tmp_path),
                   "AUDIOPROCS_LIBRARY": str(tmp_path / os.path.basename(library))}, timeout=60)
    if "no handler module found" not in done.stdout:
        pytest.skip(f"a module was found beside the copied library: {done.stdout}{done.stderr}")
    assert "name it with AUDIOPROCS_MODULE in the environment" in done.stdout, done.stdout + done.stderr
    assert "--" not in done.stdout and "ap_load_module" not in done.stdout


def test_writes_the_format_cannot_hold(tmp_path):
    stereo = samples(10, 2, 16)
    cases = [("x.8svx", samples(10, 3, 16), {}, audioprocs.Error),
             ("x.8svx", stereo, {"subtype": "ULAW"}, ValueError),
             ("x.wav", stereo, {"subtype": "G723_24"}, ValueError),
             ("x.au", stereo, {"format": "mp3"}, ValueError),
             ("x.flac", stereo, {}, ValueError),
             ("x.unknown", stereo, {}, TypeError),
             ("x.au", stereo[:, :1], {"samplerate": 0}, audioprocs.Error)]
    for name, data, extra, error in cases:
        rate = extra.pop("samplerate", 8000)
        with pytest.raises(error) as caught:
            audioprocs.write(tmp_path / name, data, rate, **extra)
        assert str(caught.value) and "--" not in str(caught.value), name
        assert not (tmp_path / name).exists(), name
    with pytest.raises(audioprocs.Error):
        audioprocs.write(tmp_path / "no-such-dir" / "x.au", stereo, 8000)


def test_writing_a_module_format_needs_its_switch(tmp_path):
    code = textwrap.dedent(f"""
        import numpy as np, audioprocs
        writable = {{f.name: f.writable for f in audioprocs.formats()}}
        print(writable["au"], writable["aiff"], writable["8svx"], writable["wav"])
        try:  # through the module, as a host writes it: its switch
            audioprocs.write({str(tmp_path / "off.aiff")!r}, np.zeros(8, np.int16), 8000, via="module")
        except audioprocs.Error as error:
            print("refused:", error)
        audioprocs.write({str(tmp_path / "on.au")!r}, np.zeros(8, np.int16), 8000, via="module")
        print("au written")
    """)
    result = run_python(code, env={"ENABLEAUWRITE": "yes"})
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[0].split()[0] == "True" and lines[0].split()[3] == "True"
    assert lines[1].startswith("refused:") and "ENABLEAIFFWRITE" in lines[1], lines
    assert lines[2] == "au written"


def test_misuse_of_a_file_object(au_file, tmp_path):
    with audioprocs.open(au_file) as f:
        with pytest.raises(audioprocs.Error):
            f.write(samples(10, 2, 16))
        with pytest.raises(audioprocs.Error):
            f.seek(2001)
        with pytest.raises(audioprocs.Error):
            f.seek(-1)
        with pytest.raises(audioprocs.Error):
            f.seek(0, 7)
        assert f.tell() == 0  # a refused seek leaves the position
        with pytest.raises(ValueError):
            f.read(dtype="uint16")
        with pytest.raises(ValueError):
            f.read(dtype="complex")
        assert f.read(2 ** 62, dtype="int16").shape == (2000, 2)  # a huge count reads what there is
    for call in (f.read, f.tell, lambda: f.seek(0), lambda: f.warnings):
        with pytest.raises(audioprocs.SoundFileRuntimeError, match="closed"):
            call()
    f.close()  # closing twice is harmless

    with audioprocs.open(tmp_path / "w.au", "w", samplerate=8000, channels=2) as w:
        with pytest.raises(audioprocs.Error):
            w.read(10)
        with pytest.raises(ValueError, match="non-seekable"):
            w.read()
        with pytest.raises(ValueError):
            w.write(samples(10, 3, 16))  # channels differ
        with pytest.raises(ValueError):
            w.write(samples(10, 2, 16).astype(np.complex64))
        with pytest.raises(ValueError):
            w.write(np.zeros((2, 2, 2), np.int16))
        w.write(np.zeros((0, 2), np.int16))  # nothing is fine
    with pytest.raises(audioprocs.SoundFileRuntimeError, match="closed"):
        w.write(samples(10, 2, 16))
    with pytest.raises(ValueError, match="Invalid mode"):
        audioprocs.open(au_file, "a")
    with pytest.raises(TypeError, match="samplerate must be specified"):
        audioprocs.open(tmp_path / "w.au", "w")
    with pytest.raises(TypeError, match="Invalid file"):
        audioprocs.read(12.5)
    for size in (0, -1):
        with pytest.raises(ValueError, match="blocksize"):
            list(audioprocs.blocks(au_file, blocksize=size))


def test_a_format_is_named_for_raw_samples_only(au_file):
    # As soundfile: an existing file is read by its content; format= and the layout are for RAW.
    assert audioprocs.read(au_file)[1] == 8000
    for extra in ({"format": "AU"}, {"format": "AIFF"}, {"subtype": "PCM_16"}, {"samplerate": 8000}):
        with pytest.raises(TypeError, match="Not allowed for existing files"):
            audioprocs.read(au_file, **extra)


def test_a_closed_target_fails_on_close_not_silently(tmp_path):
    target = io.BytesIO()
    f = audioprocs.open(target, "w", samplerate=8000, channels=1, format="au")
    f.write(np.zeros(10, np.int16))
    target.close()
    with pytest.raises(ValueError):
        f.close()
    assert f.closed


def test_damaged_files_never_crash_the_interpreter(tmp_path):
    # Many damaged copies of good files, each read every way, in a child interpreter: it must end
    # normally whatever the bytes say (an Error is fine, a crash is not).
    for name, encoding in [("good.aiff", "pcm8"), ("good.au", "mulaw"), ("good.8svx", "pcm8"), ("good.wav", "pcm16")]:
        audioprocs.write(tmp_path / name, samples(301, 1, 16), 8000, encoding=encoding)
    code = textwrap.dedent(f"""
        import io, pathlib, numpy as np, audioprocs
        rng = np.random.default_rng(5)
        outcomes = {{"ok": 0, "error": 0}}
        for path in sorted(pathlib.Path({str(tmp_path)!r}).glob("good.*")):
            good = np.frombuffer(path.read_bytes(), np.uint8)
            for trial in range(300):
                bad = good.copy()
                if trial % 3 == 0:
                    bad = bad[: rng.integers(0, len(bad))]
                spots = rng.integers(0, min(len(bad), 64) or 1, size=rng.integers(1, 6))
                if len(bad):
                    bad[spots] = rng.integers(0, 256, size=len(spots))
                content = bad.tobytes()
                try:
                    with audioprocs.open(io.BytesIO(content)) as f:
                        f.read(dtype="float64"); f.seek(0); f.read(5, dtype="uint8"); f.warnings
                    audioprocs.read(memoryview(content), dtype="int16", start=1)
                    outcomes["ok"] += 1
                except audioprocs.Error:
                    outcomes["error"] += 1
        print(outcomes["ok"], outcomes["error"])
    """)
    result = run_python(code, timeout=600)
    assert result.returncode == 0, result.stderr[-3000:]
    ok, errors = map(int, result.stdout.split())
    assert ok > 0 and errors > 0  # both kinds were reached
