"""Many files at once on Dask: convert_many, info_many and view_many, one task a file.

    from audioprocs.dask import convert_many
    report = convert_many(["sounds/*.au", "more/**/*.aiff"], "out", to="wav", bits=16)
    for path, error in report.failures:
        print(path, error)

Each function takes paths and glob patterns (``**`` reaches into subfolders), runs one task a
file on a Dask client (the one given, else the one this process already has, else Dask's local
thread pool) and returns a Report: one row a file, in the order the paths were given. A file that
fails is a row with its error, never the end of the run. The progress is shown by Dask's own
progress bar (by default when standard output is a terminal).

convert_many runs the conversion of the audioprocs tool, as ``audioprocs convert --to FORMAT -d
DIR`` does it for each file: the same names in out_dir, the same bytes, the same messages.
info_many gives what audioprocs.info says of each file, with its metadata where the library
reads it; view_many draws each file's picture with audioprocs.view.

It needs Dask (Debian: python3-dask; python3-distributed for a cluster).
"""

from __future__ import annotations

import contextlib
import glob
import os
import re
import subprocess
import sys
from typing import Any, Callable, Dict, Iterable, Iterator, List, Optional, Sequence, Tuple, Union

import dask

from . import _capi

__all__ = ["Report", "convert_many", "info_many", "view_many", "expand"]

PathsOrGlobs = Union[str, os.PathLike, Iterable[Union[str, os.PathLike]]]

# The tool's options that a batch sets itself: not convert options.
_BATCH_OPTIONS = {"to", "d", "j", "help", "quiet", "verbose"}
_GLOB_CHARACTERS = set("*?[")
_BATCH_SUMMARY = re.compile(r"^(audioprocs: )?\d+ of \d+ files? failed")


class Report:
    """One row a file, in the order given: a dict with "path" and "error" (None when the file was
    done) and what the task gave (for convert_many "output" and "warnings"; for info_many the
    fields of audioprocs.info and "metadata"; for view_many "output")."""

    def __init__(self, rows: List[Dict[str, Any]]):
        self.rows = rows

    def __len__(self) -> int:
        return len(self.rows)

    def __iter__(self) -> Iterator[Dict[str, Any]]:
        return iter(self.rows)

    def __getitem__(self, index: int) -> Dict[str, Any]:
        return self.rows[index]

    @property
    def done(self) -> List[Dict[str, Any]]:
        """The rows of the files that were done."""
        return [row for row in self.rows if row["error"] is None]

    @property
    def failures(self) -> List[Tuple[str, str]]:
        """(path, error) of each file that failed."""
        return [(row["path"], row["error"]) for row in self.rows if row["error"] is not None]

    def column(self, name: str) -> list:
        """The values of one field, a row at a time (None where a row has none)."""
        return [row.get(name) for row in self.rows]

    def __repr__(self) -> str:
        return f"<Report: {len(self.done)} done, {len(self.failures)} failed>"


def expand(paths_or_globs: PathsOrGlobs) -> List[str]:
    """The files that paths and glob patterns name, in order, each once. A pattern that matches no
    file stays as it is (its task then says that there is no such file); a name that exists is
    taken as it is even where it holds glob characters."""
    if isinstance(paths_or_globs, (str, os.PathLike)):
        paths_or_globs = [paths_or_globs]
    found, seen = [], set()
    for item in paths_or_globs:
        item = os.fspath(item)
        matches = [item]
        if _GLOB_CHARACTERS & set(item) and not os.path.lexists(item):
            matches = sorted(path for path in glob.glob(item, recursive=True) if not os.path.isdir(path)) or [item]
        for path in matches:
            if path not in seen:
                seen.add(path)
                found.append(path)
    return found


def _row(path: str, function: Callable, *arguments) -> Dict[str, Any]:
    """The task of one file: a row, whatever happens."""
    try:
        row = {"path": path, "error": None}
        row.update(function(path, *arguments))
        return row
    except Exception as error:  # noqa: BLE001 (a failure is a row of the report)
        return {"path": path, "error": str(error) or type(error).__name__}


