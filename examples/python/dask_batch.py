#!/usr/bin/python3
"""Says what every file under a folder is, and converts them, in parallel on a local Dask cluster.

    dask_batch.py DIR [--to FORMAT --out OUT] [--workers N]

One line a file (path, format, encoding, channels, rate, frames, seconds), then a total; with
--to, every file is converted into OUT as `audioprocs convert --to FORMAT -d OUT` does. A file that
cannot be read or converted (not audio, raw samples with no rate) is said on standard error and
counted; the others go on. The workers are processes listening on 127.0.0.1 only.
"""

import argparse
import logging
import os
import sys

from distributed import Client, LocalCluster

from audioprocs.dask import convert_many, info_many


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder")
    parser.add_argument("--to", help="convert every file to this format")
    parser.add_argument("--out", help="the folder to convert into (with --to)")
    parser.add_argument("--workers", type=int, default=min(4, os.cpu_count() or 1))
    options = parser.parse_args()
    if not os.path.isdir(options.folder):
        parser.error(f"{options.folder}: not a folder")
    if bool(options.to) != bool(options.out):
        parser.error("--to and --out go together")

    files = os.path.join(options.folder, "**", "*")
    with LocalCluster(n_workers=max(options.workers, 1), threads_per_worker=1, processes=True,
                      host="127.0.0.1", dashboard_address=None, silence_logs=logging.ERROR) as cluster, \
            Client(cluster) as client:
        info = info_many(files, client=client)
        converted = convert_many(files, options.out, to=options.to, client=client) if options.to else None

    for row in info.done:
        print(f"{row['path']}\t{row['format']}\t{row['encoding']}\t{row['channels']} ch\t"
              f"{row['samplerate']} Hz\t{row['frames']} frames\t{row['duration']:.3f} s")
    for path, error in info.failures:
        print(f"dask_batch: {path}: not read: {error}", file=sys.stderr)
    frames = sum(row["frames"] for row in info.done)
    seconds = sum(row["duration"] for row in info.done)
    print(f"total: {len(info.done)} files, {frames} frames, {seconds:.2f} s, {len(info.failures)} not read")
    if converted is not None:
        for path, error in converted.failures:
            print(f"dask_batch: {path}: not converted: {error}", file=sys.stderr)
        print(f"converted: {len(converted.done)} into {options.out}, {len(converted.failures)} failed")
    return 1 if converted is not None and converted.failures else 0


if __name__ == "__main__":
    sys.exit(main())
