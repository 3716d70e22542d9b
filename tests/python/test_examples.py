"""The Python section of the README runs as written, and the Dask example converts a made tree as the tool's batch does."""

import importlib.util
import os
import pathlib
import re
import subprocess
import sys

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


LAYOUTS = [("WAV", "PCM_16", 2, 8000), ("AIFF", "PCM_24", 1, 11025), ("AU", "ULAW", 1, 8000),
           ("AU", "FLOAT", 2, 22050), ("SVX", "PCM_S8", 1, 8363), ("AIFF", "PCM_16", 2, 44100)]
BAD = {"bad.raw": b"\x01\x02" * 500, "b/notes.txt": b"not audio\n", "b/c/broken.aiff": b"FORM\x00\x00\x00\x10AIFFCOMM\xff\xff"}


@pytest.mark.skipif(importlib.util.find_spec("distributed") is None or importlib.util.find_spec("dask") is None,
                    reason="Dask is not installed (Debian: python3-dask python3-distributed)")
def test_dask_example_converts_a_tree_as_the_tools_batch_does(tmp_path):
    """37 files among 3 that are not read, on 4 worker processes: 37 converted and 3 reported, the
    same bytes as `audioprocs convert -d` writes."""
    tree, made = tmp_path / "tree", {}
    for index in range(37):
        format, subtype, channels, rate = LAYOUTS[index % len(LAYOUTS)]
        path = tree / ("a" * (index % 3)) / f"f{index}.{format.lower()}"
        path.parent.mkdir(parents=True, exist_ok=True)
        audioprocs.write(path, samples(500 + index, channels, 16, seed=index), rate, subtype=subtype, format=format)
        made[str(path)] = 500 + index
    for name, content in BAD.items():
        (tree / name).parent.mkdir(parents=True, exist_ok=True)
        (tree / name).write_bytes(content)

    script = SOURCE / "examples" / "python" / "dask_batch.py"
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    result = subprocess.run([sys.executable, str(script), str(tree), "--to", "wav", "--out", str(tmp_path / "out"),
                             "--workers", "4"], capture_output=True, text=True, env=env, timeout=300)
    assert result.returncode == 1, result.stderr
    lines = result.stdout.splitlines()
    assert lines[-1] == f"converted: 37 into {tmp_path / 'out'}, 3 failed"
    assert lines[-2].startswith(f"total: 37 files, {sum(made.values())} frames,") and lines[-2].endswith(", 3 not read")
    for line in lines[:-2]:
        path, _, _, _, _, frames, _ = line.split("\t")
        assert frames == f"{made.pop(path)} frames"
    assert not made
    for name in BAD:
        assert f"{tree / name}: not converted: " in result.stderr, result.stderr

    files = sorted(str(p) for p in tree.rglob("*") if p.is_file())
    batch = subprocess.run([os.environ["AUDIOPROCS_TOOL"], "convert", "--to", "wav", "-d", str(tmp_path / "ref"), *files],
                           capture_output=True, text=True, timeout=120)
    assert "3 of 40 files failed, 37 converted" in batch.stderr, batch.stderr
    ours, theirs = sorted((tmp_path / "out").iterdir()), sorted((tmp_path / "ref").iterdir())
    assert [p.name for p in ours] == [p.name for p in theirs] and len(ours) == 37
    for mine, reference in zip(ours, theirs):
        assert mine.read_bytes() == reference.read_bytes(), mine.name
