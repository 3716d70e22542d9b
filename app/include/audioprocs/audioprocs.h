/*
 * audioprocs: reading and writing IFF 8SVX, AIFF, SND/AU, PCM WAV and raw samples from C.
 *
 *     #include <audioprocs/audioprocs.h>
 *     cc prog.c $(pkg-config --cflags --libs audioprocs)
 *
 * A file is opened by its content, never by its name: the handler module's formats (8SVX, AIFF,
 * AU) are recognised by the module's own handlers, PCM WAV by the library; raw samples carry no
 * header and open with their layout given (ap_open_raw). ap_readf_raw delivers frames in the host's
 * form (8-bit unsigned or 16-bit signed little-endian, interleaved: ap_info's bits_per_sample);
 * ap_readf_short, ap_readf_int, ap_readf_float and ap_readf_double convert any file to one type.
 * Writing mirrors them (ap_writef_*). AP_OPEN_VIA_MODULE reads and writes through the module only,
 * as a host sees the file (mu-law expanded to 8 bits, its refusals).
 *
 * Errors are values. Every function that can fail returns a negative AP_ERR_* code (or NULL for an
 * open), and the handle remembers the code and a sentence for a person (ap_last_error,
 * ap_last_message). No function crashes on a NULL handle, a NULL buffer, a negative or huge count,
 * or a call in the wrong mode: it fails with a code.
 *
 * Threads: distinct handles may be used on distinct threads at the same time. One handle must not
 * be used by two threads at once. The handler module is loaded once, on first use, under a lock;
 * the failure of an open is kept per thread (ap_open_error). There is no other shared state.
 *
 * The module is looked for in AUDIOPROCS_MODULE (a path to the module file), then beside the
 * running executable (symbolic links resolved), then beside this library (the prefix it was
 * installed to, also when moved since), then in the module directory of the prefix the library
 * was built for; ap_load_module names one explicitly. When none is found, the failure lists the
 * paths that were tried.
 *
 * The header is C99 and C++; it uses no C++ types.
 */
#ifndef AUDIOPROCS_AUDIOPROCS_H
#define AUDIOPROCS_AUDIOPROCS_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h> /* SEEK_SET, SEEK_CUR, SEEK_END */

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define AP_API __attribute__((visibility("default")))
#else
#define AP_API
#endif

/* The version of this interface: functions are added, never renamed or changed. Version 2 widened
 * ap_info (the rate as the header states it, the byte order, whether the file seeks), added the
 * frame calls of every sample type under one stem (ap_readf_*, ap_writef_*) and the opens with
 * flags (ap_open_*_with); ap_read_frames and ap_write_frames stay for this release as deprecated
 * names of ap_readf_raw and ap_writef_raw. Version 3 widened ap_info at its end by the stored
 * sample size (stored_bits) and the delivered one (delivered_bits). */
#define AP_API_VERSION 3

#if defined(__GNUC__)
#define AP_DEPRECATED(use) __attribute__((deprecated("use " use)))
#else
#define AP_DEPRECATED(use)
#endif

/* An open file, for reading or for writing. Opaque; freed by ap_close. */
typedef struct ap_file ap_file;

/* What a file holds. Strings are NUL-terminated and padded with NULs. */
typedef struct ap_info {
  char format[8];    /* "8svx", "aiff", "au", "wav", "raw", ...: a name of the format table */
  char encoding[16]; /* as stored: "pcm8", "pcm16", "mulaw", "ima_adpcm", ... (ap_encoding_name) */
  int32_t channels;  /* interleaved in each frame */
  int32_t bits_per_sample; /* as delivered_bits below, not the stored size (stored_bits) */
  /* Frames a second as the header states it, whatever the field holds: an AU rate word of
   * 4294945860 is 4294945860 here, 0 is 0 (ap_warnings then says why no file is written with it).
   * AIFF's rate is a float: this is it rounded to the nearest whole number, a half up (44099.5
   * is 44100), and exact_rate the value with its fraction, whoever reads the samples. */
  int64_t samplerate;
  int64_t frames;     /* frames that can be read; -1 for a stream read as it comes */
  double exact_rate;  /* the rate as the header states it (AIFF's 80-bit float), else samplerate */
  int32_t big_endian; /* 1 when the stored samples wider than a byte are big-endian, else 0 */
  int32_t seekable;   /* 1 when ap_seek_frames can move anywhere in the samples */
  /* The size of a sample as the file stores it, in bits: 8, 16, 24 or 32 for linear PCM, 32 or 64
   * for floats, 8 for mu-law and A-law, 4 for the 4-bit ADPCMs (IMA, MS, G.721), 3 and 5 for
   * G.723; 0 where samples are coded in packets of no whole number of bits each (GSM). */
  int32_t stored_bits;
  /* The size of a sample as ap_readf_raw delivers it: 8 (unsigned) or 16 (signed little-endian),
   * whatever is stored; bits_per_sample above holds the same, under its older name. */
  int32_t delivered_bits;
} ap_info;

