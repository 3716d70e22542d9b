"""audioprocs.dask on Dask's local threads: a row a file in the order given, failures as rows,
the tool's options by name, and what the tool's batch refuses refused before anything runs."""

import importlib.util
import os

import pytest

import audioprocs
from conftest import samples

pytestmark = pytest.mark.skipif(importlib.util.find_spec("dask") is None,
                                reason="Dask is not installed (Debian: python3-dask)")


@pytest.fixture
def folder(tmp_path):
    (tmp_path / "in").mkdir()
    audioprocs.write(tmp_path / "in" / "one.au", samples(300, 2, 16), 8000)
    audioprocs.write(tmp_path / "in" / "two.aiff", samples(200, 1, 16, seed=2), 11025)
    (tmp_path / "in" / "three.raw").write_bytes(bytes(400))
    return tmp_path / "in"


def test_convert_info_and_view_many(folder, tmp_path):
    from audioprocs.dask import convert_many, info_many, view_many
    pattern = str(folder / "*")
    report = convert_many([pattern, str(folder / "missing.au")], tmp_path / "out", to="au", encoding="mulaw",
                          channels=1)
    assert [os.path.basename(row["path"]) for row in report] == ["one.au", "three.raw", "two.aiff", "missing.au"]
    assert [row["error"] is None for row in report] == [True, False, True, False]
    assert "raw_in='RATE,CHANNELS,ENCODING'" in report[1]["error"] and "--" not in report[1]["error"]
    assert "no such file" in report[3]["error"]
    for row in report.done:
        info = audioprocs.info(row["output"])
        assert (info.subtype, info.channels) == ("ULAW", 1)

    table = info_many(pattern)
    assert table.column("frames") == [300, None, 200] and table.column("channels") == [2, None, 1]
    assert table[0]["metadata"] == audioprocs.SoundFile(folder / "one.au").copy_metadata()
    assert [path for path, _ in table.failures] == [str(folder / "three.raw")]

    pictures = view_many(str(folder / "*.a*"), tmp_path / "pictures", to="svg", width=400, height=200)
    assert sorted(os.listdir(tmp_path / "pictures")) == ["one.svg", "two.svg"] and not pictures.failures


@pytest.mark.parametrize("options, error", [({"bogus": 1}, TypeError), ({"d": "x"}, TypeError)])
def test_options_the_tool_does_not_have_are_refused(folder, tmp_path, options, error):
    from audioprocs.dask import convert_many
    with pytest.raises(error):
        convert_many(str(folder / "*"), tmp_path / "out", to="wav", **options)
    assert not (tmp_path / "out").exists()


def test_two_inputs_of_one_stem_are_refused_before_anything_runs(folder, tmp_path):
    from audioprocs.dask import convert_many
    (folder / "sub").mkdir()
    audioprocs.write(folder / "sub" / "one.wav", samples(10, 1, 16), 8000)
    with pytest.raises(ValueError, match="would be written"):
        convert_many([str(folder / "one.au"), str(folder / "sub" / "one.wav")], tmp_path / "out", to="wav")
    assert not (tmp_path / "out").exists()
