"""Read and write IFF 8SVX, AIFF, SND/AU, WAV and raw samples as NumPy arrays.

    data, rate = audioprocs.read("voice.aiff", dtype="int16")   # shape (frames, channels)
    audioprocs.write("voice.au", data, rate)                    # format from the extension

A file is recognised by its content, whether it is given as a path, as bytes or as a binary
file-like object; no format needs naming to read it. Samples arrive as the files' handlers deliver
them (8-bit unsigned or 16-bit signed, mu-law expanded to 8 bits) and are converted to the dtype
asked for: uint8 as delivered, int16, or float32/float64 in [-1, 1) (16-bit s / 32768, 8-bit
(u - 128) / 128). Every failure of the library raises Error with the library's sentence.

The package is pure Python over the shared C library (libaudioprocs), called through ctypes:
nothing is compiled against a particular Python, so one installed library serves every
interpreter version with NumPy, and the package needs no build step of its own.

The library releases the interpreter lock during every call that reads or writes (ctypes drops it
around each call into a CDLL), so threads reading distinct files run in parallel. The package keeps
no global state beyond the loaded library: handles are per file, an open's failure is kept per
thread by the library, and a process started by fork or spawn loads its own copy. One file object
may be shared between threads: its calls are serialised.
"""

import ctypes
import io
import os
import stat
import threading
from typing import NamedTuple

import numpy as np

from . import _capi
from ._capi import lib as _lib

__all__ = ["Error", "Info", "Format", "AudioFile", "info", "read", "write", "blocks", "open", "formats"]

__version__ = _capi.text(_lib.ap_version())

SEEK_SET, SEEK_CUR, SEEK_END = os.SEEK_SET, os.SEEK_CUR, os.SEEK_END

# Frames converted at a time where the library cannot deliver the dtype itself (float64, and uint8
# from a 16-bit file): a scratch block of this many samples, small enough to stay in the cache.
_SCRATCH_SAMPLES = 1 << 16

_DTYPES = ("uint8", "int16", "float32", "float64")

# A read of a regular file that fills at least this many bytes is split into pieces read at once,
# each on a thread with a handle of its own on the same file (the library releases the interpreter
# lock while it reads), at most _PIECES of them and none smaller than _PIECE_BYTES. Smaller reads,
# streams and memory are read in one piece.
_PARALLEL_BYTES = 16 << 20
_PIECE_BYTES = 8 << 20
_PIECES = 4


def _processors():
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


class Error(RuntimeError):
    """A failure the library reports; str() is its sentence, .code its (negative) error code."""

    def __init__(self, message, code=_capi.ERR_ARGUMENT):
        super().__init__(message)
        self.code = code


class Info(NamedTuple):
    """What a file holds: format and encoding names, channels, frames a second, frames, seconds."""

    format: str
    encoding: str
    channels: int
    samplerate: int
    frames: int
    duration: float


class Format(NamedTuple):
    """A format the library knows: its name, usual extension, description, and whether it can be
    written now (for the handler module's formats: its write switch is set)."""

    name: str
    extension: str
    description: str
    writable: bool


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


def _open_failure():
    code = _lib.ap_open_error()
    message = _capi.text(_lib.ap_open_error_message()) or _capi.text(_lib.ap_strerror(code))
    return Error(message, code)


def _dtype_name(dtype):
    try:
        name = np.dtype(dtype).name
    except TypeError:
        name = None
    if name not in _DTYPES:
        raise ValueError(f"dtype {dtype!r} is not one of {', '.join(_DTYPES)}")
    return name


def _path_bytes(path):
    return os.fsencode(path)


def _is_path(file):
    return isinstance(file, (str, os.PathLike))


def _is_content(file):
    return isinstance(file, (bytes, bytearray, memoryview))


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


def _content_of(file):
    """What remains of a binary file-like object, from its position to its end, as a buffer."""
    if isinstance(file, io.BytesIO):
        position = file.tell()
        # getvalue shares the object's bytes (no copy) as long as neither side changes them.
        content = file.getvalue() if position == 0 else file.read()
        file.seek(0, os.SEEK_END)
        return content
    if not hasattr(file, "read"):
        raise TypeError(f"expected a path, bytes or a binary file-like object, not {type(file).__name__}")
    parts = bytearray()
    while True:
        part = file.read(1 << 20)
        if part is None:  # a non-blocking stream with nothing yet: keep asking
            continue
        if isinstance(part, str):
            raise TypeError("the file-like object is open in text mode; open it in binary mode ('rb')")
        if not part:
            return parts
        parts += part


