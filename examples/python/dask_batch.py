#!/usr/bin/python3
"""Summarises every audio file under a folder in parallel with Dask: one line per file (path,
format, channels, sample rate, frames, peak level), then a total.

    dask_batch.py DIR [--workers N]

The work runs on a local cluster of worker processes that listen on 127.0.0.1 only, with no
dashboard. Each worker opens its own files through audioprocs; nothing is shared between them but
the paths going out and the summaries coming back. Files are recognised by their content, so
every regular file is tried and those that are not audio are counted apart. The calls are
python-soundfile's (`import audioprocs as sf`), so the same program runs on soundfile too.
"""

import argparse
import logging
import math
import os
import sys

import audioprocs as sf

BLOCK_FRAMES = 1 << 16  # the peak is found a block at a time: memory stays flat with file size


def summarise(path):
    """(path, summary or None, the reason it is not audio or None)."""
    try:
        with sf.SoundFile(path) as f:
            peak = 0.0
            for block in f.blocks(BLOCK_FRAMES, dtype="float32"):
                if len(block):
                    peak = max(peak, float(abs(block).max()))
            seconds = f.frames / f.samplerate if f.samplerate else 0.0
            return path, {"format": f.format, "subtype": f.subtype, "channels": f.channels,
                          "samplerate": f.samplerate, "frames": f.frames, "seconds": seconds,
                          "peak": peak}, None
    except sf.LibsndfileError as error:
        return path, None, str(error)


def summarise_many(paths):
    return [summarise(path) for path in paths]


def files_under(folder):
    for root, directories, names in os.walk(folder):
        directories.sort()
        for name in sorted(names):
            path = os.path.join(root, name)
            if os.path.isfile(path):
                yield path


def decibels(peak):
    return f"{20 * math.log10(peak):6.1f} dBFS" if peak > 0 else "  -inf dBFS"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder", help="the folder to walk")
    parser.add_argument("--workers", type=int, default=min(4, os.cpu_count() or 1),
                        help="worker processes (default: up to 4)")
    parser.add_argument("--batch", type=int, default=64, help="files a task (default: 64)")
    options = parser.parse_args()
    if not os.path.isdir(options.folder):
        parser.error(f"{options.folder}: not a folder")

    try:
        import dask.bag
        from distributed import Client, LocalCluster
    except ImportError as error:
        print(f"dask_batch: Dask is needed (Debian: python3-dask python3-distributed): {error}", file=sys.stderr)
        return 2

    paths = list(files_under(options.folder))
    # Tasks of a batch of files each: one task a file would cost more in scheduling than the
    # summary of a small file.
    with LocalCluster(n_workers=max(options.workers, 1), threads_per_worker=1, processes=True,
                      host="127.0.0.1", dashboard_address=None, silence_logs=logging.ERROR) as cluster, \
            Client(cluster) as client:
        batches = dask.bag.from_sequence(paths, partition_size=max(options.batch, 1))
        results = client.compute(batches.map_partitions(summarise_many), sync=True) if paths else []

    files = frames = 0
    seconds = peak = 0.0
    rejected = []
    for path, summary, reason in sorted(results):
        if summary is None:
            rejected.append((path, reason))
            continue
        files += 1
        frames += summary["frames"]
        seconds += summary["seconds"]
        peak = max(peak, summary["peak"])
        print(f"{path}\t{summary['format']}\t{summary['channels']} ch\t{summary['samplerate']} Hz\t"
              f"{summary['frames']} frames\tpeak {summary['peak']:.4f} ({decibels(summary['peak'])})")
    for path, reason in rejected:
        print(f"dask_batch: skipped: {reason}", file=sys.stderr)
    print(f"total: {files} files, {frames} frames, {seconds:.2f} s, peak {peak:.4f} ({decibels(peak)})"
          f", {len(rejected)} not audio")
    return 0


if __name__ == "__main__":
    sys.exit(main())