/* Flags of the ap_open_*_with calls; 0 behaves as the call without _with. A flag that does not
 * apply to the call (AP_OPEN_SIGNED_8 on a file with a header) or an unknown bit fails with
 * AP_ERR_ARGUMENT before anything is opened or created. */
enum ap_open_flag {
  /* Through the handler module only, as a host sees the file: reading, only the module's formats,
   * its samples as it delivers them (mu-law expanded to 8 bits) and its refusals; writing, the
   * module's handler writes the file (its write switch must be set). */
  AP_OPEN_VIA_MODULE = 1 << 0,
  /* Raw samples wider than a byte are big-endian (reading and writing raw; little-endian without).
   */
  AP_OPEN_BIG_ENDIAN = 1 << 1,
  /* Samples wider than a byte are written little-endian where the format has the choice (AIFF
   * then becomes AIFF-C with 'sowt' samples). */
  AP_OPEN_LITTLE_ENDIAN = 1 << 2,
  /* Raw pcm8 samples are signed (two's complement) rather than offset binary (reading raw). */
  AP_OPEN_SIGNED_8 = 1 << 3
};

/* Error codes. 0 is success; every failure is negative. */
enum ap_error {
  AP_OK = 0,
  AP_ERR_ARGUMENT = -1,       /* a NULL pointer, a negative count, an unknown name or value */
  AP_ERR_HANDLE = -2,         /* the handle is NULL */
  AP_ERR_MODE = -3,           /* a read on a file open for writing, or a write on one for reading */
  AP_ERR_OPEN = -4,           /* the file cannot be opened or created (see the message) */
  AP_ERR_UNRECOGNISED = -5,   /* the file is of no format known here */
  AP_ERR_UNSUPPORTED = -6,    /* a variant not read (an AIFF-C compression, an AU encoding), or
                               * samples the format cannot hold (channels, encoding, bits) */
  AP_ERR_WRITE_DISABLED = -7, /* writing the format is not enabled (the message names the switch) */
  AP_ERR_MODULE = -8,         /* the handler module was not found or cannot be used */
  AP_ERR_IO = -9,             /* reading or writing the underlying file failed */
  AP_ERR_SEEK = -10,          /* a position outside the samples, or a file that cannot seek */
  AP_ERR_DAMAGED = -11,       /* a header field holds a value that cannot be right */
  AP_ERR_MEMORY = -12,        /* memory or temporary space ran out */
  AP_ERR_HANDLER = -13        /* the format's handler reported a failure (see the message) */
};

/* ---- The library ---------------------------------------------------------------------------- */

/* The library's version, "MAJOR.MINOR.PATCH". Static text. */
AP_API const char* ap_version(void);

/* A sentence for an error code (AP_OK included). Static text; never NULL, also for unknown codes.
 */
AP_API const char* ap_strerror(int code);

/* Loads the handler module from path instead of searching for it. Must come before the first open:
 * once a module is loaded, another path fails with AP_ERR_ARGUMENT (the same path succeeds).
 * Returns AP_OK or a negative code; ap_open_error_message then says why. */
AP_API int ap_load_module(const char* path);

/* The path of the loaded handler module, or NULL when none is loaded yet. Valid until the process
 * ends. Does not load it. */
AP_API const char* ap_module_path(void);

/* ---- The formats ---------------------------------------------------------------------------- */

/* How many formats the library knows (the module's and its own). Index them from 0. */
AP_API int ap_format_count(void);

/* The format's name ("aiff"), as ap_open_write takes it; NULL for an index out of range. */
AP_API const char* ap_format_name(int index);

/* The format's usual file extension with its dot (".aiff"); NULL for an index out of range. */
AP_API const char* ap_format_extension(int index);

/* A one-line description of the format; NULL for an index out of range. */
AP_API const char* ap_format_description(int index);

/* 1 when files of the format can be written now (for the module's formats: the module was found
 * and its write switch is set), 0 when not, a negative code for an index out of range or when the
 * module cannot be loaded. */
AP_API int ap_format_writable(int index);

/* The index of the format with that name (any case), or AP_ERR_ARGUMENT. */
AP_API int ap_format_find(const char* name);

/* The number of sample encodings the library knows, and the name of each ("pcm8", "float32",
 * "g723_24": as ap_open_write and ap_open_raw take them); NULL for an index out of range. */
AP_API int ap_encoding_count(void);
AP_API const char* ap_encoding_name(int index);

/* 1 when the library writes files of the format (an index of the format table) with the encoding
 * (a name), 0 when not, AP_ERR_ARGUMENT for an index or name it does not know. Whether writing is
 * switched on is ap_format_writable's answer. */
AP_API int ap_format_stores(int index, const char* encoding);