def _buffer_address(content):
    view = np.frombuffer(content, dtype=np.uint8) if len(content) else np.zeros(1, np.uint8)
    return view, view.ctypes.data


class AudioFile:
    """An open audio file, for reading (mode "r") or writing (mode "w"); a context manager.

    Reading: file is a path, bytes or a binary file-like object; its format is found from its
    content. Give samplerate and channels (and encoding, "pcm16" by default) to read raw samples.
    Writing: file is a path or a writable binary file-like object; samplerate and channels are
    needed, format comes from the path's extension (or the object's name) unless given, encoding
    is the format's 16-bit one where it has one, else 8-bit.
    """

    def __init__(self, file, mode="r", samplerate=None, channels=None, format=None, encoding=None):
        self._handle = None
        self._same_file = None  # a descriptor of the file read, for the handles of a split read
        self._lock = threading.Lock()
        self._target = None
        self.mode = mode
        self.name = os.fsdecode(file) if _is_path(file) else getattr(file, "name", "<memory>")
        if not isinstance(self.name, str):
            self.name = "<memory>"
        if mode == "r":
            self._open_read(file, samplerate, channels, format, encoding)
        elif mode == "w":
            self._open_write(file, samplerate, channels, format, encoding)
        else:
            raise ValueError(f"mode {mode!r} is not 'r' or 'w'")
        self._refresh()

    def _open_read(self, file, samplerate, channels, format, encoding):
        raw = samplerate is not None or channels is not None or encoding is not None
        raw = raw or (format is not None and format.lower() == "raw")
        if raw and (samplerate is None or channels is None):
            raise ValueError("raw samples need samplerate and channels (and encoding, pcm16 by default)")
        info = _capi.Info()
        if raw:
            rate, count, name = int(samplerate), int(channels), (encoding or "pcm16").encode()
            if _is_path(file):
                handle = _lib.ap_open_raw(_path_bytes(file), rate, count, name, ctypes.byref(info))
            else:
                content = file if _is_content(file) else _content_of(file)
                keep, address = _buffer_address(content)
                handle = _lib.ap_open_raw_memory(address, len(content), rate, count, name, ctypes.byref(info))
                del keep
        elif _is_path(file):
            self._same_file = _descriptor_for_pieces(file)
            handle = _lib.ap_open_read(_path_bytes(file), ctypes.byref(info))
            if handle and self._same_file is not None and not _still_the_file(file, self._same_file):
                os.close(self._same_file)
                self._same_file = None
        else:
            descriptor = None if _is_content(file) else _plain_file(file)
            if descriptor is not None:
                handle = _lib.ap_open_fd(descriptor, ctypes.byref(info))
            else:
                content = file if _is_content(file) else _content_of(file)
                keep, address = _buffer_address(content)
                handle = _lib.ap_open_memory(address, len(content), ctypes.byref(info))
                del keep
        if not handle:
            failure = _open_failure()
            if self._same_file is not None:
                os.close(self._same_file)
                self._same_file = None
            raise failure
        self._handle = handle
        if format is not None and not raw and format.lower() != _capi.text(info.format):
            found = _capi.text(info.format)
            self.close()
            raise Error(f"{self.name}: is {found}, not {format}", _capi.ERR_ARGUMENT)

    def _open_write(self, file, samplerate, channels, format, encoding):
        if samplerate is None or channels is None:
            raise ValueError("writing needs samplerate and channels")
        rate, count = int(samplerate), int(channels)
        encoding_name = encoding.encode() if encoding is not None else None
        if _is_path(file):
            format_name = format.encode() if format is not None else None
            handle = _lib.ap_open_write(_path_bytes(file), format_name, encoding_name, count, rate)
        else:
            if not hasattr(file, "write"):
                raise TypeError(f"expected a path or a writable binary file-like object, not {type(file).__name__}")
            if format is None:
                format = _format_from_name(self.name)
            handle = _lib.ap_open_write_memory(format.encode(), encoding_name, count, rate)
            self._target = file
        if not handle:
            raise _open_failure()
        self._handle = handle

    def _refresh(self):
        info = _capi.Info()
        self._check(_lib.ap_get_info(self._handle, ctypes.byref(info)))
        self.format = _capi.text(info.format)
        self.encoding = _capi.text(info.encoding)
        self.channels = int(info.channels)
        self.samplerate = int(info.samplerate)
        self.bits_per_sample = int(info.bits_per_sample)
        self.frames = int(info.frames)

    def _check(self, result):
        if result < 0:
            message = _capi.text(_lib.ap_last_message(self._handle)) or _capi.text(_lib.ap_strerror(int(result)))
            raise Error(message, int(result))
        return int(result)

    def _live(self):
        if self._handle is None:
            raise ValueError(f"{self.name}: the file is closed")
        return self._handle

    @property
    def closed(self):
        return self._handle is None

    @property
    def duration(self):
        return self.frames / self.samplerate if self.samplerate > 0 else 0.0

    @property
    def info(self):
        return Info(self.format, self.encoding, self.channels, self.samplerate, self.frames, self.duration)

    @property
    def warnings(self):
        """Remarks on a file that was read although something in it is off, one a line."""
        with self._lock:
            return _capi.text(_lib.ap_warnings(self._live()))

    def __len__(self):
        return self.frames

    def __repr__(self):
        state = "closed" if self.closed else f"mode {self.mode!r}"
        return (f"AudioFile({self.name!r}, {state}, {self.format}, {self.encoding}, "
                f"{self.channels} channel(s), {self.samplerate} Hz, {self.frames} frames)")

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def __del__(self):
        if getattr(self, "_handle", None) is not None or getattr(self, "_same_file", None) is not None:
            try:
                self.close()
            except Exception:
                pass

    # ---- reading ---------------------------------------------------------------------------

    def seek(self, frame, whence=SEEK_SET):
        """Moves to a frame counted from the start, the current frame or the end; returns the new
        position from the start."""
        with self._lock:
            return self._check(_lib.ap_seek_frames(self._live(), int(frame), int(whence)))

    def tell(self):
        with self._lock:
            return self._check(_lib.ap_seek_frames(self._live(), 0, SEEK_CUR))

    def read(self, frames=-1, dtype="float64", always_2d=False, out=None):
        """Reads up to frames frames from the current position (all that remain for -1) as an array
        of shape (frames, channels), 1-D for mono unless always_2d; with out, into that array (of
        the dtype, C-contiguous, as many frames as it holds) and returns the part that was filled."""
        with self._lock:
            handle = self._live()
            if self.mode != "r":
                raise Error(f"{self.name}: is open for writing, not reading", _capi.ERR_MODE)
            position = self._check(_lib.ap_seek_frames(handle, 0, SEEK_CUR))
            remaining = max(self.frames - position, 0)
            if out is not None:
                if not isinstance(out, np.ndarray) or not out.flags.c_contiguous or not out.flags.writeable:
                    raise TypeError("out must be a writable C-contiguous NumPy array")
                name = _dtype_name(out.dtype)
                if out.ndim not in (1, 2) or out.shape[1:] != ((self.channels,) if out.ndim == 2 or self.channels > 1 else ()):
                    raise ValueError(f"out of shape {out.shape} is not (frames, {self.channels})")
                wanted = min(out.shape[0], remaining)
                target = out.reshape(-1)
            else:
                name = _dtype_name(dtype)
                wanted = remaining if frames is None or frames < 0 else min(int(frames), remaining)
                target = np.empty(wanted * self.channels, dtype=name)
            got = self._read_in_pieces(handle, target, position, wanted, name)
            if got is None:
                got = self._read_into(handle, target, wanted, name)
            if out is not None:
                return out[:got]
            if got < wanted:
                target.resize(got * self.channels, refcheck=False)
            if self.channels == 1 and not always_2d:
                return target
            return target.reshape(got, self.channels)

    def _read_into(self, handle, target, wanted, name):
        """Fills target (flat) with up to wanted frames; the frames read."""
        if wanted == 0:
            return 0
        direct = {"int16": _lib.ap_readf_short, "float32": _lib.ap_readf_float}.get(name)
        if name == "uint8" and self.bits_per_sample == 8:
            direct = _lib.ap_read_frames
        if direct is not None:
            return self._fill(handle, direct, target.ctypes.data, target.itemsize, wanted)
        # Converted through a small scratch block: float64 from floats, uint8 from 16-bit samples.
        step = max(_SCRATCH_SAMPLES // self.channels, 1)
        scratch_type = np.float32 if name == "float64" else np.int16
        scratch = np.empty(step * self.channels, dtype=scratch_type)
        read_block = _lib.ap_readf_float if name == "float64" else _lib.ap_readf_short
        done = 0
        while done < wanted:
            got = self._fill(handle, read_block, scratch.ctypes.data, scratch.itemsize, min(step, wanted - done))
            if got == 0:
                break
            block = scratch[: got * self.channels]
            piece = target[done * self.channels : (done + got) * self.channels]
            if name == "float64":
                piece[...] = block
            else:  # the high byte of each 16-bit sample, as the host's unsigned 8-bit form
                np.right_shift(block, 8, out=block)
                np.add(block, 128, out=piece, casting="unsafe")
            done += got
        return done

    def _read_in_pieces(self, handle, target, position, wanted, name):
        """Fills target with wanted frames from position on several threads, the first piece through
        handle and each other through a handle of its own on the same file; the frames read, or None
        (and handle back at position) when the read is small or a piece fails: read it in one."""
        size = wanted * self.channels * target.itemsize
        if self._same_file is None or size < _PARALLEL_BYTES:
            return None
        count = min(_PIECES, _processors(), size // _PIECE_BYTES)
        if count < 2:
            return None
        step = -(-wanted // count)
        pieces = [(start, min(wanted, start + step)) for start in range(0, wanted, step)]
        done = [False] * len(pieces)
        source = f"/proc/self/fd/{self._same_file}".encode()

        def read_piece(index, own):
            start, end = pieces[index]
            piece = target[start * self.channels : end * self.channels]
            if own is not None:
                done[index] = self._read_into(own, piece, end - start, name) == end - start
                return
            info = _capi.Info()
            other = _lib.ap_open_read(source, ctypes.byref(info))
            if not other:
                return
            try:
                same = (info.frames, info.channels, info.bits_per_sample) == (
                    self.frames, self.channels, self.bits_per_sample)
                if same and _lib.ap_seek_frames(other, position + start, SEEK_SET) == position + start:
                    done[index] = self._read_into(other, piece, end - start, name) == end - start
            except Error:
                pass
            finally:
                _lib.ap_close(other)

        threads = [threading.Thread(target=read_piece, args=(index, None), daemon=True)
                   for index in range(1, len(pieces))]
        for thread in threads:
            thread.start()
        try:
            read_piece(0, handle)
        except Error:
            pass
        finally:
            for thread in threads:
                thread.join()
        if all(done):
            self._check(_lib.ap_seek_frames(handle, position + wanted, SEEK_SET))
            return wanted
        self._check(_lib.ap_seek_frames(handle, position, SEEK_SET))
        return None

    def _fill(self, handle, function, address, itemsize, wanted):
        frame_bytes = itemsize * self.channels
        done = 0
        while done < wanted:
            got = self._check(function(handle, address + done * frame_bytes, wanted - done))
            if got == 0:
                break
            done += got
        return done

    def blocks(self, blocksize=65536, dtype="float64", always_2d=False, frames=-1):
        """Yields arrays of blocksize frames (the last may be shorter) up to frames frames or the end."""
        if int(blocksize) <= 0:
            raise ValueError("blocksize must be positive")
        name = _dtype_name(dtype)
        left = None if frames is None or frames < 0 else int(frames)
        while left is None or left > 0:
            count = int(blocksize) if left is None else min(int(blocksize), left)
            block = self.read(count, name, always_2d)
            if len(block) == 0:
                return
            if left is not None:
                left -= len(block)
            yield block

    # ---- writing ---------------------------------------------------------------------------

    def write(self, data):
        """Writes an array of shape (frames, channels), or 1-D for mono: int16, uint8 (8-bit as in
        the host's form, unsigned), or float32/float64 (clipped to [-1, 1])."""
        data = np.asarray(data)
        if data.ndim == 1 and self.channels == 1:
            data = data.reshape(-1, 1)
        if data.ndim != 2 or data.shape[1] != self.channels:
            raise ValueError(f"data of shape {data.shape} is not (frames, {self.channels})")
        name = _dtype_name(data.dtype)
        data = np.ascontiguousarray(data)
        with self._lock:
            handle = self._live()
            if self.mode != "w":
                raise Error(f"{self.name}: is open for reading, not writing", _capi.ERR_MODE)
            frames = data.shape[0]
            if name == "int16" or (name == "uint8" and self.encoding == "pcm8"):
                function = _lib.ap_writef_short if name == "int16" else _lib.ap_write_frames
                self._check(function(handle, data.ctypes.data, frames))
            elif name == "float32":
                self._check(_lib.ap_writef_float(handle, data.ctypes.data, frames))
            else:
                self._write_converted(handle, data, name)
            self.frames += frames

    def _write_converted(self, handle, data, name):
        # float64 goes out as float32 (clipped first, so that no value overflows on the way), and
        # unsigned 8-bit into a 16-bit or mu-law file as 16-bit: a scratch block at a time.
        step = max(_SCRATCH_SAMPLES // self.channels, 1)
        scratch = np.empty((step, self.channels), dtype=np.float32 if name == "float64" else np.int16)
        for first in range(0, data.shape[0], step):
            block = data[first : first + step]
            piece = scratch[: len(block)]
            if name == "float64":
                np.clip(block, -1.0, 1.0, out=piece, casting="same_kind")
                self._check(_lib.ap_writef_float(handle, piece.ctypes.data, len(block)))
            else:
                piece[...] = block
                np.subtract(piece, 128, out=piece)
                np.left_shift(piece, 8, out=piece)
                self._check(_lib.ap_writef_short(handle, piece.ctypes.data, len(block)))

    def close(self):
        """Closes the file; a file being written is finished (and copied out to a file-like target)."""
        with self._lock:
            handle, self._handle = self._handle, None
            if self._same_file is not None:
                os.close(self._same_file)
                self._same_file = None
            if handle is None:
                return
            if self._target is None:
                result = _lib.ap_close(handle)
                if result < 0:
                    raise Error(_capi.text(_lib.ap_strerror(result)) + f" ({self.name})", result)
                return
            target, self._target = self._target, None
            data, size = ctypes.c_void_p(), ctypes.c_size_t()
            result = _lib.ap_close_memory(handle, ctypes.byref(data), ctypes.byref(size))
            if result < 0:
                raise Error(_capi.text(_lib.ap_strerror(result)) + f" ({self.name})", result)
            try:
                if size.value:
                    target.write(memoryview((ctypes.c_char * size.value).from_address(data.value)))
            finally:
                _lib.ap_free(data)


def _format_from_name(name):
    index = _lib.ap_format_for_path(os.fsencode(name)) if isinstance(name, (str, bytes)) else -1
    if index >= 0:
        return _capi.text(_lib.ap_format_name(index))
    raise Error(f"{name}: the format cannot be told from the name; give format=", _capi.ERR_ARGUMENT)


def open(file, mode="r", samplerate=None, channels=None, format=None, encoding=None):
    """An AudioFile: for reading (mode "r") or writing (mode "w"); see AudioFile."""
    return AudioFile(file, mode, samplerate, channels, format, encoding)


def info(file):
    """What a file holds: Info(format, encoding, channels, samplerate, frames, duration)."""
    with AudioFile(file) as f:
        return f.info


def read(file, dtype="float64", frames=-1, start=0, always_2d=False, out=None, **raw):
    """(array, samplerate): frames frames (all for -1) from frame start, shape (frames, channels),
    1-D for mono unless always_2d. samplerate=, channels= (and encoding=) read raw samples."""
    with AudioFile(file, "r", raw.pop("samplerate", None), raw.pop("channels", None),
                   raw.pop("format", None), raw.pop("encoding", None)) as f:
        if raw:
            raise TypeError(f"unexpected arguments: {', '.join(raw)}")
        if start:
            f.seek(start, SEEK_SET if start >= 0 else SEEK_END)
        return f.read(frames, dtype, always_2d, out), f.samplerate


def write(file, data, samplerate, format=None, encoding=None):
    """Writes data (shape (frames, channels), or 1-D for mono) to a path or a writable binary
    file-like object. format is taken from the extension (or the object's name) unless given;
    encoding "pcm8", "pcm16" or "mulaw", by default pcm8 for uint8 data and otherwise the format's
    16-bit one where it has one."""
    data = np.asarray(data)
    if data.ndim not in (1, 2):
        raise ValueError(f"data of shape {data.shape} is neither (frames,) nor (frames, channels)")
    channels = 1 if data.ndim == 1 else data.shape[1]
    if encoding is None and data.dtype == np.uint8:
        encoding = "pcm8"
    with AudioFile(file, "w", samplerate, channels, format, encoding) as f:
        f.write(data)


def blocks(file, blocksize=65536, dtype="float64", always_2d=False, frames=-1, start=0):
    """Yields the file's samples as arrays of blocksize frames (the last may be shorter)."""
    with AudioFile(file) as f:
        if start:
            f.seek(start, SEEK_SET if start >= 0 else SEEK_END)
        yield from f.blocks(blocksize, dtype, always_2d, frames)


def formats():
    """The formats the library knows, with whether each can be written now."""
    found = []
    for index in range(_lib.ap_format_count()):
        writable = _lib.ap_format_writable(index)
        if writable < 0:
            raise Error(_capi.text(_lib.ap_open_error_message()) or _capi.text(_lib.ap_strerror(writable)), writable)
        found.append(Format(_capi.text(_lib.ap_format_name(index)), _capi.text(_lib.ap_format_extension(index)),
                            _capi.text(_lib.ap_format_description(index)), bool(writable)))
    return found


def module_path():
    """The path of the loaded handler module, or None before the first open."""
    return _capi.text(_lib.ap_module_path()) or None