def _run(function: Callable, paths: Sequence[str], arguments: tuple, client, progress: Optional[bool]) -> Report:
    if progress is None:
        progress = sys.stdout.isatty()
    if client is None:
        try:
            from distributed import get_client
            client = get_client()
        except (ImportError, ValueError):
            client = None
    if not paths:
        return Report([])
    if client is not None:
        futures = [client.submit(_row, path, function, *arguments, pure=False) for path in paths]
        if progress:
            from distributed import progress as show_progress
            show_progress(futures)
        return Report(client.gather(futures))
    tasks = [dask.delayed(_row, pure=False)(path, function, *arguments) for path in paths]
    bar = contextlib.nullcontext()
    if progress:
        from dask.diagnostics import ProgressBar
        bar = ProgressBar()
    with bar:
        return Report(list(dask.compute(*tasks, scheduler="threads")))


def _tool() -> str:
    tool = _capi.tool_path()
    if tool is None:
        raise RuntimeError("no audioprocs tool beside the package's library")
    return tool


def _convert_options() -> set:
    """The long options of `audioprocs convert`, as its help lists them."""
    help_text = subprocess.run([_tool(), "convert", "--help"], capture_output=True, text=True,
                               timeout=60).stdout
    names = set()
    for line in help_text.splitlines():
        if line.startswith("  -"):
            for word in line.split()[0].split(","):
                names.add(word.lstrip("-"))
    return names - _BATCH_OPTIONS


def _arguments(options: Dict[str, Any], known: set, caller: str) -> List[str]:
    """Keyword options as the tool's: rate=8000 is --rate 8000, dither=True is --dither."""
    arguments = []
    for name, value in options.items():
        option = name.replace("_", "-")
        if option not in known:
            raise TypeError(f"{caller}() got an unexpected option {name!r}")
        if value is None or value is False:
            continue
        flag = ("-" if len(option) == 1 else "--") + option
        arguments += [flag] if value is True else [flag, str(value)]
    return arguments


# The tool's options that its messages name as remedies, said as this module's keywords.
_REMEDY_OPTIONS = re.compile(r"--(raw-in|input-rate) (\S+)")


def _as_keyword(found: "re.Match[str]") -> str:
    name, value = found.group(1).replace("-", "_"), found.group(2)
    return f"{name}={value}" if value.isdigit() else f"{name}='{value}'"


def _tool_message(text: str, path: str) -> str:
    """The tool's lines without its name and the file's name in front, the options it names as
    remedies said as keywords."""
    lines = []
    for line in text.strip().splitlines():
        if _BATCH_SUMMARY.match(line):
            continue
        for prefix in ("audioprocs: ", path + ": "):
            if line.startswith(prefix):
                line = line[len(prefix):]
        lines.append(_REMEDY_OPTIONS.sub(_as_keyword, line))
    return "\n".join(lines)


def _convert_one(path: str, out_dir: str, to: str, arguments: List[str]) -> Dict[str, Any]:
    command = [_tool(), "convert", *arguments, "--to", to, "-d", out_dir, "-j", "1", "--", path]
    done = subprocess.run(command, capture_output=True, text=True, stdin=subprocess.DEVNULL)
    if done.returncode != 0:
        raise RuntimeError(_tool_message(done.stderr, path) or f"audioprocs convert exited {done.returncode}")
    from . import formats
    extension = next((f.extension for f in formats() if f.name == to), "." + to)
    output = os.path.join(out_dir, os.path.splitext(os.path.basename(path))[0] + extension)
    return {"output": output, "warnings": _tool_message(done.stderr, path)}