/* The major format a format files under where the sound-file libraries of C and Python name
 * formats ("WAV", "AIFF" for AIFF-C too, "AU", "RAW", "SVX" for 16SV too, "RF64"), and its
 * one-line description there ("AIFF (Apple/SGI)"); NULL for an index out of range. */
AP_API const char* ap_format_major(int index);
AP_API const char* ap_format_major_description(int index);

/* The subtype, as those libraries name it, that samples of an encoding are in the format (an
 * index): "PCM_16", "FLOAT", "ULAW", "PCM_S8" or "PCM_U8" as the format's 8-bit samples are signed
 * or unsigned, "IMA_ADPCM" for both "ima4" and "ima_adpcm"; NULL for an index or encoding it does
 * not know. Whether the format stores the encoding is ap_format_stores's answer. */
AP_API const char* ap_format_subtype(int index, const char* encoding);

/* The subtypes in the order they are listed, from index 0 (NULL past the last), and the one-line
 * description of each ("Signed 16 bit PCM"; NULL for a name it does not know). */
AP_API const char* ap_subtype_name(int index);
AP_API const char* ap_subtype_description(const char* subtype);

/* The index of the format that the extension of path names (".aif", ".SND": any of the format's
 * extensions, any case), or AP_ERR_ARGUMENT when it names none. Only the name is looked at; the
 * file need not exist. */
AP_API int ap_format_for_path(const char* path);

/* ---- Opening for reading -------------------------------------------------------------------- */

/* Opens a file for reading; its format is found from its content. path may name a regular file or
 * a FIFO, a pipe or a character device (such as /dev/stdin): a stream is read to its end first,
 * into memory when small and into a temporary file (removed at once) when larger. Fills *info
 * when info is not NULL. NULL on failure: ap_open_error says why. */
AP_API ap_file* ap_open_read(const char* path, ap_info* info);

/* As ap_open_read, from an open descriptor (standard input: 0). The descriptor is read from its
 * current position and is not closed. */
AP_API ap_file* ap_open_fd(int fd, ap_info* info);

/* As ap_open_read, for a file held in memory: size bytes at data, identified by their content. The
 * bytes are copied; data may be freed once the call returns. */
AP_API ap_file* ap_open_memory(const void* data, size_t size, ap_info* info);

/* Opens headerless samples: samplerate frames a second, channels interleaved, encoding one of
 * ap_encoding_name's ("pcm8" unsigned, "pcm16" signed little-endian, "mulaw", ...). path as for
 * ap_open_read. */
AP_API ap_file* ap_open_raw(const char* path, int32_t samplerate, int32_t channels,
                            const char* encoding, ap_info* info);

/* As ap_open_raw, for samples held in memory (copied). */
AP_API ap_file* ap_open_raw_memory(const void* data, size_t size, int32_t samplerate,
                                   int32_t channels, const char* encoding, ap_info* info);

/* The opens above with flags (enum ap_open_flag): AP_OPEN_VIA_MODULE for any of them (a file of a
 * format the module does not read, and raw samples, are then refused), AP_OPEN_BIG_ENDIAN and
 * AP_OPEN_SIGNED_8 for raw samples. */
AP_API ap_file* ap_open_read_with(const char* path, int flags, ap_info* info);
AP_API ap_file* ap_open_fd_with(int fd, int flags, ap_info* info);
AP_API ap_file* ap_open_memory_with(const void* data, size_t size, int flags, ap_info* info);
AP_API ap_file* ap_open_raw_with(const char* path, int32_t samplerate, int32_t channels,
                                 const char* encoding, int flags, ap_info* info);
AP_API ap_file* ap_open_raw_memory_with(const void* data, size_t size, int32_t samplerate,
                                        int32_t channels, const char* encoding, int flags,
                                        ap_info* info);

/* Bytes that the caller reads for the library: a file-like object of another language, a member
 * of an archive, a network stream. The functions get the user pointer given to the open.
 *   read:     up to count bytes into buffer from the position on; the number read, 0 at the end,
 *             -1 on a failure. Required.
 *   get_size: the bytes of the whole source, or -1 when it cannot say (a pipe, a socket).
 *   tell:     the position, counted from the source's start, or -1 when it cannot say.
 *   seek:     to offset from whence (SEEK_SET, SEEK_CUR, SEEK_END); the new position or -1.
 *   write:    for a source open for writing; NULL for reading, where it is never called.
 * Any of get_size, tell and seek may be NULL. */
typedef struct ap_virtual_io {
  int64_t (*get_size)(void* user);
  int64_t (*seek)(int64_t offset, int whence, void* user);
  int64_t (*read)(void* buffer, int64_t count, void* user);
  int64_t (*write)(const void* buffer, int64_t count, void* user);
  int64_t (*tell)(void* user);
} ap_virtual_io;

