"""The names python-soundfile programs use for formats, subtypes and byte orders, and how each maps
onto the library's formats, encodings and open flags."""

import sys

from . import _capi
from ._capi import lib as _lib

# Major formats, with the descriptions available_formats() gives them.
FORMATS = {
    "WAV": "WAV (Microsoft)",
    "AIFF": "AIFF (Apple/SGI)",
    "AU": "AU (Sun/NeXT)",
    "RAW": "RAW (header-less)",
    "SVX": "IFF (Amiga IFF/SVX8/SV16)",
    "RF64": "RF64 (RIFF 64)",
}

SUBTYPES = {
    "PCM_S8": "Signed 8 bit PCM",
    "PCM_16": "Signed 16 bit PCM",
    "PCM_24": "Signed 24 bit PCM",
    "PCM_32": "Signed 32 bit PCM",
    "PCM_U8": "Unsigned 8 bit PCM",
    "FLOAT": "32 bit float",
    "DOUBLE": "64 bit float",
    "ULAW": "U-Law",
    "ALAW": "A-Law",
    "IMA_ADPCM": "IMA ADPCM",
    "G721_32": "32kbs G721 ADPCM",
    "G723_24": "24kbs G723 ADPCM",
    "G723_40": "40kbs G723 ADPCM",
    "MS_ADPCM": "Microsoft ADPCM",
    "GSM610": "GSM 6.10",
}

ENDIANS = ("FILE", "LITTLE", "BIG", "CPU")

# The major formats soundfile knows beyond these: asking for one is an unknown format here.
OTHER_FORMATS = ("PAF", "NIST", "VOC", "IRCAM", "W64", "MAT4", "MAT5", "PVF", "XI", "HTK", "SDS", "AVR", "WAVEX",
                 "SD2", "FLAC", "CAF", "WVE", "OGG", "MPC2K", "MP3")

# soundfile's defaults; RAW has none (its subtype must be given).
DEFAULT_SUBTYPES = {"WAV": "PCM_16", "AIFF": "PCM_16", "AU": "PCM_16", "SVX": "PCM_16", "RF64": "PCM_16"}

# The library's encoding of each subtype.
ENCODING = {
    "PCM_S8": "pcm8", "PCM_U8": "pcm8", "PCM_16": "pcm16", "PCM_24": "pcm24", "PCM_32": "pcm32",
    "FLOAT": "float32", "DOUBLE": "float64", "ULAW": "mulaw", "ALAW": "alaw", "IMA_ADPCM": "ima4",
    "G721_32": "g721", "G723_24": "g723_24", "G723_40": "g723_40", "MS_ADPCM": "ms_adpcm", "GSM610": "gsm",
}
# Where a format stores a subtype in an encoding of its own: WAV's IMA ADPCM blocks are not
# AIFF-C's 'ima4' packets.
FORMAT_ENCODING = {("WAV", "IMA_ADPCM"): "ima_adpcm"}
SUBTYPE_OF_ENCODING = {encoding: subtype for subtype, encoding in ENCODING.items() if subtype != "PCM_U8"}
SUBTYPE_OF_ENCODING["ima_adpcm"] = "IMA_ADPCM"


def encoding_of(format, subtype):
    """The library's encoding of a subtype in a format."""
    return FORMAT_ENCODING.get((format, subtype), ENCODING[subtype])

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
    if encoding == "pcm8":
        if signed8 is not None:
            return "PCM_S8" if signed8 else "PCM_U8"
        return "PCM_U8" if library_format in ("wav", "rf64", "raw") else "PCM_S8"
    return SUBTYPE_OF_ENCODING.get(encoding, "n/a")
