"""A file's metadata changed where it lies: audioprocs.tag(path, title=..., markers=...)."""

from __future__ import annotations

import ctypes
import os
from typing import Any

from . import _capi
from ._capi import lib as _lib
from ._core import _STR_TYPES, Error


class _TagChange(ctypes.Structure):
    """ap_tag_change."""
    _fields_ = [("clear", ctypes.c_int32),
                ("keys", ctypes.POINTER(ctypes.c_char_p)), ("values", ctypes.POINTER(ctypes.c_char_p)),
                ("string_count", ctypes.c_int32),
                ("set_markers", ctypes.c_int32), ("markers", ctypes.c_void_p), ("marker_count", ctypes.c_int32),
                ("set_loops", ctypes.c_int32), ("loops", ctypes.c_void_p), ("loop_count", ctypes.c_int32),
                ("set_instrument", ctypes.c_int32), ("instrument", ctypes.c_void_p)]


_lib.ap_tag.restype = ctypes.c_int
_lib.ap_tag.argtypes = [ctypes.c_char_p, ctypes.POINTER(_TagChange)]

_UNCHANGED: Any = object()
# An instrument's fields where a dict leaves them out: the full ranges at middle C.
_INSTRUMENT = {"baseNote": 60, "detune": 0, "lowNote": 0, "highNote": 127, "lowVelocity": 1,
               "highVelocity": 127, "gain": 0}


def tag(path: str | bytes | os.PathLike, *, markers: list[dict[str, Any]] | None = _UNCHANGED,
        loops: list[dict[str, Any]] | None = _UNCHANGED, instrument: dict[str, int] | None = _UNCHANGED,
        clear: bool = False, **fields: str | None) -> None:
    """Changes the metadata of the file at path where it lies, as the tool's tag command does.

    fields are text fields under soundfile's keys (title, artist, copyright, comment, software,
    date, album, license, tracknumber, genre); None or "" takes one out. markers, loops and
    instrument, in the forms SoundFile.markers, .loops and .instrument give them, replace the
    file's (None or []: none). clear takes out every field, comment, marker and loop and the
    instrument first. Only the chunks of what changes are written again; the samples' bytes and
    every other chunk stay. A change the format cannot hold, or a failure, raises audioprocs.Error
    with the library's sentence, and the file is left as it was.
    """
    for key in fields:
        if key not in _STR_TYPES:
            raise TypeError(f"tag() got an unexpected keyword argument {key!r}")
    change = _TagChange()
    change.clear = 1 if clear else 0
    keys = [key.encode() for key in fields]
    values = [None if value is None else str(value).encode("utf-8") for value in fields.values()]
    key_array = (ctypes.c_char_p * max(len(keys), 1))(*keys)
    value_array = (ctypes.c_char_p * max(len(values), 1))(*values)
    change.keys = ctypes.cast(key_array, ctypes.POINTER(ctypes.c_char_p))
    change.values = ctypes.cast(value_array, ctypes.POINTER(ctypes.c_char_p))
    change.string_count = len(keys)
    held = []
    if markers is not _UNCHANGED:
        items = list(markers or [])
        array = (_capi.Marker * max(len(items), 1))()
        for i, m in enumerate(items):
            array[i] = _capi.Marker(int(m.get("id", 0)), int(m["frame"]),
                                    str(m.get("name", "")).encode("utf-8")[:255])
        held.append(array)
        change.set_markers, change.markers, change.marker_count = 1, ctypes.addressof(array), len(items)
    if loops is not _UNCHANGED:
        items = list(loops or [])
        array = (_capi.Loop * max(len(items), 1))()
        for i, lp in enumerate(items):
            array[i] = _capi.Loop(_capi.LOOP_KINDS.index(lp.get("kind", "sustain")),
                                  _capi.LOOP_MODES.index(lp.get("mode", "forward")),
                                  int(lp["start"]), int(lp["end"]), int(lp.get("count", 0)))
        held.append(array)
        change.set_loops, change.loops, change.loop_count = 1, ctypes.addressof(array), len(items)
    if instrument is not _UNCHANGED:
        change.set_instrument = 1
        if instrument is not None:
            given = _capi.Instrument(**{k: int(instrument.get(k, _INSTRUMENT[k])) for k in _INSTRUMENT})
            held.append(given)
            change.instrument = ctypes.addressof(given)
    code = _lib.ap_tag(os.fsencode(path), ctypes.byref(change))
    if code < 0:
        raise Error(code, message=_capi.text(_lib.ap_open_error_message()))