/* Opens the bytes of a virtual source from its position to its end, as ap_open_fd_with opens a
 * stream: read as they come into memory, or into an unnamed temporary file once they pass a few
 * MiB, then probed, parsed, decoded and sought like a file (the handle never calls io again, and
 * io and user may go once the call returns). A source whose first MiB no format recognises is
 * refused without being read on (AP_ERR_UNRECOGNISED); one of more than 4 GiB and a MiB, said by
 * get_size and tell or found by reading, is refused with AP_ERR_UNSUPPORTED; a failed read gives
 * AP_ERR_IO. flags as for ap_open_fd_with. */
AP_API ap_file* ap_open_virtual(const ap_virtual_io* io, void* user, int flags, ap_info* info);

/* As ap_open_virtual, for headerless samples (as ap_open_raw_with). */
AP_API ap_file* ap_open_raw_virtual(const ap_virtual_io* io, void* user, int32_t samplerate,
                                    int32_t channels, const char* encoding, int flags,
                                    ap_info* info);

/* The code of the calling thread's last failed open (any ap_open_* or ap_load_module), AP_OK when
 * its last open succeeded. */
AP_API int ap_open_error(void);

/* A sentence saying why the calling thread's last open failed, naming the file ("" after a
 * success). Valid until the thread's next open. */
AP_API const char* ap_open_error_message(void);

/* What can be done about the calling thread's last failed open or ap_view, as data, for a caller
 * that words it in its own terms (the messages word it in the C API's calls):
 * - AP_REMEDY_NONE: the failure names nothing to do (also after a success);
 * - AP_REMEDY_RAW: the bytes are read as headerless samples (ap_open_raw) of *samplerate Hz,
 *   *channels channels and *encoding ("mulaw"), each 0 or "" where it is not known;
 * - AP_REMEDY_RATE: the file is read as though its header said *samplerate Hz
 *   (ap_open_read_at_rate, ap_view_options.input_rate), 0 where no likely rate is known;
 * - AP_REMEDY_HEIGHT: ap_view's picture is too low for its *channels rows of channels: a taller
 *   one, one channel drawn, or (where spectrograms are drawn) one spectrogram of their mix;
 * - AP_REMEDY_START: ap_view's start is past the end of the file (*problem says where it ends);
 * - AP_REMEDY_MODULE: no handler module was found where it was looked for (ap_load_module, or
 *   AUDIOPROCS_MODULE in the environment, names it).
 * *problem gets the failure's sentence without its remedy, naming the file. Any pointer may be
 * NULL; the text stays valid until the thread's next open or ap_view. */
enum ap_remedy_kind {
  AP_REMEDY_NONE = 0,
  AP_REMEDY_RAW = 1,
  AP_REMEDY_RATE = 2,
  AP_REMEDY_HEIGHT = 3,
  AP_REMEDY_START = 4,
  AP_REMEDY_MODULE = 5
};
AP_API int ap_error_remedy(int32_t* samplerate, int32_t* channels, const char** encoding,
                           const char** problem);

/* ---- Reading -------------------------------------------------------------------------------- */

/* What an open file holds (for a file open for writing: what it was opened with, frames written so
 * far). AP_OK or a negative code. */
AP_API int ap_get_info(const ap_file* file, ap_info* info);

/* Remarks on a file that was read although something in it is off (a file shorter than its
 * header declares, a sample rate of 0), one a line; "" when none. Valid until ap_close. */
AP_API const char* ap_warnings(const ap_file* file);

/* Each ap_readf_* call reads up to frames frames, interleaved, into buffer (which holds frames
 * times channels samples of its type) and returns the frames read, 0 at the end of the samples, or
 * a negative code. */

/* In the host's form (bits_per_sample 8: one unsigned byte a sample; 16: two bytes, signed
 * little-endian). */
AP_API int64_t ap_readf_raw(ap_file* file, void* buffer, int64_t frames);

/* As signed 16-bit samples (8-bit samples u become (u - 128) * 256; wider ones keep their top 16
 * bits). */
AP_API int64_t ap_readf_short(ap_file* file, int16_t* buffer, int64_t frames);

/* As signed 32-bit samples, a sample's top bit at bit 31 (16-bit s becomes s * 65536); float
 * samples are clipped to [-1, 1] and scaled by 2^31. */
AP_API int64_t ap_readf_int(ap_file* file, int32_t* buffer, int64_t frames);

/* As floats in [-1, 1): 16-bit s / 32768, 8-bit (u - 128) / 128; float samples as stored. */
AP_API int64_t ap_readf_float(ap_file* file, float* buffer, int64_t frames);

/* As doubles: integers over their full scale (ap_readf_int's value / 2^31), floats as stored. */
AP_API int64_t ap_readf_double(ap_file* file, double* buffer, int64_t frames);

/* The name ap_readf_raw had before version 2; kept for this release, then removed. */
AP_API AP_DEPRECATED("ap_readf_raw") int64_t
    ap_read_frames(ap_file* file, void* buffer, int64_t frames);

