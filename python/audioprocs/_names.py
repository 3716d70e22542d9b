"""The names python-soundfile programs use for formats, subtypes and byte orders, and how each maps
onto the library's formats, encodings and open flags."""

import os
import sys

from . import _capi
from ._capi import lib as _lib

ENDIANS = ("FILE", "LITTLE", "BIG", "CPU")

# The major formats soundfile knows beyond the library's: asking for one is an unknown format here.
OTHER_FORMATS = ("PAF", "NIST", "VOC", "IRCAM", "W64", "MAT4", "MAT5", "PVF", "XI", "HTK", "SDS", "AVR", "WAVEX",
                 "SD2", "FLAC", "CAF", "WVE", "OGG", "MPC2K", "MP3")

# soundfile's defaults; RAW has none (its subtype must be given).
DEFAULT_SUBTYPES = {"WAV": "PCM_16", "AIFF": "PCM_16", "AU": "PCM_16", "SVX": "PCM_16", "RF64": "PCM_16"}

# What the library writes that soundfile names no subtype of: left out, so that a format takes
# the subtypes it takes in soundfile.
NOT_IN_SOUNDFILE = {"RF64": ("IMA_ADPCM", "MS_ADPCM", "GSM610", "G721_32")}


def _text(value):
    return value.decode() if value else ""


def _rows():
    """(index, name, major format) of each of the library's formats that has a major format."""
    found = []
    for index in range(_lib.ap_format_count()):
        major = _text(_lib.ap_format_major(index))
        if major:
            found.append((index, _text(_lib.ap_format_name(index)), major))
    return found


ROWS = _rows()
ENCODINGS = [_text(_lib.ap_encoding_name(i)) for i in range(_lib.ap_encoding_count())]

# Major formats, with the descriptions available_formats() gives them.
FORMATS = {}
# The soundfile format of each of the library's, by its name (format= takes both).
FORMAT_OF_LIBRARY = {}
# Which of the library's formats holds each (format, subtype), and in which encoding: the first
# of the format's rows that stores it (AIFF's compressed and float samples live in AIFF-C, SVX's
# 16-bit ones in 16SV, WAV's IMA ADPCM is 'ima_adpcm' where AIFF-C's is 'ima4').
LIBRARY_FORMAT = {}
_ENCODING_OF = {}
for _index, _name, _major in ROWS:
    FORMATS.setdefault(_major, _text(_lib.ap_format_major_description(_index)))
    FORMAT_OF_LIBRARY[_name] = _major
    held = LIBRARY_FORMAT.setdefault(_major, {})
    for _encoding in ENCODINGS:
        _subtype = _text(_lib.ap_format_subtype(_index, _encoding.encode()))
        if (_subtype and _subtype not in held and _subtype not in NOT_IN_SOUNDFILE.get(_major, ())
                and _lib.ap_format_stores(_index, _encoding.encode()) == 1):
            held[_subtype] = _name
            _ENCODING_OF[_major, _subtype] = _encoding
# Raw samples are written unsigned by the library; the package makes signed ones of them.
if "RAW" in LIBRARY_FORMAT and "PCM_U8" in LIBRARY_FORMAT["RAW"]:
    LIBRARY_FORMAT["RAW"]["PCM_S8"] = LIBRARY_FORMAT["RAW"]["PCM_U8"]
    _ENCODING_OF["RAW", "PCM_S8"] = _ENCODING_OF["RAW", "PCM_U8"]
LIBRARY_FORMAT_NAMES = {name: major for name, major in FORMAT_OF_LIBRARY.items()}

SUBTYPES = {}
for _i in range(64):
    _subtype = _text(_lib.ap_subtype_name(_i))
    if not _subtype:
        break
    SUBTYPES[_subtype] = _text(_lib.ap_subtype_description(_subtype.encode()))


def format_of_extension(name):
    """The major format that a file name's extension names, or None."""
    index = _lib.ap_format_for_path(os.fsencode(name) if not isinstance(name, bytes) else name)
    return FORMAT_OF_LIBRARY.get(_text(_lib.ap_format_name(index))) if index >= 0 else None


def encoding_of(format, subtype):
    """The library's encoding of a subtype in a format."""
    return _ENCODING_OF[format, subtype]


def encoding_names():
    """The library's encodings that a subtype names."""
    return sorted(set(_ENCODING_OF.values()))


FLOAT_SUBTYPES = ("FLOAT", "DOUBLE")

# Subtypes that an encoder makes from 16-bit samples.
CODED_SUBTYPES = ("ULAW", "ALAW", "IMA_ADPCM", "MS_ADPCM", "GSM610", "G721_32", "G723_24", "G723_40")

# Bytes a sample of the subtype takes in a raw file (its byte order matters above 1).
SAMPLE_BYTES = {"PCM_16": 2, "PCM_24": 3, "PCM_32": 4, "FLOAT": 4, "DOUBLE": 8}

