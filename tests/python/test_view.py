"""audioprocs.view: pictures drawn by the library through ap_view, read back with PIL."""

import os
import shutil
import subprocess
import sys
import threading

import numpy as np
import pytest

import audioprocs

PIL = pytest.importorskip("PIL.Image", reason="python3-pil is not installed: pictures cannot be read back")

RATE = 16000


def tone(folder, name="tone.wav", hz=1000.0, seconds=1.0, channels=1):
    t = np.arange(int(RATE * seconds)) / RATE
    data = 0.5 * np.sin(2 * np.pi * hz * t)
    if channels == 2:
        data = np.stack([data, np.zeros_like(data)], axis=1)
    path = os.path.join(folder, name)
    audioprocs.write(path, data, RATE)
    return path


def brightest_row(image, x, top, bottom):
    column = [sum(image.getpixel((x, y))[:3]) for y in range(top, bottom)]
    return top + int(np.argmax(column))


@pytest.mark.parametrize(
    "options, size",
    [
        ({}, (1200, 600)),
        ({"width": 640, "height": 300}, (640, 300)),
        ({"waveform": False, "log": True}, (1200, 600)),
        ({"spectrogram": False, "channel": 2}, (1200, 600)),
        ({"start": 0.25, "duration": 0.5}, (1200, 600)),
    ],
)
def test_pictures_of_the_asked_size(tmp_path, options, size):
    source = tone(str(tmp_path), channels=2)
    picture = str(tmp_path / "picture.png")
    audioprocs.view(source, picture, **options)
    with PIL.open(picture) as image:
        assert image.format == "PNG"
        assert image.size == size


def test_the_tone_is_the_brightest_row_of_the_spectrogram(tmp_path):
    # 1000 Hz of 8000: an eighth of the way up the spectrogram, which fills the picture below the
    # title and above the time axis.
    picture = str(tmp_path / "tone.png")
    audioprocs.view(tone(str(tmp_path)), picture, waveform=False)
    with PIL.open(picture) as image:
        image = image.convert("RGB")
        top, bottom = 26, image.height - 26
        expected = bottom - (bottom - top) / 8
        for x in (200, 600, 1000):
            assert abs(brightest_row(image, x, top, bottom) - expected) <= 4


def test_svg(tmp_path):
    picture = str(tmp_path / "tone.svg")
    audioprocs.view(tone(str(tmp_path)), picture)
    with open(picture, encoding="utf-8") as f:
        assert "<svg" in f.read()


@pytest.mark.parametrize(
    "name, content, says",
    [("bad.au", b"", "nothing to draw"), ("bad.wav", b"not audio at all", ""), ("bad.au", b".snd\0\0", "")],
    ids=["empty", "text", "cut-header"],
)
def test_a_file_that_cannot_be_drawn_leaves_no_picture(tmp_path, name, content, says):
    source = tmp_path / name
    source.write_bytes(content)
    with pytest.raises(audioprocs.Error) as failure:
        audioprocs.view(str(source), str(tmp_path / "bad.png"))
    assert str(failure.value).startswith(str(source) + ": ")
    assert says in str(failure.value)
    assert sorted(os.listdir(tmp_path)) == [name]


@pytest.mark.parametrize(
    "arguments, says",
    [
        ({"path": "x.gif"}, ".png or .svg"),
        ({"width": 10}, "width"),
        ({"waveform": False, "spectrogram": False}, "nothing to draw"),
        ({"channel": 3}, "no channel 3"),
        ({"duration": 0}, "duration"),
        ({"start": 9}, "tone.wav: start=9.000 s is past the end"),
    ],
)
def test_wrong_options_raise(tmp_path, arguments, says):
    source = tone(str(tmp_path), channels=2)
    path = str(tmp_path / arguments.pop("path", "x.png"))
    with pytest.raises(audioprocs.Error, match=says) as caught:
        audioprocs.view(source, path, **arguments)
    assert "--" not in str(caught.value) and not os.path.exists(path)


def test_an_existing_picture_is_replaced_only_with_force(tmp_path):
    source = tone(str(tmp_path))
    picture = tmp_path / "kept.png"
    picture.write_bytes(b"old")
    with pytest.raises(audioprocs.Error, match="exists"):
        audioprocs.view(source, str(picture))
    assert picture.read_bytes() == b"old"
    audioprocs.view(source, str(picture), force=True)
    with PIL.open(str(picture)) as image:
        assert image.size == (1200, 600)


