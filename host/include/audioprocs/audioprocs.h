/*
 * audioprocs: reading and writing IFF 8SVX, AIFF, SND/AU, PCM WAV and raw samples from C.
 *
 *     #include <audioprocs/audioprocs.h>
 *     cc prog.c $(pkg-config --cflags --libs audioprocs)
 *
 * A file is opened by its content, never by its name: the handler module's formats (8SVX, AIFF,
 * AU) are recognised by the module's own handlers, PCM WAV by the library; raw samples carry no
 * header and open with their layout given (ap_open_raw). Samples arrive in the host's form: 8-bit
 * unsigned or 16-bit signed little-endian, interleaved, mu-law already expanded to 8 bits by the
 * module. ap_readf_short and ap_readf_float convert any file to one type.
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

/* The version of this interface: functions are added, never renamed or changed. */
#define AP_API_VERSION 1

/* An open file, for reading or for writing. Opaque; freed by ap_close. */
typedef struct ap_file ap_file;

/* What a file holds. Strings are NUL-terminated and padded with NULs. */
typedef struct ap_info {
  char format[8];          /* "8svx", "aiff", "au", "wav" or "raw": a name of the format table */
  char encoding[8];        /* as stored: "pcm8", "pcm16" or "mulaw" */
  int32_t channels;        /* interleaved in each frame */
  int32_t samplerate;      /* frames a second, as the file states it */
  int32_t bits_per_sample; /* of the samples as delivered: 8 (unsigned) or 16 (signed LE) */
  int64_t frames;          /* frames that can be read; what follows them is never delivered */
} ap_info;

/* Error codes. 0 is success; every failure is negative. */
enum ap_error {
  AP_OK = 0,
  AP_ERR_ARGUMENT = -1,       /* a NULL pointer, a negative count, an unknown name or value */
  AP_ERR_HANDLE = -2,         /* the handle is NULL */
  AP_ERR_MODE = -3,           /* a read on a file open for writing, or a write on one for reading */
  AP_ERR_OPEN = -4,           /* the file cannot be opened or created (see the message) */
  AP_ERR_UNRECOGNISED = -5,   /* no handler reads the file */
  AP_ERR_UNSUPPORTED = -6,    /* the format cannot hold these samples (channels, encoding, bits) */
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

/* The index of the format that the extension of path names (".aif", ".SND": any of the format's
 * extensions, any case), or AP_ERR_ARGUMENT when it names none. Only the name is looked at; the file
 * need not exist. */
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

/* Opens headerless samples: samplerate frames a second, channels interleaved, encoding "pcm8"
 * (unsigned), "pcm16" (signed little-endian) or "mulaw". path as for ap_open_read. */
AP_API ap_file* ap_open_raw(const char* path, int32_t samplerate, int32_t channels,
                            const char* encoding, ap_info* info);

/* As ap_open_raw, for samples held in memory (copied). */
AP_API ap_file* ap_open_raw_memory(const void* data, size_t size, int32_t samplerate,
                                   int32_t channels, const char* encoding, ap_info* info);

/* The code of the calling thread's last failed open (any ap_open_* or ap_load_module), AP_OK when
 * its last open succeeded. */
AP_API int ap_open_error(void);

/* A sentence saying why the calling thread's last open failed, naming the file ("" after a
 * success). Valid until the thread's next open. */
AP_API const char* ap_open_error_message(void);

/* ---- Reading -------------------------------------------------------------------------------- */

/* What an open file holds (for a file open for writing: what it was opened with, frames written so
 * far). AP_OK or a negative code. */
AP_API int ap_get_info(const ap_file* file, ap_info* info);

/* Remarks on a file that was read although something in it is off (a file shorter than its
 * header declares, a sample rate of 0), one a line; "" when none. Valid until ap_close. */
AP_API const char* ap_warnings(const ap_file* file);

/* Reads up to frames frames in the host's form (bits_per_sample 8: one unsigned byte a sample;
 * 16: two bytes, signed little-endian) into buffer. Returns the frames read, 0 at the end of the
 * samples, or a negative code. */
AP_API int64_t ap_read_frames(ap_file* file, void* buffer, int64_t frames);

/* Reads up to frames frames as signed 16-bit samples (8-bit samples u become (u - 128) * 256). */
AP_API int64_t ap_readf_short(ap_file* file, int16_t* buffer, int64_t frames);

/* Reads up to frames frames as floats in [-1, 1): 16-bit s / 32768, 8-bit (u - 128) / 128. */
AP_API int64_t ap_readf_float(ap_file* file, float* buffer, int64_t frames);

/* Moves the read position to a frame counted from the start (SEEK_SET), the current position
 * (SEEK_CUR) or the end of the samples (SEEK_END). Returns the new position from the start, or a
 * negative code (AP_ERR_SEEK for a position before the first frame or after the last). Reading
 * only. */
AP_API int64_t ap_seek_frames(ap_file* file, int64_t frame, int whence);

/* ---- Writing -------------------------------------------------------------------------------- */

/* Creates (or replaces) a file of a format: format is a name of the format table, or NULL for the
 * one that path's extension names. encoding "pcm8", "pcm16" or "mulaw" (mu-law compressed by the
 * library), or NULL for 16-bit where the format holds it and 8-bit where not. A format that cannot
 * hold the layout (16-bit in AIFF or 8SVX, stereo in 8SVX), a sample rate of 0 or above
 * 2147483647, or a module format whose writing is not enabled fails, with ap_open_error saying
 * what to change. */
AP_API ap_file* ap_open_write(const char* path, const char* format, const char* encoding,
                              int32_t channels, int32_t samplerate);

/* As ap_open_write, into memory; ap_close_memory hands out the bytes. format must be given. */
AP_API ap_file* ap_open_write_memory(const char* format, const char* encoding, int32_t channels,
                                     int32_t samplerate);

/* Frames given to the write calls carry input_channels channels, mixed to one (their mean, rounded
 * down) on the way into a mono file. Before the first write; input_channels equal to the file's
 * channels undoes it. AP_OK or a negative code (AP_ERR_UNSUPPORTED when the file is not mono). */
AP_API int ap_set_input_channels(ap_file* file, int32_t input_channels);

/* Writes frames frames in the host's form of the file's encoding: pcm8 one unsigned byte a sample,
 * pcm16 two bytes signed little-endian, mulaw 16-bit signed samples that the library compresses.
 * Returns the frames written or a negative code. */
AP_API int64_t ap_write_frames(ap_file* file, const void* buffer, int64_t frames);

/* Writes 16-bit samples; to an 8-bit file, each sample keeps its high byte (floor(s / 256) + 128).
 */
AP_API int64_t ap_writef_short(ap_file* file, const int16_t* buffer, int64_t frames);

/* Writes floats, clipped to [-1, 1] and scaled by 32768 (8-bit: 128), rounded to nearest. */
AP_API int64_t ap_writef_float(ap_file* file, const float* buffer, int64_t frames);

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

#ifdef __cplusplus
}
#endif

#endif /* AUDIOPROCS_AUDIOPROCS_H */