/* Moves the read position to a frame counted from the start (SEEK_SET), the current position
 * (SEEK_CUR) or the end of the samples (SEEK_END). Returns the new position from the start, or a
 * negative code (AP_ERR_SEEK for a position before the first frame or after the last). Reading
 * only. */
AP_API int64_t ap_seek_frames(ap_file* file, int64_t frame, int whence);

/* ---- Writing -------------------------------------------------------------------------------- */

/* Creates (or replaces) a file of a format: format is a name of the format table, or NULL for the
 * one that path's extension names. encoding one of ap_encoding_name's ("pcm8", "pcm16", "mulaw"
 * compressed by the library, ...), or NULL for 16-bit where the format holds it and 8-bit where
 * not. A format that cannot hold the layout (16-bit in 8SVX, stereo in 8SVX), a sample rate of 0
 * or above 2147483647, or a module format whose writing is not enabled fails, with ap_open_error
 * saying what to change. Every argument is checked before the file is created: a refused call
 * leaves a file already at path as it was. A WAV file (or memory) that passes 4 GiB becomes RF64 at
 * ap_close, its samples moved up for the ds64 chunk; under that it is written as every WAV is. */
AP_API ap_file* ap_open_write(const char* path, const char* format, const char* encoding,
                              int32_t channels, int32_t samplerate);

/* As ap_open_write, into memory; ap_close_memory hands out the bytes. format must be given. */
AP_API ap_file* ap_open_write_memory(const char* format, const char* encoding, int32_t channels,
                                     int32_t samplerate);

/* The writes above with flags (enum ap_open_flag): AP_OPEN_VIA_MODULE (the module's formats only),
 * AP_OPEN_LITTLE_ENDIAN, and AP_OPEN_BIG_ENDIAN for raw samples. */
AP_API ap_file* ap_open_write_with(const char* path, const char* format, const char* encoding,
                                   int32_t channels, int32_t samplerate, int flags);
AP_API ap_file* ap_open_write_memory_with(const char* format, const char* encoding,
                                          int32_t channels, int32_t samplerate, int flags);

/* Frames given to the write calls carry input_channels channels, mixed to one (their mean, rounded
 * down) on the way into a mono file. Before the first write; input_channels equal to the file's
 * channels undoes it. AP_OK or a negative code (AP_ERR_UNSUPPORTED when the file is not mono). */
AP_API int ap_set_input_channels(ap_file* file, int32_t input_channels);

/* Each ap_writef_* call writes frames frames, interleaved, from buffer and returns the frames
 * written or a negative code. */

/* In the host's form of the file's encoding: pcm8 one unsigned byte a sample, pcm16 two bytes
 * signed little-endian, the other encodings 16-bit signed samples that the library encodes. */
AP_API int64_t ap_writef_raw(ap_file* file, const void* buffer, int64_t frames);

/* 16-bit samples; to an 8-bit file, each sample keeps its high byte (floor(s / 256) + 128). */
AP_API int64_t ap_writef_short(ap_file* file, const int16_t* buffer, int64_t frames);

/* 32-bit samples, the top bit at bit 31; a narrower file keeps their top bits (floor). */
AP_API int64_t ap_writef_int(ap_file* file, const int32_t* buffer, int64_t frames);

/* Floats: into an integer file clipped to [-1, 1], scaled to the file's full scale and rounded to
 * nearest; into a float file as they are, values outside [-1, 1] included. */
AP_API int64_t ap_writef_float(ap_file* file, const float* buffer, int64_t frames);

/* Doubles, as ap_writef_float. */
AP_API int64_t ap_writef_double(ap_file* file, const double* buffer, int64_t frames);

/* The name ap_writef_raw had before version 2; kept for this release, then removed. */
AP_API AP_DEPRECATED("ap_writef_raw") int64_t
    ap_write_frames(ap_file* file, const void* buffer, int64_t frames);

/* ---- Errors and closing -----------------------------------------------------------------------
 */

/* The code of the handle's last failure, AP_OK when none; AP_ERR_HANDLE for NULL. */
AP_API int ap_last_error(const ap_file* file);

/* A sentence for the handle's last failure, naming the file; "" when none. Valid until the handle's
 * next call. */
AP_API const char* ap_last_message(const ap_file* file);

/* Closes the file and frees the handle (a file being written is finished: its header completed).
 * Returns AP_OK or a negative code; the handle is freed either way. Closing NULL returns AP_OK. */
AP_API int ap_close(ap_file* file);

/* Closes a file opened by ap_open_write_memory and hands out its bytes in *data (to be freed with
 * ap_free) and their number in *size. On failure *data is NULL and *size 0; the handle is freed
 * either way. */
AP_API int ap_close_memory(ap_file* file, void** data, size_t* size);

/* Frees memory handed out by the library. NULL is allowed. */
AP_API void ap_free(void* data);

/* ---- Changing a file in place ---------------------------------------------------------------
 */

