"""The Python section of the README runs as written, and the Dask example summarises a made tree."""

import importlib.util
import os
import pathlib
import re
import subprocess
import sys

import numpy as np
import pytest

import audioprocs
from conftest import run_python, samples

SOURCE = pathlib.Path(__file__).resolve().parents[2]


def test_the_readme_snippet_runs():
    readme = (SOURCE / "README.md").read_text()
    section = re.search(r"^## Use it from Python\n(.*?)(?=^## )", readme, re.S | re.M)
    assert section, "README.md has no section \"Use it from Python\""
    snippets = re.findall(r"```python\n(.*?)```", section.group(1), re.S)
    assert len(snippets) == 1
    result = run_python(snippets[0])
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[0] == "AU PCM_16 1 8000 8000"
    assert "'WAV'" in lines[1] and "'AU'" in lines[1] and "'PCM_16'" in lines[2]


@pytest.mark.skipif(importlib.util.find_spec("distributed") is None or importlib.util.find_spec("dask") is None,
                    reason="Dask is not installed (Debian: python3-dask python3-distributed)")
def test_dask_example_summarises_a_tree(tmp_path):
    made = {}
    layouts = [("a/one.au", "pcm16", 2, 8000), ("a/b/two.aiff", "pcm8", 1, 11025), ("three.8svx", "pcm8", 1, 8363),
               ("a/b/c/four.wav", "pcm16", 1, 44100), ("five.au", "mulaw", 1, 8000), ("quiet.au", "pcm16", 1, 8000)]
    for index, (name, encoding, channels, rate) in enumerate(layouts):
        path = tmp_path / name
        path.parent.mkdir(parents=True, exist_ok=True)
        data = samples(3000 + index, channels, 16, seed=index) // (index + 1)
        if name == "quiet.au":
            data[:] = 0
        audioprocs.write(path, data, rate, encoding=encoding)
        peak = float(np.abs(audioprocs.read(path, dtype="float32")[0]).max())
        made[str(path)] = (audioprocs.info(path), peak)
    (tmp_path / "a" / "notes.txt").write_text("not audio\n")

    script = SOURCE / "examples" / "python" / "dask_batch.py"
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    result = subprocess.run([sys.executable, str(script), str(tmp_path), "--workers", "2", "--batch", "2"],
                            capture_output=True, text=True, env=env, timeout=300)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert len(lines) == len(made) + 1
    for line in lines[:-1]:
        path, format, channels, rate, frames, peak = line.split("\t")
        info, want_peak = made.pop(path)
        assert (format, channels, rate, frames) == (
            info.format, f"{info.channels} ch", f"{info.samplerate} Hz", f"{info.frames} frames")
        assert peak.startswith(f"peak {want_peak:.4f}")
    assert not made
    total_frames = sum(3000 + index for index in range(len(layouts)))
    assert lines[-1].startswith(f"total: {len(layouts)} files, {total_frames} frames,")
    assert lines[-1].endswith("1 not audio")
    assert "notes.txt" in result.stderr
    assert "-inf dBFS" in result.stdout
