"""Pictures of sound files: audioprocs.view(file, path) draws the waveform above a spectrogram."""

from __future__ import annotations

import ctypes
import os

from . import _capi
from ._capi import lib as _lib
from ._core import Error, _failure_sentence

WAVEFORM = 1
SPECTROGRAM = 2
_MESSAGE_BYTES = 1024


class _ViewOptions(ctypes.Structure):
    _fields_ = [
        ("width", ctypes.c_int32),
        ("height", ctypes.c_int32),
        ("parts", ctypes.c_int32),
        ("start", ctypes.c_double),
        ("duration", ctypes.c_double),
        ("channel", ctypes.c_int32),
        ("log_frequency", ctypes.c_int32),
        ("replace", ctypes.c_int32),
        ("mix", ctypes.c_int32),
        ("input_rate", ctypes.c_int32),
    ]


_lib.ap_view.restype = ctypes.c_int
_lib.ap_view.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.POINTER(_ViewOptions),
                         ctypes.c_char_p, ctypes.c_size_t]


def view(file: str | bytes | os.PathLike, path: str | bytes | os.PathLike, width: int = 1200, height: int = 600,
         waveform: bool = True, spectrogram: bool = True, start: float = 0.0, duration: float | None = None,
         channel: int | None = None, log: bool = False, force: bool = False, mix: bool = False,
         input_rate: int | None = None) -> None:
    """Draws file (a path) into the picture path, PNG or SVG by its extension.

    The waveform of each channel (lowest and highest sample per pixel column, RMS inside, clipped
    columns marked, an amplitude scale) above a spectrogram of each channel (Hann-windowed
    short-time spectrum in dB, with a colour bar), with time and frequency axes and a title.
    start and duration are seconds (duration None: to the end), channel counts from 1 (None:
    every channel), mix draws one spectrogram of the channels' mean, log gives the spectrogram a
    logarithmic frequency axis, input_rate reads the file at that rate whatever its header says
    (a damaged rate is refused, naming the rate it most likely holds). A picture that exists is
    replaced only with force.
    The file is read once in blocks, and a failure leaves no picture behind: it raises
    audioprocs.Error (LibsndfileError) with the library's sentence.
    """
    if not waveform and not spectrogram:
        raise Error(_capi.ERR_ARGUMENT, message="nothing to draw: neither the waveform nor the spectrogram")
    options = _ViewOptions()
    options.width = int(width)
    options.height = int(height)
    options.parts = (WAVEFORM if waveform else 0) | (SPECTROGRAM if spectrogram else 0)
    options.start = float(start)
    if duration is not None:
        if not duration > 0:
            raise Error(_capi.ERR_ARGUMENT, message="the duration is a number of seconds above 0")
        options.duration = float(duration)
    if channel is not None:
        if int(channel) < 1:
            raise Error(_capi.ERR_ARGUMENT, message="channels are counted from 1")
        options.channel = int(channel)
    options.log_frequency = 1 if log else 0
    options.replace = 1 if force else 0
    options.mix = 1 if mix else 0
    if input_rate is not None:
        if not 1 <= int(input_rate) <= 2147483647:
            raise Error(_capi.ERR_ARGUMENT, message="the input rate is 1 to 2147483647 Hz")
        options.input_rate = int(input_rate)
    message = ctypes.create_string_buffer(_MESSAGE_BYTES)
    code = _lib.ap_view(os.fsencode(file), os.fsencode(path), ctypes.byref(options), message,
                        _MESSAGE_BYTES)
    if code < 0:
        raise Error(code, message=_failure_sentence(_capi.text(message.value), spectrogram,
                                                    os.fsdecode(os.fsencode(file))))
