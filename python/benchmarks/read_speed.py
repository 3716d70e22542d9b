#!/usr/bin/python3
"""Speed and peak memory of audioprocs.read against soundfile.read and numpy.fromfile, on a large
16-bit stereo AIFF (made with sox) read as int16, the file in the page cache.

    PYTHONPATH=build/release/python python/benchmarks/read_speed.py [--mib 256] [--rounds 7] [--file F]

Times are medians of rounds that alternate the readers, so that a busy machine slows all alike.
Extra peak memory is what the process's peak resident size grows by during one read beyond the
array itself, measured in a child process per reader, as a multiple of the array's size.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

READERS = {
    "audioprocs": "import audioprocs\ndef go(p): return audioprocs.read(p, dtype='int16')[0]",
    "soundfile": "import soundfile\ndef go(p): return soundfile.read(p, dtype='int16')[0]",
    # The bytes alone, no header and no byte swap: what any reader must at least do.
    "numpy.fromfile": "import numpy\ndef go(p): return numpy.fromfile(p, dtype='>i2')",
}

CHILD = """
import sys
{reader}
def status(field):
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) * 1024 for line in f if line.startswith(field))
path = sys.argv[1]
go(path)  # warm: the page cache and the libraries' first-use costs; the array is freed again
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")  # the peak resident size starts again from the present one
before = status("VmRSS:")
data = go(path)
print(data.nbytes, status("VmHWM:") - before - data.nbytes)
"""


def make_file(path, mib):
    frames = mib * (1 << 20) // 4
    with tempfile.NamedTemporaryFile(suffix=".raw") as raw:
        raw.write(os.urandom(frames * 4))
        raw.flush()
        subprocess.run(["sox", "-t", "raw", "-r", "44100", "-c", "2", "-e", "signed", "-b", "16", raw.name,
                        "-t", "aiff", path], check=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--mib", type=int, default=256)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--file", help="an existing 16-bit AIFF to read instead of a made one")
    options = parser.parse_args()

    folder = tempfile.mkdtemp()
    path = options.file or os.path.join(folder, "large.aiff")
    if not options.file:
        make_file(path, options.mib)
    functions = {}
    for name, code in READERS.items():
        space = {}
        exec(code, space)
        functions[name] = space["go"]
    times = {name: [] for name in READERS}
    for name, go in functions.items():
        go(path)
    for _ in range(options.rounds):
        for name, go in functions.items():
            start = time.perf_counter()
            data = go(path)
            times[name].append(time.perf_counter() - start)
            del data

    memory = {}
    for name, code in READERS.items():
        result = subprocess.run([sys.executable, "-c", CHILD.format(reader=code), path], check=True,
                                capture_output=True, text=True)
        size, extra = map(int, result.stdout.split())
        memory[name] = extra / size

    limit = statistics.median(times["numpy.fromfile"])
    theirs = statistics.median(times["soundfile"])
    print(f"{os.path.getsize(path) / (1 << 20):.0f} MiB 16-bit stereo AIFF as int16, median of {options.rounds}")
    print(f"{'reader':16} {'ms':>8} {'x fromfile':>11} {'x soundfile':>12} {'extra peak / array':>19}")
    for name in READERS:
        ours = statistics.median(times[name])
        print(f"{name:16} {ours * 1000:8.1f} {limit / ours:11.2f} {theirs / ours:12.2f} {memory[name]:19.2f}")
    if not options.file:
        os.unlink(path)
        os.rmdir(folder)


if __name__ == "__main__":
    main()
