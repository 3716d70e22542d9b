"""The package's calls and its SoundFile class: python-soundfile's names, arguments, results and
exceptions over the library's handles."""

from __future__ import annotations

import ctypes
import io
import operator
import os
import stat
import sys
import tempfile
import threading
import warnings
from typing import Any, BinaryIO, Iterator

import numpy as np

from . import _capi
from . import _names
from ._capi import lib as _lib

SEEK_SET, SEEK_CUR, SEEK_END = os.SEEK_SET, os.SEEK_CUR, os.SEEK_END

__version__ = _capi.text(_lib.ap_version())
# What soundfile reports of the C library under it: here, this package's library.
__libsndfile_version__ = __version__

# Frames converted at a time where the library cannot deliver the dtype itself: a scratch block of
# this many samples, small enough to stay in the cache.
_SCRATCH_SAMPLES = 1 << 16

# soundfile's dtypes, and uint8 (the host's unsigned 8-bit form) beside them.
_DTYPES = ("float32", "float64", "int16", "int32")
_OUR_DTYPES = ("uint8",)

# A read of a regular file that fills at least this many bytes is split into pieces read at once,
# each on a thread with a handle of its own on the same file (the library releases the interpreter
# lock while it reads), at most _PIECES of them and none smaller than _PIECE_BYTES. Smaller reads,
# streams and memory are read in one piece.
_PARALLEL_BYTES = 16 << 20
_PIECE_BYTES = 8 << 20
_PIECES = 4

# A file-like object is read by the library through callbacks (ap_open_virtual) in reads of this
# size, from its position to its end, and held as the library holds a stream.
_PULL_BYTES = 1 << 20

_INT32_SCALE = 2.0 ** 31
_INT64 = (-(1 << 63), (1 << 63) - 1)
_MAX_RATE = (1 << 31) - 1

# The text fields soundfile reads and writes as attributes.
_STR_TYPES = ("title", "copyright", "software", "artist", "comment", "date", "album", "license",
              "tracknumber", "genre")


# ---- Exceptions -------------------------------------------------------------------------------


class SoundFileError(Exception):
    """Base class for the errors of this package."""


class SoundFileRuntimeError(SoundFileError, RuntimeError):
    """A failure at run time (a closed file, a call the mode does not allow)."""


class LibsndfileError(SoundFileRuntimeError):
    """A failure the library reports: .code is its (negative) code, .prefix what the package put
    before its sentence (\"Error opening 'NAME': \"), .error_string the sentence."""

    def __init__(self, code: int, prefix: str = "", message: str | None = None) -> None:
        SoundFileRuntimeError.__init__(self, code, prefix)
        self.code = code
        self.prefix = prefix
        self._message = message

    @property
    def error_string(self) -> str:
        """The error message of the library, as soundfile's error_string gives it."""
        if self._message:
            return self._message
        return _capi.text(_lib.ap_strerror(self.code)) if self.code else "(no message from the library)"

    def __str__(self):
        return self.prefix + self.error_string


# The name this package gave the library's failures before it took soundfile's.
Error = LibsndfileError


class FileShrankWarning(RuntimeWarning):
    """A file ended before the frames it held when it was opened: another process cut it short
    while it was read, so the samples delivered stop early. .frames_held is what the file held when
    it was opened, .frames_read where it ended."""

    def __init__(self, name: Any, frames_held: int, frames_read: int) -> None:
        self.name = name
        self.frames_held = frames_held
        self.frames_read = frames_read
        RuntimeWarning.__init__(self, f"{name!r}: {_shrank_sentence(frames_held, frames_read)}")


def _shrank_sentence(frames_held, frames_read):
    return (f"the file ended after {frames_read} of the {frames_held} frames it held when it was opened "
            "(it shrank while it was read)")


_PACKAGE_DIR = os.path.dirname(os.path.abspath(__file__))


def _warn(warning):
    """Issues warning at the caller's line outside this package, however deep inside it the read was
    found short (read(), blocks() and SoundFile's methods reach the check at different depths)."""
    level = 2  # this function, then each frame of the package above it
    frame = sys._getframe(1)
    while frame is not None and os.path.dirname(os.path.abspath(frame.f_code.co_filename)) == _PACKAGE_DIR:
        frame = frame.f_back
        level += 1
    warnings.warn(warning, stacklevel=level)


def _library_name(file):
    """What the library's sentences call a file: its path, "<memory>" or its descriptor."""
    if _is_path(file):
        return os.fsdecode(file)
    if isinstance(file, int):
        return "standard input" if file == 0 else f"descriptor {file}"
    return "<memory>"


def _without_name(message, library_name):
    """The library's sentence without the file name it begins with: the prefix names the file."""
    head = library_name + ": "
    return message[len(head):] if library_name and message.startswith(head) else message


def _remedy_words(kind, rate, channels, encoding, spectrogram=False):
    """What to do, in this package's keywords (soundfile's where it has them)."""
    if kind == _capi.REMEDY_RAW:
        subtype = _names.subtype_in("RAW", encoding) if encoding else None
        if not (rate and channels and subtype):
            return "headerless samples are read with samplerate=, channels=, format='RAW' and subtype="
        return f"samplerate={rate}, channels={channels}, format='RAW', subtype='{subtype}' read it"
    if kind == _capi.REMEDY_RATE:
        if not rate:
            return "input_rate= reads it at the rate it should have"
        return f"input_rate={rate} reads it at that rate"
    if kind == _capi.REMEDY_MODULE:
        return "name it with AUDIOPROCS_MODULE in the environment"
    if kind == _capi.REMEDY_HEIGHT:
        return "raise height=, draw one with channel=" + (", or one spectrogram with mix=True" if spectrogram else "")
    return ""


def _failure_sentence(message, spectrogram=False, subject=""):
    """The library's sentence of a failed open or view, its remedy said in this package's keywords
    where it names one (the library's sentence says it in C calls); spectrogram: the view drew
    spectrograms, which mix= makes one."""
    kind, rate, channels, encoding, problem = _capi.last_remedy()
    if kind == _capi.REMEDY_START:  # the keyword is the sentence's subject, after the file's name
        head = subject + ": "
        return head + "start=" + problem[len(head):] if subject and problem.startswith(head) else message
    words = _remedy_words(kind, rate, channels, encoding, spectrogram)
    joint = ": " if kind == _capi.REMEDY_HEIGHT else "; "
    return f"{problem}{joint}{words}" if words and problem else message


def _open_failure(name, library_name=""):
    code = _lib.ap_open_error()
    message = _capi.text(_lib.ap_open_error_message()) or _capi.text(_lib.ap_strerror(code))
    message = _failure_sentence(message)
    return LibsndfileError(code, f"Error opening {name!r}: ", _without_name(message, library_name))


# ---- Checks of arguments, before anything is opened --------------------------------------------


def _whole(value, name, low, high):
    """value as an int in [low, high]; TypeError when it is no whole number, OverflowError (as a C
    int refuses it) when it is out of range, naming the argument."""
    try:
        number = operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}") from None
    if not low <= number <= high:
        raise OverflowError(f"{name} {number} is out of range ({low} to {high})")
    return number


def _check_mode(mode):
    """soundfile's mode check: 'r', 'w' or 'x', with '+' and 'b' allowed; the parsed mode."""
    if not isinstance(mode, str):
        raise TypeError(f"Invalid mode: {mode!r}")
    mode_set = set(mode)
    if mode_set.difference("xrwb+") or len(mode) > len(mode_set):
        raise ValueError(f"Invalid mode: {mode!r}")
    if len(mode_set.intersection("xrw")) != 1:
        raise ValueError("mode must contain exactly one of 'xrw'")
    return mode_set


def _check_format(format):
    if not isinstance(format, str):
        raise TypeError(f"Invalid format: {format!r}")
    format = _names.LIBRARY_FORMAT_NAMES.get(format.lower(), format)
    if format.upper() not in _names.FORMATS:
        raise ValueError(f"Unknown format: {format!r} (this library reads and writes "
                         f"{', '.join(_names.FORMATS)})")
    return format.upper()


def _resolve(format, subtype, endian):
    """(format, subtype, endian) upper case and checked as soundfile checks them, for writing or
    for raw samples; the Layout."""
    format = _check_format(format)
    if subtype is None:
        subtype = default_subtype(format)
        if subtype is None:
            raise TypeError(f"No default subtype for major format {format!r}")
    elif not isinstance(subtype, str):
        raise TypeError(f"Invalid subtype: {subtype!r}")
    if subtype.upper() not in _names.SUBTYPES:
        raise ValueError(f"Unknown subtype: {subtype!r}")
    subtype = subtype.upper()
    if endian is None:
        endian = "FILE"
    elif not isinstance(endian, str):
        raise TypeError(f"Invalid endian-ness: {endian!r}")
    if endian.upper() not in _names.ENDIANS:
        raise ValueError(f"Unknown endian-ness: {endian!r}")
    endian = endian.upper()
    if _names.layout_problem(format, subtype, endian):
        raise ValueError("Invalid combination of format, subtype and endian")
    return _names.Layout(format, subtype, endian)


def _format_from_name(file, mode_set):
    """The format a name's extension names, as soundfile finds it (and the library's own
    extensions); '' when reading and it names none."""
    name = getattr(file, "name", file)
    extension = ""
    try:
        extension = os.path.splitext(name)[-1][1:]
        if isinstance(extension, bytes):
            extension = extension.decode("utf-8", "replace")
    except Exception:
        pass
    found = _names.format_of_extension(name) if extension and isinstance(extension, str) else None
    if found is None and "r" not in mode_set:
        if isinstance(extension, str) and extension.upper() in _names.OTHER_FORMATS:
            raise ValueError(f"Unknown format: {extension.upper()!r} (from the extension of {name!r}; this "
                             f"library reads and writes {', '.join(_names.FORMATS)}): give format=")
        raise TypeError(f"No format specified and unable to get format from file extension: {name!r}")
    return found or ""