def convert_many(paths_or_globs: PathsOrGlobs, out_dir: Union[str, os.PathLike], to: str, client: Any = None,
                 progress: Optional[bool] = None, **convert_options: Any) -> Report:
    """Convert every file into out_dir as `audioprocs convert --to TO -d OUT_DIR` does, one Dask
    task a file.

    Parameters
    ----------
    paths_or_globs : path or glob pattern, or a sequence of them
        The files to convert; ``**`` in a pattern matches any folders.
    out_dir : path
        The folder to write into (made when missing); each output is named after its input's
        stem with the usual extension of the format.
    to : str
        The output format: 'wav', 'au', 'aiff', 'aifc', '8svx', '16sv' or 'raw'.
    client : distributed.Client, optional
        Where the tasks run; by default the client of this process, else Dask's thread pool.
    progress : bool, optional
        Show Dask's progress bar (by default when standard output is a terminal).
    **convert_options
        The tool's convert options by their long names: ``encoding='pcm16'``, ``bits=8``,
        ``rate=8000``, ``channels=1``, ``mix='0.5,0.5'``, ``input_rate=44100``,
        ``raw_in='8000,1,mulaw'``, ``quality='high'``, ``endian='little'``, ``via='module'``;
        flags as True: ``dither``, ``mono``, ``force``, ``sync``.

    Returns
    -------
    Report
        One row a file: "path", "error" (None when it was converted), "output", "warnings".

    Raises
    ------
    TypeError
        For an option that convert does not have.
    ValueError
        When two inputs would be written to the same output, as the tool's batch refuses it.
    """
    out_dir = os.fspath(out_dir)
    arguments = _arguments(convert_options, _convert_options(), "convert_many")
    paths = expand(paths_or_globs)
    by_stem: Dict[str, str] = {}
    for path in paths:
        stem = os.path.splitext(os.path.basename(path))[0]
        if stem in by_stem:
            raise ValueError(f"both {by_stem[stem]} and {path} would be written as {stem} in {out_dir}; "
                             "convert them into different folders")
        by_stem[stem] = path
    os.makedirs(out_dir, exist_ok=True)
    return _run(_convert_one, paths, (out_dir, to, arguments), client, progress)


def _info_one(path: str, via: Optional[str]) -> Dict[str, Any]:
    from . import SoundFile
    with SoundFile(path, via=via) as f:
        return {"format": f.format, "subtype": f.subtype, "endian": f.endian, "encoding": f.encoding,
                "library_format": f.library_format, "channels": f.channels, "samplerate": f.samplerate,
                "frames": f.frames, "duration": f.frames / f.samplerate if f.samplerate else 0.0,
                "warnings": f.warnings, "metadata": f.copy_metadata()}


def info_many(paths_or_globs: PathsOrGlobs, client: Any = None, progress: Optional[bool] = None, *,
              via: Optional[str] = None) -> Report:
    """What every file holds, as audioprocs.info says it, one Dask task a file.

    Returns
    -------
    Report
        One row a file: "path", "error" (None when the file was read), "format", "subtype",
        "endian", "encoding", "library_format", "channels", "samplerate", "frames", "duration"
        (seconds), "warnings" and "metadata" (the file's text metadata, as copy_metadata gives it).
    """
    return _run(_info_one, expand(paths_or_globs), (via,), client, progress)


def _view_one(path: str, out_dir: str, to: str, options: Dict[str, Any]) -> Dict[str, Any]:
    from . import view
    output = os.path.join(out_dir, os.path.splitext(os.path.basename(path))[0] + "." + to)
    view(path, output, **options)
    return {"output": output}


def view_many(paths_or_globs: PathsOrGlobs, out_dir: Union[str, os.PathLike], to: str = "png", client: Any = None,
              progress: Optional[bool] = None, **view_options: Any) -> Report:
    """Draw a picture of every file into out_dir, as `audioprocs view -d OUT_DIR` does, one Dask
    task a file: each named after its input's stem with .png (or .svg with to='svg').

    **view_options are those of audioprocs.view (width, height, start, duration, channel, ...).

    Returns
    -------
    Report
        One row a file: "path", "error" (None when it was drawn) and "output".
    """
    if to not in ("png", "svg"):
        raise ValueError(f"to must be 'png' or 'svg', not {to!r}")
    out_dir = os.fspath(out_dir)
    os.makedirs(out_dir, exist_ok=True)
    return _run(_view_one, expand(paths_or_globs), (out_dir, to, view_options), client, progress)
