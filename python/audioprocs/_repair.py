"""Repair of damaged headers: audioprocs.repair(path) makes a file's header say what it holds."""

from __future__ import annotations

import ctypes
import os

from . import _capi
from ._capi import lib as _lib
from ._core import Error

IN_PLACE = 1
DRY_RUN = 2

_Callback = ctypes.CFUNCTYPE(None, ctypes.c_char_p)
_lib.ap_repair_at_rate.restype = ctypes.c_int
_lib.ap_repair_at_rate.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int, ctypes.c_int32, _Callback]


def repair(path: str | bytes | os.PathLike, out: str | bytes | os.PathLike | None = None, in_place: bool = False,
           dry_run: bool = False, input_rate: int | None = None) -> list[str]:
    """Repairs the header of the file at path and returns its fixes, one sentence each with the old
    and the new value ("'data' size 4294967295 → 88200 bytes"); [] for a sound file.

    Every size field, AIFF's frame count, a damaged rate (input_rate, else the common rate the
    field holds sign-extended), AU's data offset, pad bytes, a partial last frame, duplicate COMM
    and SSND chunks, trailing bytes: fixed as the tool's repair command fixes them, the samples
    copied byte for byte. The repair goes to out (a copy of a sound file too), or over path with
    in_place (a sound file is not touched), atomically: a failure leaves the file as it was. With
    dry_run nothing is written. A file that cannot be repaired raises audioprocs.Error with the
    library's sentence.
    """
    if out is not None and in_place:
        raise Error(_capi.ERR_ARGUMENT, message="out and in_place each say where the repair goes: give one")
    if out is None and not in_place and not dry_run:
        raise Error(_capi.ERR_ARGUMENT, message="say where the repair goes: out, in_place or dry_run")
    if input_rate is not None and not 1 <= input_rate <= 2147483647:
        raise Error(_capi.ERR_ARGUMENT, message="the input rate is 1 to 2147483647 Hz")
    fixes = []

    def heard(fix):
        fixes.append(fix.decode("utf-8"))

    flags = (IN_PLACE if in_place else 0) | (DRY_RUN if dry_run else 0)
    code = _lib.ap_repair_at_rate(os.fsencode(path), None if out is None else os.fsencode(out), flags,
                                  input_rate or 0, _Callback(heard))
    if code < 0:
        raise Error(code, message=_capi.text(_lib.ap_open_error_message()))
    return fixes