def _dtype_name(dtype):
    """The name of a dtype soundfile reads and writes (or uint8, ours); TypeError for what is no
    dtype, ValueError for one not taken."""
    try:
        name = np.dtype(dtype).name
    except TypeError:
        raise TypeError(f"data type {dtype!r} not understood") from None
    if name not in _DTYPES + _OUR_DTYPES:
        raise ValueError(f"dtype must be one of {sorted(_DTYPES)!r} and not {dtype!r}")
    return name


def _path_bytes(path):
    encoded = os.fsencode(path)
    if b"\0" in encoded:
        raise ValueError("embedded null byte")
    return encoded


def _is_path(file):
    return isinstance(file, (str, bytes))


def _byte_view(content):
    """content (bytes, bytearray, a memoryview of any items and shape) as flat unsigned bytes."""
    view = memoryview(content)
    if view.c_contiguous:
        return view.cast("B") if view.ndim != 1 or view.format != "B" else view
    return memoryview(view.tobytes())


# ---- Sources -----------------------------------------------------------------------------------


def _descriptor_for_pieces(path):
    """A descriptor of a regular file large enough for a read in pieces, or None."""
    try:  # the type first: opening a FIFO would wait for its writer
        status = os.stat(path)
        if not stat.S_ISREG(status.st_mode) or status.st_size < _PARALLEL_BYTES // 2:
            return None
        descriptor = os.open(path, os.O_RDONLY | getattr(os, "O_CLOEXEC", 0) | getattr(os, "O_NONBLOCK", 0))
    except (OSError, ValueError):
        return None
    try:
        status = os.fstat(descriptor)
        if stat.S_ISREG(status.st_mode) and status.st_size >= _PARALLEL_BYTES // 2 and os.path.isdir("/proc/self/fd"):
            return descriptor
    except OSError:
        pass
    os.close(descriptor)
    return None


def _still_the_file(path, descriptor):
    """Whether path still names the file that descriptor holds open."""
    try:
        here, there = os.stat(path), os.fstat(descriptor)
    except OSError:
        return False
    return (here.st_dev, here.st_ino) == (there.st_dev, there.st_ino)


def _processors():
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def _plain_file(file):
    """The descriptor of an open regular file that the library can read in place, or None.

    Only a file at its start is handed over: the library opens a regular file's descriptor whole,
    so one read from further on goes through memory like any other file-like object."""
    raw = file if isinstance(file, io.FileIO) else getattr(file, "raw", None)
    if not isinstance(raw, io.FileIO) or raw.closed:
        return None
    try:
        if not file.seekable() or file.tell() != 0:
            return None
        descriptor = raw.fileno()
        os.lseek(descriptor, 0, os.SEEK_SET)  # the buffered object may have read ahead
        return descriptor
    except (OSError, ValueError):
        return None


class _Pulled:
    """A binary file-like object (or a descriptor) whose bytes the library pulls through the C
    API's virtual source. What a read raised is kept, and raised once the open returns."""

    def __init__(self, file, name):
        self.name = name
        self.error = None
        self.surplus = None
        if isinstance(file, int):
            self.read = lambda size: os.read(file, size)
        elif hasattr(file, "read"):
            self.read = file.read
        elif hasattr(file, "readinto"):
            self.read = lambda size: self._read_into(file, size)
        else:
            raise TypeError(f"Invalid file: {name!r}")
        self.file = file
        self.io = _capi.VirtualIo(read=_capi.VirtualRead(self._pull))
        if not isinstance(file, int) and _seekable(file):
            self.io.get_size = _capi.VirtualSize(self._size)
            self.io.tell = _capi.VirtualSize(self._tell)

    @staticmethod
    def _read_into(file, size):
        buffer = bytearray(size)
        got = file.readinto(buffer)
        return None if got is None else bytes(buffer[:got])

    def _pull(self, buffer, count, user):
        try:
            part = self.read(count)
            if part is None:
                raise LibsndfileError(_capi.ERR_IO, f"Error opening {self.name!r}: ",
                                      "the file-like object's read() gave None: a non-blocking stream "
                                      "with no data ready is not read")
            if isinstance(part, str):
                raise TypeError("the file-like object is open in text mode; open it in binary mode ('rb')")
            view = _byte_view(part)
            if self.surplus is not None:  # what a read gave past what was asked, given first
                view = _byte_view(bytes(self.surplus) + bytes(view))
                self.surplus = None
            if len(view) > count:
                view, self.surplus = view[:count], view[count:]
            if len(view):
                ctypes.memmove(buffer, np.frombuffer(view, np.uint8).ctypes.data, len(view))
            return len(view)
        except BaseException as error:  # kept for the caller; the library sees a failed read
            self.error = error
            return -1

    def _tell(self, user):
        try:
            return self.file.tell()
        except Exception:
            return -1

    def _size(self, user):
        try:
            here = self.file.tell()
            end = self.file.seek(0, os.SEEK_END)
            self.file.seek(here, os.SEEK_SET)
            return end
        except Exception:
            return -1

    def raise_error(self):
        """Raises what a read raised, if one did."""
        if self.error is not None:
            error, self.error = self.error, None
            raise error


def _seekable(file):
    try:
        return bool(file.seekable())
    except Exception:
        return False


def _buffer_address(content):
    """(an array that keeps content alive, its address, its size in bytes)."""
    flat = _byte_view(content)
    view = np.frombuffer(flat, dtype=np.uint8) if len(flat) else np.zeros(1, np.uint8)
    return view, view.ctypes.data, len(flat)


# ---- Sample conversions ------------------------------------------------------------------------


def _float_to_int32(block, out):
    """soundfile's floats to 32-bit integers: scaled by 2^31, rounded to nearest (ties to even),
    clipped; a narrower file keeps the top bits of these."""
    np.multiply(block, _INT32_SCALE, out=out[0], casting="unsafe")
    np.rint(out[0], out=out[0])
    np.clip(out[0], -_INT32_SCALE, _INT32_SCALE - 1, out=out[0])
    out[1][...] = out[0]


def _float_to_coded(block, out):
    """Floats to the 16-bit samples soundfile gives a G.711 or ADPCM encoder: scaled by 32767,
    rounded to nearest; clipped to [-1, 1] first (where libsndfile lets them wrap)."""
    out[...] = np.rint(np.clip(block, -1.0, 1.0) * 32767.0)


def _float_to_unscaled(block, out, kind):
    """Floats of a float file to integers as soundfile reads them: rounded, clipped, not scaled;
    a double goes through single precision on the way, as libsndfile converts it."""
    info = np.iinfo(kind)
    block[...] = block.astype(np.float32)
    np.rint(block, out=block)
    np.clip(block, info.min, info.max, out=block)
    out[...] = block


# ---- The library's handles ----------------------------------------------------------------------


