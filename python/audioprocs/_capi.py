"""The C library, loaded with ctypes: where it is found and the signatures of its functions."""

import ctypes
import os

try:  # written by the build and by the install: where the library sits, seen from this folder
    from . import _location
except ImportError:  # the package run from its source folder
    _location = None

LIBRARY_VARIABLE = "AUDIOPROCS_LIBRARY"

# Error codes of the C API.
ERR_ARGUMENT = -1
ERR_HANDLE = -2
ERR_MODE = -3
ERR_OPEN = -4
ERR_UNRECOGNISED = -5
ERR_UNSUPPORTED = -6
ERR_IO = -9
ERR_SEEK = -10
ERR_MEMORY = -12

# Flags of the ap_open_*_with calls.
OPEN_VIA_MODULE = 1 << 0
OPEN_BIG_ENDIAN = 1 << 1
OPEN_LITTLE_ENDIAN = 1 << 2
OPEN_SIGNED_8 = 1 << 3


class Info(ctypes.Structure):
    _fields_ = [
        ("format", ctypes.c_char * 8),
        ("encoding", ctypes.c_char * 16),
        ("channels", ctypes.c_int32),
        ("bits_per_sample", ctypes.c_int32),
        ("samplerate", ctypes.c_int64),
        ("frames", ctypes.c_int64),
        ("exact_rate", ctypes.c_double),
        ("big_endian", ctypes.c_int32),
        ("seekable", ctypes.c_int32),
        ("stored_bits", ctypes.c_int32),
        ("delivered_bits", ctypes.c_int32),
    ]


def _candidates():
    """Library files to try, in order: the environment's, the one beside the package, the system's."""
    named = os.environ.get(LIBRARY_VARIABLE)
    if named:
        return [named], True
    found = []
    if _location is not None:
        here = os.path.dirname(os.path.abspath(__file__))
        found.append(os.path.normpath(os.path.join(here, _location.LIBRARY_DIR, _location.LIBRARY_NAME)))
        found.append(_location.LIBRARY_NAME)
    found.append("libaudioprocs.so")
    return found, False


def _load():
    names, named = _candidates()
    failures = []
    for name in names:
        if os.sep in name and not os.path.exists(name) and not named:
            continue
        try:
            # CDLL, not PyDLL: every call releases the interpreter lock while the library works.
            return ctypes.CDLL(name)
        except OSError as error:
            failures.append(str(error))
    where = f"{LIBRARY_VARIABLE}={names[0]}" if named else ", ".join(names)
    raise ImportError(f"audioprocs: cannot load the C library (tried {where}): " + "; ".join(failures))


lib = _load()

# ap_virtual_io: the functions through which the library reads bytes the caller holds.
VirtualSize = ctypes.CFUNCTYPE(ctypes.c_int64, ctypes.c_void_p)
VirtualSeek = ctypes.CFUNCTYPE(ctypes.c_int64, ctypes.c_int64, ctypes.c_int, ctypes.c_void_p)
VirtualRead = ctypes.CFUNCTYPE(ctypes.c_int64, ctypes.c_void_p, ctypes.c_int64, ctypes.c_void_p)
VirtualWrite = ctypes.CFUNCTYPE(ctypes.c_int64, ctypes.c_void_p, ctypes.c_int64, ctypes.c_void_p)


class VirtualIo(ctypes.Structure):
    _fields_ = [("get_size", VirtualSize), ("seek", VirtualSeek), ("read", VirtualRead),
                ("write", VirtualWrite), ("tell", VirtualSize)]