/* Opens an existing file for reading and writing where it lies (flags 0): AIFF, AIFF-C, AU, WAV,
 * or mono 8SVX or 16SV, whose samples each stand alone (linear PCM, floats, mu-law, A-law; IMA
 * ADPCM, G.72x, Fibonacci-delta and 8SVX stereo fail with AP_ERR_UNSUPPORTED, saying why). The
 * ap_readf_* and ap_writef_* calls read and write at one position that ap_seek_frames moves
 * (from 0, also past the end, as a file being written allows: a write there leaves the frames
 * between as bytes of 0); frames written past the end make the file longer, and each write
 * goes to the file as it is made. What is not written stays as it was: the other chunks, the
 * header's other fields, an 8SVX voice's repeat part. ap_close makes the header say the new length.
 * Where chunks follow the samples and their length changes, the file is rebuilt beside itself (a
 * temporary file in the same folder, the samples copied by the system) and renamed over it at
 * ap_close, its owner and mode kept, a symbolic link left leading to it; a hard link then leads
 * to the old file. A failure, or the end of the process at any moment, leaves the file as it was
 * or as ap_close leaves it. NULL on failure: ap_open_error says why. */
AP_API ap_file* ap_open_edit(const char* path, int flags, ap_info* info);

/* As ap_open_edit, on an open descriptor (read and write, a regular file), which is not closed.
 * Its samples cannot change length where chunks follow them (AP_ERR_UNSUPPORTED). */
AP_API ap_file* ap_open_edit_fd(int fd, int flags, ap_info* info);

/* Cuts a file open with ap_open_edit to frames frames (no more than it has: a larger count
 * changes nothing); the position moves to the new end. AP_OK or a negative code (AP_ERR_MODE for
 * any other handle). */
AP_API int ap_truncate_frames(ap_file* file, int64_t frames);

/* Makes the header of a file open with ap_open_edit say its length now, as ap_close would (a file
 * being rebuilt beside itself waits for ap_close). AP_OK for any other handle. */
AP_API int ap_sync(ap_file* file);

/* ---- Pictures ------------------------------------------------------------------------------- */

/* What ap_view draws. Zero-initialise it ({0}) for the defaults: both parts, the whole file, every
 * channel, a linear frequency axis, 1200 x 600 pixels, and a picture that exists left alone. */
typedef struct ap_view_options {
  int32_t width;         /* pixels, 240 to 8192; 0: 1200 */
  int32_t height;        /* pixels, 120 to 8192; 0: 600 */
  int32_t parts;         /* AP_VIEW_WAVEFORM, AP_VIEW_SPECTROGRAM or both; 0: both */
  double start;          /* seconds from the first frame, 0 or more */
  double duration;       /* seconds from start; 0: to the end */
  int32_t channel;       /* the one channel drawn, counted from 1; 0: all, a spectrogram each */
  int32_t log_frequency; /* non-zero: the spectrogram's frequency axis logarithmic */
  int32_t replace;       /* non-zero: a picture that exists at the path is replaced */
  int32_t mix;           /* non-zero: one spectrogram, of the channels' mean */
  int32_t input_rate;    /* the file read at this rate (1 to 2147483647 Hz); 0: its header's */
} ap_view_options;

#define AP_VIEW_WAVEFORM 1    /* each channel's lowest and highest sample per column, RMS inside */
#define AP_VIEW_SPECTROGRAM 2 /* short-time spectrum, Hann window, dB of full scale */

/* Draws the file at path (opened by its content, as ap_open_read does) as a picture at picture: the
 * waveform of each channel above a spectrogram, with a time axis in seconds, a frequency axis in
 * Hz and a title line, on a dark background. PNG or SVG by picture's extension (.png, .svg). The
 * file is read once, block by block: a file of any length is drawn in the same memory. options
 * may be NULL (the defaults). The picture is written to a temporary file beside it that replaces
 * it only when all went well: a failure leaves no picture behind, and one that existed as it was.
 * Returns AP_OK or a negative code; when message is not NULL, a sentence naming the file that
 * failed is copied there (at most message_size bytes with its NUL; "" after a success). */
AP_API int ap_view(const char* path, const char* picture, const ap_view_options* options,
                   char* message, size_t message_size);

/* ---- Rates and channels ----------------------------------------------------------------------
 */

/* As ap_open_read, the file's sample rate taken to be samplerate (1 to 2147483647) whatever its
 * header says, without resampling: for a header whose rate field is damaged (ap_open_error_message
 * names the rate it most likely holds, as in 0xFFFFAC44 for 44100). ap_get_info reports samplerate,
 * and a file written from the frames carries it. */
AP_API ap_file* ap_open_read_at_rate(const char* path, int32_t samplerate, ap_info* info);

/* As ap_open_memory, the sample rate taken to be samplerate (see ap_open_read_at_rate). */
AP_API ap_file* ap_open_memory_at_rate(const void* data, size_t size, int32_t samplerate,
                                       ap_info* info);