def test_threads_draw_at_once(tmp_path):
    sources = [tone(str(tmp_path), f"t{i}.wav", hz=500.0 + 250 * i) for i in range(4)]
    failures = []

    def draw(i):
        try:
            audioprocs.view(sources[i], str(tmp_path / f"t{i}.png"), width=400, height=200)
        except Exception as error:  # noqa: BLE001  (reported by the test below)
            failures.append(error)

    threads = [threading.Thread(target=draw, args=(i,)) for i in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=60)
    assert not failures
    assert all(os.path.exists(tmp_path / f"t{i}.png") for i in range(4))


def test_a_damaged_rate_is_refused_and_input_rate_draws_it(tmp_path):
    source = tmp_path / "qt5.au"
    audioprocs.write(str(source), np.zeros(800), 8000, subtype="PCM_16")
    data = bytearray(source.read_bytes())
    data[16:20] = b"\xff\xff\xac\x44"  # 44100 sign-extended
    source.write_bytes(bytes(data))
    picture = tmp_path / "qt5.png"
    with pytest.raises(audioprocs.Error, match="input_rate=44100 reads it at that rate") as caught:
        audioprocs.view(str(source), str(picture))
    assert "--" not in str(caught.value) and "ap_view" not in str(caught.value)
    assert not picture.exists()
    audioprocs.view(str(source), str(picture), input_rate=44100, width=400, height=200)
    with PIL.open(str(picture)) as image:
        assert image.size == (400, 200)


@pytest.mark.parametrize(
    "options, remedy",
    [({}, "raise height=, draw one with channel=, or one spectrogram with mix=True"),
     ({"spectrogram": False}, "raise height=, draw one with channel=")],
    ids=["both-parts", "waveform-only"])
def test_a_picture_too_low_for_its_channels_names_the_keywords(tmp_path, options, remedy):
    source = tmp_path / "many.au"
    audioprocs.write(str(source), np.zeros((100, 40)), 8000, subtype="PCM_16")
    picture = tmp_path / "many.png"
    with pytest.raises(audioprocs.Error) as caught:
        audioprocs.view(str(source), str(picture), width=400, height=120, **options)
    message = str(caught.value)
    assert message.endswith("too low for 40 channels: " + remedy), message
    assert "--" not in message and "ap_view" not in message and not picture.exists()
    audioprocs.view(str(source), str(picture), width=400, height=120, channel=3, **options)
    assert picture.exists()


def test_a_link_is_kept_and_its_target_replaced_with_its_mode(tmp_path):
    source = tone(str(tmp_path))
    target = tmp_path / "pictures" / "target.png"
    target.parent.mkdir()
    target.write_bytes(b"old")
    os.chmod(target, 0o640)
    link = tmp_path / "link.png"
    link.symlink_to(os.path.join("pictures", "target.png"))
    audioprocs.view(source, str(link), force=True, width=400, height=200)
    assert link.is_symlink() and os.readlink(link) == os.path.join("pictures", "target.png")
    assert os.stat(target).st_mode & 0o7777 == 0o640
    with PIL.open(str(target)) as image:
        assert image.size == (400, 200)
    assert sorted(os.listdir(target.parent)) == ["target.png"]
    dangling = tmp_path / "dangling.png"
    dangling.symlink_to("nowhere.png")
    with pytest.raises(audioprocs.Error, match="symbolic link to a file that does not exist"):
        audioprocs.view(source, str(dangling))
    audioprocs.view(source, str(dangling), force=True, width=400, height=200)
    assert dangling.is_symlink() and (tmp_path / "nowhere.png").is_file()


def test_a_name_as_long_as_the_system_allows(tmp_path):
    picture = tmp_path / ("p" * 251 + ".png")  # 255 bytes
    audioprocs.view(tone(str(tmp_path)), str(picture), width=400, height=200)
    with PIL.open(str(picture)) as image:
        assert image.size == (400, 200)


@pytest.mark.skipif(not shutil.which("strace"), reason="strace is not installed")
def test_the_umask_is_left_alone_and_applied(tmp_path):
    """The picture's mode comes from the umask as the system applies it at creation: the process's
    umask is never changed, not even for a moment (another thread creating files would take it)."""
    source = tone(str(tmp_path))
    script = ("import os, sys, audioprocs; os.umask(0o027); "
              "audioprocs.view(sys.argv[1], sys.argv[2], width=400, height=200); "
              "print(oct(os.stat(sys.argv[2]).st_mode & 0o777))")
    log = tmp_path / "umask.txt"
    result = subprocess.run(["strace", "-f", "-qq", "-e", "trace=umask", "-o", str(log), sys.executable, "-c",
                             script, source, str(tmp_path / "p.png")],
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "0o640"
    calls = [line for line in log.read_text().splitlines() if "umask(" in line]
    assert calls == [calls[0]] and "umask(027)" in calls[0], calls