_file_p = ctypes.c_void_p
_info_p = ctypes.POINTER(Info)
_i32, _i64, _int, _str = ctypes.c_int32, ctypes.c_int64, ctypes.c_int, ctypes.c_char_p
_signatures = {
    "ap_version": (_str, []),
    "ap_strerror": (_str, [_int]),
    "ap_load_module": (_int, [_str]),
    "ap_module_path": (_str, []),
    "ap_format_count": (_int, []),
    "ap_format_name": (_str, [_int]),
    "ap_format_extension": (_str, [_int]),
    "ap_format_description": (_str, [_int]),
    "ap_format_writable": (_int, [_int]),
    "ap_format_find": (_int, [_str]),
    "ap_format_for_path": (_int, [_str]),
    "ap_encoding_count": (_int, []),
    "ap_encoding_name": (_str, [_int]),
    "ap_format_stores": (_int, [_int, _str]),
    "ap_format_major": (_str, [_int]),
    "ap_format_major_description": (_str, [_int]),
    "ap_format_subtype": (_str, [_int, _str]),
    "ap_subtype_name": (_str, [_int]),
    "ap_subtype_description": (_str, [_str]),
    "ap_open_read": (_file_p, [_str, _info_p]),
    "ap_open_fd": (_file_p, [_int, _info_p]),
    "ap_open_memory": (_file_p, [ctypes.c_void_p, ctypes.c_size_t, _info_p]),
    "ap_open_raw": (_file_p, [_str, _i32, _i32, _str, _info_p]),
    "ap_open_raw_memory": (_file_p, [ctypes.c_void_p, ctypes.c_size_t, _i32, _i32, _str, _info_p]),
    "ap_open_read_with": (_file_p, [_str, _int, _info_p]),
    "ap_open_fd_with": (_file_p, [_int, _int, _info_p]),
    "ap_open_memory_with": (_file_p, [ctypes.c_void_p, ctypes.c_size_t, _int, _info_p]),
    "ap_open_raw_with": (_file_p, [_str, _i32, _i32, _str, _int, _info_p]),
    "ap_open_raw_memory_with": (_file_p, [ctypes.c_void_p, ctypes.c_size_t, _i32, _i32, _str, _int, _info_p]),
    "ap_open_virtual": (_file_p, [ctypes.POINTER(VirtualIo), ctypes.c_void_p, _int, _info_p]),
    "ap_open_raw_virtual": (_file_p, [ctypes.POINTER(VirtualIo), ctypes.c_void_p, _i32, _i32, _str, _int,
                                      _info_p]),
    "ap_open_error": (_int, []),
    "ap_open_error_message": (_str, []),
    "ap_error_remedy": (_int, [ctypes.POINTER(_i32), ctypes.POINTER(_i32), ctypes.POINTER(_str),
                               ctypes.POINTER(_str)]),
    "ap_get_info": (_int, [_file_p, _info_p]),
    "ap_warnings": (_str, [_file_p]),
    "ap_readf_raw": (_i64, [_file_p, ctypes.c_void_p, _i64]),
    "ap_readf_short": (_i64, [_file_p, ctypes.c_void_p, _i64]),
    "ap_readf_int": (_i64, [_file_p, ctypes.c_void_p, _i64]),
    "ap_readf_float": (_i64, [_file_p, ctypes.c_void_p, _i64]),
    "ap_readf_double": (_i64, [_file_p, ctypes.c_void_p, _i64]),
    "ap_seek_frames": (_i64, [_file_p, _i64, _int]),
    "ap_open_write": (_file_p, [_str, _str, _str, _i32, _i32]),
    "ap_open_write_memory": (_file_p, [_str, _str, _i32, _i32]),
    "ap_open_write_with": (_file_p, [_str, _str, _str, _i32, _i32, _int]),
    "ap_open_write_memory_with": (_file_p, [_str, _str, _i32, _i32, _int]),
    "ap_set_input_channels": (_int, [_file_p, _i32]),
    "ap_writef_raw": (_i64, [_file_p, ctypes.c_void_p, _i64]),
    "ap_writef_short": (_i64, [_file_p, ctypes.c_void_p, _i64]),
    "ap_writef_int": (_i64, [_file_p, ctypes.c_void_p, _i64]),
    "ap_writef_float": (_i64, [_file_p, ctypes.c_void_p, _i64]),
    "ap_writef_double": (_i64, [_file_p, ctypes.c_void_p, _i64]),
    "ap_last_error": (_int, [_file_p]),
    "ap_last_message": (_str, [_file_p]),
    "ap_close": (_int, [_file_p]),
    "ap_close_memory": (_int, [_file_p, ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(ctypes.c_size_t)]),
    "ap_free": (None, [ctypes.c_void_p]),
    "ap_open_edit": (_file_p, [_str, _int, _info_p]),
    "ap_open_edit_fd": (_file_p, [_int, _int, _info_p]),
    "ap_truncate_frames": (_int, [_file_p, _i64]),
    "ap_sync": (_int, [_file_p]),
    "ap_get_string": (_str, [_file_p, _str]),
    "ap_set_string": (_int, [_file_p, _str, _str]),
    "ap_get_markers": (_int, [_file_p, ctypes.c_void_p, _int]),
    "ap_set_markers": (_int, [_file_p, ctypes.c_void_p, _int]),
    "ap_get_loops": (_int, [_file_p, ctypes.c_void_p, _int]),
    "ap_set_loops": (_int, [_file_p, ctypes.c_void_p, _int]),
    "ap_get_instrument": (_int, [_file_p, ctypes.c_void_p]),
    "ap_set_instrument": (_int, [_file_p, ctypes.c_void_p]),
}


class Marker(ctypes.Structure):
    """ap_marker: an ID, a frame and a name."""
    _fields_ = [("id", ctypes.c_uint32), ("frame", ctypes.c_int64), ("name", ctypes.c_char * 256)]


class Loop(ctypes.Structure):
    """ap_loop: sustain or release, how it plays, its first frame and the one after its last, its
    play count."""
    _fields_ = [("kind", ctypes.c_int32), ("mode", ctypes.c_int32), ("start", ctypes.c_int64),
                ("end", ctypes.c_int64), ("count", ctypes.c_uint32)]


class Instrument(ctypes.Structure):
    """ap_instrument: the base note, detune, note and velocity ranges, gain."""
    _fields_ = [(name, ctypes.c_int32) for name in
                ("baseNote", "detune", "lowNote", "highNote", "lowVelocity", "highVelocity", "gain")]


LOOP_KINDS = ("sustain", "release")
LOOP_MODES = ("none", "forward", "pingpong", "backward")


for _name, (_result, _arguments) in _signatures.items():
    _function = getattr(lib, _name)
    _function.restype = _result
    _function.argtypes = _arguments


def tool_path():
    """The audioprocs tool that came with the library (bin/ beside its lib/), or None."""
    if _location is None:
        return None
    here = os.path.dirname(os.path.abspath(__file__))
    tool = os.path.normpath(os.path.join(here, _location.LIBRARY_DIR, os.pardir, "bin", "audioprocs"))
    return tool if os.access(tool, os.X_OK) else None


REMEDY_NONE, REMEDY_RAW, REMEDY_RATE, REMEDY_HEIGHT, REMEDY_START, REMEDY_MODULE = 0, 1, 2, 3, 4, 5


def last_remedy():
    """What can be done about the thread's last failed open or view: (kind, samplerate, channels,
    encoding, the sentence without it); 0, "" where the library does not know a value."""
    rate, channels = _i32(), _i32()
    encoding, problem = _str(), _str()
    kind = lib.ap_error_remedy(ctypes.byref(rate), ctypes.byref(channels), ctypes.byref(encoding),
                               ctypes.byref(problem))
    return kind, rate.value, channels.value, text(encoding.value), text(problem.value)


def text(value):
    """A C string from the library as str ("" for NULL)."""
    return value.decode("utf-8", "replace") if value else ""