/* As ap_open_write, for frames of input_channels channels at input_rate Hz that are mixed to the
 * file's channels and resampled to its samplerate on the way in. input_rate 0 (or samplerate):
 * not resampled; else resampled with libsoxr at quality "quick", "low", "medium", "high" or
 * "very-high" (NULL: "high"), the file holding the frames' length at the new rate. mix NULL: the
 * channels change by the rule (one copied to each, the mean to one, stereo to the first two of
 * more, 5.1 folded to stereo as ITU-R BS.775 does, others to stereo by pairs; any other change
 * fails with AP_ERR_ARGUMENT); else channels rows of input_channels gains each, row after row.
 * The write calls take frames of input_channels channels; integer samples are rounded to nearest
 * when stored. */
AP_API ap_file* ap_open_write_converted(const char* path, const char* format, const char* encoding,
                                        int32_t channels, int32_t samplerate,
                                        int32_t input_channels, int32_t input_rate,
                                        const char* quality, const double* mix);

/* As ap_open_write_converted, into memory; ap_close_memory hands out the bytes. */
AP_API ap_file* ap_open_write_memory_converted(const char* format, const char* encoding,
                                               int32_t channels, int32_t samplerate,
                                               int32_t input_channels, int32_t input_rate,
                                               const char* quality, const double* mix);

/* ---- Metadata ------------------------------------------------------------------------------- */

/* What a file says besides its samples: text fields, markers, loops and an instrument. A file open
 * for reading (or with ap_open_edit) gives what it holds; a file open for writing gives what it
 * will hold, and takes the setters until ap_close, which writes them where the format holds them:
 * AIFF NAME, AUTH, "(c) ", ANNO, MARK, INST and APPL; WAV LIST/INFO, cue, labl, smpl and inst;
 * 8SVX NAME, AUTH, "(c) ", ANNO and its voice's repeat part; AU's annotation (the comment, set
 * before the first frame is written). A file open with ap_open_edit (by its name, not with
 * ap_open_edit_fd) takes the setters too: ap_close, once the samples and header are done, writes
 * what changed as `audioprocs tag` does (the chunks of what changed written again after the
 * samples, every other chunk kept; an AU header rebuilt). Positions are frames at the file's
 * rate. */

/* The text of a field: "title", "artist", "copyright", "comment" (the first comment),
 * "software", "date", "album", "license", "tracknumber" or "genre", as UTF-8. NULL where the file
 * has none, for an unknown key or a NULL handle. Valid until the same key is asked again or the
 * file is closed. */
AP_API const char* ap_get_string(ap_file* file, const char* key);
/* Sets a field of a file open for writing (value NULL or "" removes it). AP_OK, AP_ERR_ARGUMENT for
 * an unknown key, AP_ERR_UNSUPPORTED where the format holds no such field, AP_ERR_MODE for a file
 * open for reading or one that can no longer take it. */
AP_API int ap_set_string(ap_file* file, const char* key, const char* value);

/* A marker: its ID (AIFF's are 1 to 32767), its frame, its name (UTF-8, NUL-terminated). */
typedef struct ap_marker {
  uint32_t id;
  int64_t frame;
  char name[256];
} ap_marker;

/* The markers of a file, up to count of them into markers (which may be NULL when count is 0);
 * returns how many the file has (more than count when they did not all fit), or a negative code. */
AP_API int ap_get_markers(ap_file* file, ap_marker* markers, int count);
/* Replaces the markers of a file open for writing with count of them. AP_OK or a negative code
 * (AP_ERR_UNSUPPORTED where the format holds none). */
AP_API int ap_set_markers(ap_file* file, const ap_marker* markers, int count);

enum { AP_LOOP_SUSTAIN = 0, AP_LOOP_RELEASE = 1 };
enum { AP_LOOP_NONE = 0, AP_LOOP_FORWARD = 1, AP_LOOP_PINGPONG = 2, AP_LOOP_BACKWARD = 3 };

/* A loop: sustain or release (AP_LOOP_SUSTAIN, AP_LOOP_RELEASE), how it plays (AP_LOOP_NONE,
 * _FORWARD, _PINGPONG, _BACKWARD), its first frame and the frame after its last, and how many
 * times it plays (0: for as long as the note sounds). */
typedef struct ap_loop {
  int32_t kind;
  int32_t mode;
  int64_t start;
  int64_t end;
  uint32_t count;
} ap_loop;

/* The loops of a file, as ap_get_markers gives markers (an 8SVX voice's repeat part is a forward
 * sustain loop to the end of the samples). */
AP_API int ap_get_loops(ap_file* file, ap_loop* loops, int count);
/* Replaces the loops of a file open for writing. AIFF holds a sustain and a release loop, WAV any
 * number, 8SVX one forward loop that runs to the end of the samples. AP_OK or a negative code. */