# Which of the library's formats holds each (format, subtype): AIFF's compressed and float samples
# live in AIFF-C, SVX's 16-bit ones in 16SV.
LIBRARY_FORMAT = {
    "WAV": {s: "wav" for s in ("PCM_U8", "PCM_16", "PCM_24", "PCM_32", "FLOAT", "DOUBLE", "ULAW", "ALAW",
                               "IMA_ADPCM", "MS_ADPCM", "GSM610", "G721_32")},
    "AIFF": {**{s: "aiff" for s in ("PCM_S8", "PCM_16", "PCM_24", "PCM_32")},
             **{s: "aifc" for s in ("FLOAT", "DOUBLE", "ULAW", "ALAW", "IMA_ADPCM", "GSM610")}},
    "AU": {s: "au" for s in ("PCM_S8", "PCM_16", "PCM_24", "PCM_32", "FLOAT", "DOUBLE", "ULAW", "ALAW",
                            "G721_32", "G723_24", "G723_40")},
    "RAW": {s: "raw" for s in ("PCM_S8", "PCM_U8", "PCM_16", "PCM_24", "PCM_32", "FLOAT", "DOUBLE", "ULAW",
                              "ALAW")},
    "SVX": {"PCM_S8": "8svx", "PCM_16": "16sv"},
    # soundfile's subtypes of RF64: its linear, float and G.711 samples.
    "RF64": {s: "rf64" for s in ("PCM_U8", "PCM_16", "PCM_24", "PCM_32", "FLOAT", "DOUBLE", "ULAW", "ALAW")},
}

# The soundfile format of each of the library's.
FORMAT_OF_LIBRARY = {"wav": "WAV", "aiff": "AIFF", "aifc": "AIFF", "au": "AU", "raw": "RAW", "8svx": "SVX",
                     "16sv": "SVX", "rf64": "RF64"}

# The library's names of its formats that soundfile's name otherwise (format= takes both).
LIBRARY_FORMAT_NAMES = {"8svx": "SVX", "16sv": "SVX", "aifc": "AIFF"}

# Extensions that name a format when none is given: soundfile's (the format's name) and the
# library's own.
EXTENSIONS = {"wav": "WAV", "aiff": "AIFF", "aif": "AIFF", "aifc": "AIFF", "au": "AU", "snd": "AU",
              "raw": "RAW", "svx": "SVX", "8svx": "SVX", "16sv": "SVX", "iff": "SVX", "rf64": "RF64"}


def native_endian():
    return "LITTLE" if sys.byteorder == "little" else "BIG"


class Layout:
    """How a (format, subtype, endian) is written and read: the library's format and encoding, the
    open flags, and what the package does to the bytes itself (raw signed 8-bit samples, which the
    library writes unsigned)."""

    def __init__(self, format, subtype, endian):
        self.format, self.subtype, self.endian = format, subtype, endian
        self.library_format = LIBRARY_FORMAT[format][subtype]
        self.encoding = encoding_of(format, subtype)
        self.flags = 0
        self.flip_sign = format == "RAW" and subtype == "PCM_S8"
        self.big_raw = False
        order = native_endian() if endian == "CPU" else endian
        if order == "LITTLE" and format == "AIFF":
            self.library_format = "aifc"
            self.flags |= _capi.OPEN_LITTLE_ENDIAN
        if order == "BIG" and format == "RAW" and subtype in SAMPLE_BYTES:
            self.flags |= _capi.OPEN_BIG_ENDIAN
            self.big_raw = True
        self.is_float = subtype in FLOAT_SUBTYPES

    def read_flags(self):
        """The flags that open raw samples of this layout."""
        flags = 0
        if self.flip_sign:
            flags |= _capi.OPEN_SIGNED_8
        if self.big_raw:
            flags |= _capi.OPEN_BIG_ENDIAN
        return flags


def layout_problem(format, subtype, endian):
    """Why (format, subtype, endian), each already upper case and known, cannot be stored; None when
    it can."""
    if subtype not in LIBRARY_FORMAT[format]:
        return "subtype"
    order = native_endian() if endian == "CPU" else endian
    if order == "BIG" and format in ("WAV", "RF64"):
        return "endian"
    if order == "LITTLE" and (format in ("AU", "SVX") or (format == "AIFF" and subtype not in ("PCM_16", "PCM_24", "PCM_32"))):
        return "endian"
    index = _lib.ap_format_find(LIBRARY_FORMAT[format][subtype].encode())
    if index < 0 or _lib.ap_format_stores(index, encoding_of(format, subtype).encode()) != 1:
        return "subtype"
    return None


def subtype_of(library_format, encoding, signed8=None):
    """The soundfile subtype of a file the library read."""
    if encoding == "pcm8" and signed8 is not None:
        return "PCM_S8" if signed8 else "PCM_U8"
    index = _lib.ap_format_find(library_format.encode())
    found = _text(_lib.ap_format_subtype(index, encoding.encode())) if index >= 0 else ""
    return found or "n/a"


def subtype_in(format, encoding):
    """The subtype that the library's encoding name stands for in a major format, or None."""
    for index, _, major in ROWS:
        if major == format:
            found = _text(_lib.ap_format_subtype(index, encoding.encode()))
            return found or None
    return None
