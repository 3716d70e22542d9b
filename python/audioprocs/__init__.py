"""Read and write IFF 8SVX, AIFF, SND/AU, WAV and raw samples as NumPy arrays, with the calls of
python-soundfile: a program written for it runs with `import audioprocs as sf`.

    data, rate = audioprocs.read("voice.aiff", dtype="int16")   # shape (frames, channels)
    audioprocs.write("voice.au", data, rate)                    # format from the extension
    with audioprocs.SoundFile("voice.wav", "r+") as f: ...      # read and write one file

A file is recognised by its content, whether it is given as a path, a descriptor or a binary
file-like object; no format needs naming to read it (RAW needs samplerate, channels and subtype).
The formats, subtypes and byte orders carry soundfile's names ('WAV', 'AIFF', 'AU', 'RAW', 'SVX',
'RF64'; 'PCM_16', 'ULAW', ...; 'FILE', 'LITTLE', 'BIG', 'CPU'), and the samples come as soundfile
gives them: float64 and float32 scaled to [-1, 1), int32 and int16 over their full range. Failures of
the library raise LibsndfileError, a RuntimeError; arguments that are wrong raise TypeError and
ValueError where soundfile raises them.

Beside soundfile's calls: formats() lists the library's formats and whether each can be written
now; via="module" reads and writes through the handler module only, as a host sees a file;
input_rate= reads samples as though the header said that rate; SoundFile.warnings says what is off
in a file that was read all the same; uint8 reads and writes the host's unsigned 8-bit form. A
file that another process cuts short while it is read gives fewer frames than it held when it was
opened, and a FileShrankWarning (a RuntimeWarning) naming both counts.

A file-like object that is no file is read by the library through its read() (the C API's
ap_open_virtual) and held as the tool holds a pipe: in memory up to 4 MiB, then in an unnamed
temporary file, up to 4 GiB (the most a header of these formats declares). Every
argument of write() is checked before the file is opened, so a refused write leaves an existing
file as it was; a file that exists under mode 'x' raises FileExistsError. info() of a file that
ends before its header's declared data gives what is there, as `audioprocs info` does, with the
declared size in its extra_info. The library is found beside the package, or where the
AUDIOPROCS_LIBRARY environment variable names it.

The package is pure Python over the shared C library (libaudioprocs), called through ctypes:
nothing is compiled against a particular Python, so one installed library serves every
interpreter version with NumPy, and the package needs no build step of its own.

The library releases the interpreter lock during every call that reads or writes (ctypes drops it
around each call into a CDLL), so threads reading distinct files run in parallel. The package keeps
no global state beyond the loaded library: handles are per file, an open's failure is kept per
thread by the library, and a process started by fork or spawn loads its own copy. One SoundFile
may be shared between threads: its calls are serialised.
"""

from __future__ import annotations

import typing as _typing
from typing import NamedTuple

from . import _capi
from ._capi import lib as _lib
from ._core import (
    SEEK_CUR,
    SEEK_END,
    SEEK_SET,
    Error,
    FileShrankWarning,
    LibsndfileError,
    SoundFile,
    SoundFileError,
    SoundFileRuntimeError,
    __libsndfile_version__,
    __version__,
    available_formats,
    available_subtypes,
    blocks,
    check_format,
    default_subtype,
    info,
    read,
    write,
)

# Other parts of the package add their imports below this line.
from ._view import view  # noqa: E402  (pictures of a file, drawn by the library: ap_view)
from ._repair import repair  # noqa: E402  (damaged headers fixed by the library: ap_repair)
from ._tag import tag  # noqa: E402  (metadata changed where the file lies: ap_tag)

__all__ = ["SoundFile", "SoundFileError", "SoundFileRuntimeError", "LibsndfileError", "Error", "FileShrankWarning",
           "read", "write", "blocks", "info", "available_formats", "available_subtypes", "check_format",
           "default_subtype", "SEEK_SET", "SEEK_CUR", "SEEK_END", "Format", "formats", "open", "module_path"]

if _typing.TYPE_CHECKING:  # names the annotations use, never imported at run time
    import os
    from typing import Any, BinaryIO

# The name of the file class before it took soundfile's.
AudioFile = SoundFile


class Format(NamedTuple):
    """A format the library knows: its name, usual extension, description, and whether it can be
    written now (for the handler module's formats: its write switch is set)."""

    name: str
    extension: str
    description: str
    writable: bool


def open(file: str | bytes | int | os.PathLike | BinaryIO | bytearray | memoryview,
         mode: str | None = "r", *args: Any, **kwargs: Any) -> SoundFile:
    """A SoundFile (the arguments are SoundFile's)."""
    return SoundFile(file, mode, *args, **kwargs)


def formats() -> list[Format]:
    """The formats the library knows, by the library's names, with whether each can be written now."""
    found = []
    for index in range(_lib.ap_format_count()):
        writable = _lib.ap_format_writable(index)
        if writable < 0:
            raise LibsndfileError(writable, "", _capi.text(_lib.ap_open_error_message()) or None)
        found.append(Format(_capi.text(_lib.ap_format_name(index)), _capi.text(_lib.ap_format_extension(index)),
                            _capi.text(_lib.ap_format_description(index)), bool(writable)))
    return found


def module_path() -> str | None:
    """The path of the loaded handler module, or None before the first open."""
    return _capi.text(_lib.ap_module_path()) or None