AP_API int ap_set_loops(ap_file* file, const ap_loop* loops, int count);

/* How a sampler plays the samples: the MIDI note they sound at, detuned in cents (-50 to 50), the
 * notes and velocities they are played for (0 to 127), a gain in dB. */
typedef struct ap_instrument {
  int32_t base_note;
  int32_t detune;
  int32_t low_note;
  int32_t high_note;
  int32_t low_velocity;
  int32_t high_velocity;
  int32_t gain;
} ap_instrument;

/* 1 with *instrument filled where the file has an instrument, 0 where it has none, or a negative
 * code. */
AP_API int ap_get_instrument(ap_file* file, ap_instrument* instrument);
/* Sets the instrument of a file open for writing (NULL removes it). AP_OK or a negative code
 * (AP_ERR_UNSUPPORTED where the format holds none: AU, 8SVX). */
AP_API int ap_set_instrument(ap_file* file, const ap_instrument* instrument);

/* A change of a file's metadata for ap_tag. Zero-initialise it ({0}): nothing changes but what
 * is set. */
typedef struct ap_tag_change {
  int32_t clear; /* non-zero: every text field, comment, marker and loop, the instrument and the
                    ID3 chunks taken out before the rest of the change */
  const char* const* keys;   /* string_count keys, as ap_set_string takes them */
  const char* const* values; /* the value of each (NULL or "": the field taken out) */
  int32_t string_count;
  int32_t set_markers; /* non-zero: the markers become marker_count of markers (an id 0: given) */
  const ap_marker* markers;
  int32_t marker_count;
  int32_t set_loops; /* non-zero: the loops become loop_count of loops */
  const ap_loop* loops;
  int32_t loop_count;
  int32_t set_instrument;          /* non-zero: the instrument becomes *instrument */
  const ap_instrument* instrument; /* NULL with set_instrument: the instrument taken out */
} ap_tag_change;

/* Changes the metadata of the file at path (AIFF, AIFF-C, WAV, 8SVX, 16SV, AU) where it lies, as
 * the tool's tag command does: only the chunks of what changes are taken out and written again
 * after the samples, whose bytes are not touched; every other chunk stays in its order. Where only
 * chunks are added after the samples they are written first and the container's size last (a hard
 * link sees the change); otherwise the file is written beside itself and renamed over it, owner and
 * mode kept, a symbolic link followed. A failure leaves the file as it was. Returns AP_OK or a
 * negative code, with ap_open_error_message saying why: AP_ERR_UNSUPPORTED for what the format
 * does not hold (naming the formats that hold it) or a position past the samples, AP_ERR_ARGUMENT
 * for an unknown key or a malformed change. */
AP_API int ap_tag(const char* path, const ap_tag_change* change);

/* ---- Repair of damaged headers ----------------------------------------------------------------
 */

/* Flags of ap_repair. */
#define AP_REPAIR_IN_PLACE 1 /* replace path itself (out is NULL); a sound file is not touched */
#define AP_REPAIR_DRY_RUN 2  /* say the fixes, write nothing */
#define AP_REPAIR_KEEP_TRAILING 4 /* bytes after the FORM (RIFF, AU's samples) stay after it */

/* Called once for each fix of a repair, with its old and new value in a sentence
 * ("'data' size 4294967295 → 88200 bytes", UTF-8); valid during the call only. */
typedef void (*ap_repair_callback)(const char* fix);

/* Makes the header of the file at path say what the file holds, as the tool's repair command does:
 * every size field, AIFF's frame count, a damaged rate (the common rate it holds sign-extended,
 * else the file is refused: see ap_repair_at_rate), AU's data offset, pad bytes, a partial last
 * frame cut, duplicate COMM and SSND chunks dropped, trailing bytes dropped (unless
 * AP_REPAIR_KEEP_TRAILING). The samples are copied byte for byte, never decoded. The repair goes
 * to out (a copy of a sound file too), or over path with AP_REPAIR_IN_PLACE; either is written
 * beside its name and renamed over it, a file replaced keeping its owner and mode, so that a
 * failure leaves it as it was. report (may be NULL) hears each fix; none: the file is sound.
 * Returns AP_OK, or a negative code when the file cannot be repaired or written, with
 * ap_open_error_message saying why; AP_ERR_ARGUMENT for a NULL path, for out together with
 * AP_REPAIR_IN_PLACE, or for neither without AP_REPAIR_DRY_RUN. */
AP_API int ap_repair(const char* path, const char* out, int flags, ap_repair_callback report);

/* As ap_repair, a damaged rate field given samplerate Hz (0: as ap_repair). */
AP_API int ap_repair_at_rate(const char* path, const char* out, int flags, int32_t samplerate,
                             ap_repair_callback report);

#ifdef __cplusplus
}
#endif

#endif /* AUDIOPROCS_AUDIOPROCS_H */