class _Input:
    """A handle open for reading and what it holds."""

    def __init__(self, handle, info, name, flags, same_file=None, signed8=None, library_name=""):
        self.handle = handle
        self.name = name
        self.library_name = library_name
        self.flags = flags
        self.same_file = same_file
        self.library_format = _capi.text(info.format)
        self.encoding = _capi.text(info.encoding)
        self.channels = int(info.channels)
        self.samplerate = int(info.samplerate)
        self.exact_rate = float(info.exact_rate)
        self.bits = int(info.delivered_bits)
        self.stored_bits = int(info.stored_bits)
        self.frames = int(info.frames)
        self.seekable = bool(info.seekable)
        self.subtype = _names.subtype_of(self.library_format, self.encoding, signed8)
        self.is_float = self.subtype in _names.FLOAT_SUBTYPES
        # The sentence saying that the file ended before its frames, once a read found it so.
        self.shrank = ""

    def check(self, result):
        if result < 0:
            message = _capi.text(_lib.ap_last_message(self.handle)) or _capi.text(_lib.ap_strerror(int(result)))
            raise LibsndfileError(int(result), "", _without_name(message, self.library_name))
        return int(result)

    def seek(self, frame, whence):
        return self.check(_lib.ap_seek_frames(self.handle, frame, whence))

    def tell(self):
        return self.check(_lib.ap_seek_frames(self.handle, 0, SEEK_CUR))

    def warnings(self):
        said = _capi.text(_lib.ap_warnings(self.handle))
        return "\n".join(line for line in (said, self.shrank) if line)

    def check_end(self, got, wanted):
        """After a read that gave fewer frames than asked for: when the position is short of the
        frames the file held when it was opened, another process cut the file short meanwhile (the
        library's reads simply end where the file now ends). Said once, as a FileShrankWarning."""
        if got >= wanted or self.shrank or not self.seekable or self.frames < 0:
            return
        try:
            position = self.tell()
        except LibsndfileError:
            return
        if position >= self.frames:
            return
        self.shrank = _shrank_sentence(self.frames, position)
        _warn(FileShrankWarning(self.name, self.frames, position))

    def close(self):
        handle, self.handle = self.handle, None
        if self.same_file is not None:
            os.close(self.same_file)
            self.same_file = None
        if handle is not None:
            result = _lib.ap_close(handle)
            if result < 0:
                raise LibsndfileError(result, f"Error closing {self.name!r}: ")

    def _fill(self, handle, function, address, itemsize, wanted):
        frame_bytes = itemsize * self.channels
        done = 0
        while done < wanted:
            got = self.check(function(handle, address + done * frame_bytes, wanted - done))
            if got == 0:
                break
            done += got
        return done

    def read_into(self, target, wanted, name, handle=None):
        """Fills target (flat, of dtype name) with up to wanted frames; the frames read."""
        handle = self.handle if handle is None else handle
        if wanted == 0:
            return 0
        if self.is_float and name in ("int16", "int32"):
            direct = None
        else:
            direct = {"int16": _lib.ap_readf_short, "int32": _lib.ap_readf_int, "float32": _lib.ap_readf_float,
                      "float64": _lib.ap_readf_double}.get(name)
            if name == "uint8" and self.bits == 8:
                direct = _lib.ap_readf_raw
        if direct is not None:
            return self._fill(handle, direct, target.ctypes.data, target.itemsize, wanted)
        # Through a small scratch block: uint8 from 16-bit samples, integers from a float file.
        step = max(_SCRATCH_SAMPLES // self.channels, 1)
        scratch = np.empty(step * self.channels, dtype=np.float64 if self.is_float else np.int16)
        read_block = _lib.ap_readf_double if self.is_float else _lib.ap_readf_short
        done = 0
        while done < wanted:
            got = self._fill(handle, read_block, scratch.ctypes.data, scratch.itemsize, min(step, wanted - done))
            if got == 0:
                break
            block = scratch[: got * self.channels]
            piece = target[done * self.channels : (done + got) * self.channels]
            if self.is_float:
                _float_to_unscaled(block, piece, np.dtype(name))
            else:  # the high byte of each 16-bit sample, as the host's unsigned 8-bit form
                np.right_shift(block, 8, out=block)
                np.add(block, 128, out=piece, casting="unsafe")
            done += got
        return done

    def read_in_pieces(self, target, position, wanted, name):
        """Fills target with wanted frames from position on several threads, the first piece through
        the handle and each other through a handle of its own on the same file; the frames read, or
        None (and the handle back at position) when the read is small or a piece fails."""
        size = wanted * self.channels * target.itemsize
        if self.same_file is None or size < _PARALLEL_BYTES:
            return None
        count = min(_PIECES, _processors(), size // _PIECE_BYTES)
        if count < 2:
            return None
        step = -(-wanted // count)
        pieces = [(start, min(wanted, start + step)) for start in range(0, wanted, step)]
        done = [False] * len(pieces)
        source = f"/proc/self/fd/{self.same_file}".encode()

        def read_piece(index, own):
            start, end = pieces[index]
            piece = target[start * self.channels : end * self.channels]
            if own is not None:
                done[index] = self.read_into(piece, end - start, name, own) == end - start
                return
            info = _capi.Info()
            other = _lib.ap_open_read_with(source, self.flags, ctypes.byref(info))
            if not other:
                return
            try:
                same = (info.frames, info.channels, info.delivered_bits) == (self.frames, self.channels, self.bits)
                if same and _lib.ap_seek_frames(other, position + start, SEEK_SET) == position + start:
                    done[index] = self.read_into(piece, end - start, name, other) == end - start
            except LibsndfileError:
                pass
            finally:
                _lib.ap_close(other)

        threads = [threading.Thread(target=read_piece, args=(index, None), daemon=True)
                   for index in range(1, len(pieces))]
        for thread in threads:
            thread.start()
        try:
            read_piece(0, self.handle)
        except LibsndfileError:
            pass
        finally:
            for thread in threads:
                thread.join()
        if all(done):
            self.seek(position + wanted, SEEK_SET)
            return wanted
        self.seek(position, SEEK_SET)
        return None


def _open_input(file, name, layout, samplerate, channels, flags):
    """An _Input on a path, a descriptor, a file-like object or bytes in memory; layout (with
    samplerate and channels) for raw samples."""
    info = _capi.Info()
    same_file = None
    signed8 = None
    pulled = None
    if layout is not None:
        flags |= layout.read_flags()
        signed8 = layout.flip_sign if layout.subtype in ("PCM_S8", "PCM_U8") else None
        encoding = layout.encoding.encode()
        if _is_path(file):
            handle = _lib.ap_open_raw_with(_path_bytes(file), samplerate, channels, encoding, flags, ctypes.byref(info))
        elif isinstance(file, (bytearray, memoryview)):
            keep, address, size = _buffer_address(file)
            handle = _lib.ap_open_raw_memory_with(address, size, samplerate, channels, encoding, flags,
                                                  ctypes.byref(info))
            del keep
        else:
            pulled = _Pulled(file, name)
            handle = _lib.ap_open_raw_virtual(ctypes.byref(pulled.io), None, samplerate, channels, encoding,
                                              flags, ctypes.byref(info))
    elif _is_path(file):
        path = _path_bytes(file)
        same_file = _descriptor_for_pieces(path)
        handle = _lib.ap_open_read_with(path, flags, ctypes.byref(info))
        if handle and same_file is not None and not _still_the_file(path, same_file):
            os.close(same_file)
            same_file = None
    elif isinstance(file, int):
        handle = _lib.ap_open_fd_with(file, flags, ctypes.byref(info))
    else:
        descriptor = None if isinstance(file, (bytearray, memoryview)) else _plain_file(file)
        if descriptor is not None:
            handle = _lib.ap_open_fd_with(descriptor, flags, ctypes.byref(info))
        elif isinstance(file, (bytearray, memoryview)):
            keep, address, size = _buffer_address(file)
            handle = _lib.ap_open_memory_with(address, size, flags, ctypes.byref(info))
            del keep
        else:
            pulled = _Pulled(file, name)
            handle = _lib.ap_open_virtual(ctypes.byref(pulled.io), None, flags, ctypes.byref(info))
    library_name = _library_name(file) if _is_path(file) or isinstance(file, int) else "<memory>"
    if pulled is not None:
        library_name = "<virtual>"
    if not handle:
        if pulled is not None:
            pulled.raise_error()
        failure = _open_failure(name, library_name)
        if same_file is not None:
            os.close(same_file)
        raise failure
    return _Input(handle, info, name, flags, same_file, signed8, library_name)


class _Output:
    """A handle open for writing, into a path or into memory that close() hands to a target."""

    def __init__(self, target, name, layout, samplerate, channels, flags, closefd):
        self.name = name
        self.layout = layout
        self.channels = channels
        self.samplerate = samplerate
        self.frames = 0
        self.target = target
        self.closefd = closefd
        self.memory = not _is_path(target) or layout.flip_sign
        fmt, encoding = layout.library_format.encode(), layout.encoding.encode()
        flags |= layout.flags
        if self.memory:
            self.library_name = "<memory>"
            handle = _lib.ap_open_write_memory_with(fmt, encoding, channels, samplerate, flags)
        else:
            self.library_name = os.fsdecode(target)
            handle = _lib.ap_open_write_with(_path_bytes(target), fmt, encoding, channels, samplerate, flags)
        if not handle:
            raise _open_failure(name, self.library_name)
        self.handle = handle

    def check(self, result):
        if result < 0:
            message = _capi.text(_lib.ap_last_message(self.handle)) or _capi.text(_lib.ap_strerror(int(result)))
            raise LibsndfileError(int(result), "", _without_name(message, self.library_name))
        return int(result)

    def write(self, data, name):
        """Writes a C-contiguous (frames, channels) array of dtype name, in native byte order."""
        frames = data.shape[0]
        if frames == 0:
            return
        handle = self.handle
        if self.layout.is_float:
            if name in ("float32", "float64"):
                function = _lib.ap_writef_float if name == "float32" else _lib.ap_writef_double
                self.check(function(handle, data.ctypes.data, frames))
            else:  # integers go into a float file as their values, unscaled, as soundfile stores them
                self._blocks(data, np.float64, lambda block, piece: piece.__setitem__(Ellipsis, block),
                             _lib.ap_writef_double)
        elif name == "int16":
            self.check(_lib.ap_writef_short(handle, data.ctypes.data, frames))
        elif name == "int32":
            self.check(_lib.ap_writef_int(handle, data.ctypes.data, frames))
        elif name == "uint8" and self.layout.encoding == "pcm8" and not self.layout.flip_sign:
            self.check(_lib.ap_writef_raw(handle, data.ctypes.data, frames))
        elif name == "uint8":
            def widen(block, piece):
                piece[...] = block
                np.subtract(piece, 128, out=piece)
                np.left_shift(piece, 8, out=piece)
            self._blocks(data, np.int16, widen, _lib.ap_writef_short)
        elif self.layout.subtype in _names.CODED_SUBTYPES:
            # soundfile hands floats to these encoders as 16-bit samples scaled by 32767.
            self._blocks(data, np.int16, _float_to_coded, _lib.ap_writef_short)
        else:
            step = max(_SCRATCH_SAMPLES // self.channels, 1)
            wide = np.empty((step, self.channels), np.float64)
            self._blocks(data, np.int32, lambda block, piece: _float_to_int32(block, (wide[: len(piece)], piece)),
                         _lib.ap_writef_int)
        self.frames += frames

    def _blocks(self, data, kind, convert, function):
        step = max(_SCRATCH_SAMPLES // self.channels, 1)
        scratch = np.empty((step, self.channels), dtype=kind)
        for first in range(0, data.shape[0], step):
            block = data[first : first + step]
            piece = scratch[: len(block)]
            convert(block, piece)
            self.check(function(self.handle, piece.ctypes.data, len(block)))

    def close(self):
        handle, self.handle = self.handle, None
        if handle is None:
            return
        if not self.memory:
            result = _lib.ap_close(handle)
            if result < 0:
                raise LibsndfileError(result, f"Error closing {self.name!r}: ")
            return
        data, size = ctypes.c_void_p(), ctypes.c_size_t()
        result = _lib.ap_close_memory(handle, ctypes.byref(data), ctypes.byref(size))
        if result < 0:
            raise LibsndfileError(result, f"Error closing {self.name!r}: ")
        try:
            content = bytearray(ctypes.string_at(data.value, size.value)) if size.value else bytearray()
        finally:
            _lib.ap_free(data)
        self._deliver(content)

    def _deliver(self, content):
        if self.layout.flip_sign:
            np.bitwise_xor(np.frombuffer(content, np.uint8), 0x80, out=np.frombuffer(content, np.uint8))
        target = self.target
        if _is_path(target):
            with open(_path_bytes(target), "wb") as out:
                out.write(content)
        elif isinstance(target, int):
            view = memoryview(content)
            while view:
                view = view[os.write(target, view):]
            if self.closefd:
                os.close(target)
        else:
            target.write(content)


# Samples that each depend on the ones before them: written from start to end only.
_SEQUENTIAL_SUBTYPES = ("IMA_ADPCM", "MS_ADPCM", "GSM610", "G721_32", "G723_24", "G723_40")


def _edits(target, layout, channels, flags):
    """Whether a file being written goes through the library's edit handle (named files of the
    formats with headers, written by the library, in a layout that lies in place; not RF64, whose
    sizes in its ds64 chunk the edit handle leaves alone)."""
    return (_is_path(target) and not flags and layout.format not in ("RAW", "RF64") and not layout.flip_sign
            and not (layout.format == "SVX" and channels > 1))


class _Edit:
    """A file changed where it lies, through the library's edit handle: read and written at one
    position, each write on the file as it is made, the header completed on close()."""

    def __init__(self, handle, info, name, library_name, layout, target, closefd, write_only):
        self.handle = handle
        self.reader = _Input(handle, info, name, 0, library_name=library_name)
        self.layout = layout if layout is not None else _names.Layout(
            _names.FORMAT_OF_LIBRARY[self.reader.library_format], self.reader.subtype, "FILE")
        self.writer = object.__new__(_Output)
        self.writer.__dict__.update(name=name, layout=self.layout, channels=self.reader.channels,
                                    samplerate=self.reader.samplerate, frames=0, target=target,
                                    closefd=closefd, memory=False, library_name=library_name,
                                    handle=handle)
        self.samplerate = self.reader.samplerate
        self.channels = self.reader.channels
        self.library_format = self.reader.library_format
        self.warnings = self.reader.warnings()
        self.target = target
        self.closefd = closefd
        self.write_only = write_only
        self.name = name

    @staticmethod
    def open(target, name, closefd, layout=None, write_only=False):
        info = _capi.Info()
        if isinstance(target, int):
            library_name = _library_name(target)
            handle = _lib.ap_open_edit_fd(target, 0, ctypes.byref(info))
        else:
            library_name = _library_name(target)
            handle = _lib.ap_open_edit(_path_bytes(target), 0, ctypes.byref(info))
        if not handle:
            raise _open_failure(name, library_name)
        return _Edit(handle, info, name, library_name, layout, target, closefd, write_only)

    @property
    def frames(self):
        info = _capi.Info()
        self.reader.check(_lib.ap_get_info(self.handle, ctypes.byref(info)))
        return int(info.frames)

    def seek(self, frames, whence):
        return self.reader.seek(frames, whence)

    def read_into(self, target, frames, name):
        got = self.reader.read_into(target, frames, name)
        self.reader.check_end(got, frames)
        return got

    def write(self, data, name):
        self.writer.write(data, name)

    def truncate(self, frames):
        self.reader.check(_lib.ap_truncate_frames(self.handle, frames))

    def flush(self, flags, closefd, closing):
        if not closing:
            self.reader.check(_lib.ap_sync(self.handle))
            return
        handle, self.handle = self.handle, None
        self.reader.handle = self.writer.handle = None
        try:
            if handle is not None:
                result = _lib.ap_close(handle)
                if result < 0:
                    raise LibsndfileError(result, f"Error closing {self.name!r}: ")
        finally:
            if isinstance(self.target, int) and closefd:
                os.close(self.target)


# ---- SoundFile -----------------------------------------------------------------------------------


class SoundFile:
    """A sound file, as soundfile's SoundFile: opened for reading ('r'), writing ('w', 'x') or both
    ('r+', 'w+', 'x+'); a context manager.

    file is a path (str, bytes or os.PathLike), a descriptor, or a binary file-like object (a
    bytearray or memoryview is read as the file's bytes). Reading, the format is found from the
    content; samplerate, channels, subtype and endian are given for RAW only. Writing, samplerate
    and channels are needed, the format comes from format or the name's extension, subtype from
    default_subtype(format).

    Our own keywords: via="module" reads and writes through the handler module only, as a host sees
    the file; input_rate= reads the samples as though the header said that rate; encoding= names
    the subtype by the library's name of its encoding ("pcm8", "pcm16", "mulaw", ...).

    'r+', 'w+' and 'x+' (and 'w' and 'x' of a named file) change the file where it lies: frames are
    written through at their position, what is not written stays as it was, and close() makes the
    header say the new length (where chunks follow the samples and their length changes, the file
    is rebuilt beside itself and renamed over it). Samples that depend on the ones before them (IMA
    ADPCM, G.72x) are refused in 'r+', 'w+' and 'x+', as libsndfile refuses them. Raw samples and
    file-like objects are held in memory and written back by flush() and close()."""

    def __init__(self, file: str | bytes | int | os.PathLike | BinaryIO | bytearray | memoryview,
                 mode: str | None = "r", samplerate: int | None = None, channels: int | None = None,
                 subtype: str | None = None, endian: str | None = None, format: str | None = None,
                 closefd: bool = True, *, via: str | None = None, input_rate: int | None = None,
                 encoding: str | None = None) -> None:
        file = file.__fspath__() if hasattr(file, "__fspath__") else file
        object.__setattr__(self, "_name", file)
        object.__setattr__(self, "_input", None)
        object.__setattr__(self, "_output", None)
        object.__setattr__(self, "_memory", None)
        # Reentrant: close() asks the file's own properties under it.
        object.__setattr__(self, "_lock", threading.RLock())
        if mode is None:
            mode = getattr(file, "mode", None)
        mode_set = _check_mode(mode)
        self._mode = mode
        self._closefd = closefd
        self._file = file
        if via not in (None, "module", "library"):
            raise ValueError(f"via must be 'module' or None, not {via!r}")
        self._flags = _capi.OPEN_VIA_MODULE if via == "module" else 0
        if input_rate is not None:
            input_rate = _whole(input_rate, "input_rate", 1, _MAX_RATE)
        if _is_path(file):
            _path_bytes(file)
        elif not isinstance(file, int) and not hasattr(file, "read") and not hasattr(file, "write") \
                and not hasattr(file, "readinto") and not isinstance(file, (bytearray, memoryview)):
            raise TypeError(f"Invalid file: {file!r}")
        if encoding is not None:
            subtype = _subtype_for_encoding(encoding, subtype, format if format is not None else
                                            _format_from_name(file, mode_set) or "RAW")
        layout = self._layout(file, mode_set, samplerate, channels, format, subtype, endian)
        if layout is not None:
            samplerate = _whole(samplerate, "samplerate", -(1 << 31), (1 << 31) - 1)
            channels = _whole(channels, "channels", -(1 << 31), (1 << 31) - 1)
            if samplerate <= 0:
                raise LibsndfileError(_capi.ERR_ARGUMENT, f"Error opening {self._name!r}: ",
                                      f"a sample rate of {samplerate} Hz (1 to {_MAX_RATE})")
            if not 1 <= channels <= 0xFFFF:
                raise LibsndfileError(_capi.ERR_ARGUMENT, f"Error opening {self._name!r}: ",
                                      f"{channels} channels (1 to 65535)")
        self._layout_info = layout
        self._input_rate = input_rate
        if "r" in mode_set and "+" in mode_set and layout is None and not self._flags and (
                _is_path(file) or isinstance(file, int)):
            self._memory = _Edit.open(file, self._name, closefd)
        elif "r" in mode_set:
            self._input = _open_input(file, self._name, layout, samplerate, channels, self._flags)
            if "+" in mode_set:
                self._memory = _Memory.from_input(self._input, layout)
                self._input.close()
                self._input = None
        else:
            if _is_path(file) and os.path.isfile(_path_bytes(file)) and "x" in mode_set:
                raise FileExistsError(f"File exists: {self._name!r}")
            if _edits(file, layout, channels, self._flags):
                if "+" in mode_set and layout.subtype in _SEQUENTIAL_SUBTYPES:
                    raise LibsndfileError(_capi.ERR_UNSUPPORTED, f"Error opening {self._name!r}: ",
                                          f"{_names.SUBTYPES.get(layout.subtype, layout.subtype)} samples "
                                          "depend on the ones before them: they are written from start to "
                                          "end ('w'), not read and written at once")
                if "+" in mode_set or layout.subtype not in _SEQUENTIAL_SUBTYPES:
                    _Output(file, self._name, layout, samplerate, channels, self._flags, closefd).close()
                    self._memory = _Edit.open(file, self._name, closefd, layout, write_only="+" not in mode_set)
            if self._memory is not None:
                pass
            elif "+" in mode_set:
                self._memory = _Memory.empty(layout, samplerate, channels)
                self._memory.dirty = True
            else:
                if not _is_path(file) and not isinstance(file, int) and not hasattr(file, "write"):
                    raise TypeError(f"Invalid file: {self._name!r}")
                self._output = _Output(file, self._name, layout, samplerate, channels, self._flags, closefd)
        if isinstance(self._memory, _Memory):
            self._memory.target = file

    def _layout(self, file, mode_set, samplerate, channels, format, subtype, endian):
        original = format
        if format is None:
            format = _format_from_name(file, mode_set)
        else:
            _check_format(format)
        if "r" not in mode_set or _names.LIBRARY_FORMAT_NAMES.get(format.lower(), format).upper() == "RAW":
            if samplerate is None:
                raise TypeError("samplerate must be specified")
            if channels is None:
                raise TypeError("channels must be specified")
            return _resolve(format, subtype, endian)
        if any(argument is not None for argument in (samplerate, channels, original, subtype, endian)):
            raise TypeError("Not allowed for existing files (except 'RAW'): samplerate, channels, format, "
                            "subtype, endian")
        return None

    # ---- attributes ---------------------------------------------------------------------------

    @property
    def name(self) -> Any:
        """The file name of the sound file."""
        return self._name

    @property
    def mode(self) -> str:
        """The open mode the sound file was opened with."""
        return self._mode

    @property
    def _source(self):
        return self._input or self._output or self._memory

    @property
    def samplerate(self) -> int:
        """The sample rate of the sound file."""
        if self._input_rate is not None:
            return self._input_rate
        source = self._source  # once: another thread may close the file meanwhile
        return source.samplerate if source else self._closed_value("samplerate")

    @property
    def channels(self) -> int:
        """The number of channels in the sound file."""
        source = self._source
        return source.channels if source else self._closed_value("channels")

    @property
    def frames(self) -> int:
        """The number of frames in the sound file."""
        # An edited file's length is the handle's: asked under the lock, as its reads and writes.
        with self._lock:
            source = self._source
            return source.frames if source else self._closed_value("frames")

    @property
    def format(self) -> str:
        """The major format of the sound file."""
        if self._input is not None:
            return _names.FORMAT_OF_LIBRARY.get(self._input.library_format, "n/a")
        return self._closed_layout().format

    @property
    def subtype(self) -> str:
        """The subtype of data in the sound file."""
        if self._input is not None:
            return self._input.subtype
        return self._closed_layout().subtype

    @property
    def endian(self) -> str:
        """The endian-ness of the data in the sound file."""
        if self._input is not None:
            return "FILE"
        return self._closed_layout().endian

    @property
    def format_info(self) -> str:
        """A description of the major format of the sound file."""
        return _names.FORMATS.get(self.format, "")

    @property
    def subtype_info(self) -> str:
        """A description of the subtype of the sound file."""
        return _names.SUBTYPES.get(self.subtype, "")

    @property
    def sections(self) -> int:
        """The number of sections of the sound file."""
        return 1

    @property
    def closed(self) -> bool:
        """Whether the sound file is closed or not."""
        return self._source is None

    @property
    def library_format(self) -> str:
        """The library's name of the format ("au", "aifc", "16sv", ...): it tells AIFF-C from AIFF
        and 16SV from 8SVX, which soundfile's names do not."""
        if self._input is not None:
            return self._input.library_format
        return self._closed_layout().library_format

    @property
    def stored_bits(self) -> int:
        """Bits of a sample as the file stores it: 24 for PCM_24, 32 for FLOAT, 8 for ULAW, 4 for
        IMA_ADPCM; 0 for GSM's packets. Reads deliver their own types whatever this is."""
        self._check_if_closed()
        if self._input is not None:
            return self._input.stored_bits
        handle = self._metadata_handle()
        if handle is None:
            raise SoundFileRuntimeError("the stored sample size of a file held in memory is known once it is read")
        info = _capi.Info()
        if _lib.ap_get_info(handle, ctypes.byref(info)) < 0:
            raise SoundFileRuntimeError(_capi.text(_lib.ap_last_message(handle)))
        return int(info.stored_bits)

    @property
    def encoding(self) -> str:
        """The library's name of the stored encoding ("pcm16", "mulaw", ...)."""
        if self._input is not None:
            return self._input.encoding
        return self._closed_layout().encoding

    @property
    def duration(self) -> float:
        """Seconds of samples (0.0 when the rate is 0)."""
        return self.frames / self.samplerate if self.samplerate > 0 else 0.0

    @property
    def warnings(self) -> str:
        """Remarks on a file that was read although something in it is off, one a line; once a read
        found the file cut short since it was opened, that too (as its FileShrankWarning said)."""
        self._check_if_closed()
        if self._input is not None:
            return self._input.warnings()
        return self._memory.warnings if self._memory is not None else ""

    @property
    def extra_info(self) -> str:
        """What the library said on opening the file: its warnings, one a line."""
        return self.warnings

    _closed_state = None

    def _closed_value(self, name):
        return self._closed_state[name]

    def _closed_layout(self):
        memory, output = self._memory, self._output
        if memory is not None:
            return memory.layout
        if output is not None:
            return output.layout
        return self._closed_value("layout")

    def __repr__(self) -> str:
        return ("SoundFile({0.name!r}, mode={0.mode!r}, samplerate={0.samplerate}, channels={0.channels}, "
                "format={0.format!r}, subtype={0.subtype!r}, endian={0.endian!r})".format(self))

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:
            pass

    def __enter__(self) -> SoundFile:
        return self

    def __exit__(self, *args: object) -> None:
        self.close()

    def _metadata_handle(self):
        """The library handle whose metadata this file has: the one read, the one being written,
        or the one changing a file where it lies; None for a file held in memory."""
        for held in (self.__dict__.get("_input"), self.__dict__.get("_output"), self.__dict__.get("_memory")):
            handle = getattr(held, "handle", None)
            if handle is not None:
                return handle
        return None

    def _metadata_result(self, handle, result):
        if result < 0:
            message = _capi.text(_lib.ap_last_message(handle)) or _capi.text(_lib.ap_strerror(int(result)))
            raise LibsndfileError(int(result), "", message)
        return result

    def _writable_metadata(self, name):
        """The handle that takes metadata written into this file: one being written, or one
        changing a named file where it lies (written on close)."""
        handle = self._metadata_handle()
        if handle is None or (self.__dict__.get("_output") is None and not isinstance(self._memory, _Edit)):
            what = f"text metadata ({name}) is" if name in _STR_TYPES else f"{name} are"
            raise LibsndfileError(_capi.ERR_UNSUPPORTED, "",
                                  f"{what} written only into a file the library writes or changes "
                                  "where it lies (not raw samples or a stereo SVX)")
        return handle

    def __setattr__(self, name: str, value: Any) -> None:
        if name in _STR_TYPES:
            self._check_if_closed()
            handle = self._writable_metadata(name)
            self._metadata_result(handle, _lib.ap_set_string(handle, name.encode(),
                                                             str(value).encode("utf-8")))
            return
        if name in ("markers", "loops", "instrument"):
            self._check_if_closed()
            self._set_metadata_list(name, value)
            return
        object.__setattr__(self, name, value)

    def __getattr__(self, name: str) -> Any:
        if name in _STR_TYPES:
            self._check_if_closed()
            handle = self._metadata_handle()
            if handle is None:
                return ""
            text = _lib.ap_get_string(handle, name.encode())
            return text.decode("utf-8", "replace") if text else ""
        raise AttributeError(f"'SoundFile' object has no attribute {name!r}")

    @property
    def markers(self) -> list[dict[str, Any]]:
        """The markers: a list of {"id", "frame", "name"} (AIFF MARK, WAV cue points)."""
        self._check_if_closed()
        handle = self._metadata_handle()
        if handle is None:
            return []
        count = self._metadata_result(handle, _lib.ap_get_markers(handle, None, 0))
        found = (_capi.Marker * max(count, 1))()
        self._metadata_result(handle, _lib.ap_get_markers(handle, found, count))
        return [{"id": int(m.id), "frame": int(m.frame), "name": m.name.decode("utf-8", "replace")}
                for m in found[:count]]

    @property
    def loops(self) -> list[dict[str, Any]]:
        """The loops: a list of {"kind", "mode", "start", "end", "count"}, kind "sustain" or
        "release", mode "forward", "pingpong", "backward" or "none", end the frame after the last."""
        self._check_if_closed()
        handle = self._metadata_handle()
        if handle is None:
            return []
        count = self._metadata_result(handle, _lib.ap_get_loops(handle, None, 0))
        found = (_capi.Loop * max(count, 1))()
        self._metadata_result(handle, _lib.ap_get_loops(handle, found, count))
        return [{"kind": _capi.LOOP_KINDS[l.kind], "mode": _capi.LOOP_MODES[l.mode],
                 "start": int(l.start), "end": int(l.end), "count": int(l.count)}
                for l in found[:count]]

    @property
    def instrument(self) -> dict[str, int] | None:
        """The instrument: {"baseNote", "detune", "lowNote", "highNote", "lowVelocity",
        "highVelocity", "gain"}, or None."""
        self._check_if_closed()
        handle = self._metadata_handle()
        if handle is None:
            return None
        found = _capi.Instrument()
        if not self._metadata_result(handle, _lib.ap_get_instrument(handle, ctypes.byref(found))):
            return None
        return {name: int(getattr(found, name)) for name, _ in _capi.Instrument._fields_}

    def _set_metadata_list(self, name, value):
        """markers, loops or instrument of a file being written, in the forms they are read."""
        handle = self._writable_metadata(name)
        if name == "instrument":
            given = None
            if value is not None:
                given = _capi.Instrument(**{k: int(value.get(k, getattr(_capi.Instrument(), k)))
                                            for k, _ in _capi.Instrument._fields_})
            self._metadata_result(handle, _lib.ap_set_instrument(
                handle, ctypes.byref(given) if given is not None else None))
            return
        items = list(value or [])
        if name == "markers":
            array = (_capi.Marker * max(len(items), 1))()
            for i, m in enumerate(items):
                array[i] = _capi.Marker(int(m.get("id", i + 1)), int(m["frame"]),
                                        str(m.get("name", "")).encode("utf-8")[:255])
            self._metadata_result(handle, _lib.ap_set_markers(handle, array, len(items)))
            return
        array = (_capi.Loop * max(len(items), 1))()
        for i, l in enumerate(items):
            array[i] = _capi.Loop(_capi.LOOP_KINDS.index(l.get("kind", "sustain")),
                                  _capi.LOOP_MODES.index(l.get("mode", "forward")),
                                  int(l["start"]), int(l["end"]), int(l.get("count", 0)))
        self._metadata_result(handle, _lib.ap_set_loops(handle, array, len(items)))

    def __len__(self) -> int:
        return self.frames

    def __bool__(self) -> bool:
        return True

    def seekable(self) -> bool:
        """Whether the file can seek: always, but for a file being written with 'w' or 'x' (which,
        as soundfile's, still seeks where it is a named file of samples that stand alone)."""
        source = self._source
        if self._input is not None:
            return self._input.seekable
        return source is not None and source is self._memory and not getattr(source, "write_only", False)

    def _check_if_closed(self):
        if self._source is None:
            raise SoundFileRuntimeError("I/O operation on closed file")

    # ---- position ------------------------------------------------------------------------------

    def seek(self, frames: int, whence: int = SEEK_SET) -> int:
        """Moves the read/write position; the new position from the start."""
        self._check_if_closed()
        frames = _whole(frames, "frames", *_INT64)
        whence = _whole(whence, "whence", -(1 << 31), (1 << 31) - 1)
        with self._lock:
            self._check_if_closed()  # by another thread since the check above
            if self._input is not None:
                return self._input.seek(frames, whence)
            if self._memory is not None:
                return self._memory.seek(frames, whence)
            end = self._output.frames
            target = {SEEK_SET: frames, SEEK_CUR: end + frames, SEEK_END: end + frames}.get(whence)
            if target != end:
                raise LibsndfileError(_capi.ERR_SEEK, "", "a file opened with 'w' or 'x' is written from start to "
                                      "end; open it with 'w+' to move back")
            return end

    def tell(self) -> int:
        """Return the current read/write position."""
        return self.seek(0, SEEK_CUR)

    # ---- reading -------------------------------------------------------------------------------

    def _check_frames(self, frames, fill_value):
        frames = _whole(frames, "frames", *_INT64)
        if self.seekable():
            remaining = max(self.frames - self.tell(), 0)
            if frames < 0 or (frames > remaining and fill_value is None):
                frames = remaining
        elif frames < 0:
            raise ValueError("frames must be specified for non-seekable files")
        return frames

    def _create_empty_array(self, frames, always_2d, dtype):
        if always_2d or self.channels > 1:
            shape = (frames, self.channels)
        else:
            shape = (frames,)
        return np.empty(shape, dtype, order="C")

    def _readable(self):
        self._check_if_closed()
        if self._output is not None or getattr(self._memory, "write_only", False):
            raise LibsndfileError(_capi.ERR_MODE, "", "the file is open for writing, not reading")

    def read(self, frames: int = -1, dtype: str | np.dtype = "float64", always_2d: bool = False,
             fill_value: float | None = None, out: np.ndarray | None = None) -> np.ndarray:
        """Reads from the position: frames frames (all that remain for a negative number) as an
        array of shape (frames, channels), 1-D for mono unless always_2d. Fewer frames remain: a
        shorter array, or fill_value after them. With out: into that array, returned."""
        self._check_if_closed()
        if out is None:
            frames = self._check_frames(frames, fill_value)
            out = self._create_empty_array(frames, always_2d, _dtype_name(dtype))
        else:
            if not isinstance(out, np.ndarray):
                raise TypeError(f"out must be a NumPy array, not {type(out).__name__}")
            frames = _whole(frames, "frames", *_INT64)
            if frames < 0 or frames > len(out):
                frames = len(out)
        self._readable()
        frames = self._array_io_read(out, frames)
        if len(out) > frames:
            if fill_value is None:
                out = out[:frames]
            else:
                out[frames:] = fill_value
        return out

    def _check_shape(self, array):
        if array.ndim not in (1, 2) or (array.ndim == 1 and self.channels != 1) or (
                array.ndim == 2 and array.shape[1] != self.channels):
            raise ValueError(f"Invalid shape: {array.shape!r}")

    def _array_io_read(self, out, frames):
        self._check_shape(out)
        if not out.flags.c_contiguous:
            raise ValueError("Data must be C-contiguous")
        name = _dtype_name(out.dtype)
        if not out.flags.writeable:
            raise ValueError("out is read-only")
        if out.dtype.isnative:
            return self._read_flat(out.reshape(-1), frames, name)
        # An array of the other byte order is filled through one of this machine's.
        native = np.empty(out.shape, out.dtype.newbyteorder("="))
        got = self._read_flat(native.reshape(-1), frames, name)
        out[:got] = native[:got]
        return got

    def _read_flat(self, target, frames, name):
        with self._lock:
            self._check_if_closed()  # by another thread since the check above
            if self._memory is not None:
                return self._memory.read_into(target, frames, name)
            position = self._input.tell()
            got = self._input.read_in_pieces(target, position, frames, name)
            if got is None:
                got = self._input.read_into(target, frames, name)
            self._input.check_end(got, frames)
            return got

    def buffer_read(self, frames: int = -1, dtype: str | np.dtype | None = None) -> memoryview:
        """Reads frames frames as raw bytes of dtype (required): a memoryview."""
        self._readable()
        frames = self._check_frames(frames, fill_value=None)
        name = _soundfile_dtype(dtype)
        data = np.empty(frames * self.channels, name)
        got = self._read_flat(data, frames, name)
        return memoryview(data[: got * self.channels]).cast("B")

    def buffer_read_into(self, buffer: bytearray | memoryview | Any, dtype: str | np.dtype) -> int:
        """Reads into a writable buffer as many frames of dtype as it holds; the frames read."""
        self._readable()
        name = _soundfile_dtype(dtype)
        view = _byte_view(buffer)
        if view.readonly:
            raise TypeError("buffer_read_into needs a writable buffer")
        frames, remainder = divmod(len(view), self.channels * np.dtype(name).itemsize)
        if remainder:
            raise ValueError("Data size must be a multiple of frame size")
        target = np.frombuffer(view, dtype=name, count=frames * self.channels)
        return self._read_flat(target, frames, name)

    def blocks(self, blocksize: int | None = None, overlap: int = 0, frames: int = -1,
               dtype: str | np.dtype = "float64", always_2d: bool = False, fill_value: float | None = None,
               out: np.ndarray | None = None) -> Iterator[np.ndarray]:
        """Yields blocks of blocksize frames (or len(out)), each overlapping the one before by
        overlap frames, up to frames frames or the end."""
        if "r" not in self.mode and "+" not in self.mode:
            raise SoundFileRuntimeError("blocks() is not allowed in write-only mode")
        if out is None:
            if blocksize is None:
                raise TypeError("One of {blocksize, out} must be specified")
            blocksize = _whole(blocksize, "blocksize", *_INT64)
            if blocksize <= 0:  # no frames a block would never end
                raise ValueError(f"blocksize must be positive, not {blocksize}")
            out = self._create_empty_array(blocksize, always_2d, _dtype_name(dtype))
            copy_out = True
        else:
            if blocksize is not None:
                raise TypeError("Only one of {blocksize, out} may be specified")
            blocksize = len(out)
            if blocksize == 0:
                raise ValueError("blocksize must be positive: out holds no frames")
            copy_out = False
        overlap = _whole(overlap, "overlap", 0, _INT64[1])
        if overlap and blocksize <= overlap:
            raise ValueError(f"blocksize ({blocksize}) must be larger than overlap ({overlap})")
        overlap_memory = None
        frames = self._check_frames(frames, fill_value)
        while frames > 0:
            if overlap_memory is None:
                output_offset = 0
            else:
                output_offset = len(overlap_memory)
                out[:output_offset] = overlap_memory
            toread = min(blocksize - output_offset, frames)
            end = output_offset + len(self.read(toread, dtype, always_2d, None, out[output_offset:]))
            if fill_value is not None:
                out[end:] = fill_value
            if end < output_offset + toread:
                # The file ended before the frames it held when it was opened (it shrank meanwhile,
                # and the read said so): what came is the last block, never the stale rest of out.
                block = out if fill_value is not None else out[:end]
                yield np.copy(block) if copy_out else block
                return
            if overlap:
                if overlap_memory is None:
                    overlap_memory = np.copy(out[-overlap:])
                else:
                    overlap_memory[:] = out[-overlap:]
            if blocksize > frames + overlap and fill_value is None:
                block = out[: frames + overlap]
            else:
                block = out
            yield np.copy(block) if copy_out else block
            frames -= toread

    # ---- writing -------------------------------------------------------------------------------

    def _writable(self):
        self._check_if_closed()
        if self._input is not None:
            raise LibsndfileError(_capi.ERR_MODE, "", "the file is open for reading, not writing")

    def write(self, data: np.ndarray) -> None:
        """Writes an array of shape (frames, channels), or 1-D for mono, at the position: float64,
        float32 (clipped to [-1, 1] into an integer subtype, kept as they are in FLOAT and DOUBLE),
        int32 or int16 (their top bits kept by a narrower subtype), or uint8 (ours: the host's
        unsigned 8-bit form)."""
        data = _checked_data(data, self.channels)
        self._writable()
        self._write_checked(data)

    def _write_checked(self, data):
        name = data.dtype.name
        with self._lock:
            self._check_if_closed()  # by another thread since the check above
            if self._memory is not None:
                self._memory.write(data, name)
            else:
                self._output.write(data, name)

    def buffer_write(self, data: bytes | bytearray | memoryview | Any, dtype: str | np.dtype) -> None:
        """Writes the frames of a bytes-like object holding samples of dtype."""
        name = _soundfile_dtype(dtype)
        view = _byte_view(data)
        frames, remainder = divmod(len(view), self.channels * np.dtype(name).itemsize)
        if remainder:
            raise ValueError("Data size must be a multiple of frame size")
        array = np.frombuffer(view, dtype=name, count=frames * self.channels).reshape(frames, self.channels)
        self._writable()
        self._write_checked(array)

    def truncate(self, frames: int | None = None) -> None:
        """Cuts the file to frames frames (the position when None): 'r+', 'w+' and 'x+' only."""
        self._check_if_closed()
        if self._memory is None:
            raise LibsndfileError(_capi.ERR_MODE, "Error truncating the file: ",
                                  "only a file opened with 'r+', 'w+' or 'x+' is truncated")
        if isinstance(self._memory, _Memory) and not _is_path(self._memory.target) and not isinstance(
                self._memory.target, int):
            raise LibsndfileError(_capi.ERR_MODE, "Error truncating the file: ",
                                  "a file-like object is not cut, only a named file or a descriptor")
        if frames is None:
            frames = self.tell()
        frames = _whole(frames, "frames", 0, _INT64[1])
        with self._lock:
            self._check_if_closed()  # by another thread since the check above
            self._memory.truncate(frames)

    def flush(self) -> None:
        """Writes what was written so far to the file ('r+', 'w+', 'x+': the whole file)."""
        self._check_if_closed()
        with self._lock:
            self._check_if_closed()  # by another thread since the check above
            if self._memory is not None:
                self._memory.flush(self._flags, self._closefd, closing=False)

    def close(self) -> None:
        """Closes the file; one being written is finished, its header completed."""
        if self._source is None:
            return
        with self._lock:
            # Another thread may have closed it meanwhile; what a closed file answers is in place
            # before its handle goes, so that no reader finds neither.
            if self._source is None:
                return
            state = {"samplerate": self.samplerate, "channels": self.channels, "frames": self.frames,
                     "layout": _ClosedLayout(self.format, self.subtype, self.endian, self.encoding,
                                             self.library_format)}
            object.__setattr__(self, "_closed_state", state)
            source_input, source_output, memory = self._input, self._output, self._memory
            object.__setattr__(self, "_input", None)
            object.__setattr__(self, "_output", None)
            object.__setattr__(self, "_memory", None)
            if source_input is not None:
                source_input.close()
                if isinstance(self._file, int) and self._closefd:
                    os.close(self._file)
            elif source_output is not None:
                source_output.close()
                if isinstance(self._file, int) and self._closefd and not source_output.memory:
                    os.close(self._file)
            elif memory is not None:
                memory.flush(self._flags, self._closefd, closing=True)

    def _prepare_read(self, start, stop, frames):
        """soundfile's start/stop/frames rule: the frames to read, the position at start."""
        start = _whole(start, "start", -(1 << 127), 1 << 127)
        frames = _whole(frames, "frames", *_INT64)
        if stop is not None:
            stop = _whole(stop, "stop", -(1 << 127), 1 << 127)
        if start != 0 and not self.seekable():
            raise ValueError("start is only allowed for seekable files")
        if frames >= 0 and stop is not None:
            raise TypeError("Only one of {frames, stop} may be used")
        start, stop, _ = slice(start, stop).indices(self.frames)
        if stop < start:
            stop = start
        if frames < 0:
            frames = stop - start
        if self.seekable():
            self.seek(start, SEEK_SET)
        return frames

    def copy_metadata(self) -> dict[str, str]:
        """The file's text fields as a dict of those it has, as soundfile gives them."""
        self._check_if_closed()
        fields = {}
        for name in _STR_TYPES:
            text = getattr(self, name)
            if text:
                fields[name] = text
        return fields


class _ClosedLayout:
    """What a closed file was: its names stay readable after close()."""

    def __init__(self, format, subtype, endian, encoding, library_format):
        self.format, self.subtype, self.endian, self.encoding = format, subtype, endian, encoding
        self.library_format = library_format


def _subtype_for_encoding(encoding, subtype, format):
    """The subtype that the library's encoding name stands for in a format."""
    if subtype is not None:
        raise TypeError("Only one of {subtype, encoding} may be given")
    if not isinstance(encoding, str):
        raise TypeError(f"Invalid encoding: {encoding!r}")
    found = _names.subtype_in(_check_format(format), encoding.lower())
    if found is None:
        raise ValueError(f"Unknown encoding: {encoding!r} (one of {', '.join(_names.encoding_names())})")
    return found


def _soundfile_dtype(dtype):
    if dtype is None:
        raise ValueError(f"dtype must be one of {sorted(_DTYPES)!r} and not None")
    return _dtype_name(dtype)


def _checked_data(data, channels=None):
    """data as a C-contiguous (frames, channels) array of a dtype that is written, in this
    machine's byte order; raises before anything is opened or written."""
    array = np.asarray(data)
    if array.dtype.kind not in "iuf" or array.dtype.name not in _DTYPES + _OUR_DTYPES:
        raise ValueError(f"dtype must be one of {sorted(_DTYPES)!r} and not {array.dtype.name!r}")
    if not array.dtype.isnative:
        array = array.astype(array.dtype.newbyteorder("="))
    if channels is not None:
        if array.ndim not in (1, 2) or (array.ndim == 1 and channels != 1) or (
                array.ndim == 2 and array.shape[1] != channels):
            raise ValueError(f"Invalid shape: {array.shape!r}")
    elif array.ndim not in (1, 2):
        raise ValueError(f"Invalid shape: {array.shape!r}")
    if array.ndim == 1:
        array = array.reshape(-1, 1)
    return np.ascontiguousarray(array)


class _Memory:
    """The samples of a file opened with '+', held as 32-bit integers (float64 for FLOAT and
    DOUBLE), read and written at a position and written back whole by flush() and close()."""

    def __init__(self, layout, samplerate, channels, samples):
        self.layout = layout
        self.samplerate = samplerate
        self.channels = channels
        self.samples = samples
        self.frames = len(samples)
        self.position = 0
        self.dirty = False
        self.target = None
        self.warnings = ""
        self.library_format = layout.library_format

    @staticmethod
    def empty(layout, samplerate, channels):
        kind = np.float64 if layout.is_float else np.int32
        return _Memory(layout, samplerate, channels, np.zeros((0, channels), kind))

    @staticmethod
    def from_input(source, layout):
        if layout is None:
            # Written back in the format's own byte order (an AIFF-C 'sowt' file becomes big-endian).
            format = _names.FORMAT_OF_LIBRARY[source.library_format]
            if _names.layout_problem(format, source.subtype, "FILE"):
                raise LibsndfileError(_capi.ERR_UNSUPPORTED, f"Error opening {source.name!r}: ",
                                      f"{source.subtype} samples in {format} are read here, not written back")
            layout = _names.Layout(format, source.subtype, "FILE")
        kind = np.float64 if layout.is_float else np.int32
        samples = np.empty((max(source.frames, 0), source.channels), kind)
        got = source.read_into(samples.reshape(-1), max(source.frames, 0), "float64" if layout.is_float else "int32")
        source.check_end(got, max(source.frames, 0))
        memory = _Memory(layout, source.samplerate, source.channels, samples[:got])
        memory.warnings = source.warnings()
        return memory

    def seek(self, frames, whence):
        base = {SEEK_SET: 0, SEEK_CUR: self.position, SEEK_END: self.frames}.get(whence)
        if base is None:
            raise LibsndfileError(_capi.ERR_ARGUMENT, "", f"whence {whence} is not SEEK_SET, SEEK_CUR or SEEK_END")
        target = base + frames
        if not 0 <= target <= self.frames:
            raise LibsndfileError(_capi.ERR_SEEK, "", f"frame {target} is outside the samples (0 to {self.frames})")
        self.position = target
        return target

    def read_into(self, target, frames, name):
        got = max(min(frames, self.frames - self.position), 0)
        block = self.samples[self.position : self.position + got].reshape(-1)
        piece = target[: got * self.channels]
        if self.layout.is_float:
            if name in ("float32", "float64"):
                piece[...] = block
            else:
                _float_to_unscaled(block.copy(), piece, np.dtype(name))
        elif name == "int32":
            piece[...] = block
        elif name == "int16":
            piece[...] = block >> 16
        elif name == "uint8":
            piece[...] = (block >> 24) + 128
        else:
            np.divide(block, _INT32_SCALE, out=piece, casting="unsafe")
        self.position += got
        return got

    def write(self, data, name):
        frames = len(data)
        end = self.position + frames
        if end > len(self.samples):
            grown = np.zeros((max(end, 2 * len(self.samples)), self.channels), self.samples.dtype)
            grown[: self.frames] = self.samples[: self.frames]
            self.samples = grown
        piece = self.samples[self.position : end]
        if self.layout.is_float:
            piece[...] = data
            if self.layout.subtype == "FLOAT":
                piece[...] = piece.astype(np.float32)
        else:
            if name == "int32":
                piece[...] = data
            elif name == "int16":
                piece[...] = data.astype(np.int32) << 16
            elif name == "uint8":
                piece[...] = (data.astype(np.int32) - 128) << 24
            else:
                _float_to_int32(data, (np.empty(data.shape, np.float64), piece))
            bits = {"PCM_S8": 8, "PCM_U8": 8, "PCM_24": 24, "PCM_32": 32}.get(self.layout.subtype, 16)
            if bits < 32:  # what the file keeps of them
                piece >>= 32 - bits
                piece <<= 32 - bits
        self.position = end
        self.frames = max(self.frames, end)
        self.dirty = True

    def truncate(self, frames):
        if frames < self.frames:
            self.frames = frames
            self.samples = self.samples[:frames]
            self.position = min(self.position, frames)
            self.dirty = True

    def flush(self, flags, closefd, closing):
        target = self.target
        if self.dirty:
            kind = "float64" if self.layout.is_float else "int32"
            if _is_path(target):
                # Written beside the file and renamed over it: the old file stays whole until then.
                with _Beside(target) as beside:
                    output = _Output(beside.path, target, self.layout, self.samplerate, self.channels, flags, False)
                    output.write(np.ascontiguousarray(self.samples[: self.frames]), kind)
                    output.close()
            else:
                output = _Output(_FileLike(target), target, self.layout, self.samplerate, self.channels, flags,
                                 False)
                output.write(np.ascontiguousarray(self.samples[: self.frames]), kind)
                output.close()
            self.dirty = False
        if closing and isinstance(target, int) and closefd:
            os.close(target)


class _Beside:
    """A new file in the folder of the file a path leads to (symbolic links followed), renamed over
    it when the block succeeds, with its mode and (where allowed) its owner; removed when not."""

    def __init__(self, target):
        self.final = os.path.realpath(_path_bytes(target))
        folder = os.path.dirname(self.final) or b"."
        self.fd, self.path = tempfile.mkstemp(prefix=b".audioprocs-", dir=folder)

    def __enter__(self):
        return self

    def __exit__(self, kind, value, traceback):
        try:
            if kind is None:
                try:
                    st = os.stat(self.final)
                    os.fchmod(self.fd, st.st_mode & 0o777)
                    try:
                        os.fchown(self.fd, st.st_uid, st.st_gid)
                    except OSError:
                        pass
                except FileNotFoundError:
                    os.fchmod(self.fd, 0o666 & ~_umask())
                os.fsync(self.fd)
                os.replace(self.path, self.final)
                self.path = None
        finally:
            os.close(self.fd)
            if self.path is not None:
                os.unlink(self.path)
        return False


def _umask():
    """The process's file creation mask, read without setting it (another thread may be creating
    files meanwhile)."""
    try:
        with open("/proc/self/status", "rb") as status:
            for line in status:
                if line.startswith(b"Umask:"):
                    return int(line.split()[1], 8)
    except (OSError, ValueError, IndexError):
        pass
    return 0o022


class _FileLike:
    """A descriptor or a file-like object that a file written back replaces from its start."""

    def __init__(self, target):
        self.target = target
        self.name = getattr(target, "name", "")

    def write(self, content):
        if isinstance(self.target, int):
            os.lseek(self.target, 0, os.SEEK_SET)
            view = memoryview(content)
            while view:
                view = view[os.write(self.target, view):]
            os.ftruncate(self.target, len(content))
            return
        self.target.seek(0)
        self.target.write(content)
        if hasattr(self.target, "truncate"):
            self.target.truncate()


# ---- The calls ----------------------------------------------------------------------------------


def read(file: str | bytes | int | os.PathLike | BinaryIO | bytearray | memoryview,
         frames: int = -1, start: int = 0, stop: int | None = None,
         dtype: str | np.dtype = "float64", always_2d: bool = False, fill_value: float | None = None,
         out: np.ndarray | None = None, samplerate: int | None = None, channels: int | None = None,
         format: str | None = None, subtype: str | None = None, endian: str | None = None, closefd: bool = True, *,
         via: str | None = None, input_rate: int | None = None,
         encoding: str | None = None) -> tuple[np.ndarray, int]:
    """(data, samplerate): the samples from start to stop (or frames of them), as soundfile.read
    gives them. via=, input_rate= and encoding= are ours (see SoundFile)."""
    with SoundFile(file, "r", samplerate, channels, subtype, endian, format, closefd, via=via,
                   input_rate=input_rate, encoding=encoding) as f:
        frames = f._prepare_read(start, stop, frames)
        data = f.read(frames, dtype, always_2d, fill_value, out)
    return data, f.samplerate




def write(file: str | bytes | int | os.PathLike | BinaryIO,
          data: np.ndarray, samplerate: int, subtype: str | None = None, endian: str | None = None,
          format: str | None = None, closefd: bool = True, *, via: str | None = None,
          encoding: str | None = None) -> None:
    """Writes data (frames, or (frames, channels)) to a file, replacing one that is there. Every
    argument is checked before the file is opened: a refused call leaves an existing file as it was."""
    data = _checked_data(data)
    channels = data.shape[1]
    if subtype is None and encoding is None and data.dtype == np.uint8:
        encoding = "pcm8"  # the host's 8-bit form (ours) is written as 8-bit samples unless told
    with SoundFile(file, "w", samplerate, channels, subtype, endian, format, closefd, via=via,
                   encoding=encoding) as f:
        f.write(data)


def blocks(file: str | bytes | int | os.PathLike | BinaryIO | bytearray | memoryview,
           blocksize: int | None = None, overlap: int = 0, frames: int = -1,
           start: int = 0, stop: int | None = None, dtype: str | np.dtype = "float64", always_2d: bool = False,
           fill_value: float | None = None, out: np.ndarray | None = None, samplerate: int | None = None,
           channels: int | None = None, format: str | None = None, subtype: str | None = None,
           endian: str | None = None, closefd: bool = True, *, via: str | None = None, input_rate: int | None = None,
           encoding: str | None = None) -> Iterator[np.ndarray]:
    """Yields the samples in blocks, as soundfile.blocks does."""
    with SoundFile(file, "r", samplerate, channels, subtype, endian, format, closefd, via=via,
                   input_rate=input_rate, encoding=encoding) as f:
        frames = f._prepare_read(start, stop, frames)
        for block in f.blocks(blocksize, overlap, frames, dtype, always_2d, fill_value, out):
            yield block


class _SoundFileInfo:
    """What info() says of a file, as soundfile's: name, samplerate, channels, frames, duration,
    format, subtype, endian, format_info, subtype_info, sections, extra_info; and ours: encoding,
    library_format, warnings."""

    name: Any
    samplerate: int
    channels: int
    frames: int
    duration: float
    format: str
    subtype: str
    endian: str
    format_info: str
    subtype_info: str
    sections: int
    extra_info: str
    encoding: str
    library_format: str
    warnings: str
    verbose: bool

    def __init__(self, file: str | bytes | int | os.PathLike | BinaryIO | bytearray | memoryview,
                 verbose: bool, via: str | None = None) -> None:
        self.verbose = verbose
        with SoundFile(file, via=via) as f:
            self.name = f.name
            self.samplerate = f.samplerate
            self.channels = f.channels
            self.frames = f.frames
            self.duration = float(self.frames) / f.samplerate if f.samplerate else 0.0
            self.format = f.format
            self.subtype = f.subtype
            self.endian = f.endian
            self.format_info = f.format_info
            self.subtype_info = f.subtype_info
            self.sections = f.sections
            self.extra_info = f.extra_info
            self.encoding = f.encoding
            self.stored_bits = f.stored_bits
            self.library_format = f.library_format
            self.warnings = f.warnings

    @property
    def _duration_str(self):
        hours, rest = divmod(self.duration, 3600)
        minutes, seconds = divmod(rest, 60)
        if hours >= 1:
            duration = "{0:.0g}:{1:02.0g}:{2:05.3f} h".format(hours, minutes, seconds)
        elif minutes >= 1:
            duration = "{0:02.0g}:{1:05.3f} min".format(minutes, seconds)
        elif seconds <= 1:
            duration = "{0:d} samples".format(self.frames)
        else:
            duration = "{0:.3f} s".format(seconds)
        return duration

    def __repr__(self) -> str:
        info = "\n".join(["{0.name}", "samplerate: {0.samplerate} Hz", "channels: {0.channels}",
                          "duration: {0._duration_str}", "format: {0.format_info} [{0.format}]",
                          "subtype: {0.subtype_info} [{0.subtype}]"])
        if self.verbose:
            info += "\n".join(["\nendian: {0.endian}", "sections: {0.sections}", "frames: {0.frames}",
                               'extra_info: """', '    {1}"""'])
        indented_extra_info = ("\n" + " " * 4).join(self.extra_info.split("\n"))
        return info.format(self, indented_extra_info)


def info(file: str | bytes | int | os.PathLike | BinaryIO | bytearray | memoryview,
         verbose: bool = False, *, via: str | None = None) -> _SoundFileInfo:
    """What a file holds, as soundfile.info gives it."""
    return _SoundFileInfo(file, verbose, via)


def available_formats() -> dict[str, str]:
    """The major formats read and written here, with their descriptions."""
    return dict(_names.FORMATS)


def available_subtypes(format: str | None = None) -> dict[str, str]:
    """The subtypes (of a major format, or of all), with their descriptions."""
    return {subtype: text for subtype, text in _names.SUBTYPES.items()
            if format is None or check_format(format, subtype)}


def check_format(format: str, subtype: str | None = None, endian: str | None = None) -> bool:
    """Whether the combination of format, subtype and endian is written here."""
    try:
        return bool(_resolve(format, subtype, endian))
    except (ValueError, TypeError):
        return False


def default_subtype(format: str) -> str | None:
    """The subtype a format is written with when none is given (None for RAW)."""
    format = _check_format(format)
    return _names.DEFAULT_SUBTYPES.get(format)
