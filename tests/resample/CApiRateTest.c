/* The C API's rates and channels from a program compiled as C99: frames written at another rate
 * and channel count into memory and read back, an explicit matrix, the refusals, a damaged AU
 * rate read at the rate given, and ratios beyond the resampler's reach refused at the open. Prints what failed and exits 1. */
#define _POSIX_C_SOURCE 200809L

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <audioprocs/audioprocs.h>

static int failures = 0;

#define CHECK(cond)                                                    \
  do {                                                                 \
    if (!(cond)) {                                                     \
      fprintf(stderr, "%s:%d: %s failed\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                      \
    }                                                                  \
  } while (0)

static const double Pi = 3.14159265358979323846;

/* Stereo 44.1 kHz of a 1 kHz tone at half scale on both channels, into 8 kHz mono WAV. */
static void resampledAndMixed(void) {
  enum { Frames = 44100 };
  int16_t* in = malloc(sizeof(int16_t) * 2 * Frames);
  int16_t* back = malloc(sizeof(int16_t) * 9000);
  void* bytes = NULL;
  size_t size = 0;
  ap_info info;
  ap_file* out;
  ap_file* file;
  int64_t got, i;
  double square = 0;
  for (i = 0; i < Frames; ++i) {
    int16_t s = (int16_t)lrint(16384.0 * sin(2 * Pi * 1000.0 * (double)i / 44100.0));
    in[2 * i] = s;
    in[2 * i + 1] = s;
  }
  out = ap_open_write_memory_converted("wav", "pcm16", 1, 8000, 2, 44100, NULL, NULL);
  CHECK(out != NULL);
  if (!out) {
    fprintf(stderr, "%s\n", ap_open_error_message());
    return;
  }
  CHECK(ap_writef_short(out, in, Frames) == Frames);
  CHECK(ap_close_memory(out, &bytes, &size) == AP_OK);
  file = ap_open_memory(bytes, size, &info);
  CHECK(file != NULL);
  if (file) {
    CHECK(info.channels == 1);
    CHECK(info.samplerate == 8000);
    CHECK(info.frames == 8000);
    got = ap_readf_short(file, back, 9000);
    CHECK(got == 8000);
    /* The tone's level in the middle, away from the filter's start and end. */
    for (i = 1000; i < 7000; ++i) square += (double)back[i] * back[i];
    CHECK(fabs(sqrt(square / 6000.0) - 16384.0 / sqrt(2.0)) < 0.01 * 16384.0);
    ap_close(file);
  }
  ap_free(bytes);
  free(in);
  free(back);
}

/* An explicit matrix that swaps two channels, no resampling: every sample where the other was. */
static void explicitMatrix(void) {
  const double swap[4] = {0, 1, 1, 0};
  int16_t in[200], back[200];
  void* bytes = NULL;
  size_t size = 0;
  ap_info info;
  ap_file* out;
  ap_file* file;
  int i;
  for (i = 0; i < 200; ++i) in[i] = (int16_t)(i * 97 - 9000);
  out = ap_open_write_memory_converted("wav", "pcm16", 2, 22050, 2, 0, NULL, swap);
  CHECK(out != NULL);
  if (!out) return;
  CHECK(ap_writef_short(out, in, 100) == 100);
  CHECK(ap_close_memory(out, &bytes, &size) == AP_OK);
  file = ap_open_memory(bytes, size, &info);
  CHECK(file != NULL);
  if (file) {
    CHECK(ap_readf_short(file, back, 100) == 100);
    for (i = 0; i < 100; ++i) {
      CHECK(back[2 * i] == in[2 * i + 1]);
      CHECK(back[2 * i + 1] == in[2 * i]);
    }
    ap_close(file);
  }
  ap_free(bytes);
}

static void refusals(void) {
  CHECK(ap_open_write_memory_converted("wav", NULL, 1, 8000, 2, 44100, "best", NULL) == NULL);
  CHECK(ap_open_error() == AP_ERR_ARGUMENT);
  CHECK(strstr(ap_open_error_message(), "no quality named best") != NULL);
  CHECK(ap_open_write_memory_converted("wav", NULL, 4, 8000, 3, 0, NULL, NULL) == NULL);
  CHECK(ap_open_error() == AP_ERR_ARGUMENT);
  CHECK(strstr(ap_open_error_message(), "no rule takes 3 channels to 4") != NULL);
  CHECK(ap_open_write_memory_converted("wav", NULL, 0, 8000, 2, 0, NULL, NULL) == NULL);
  CHECK(ap_open_read_at_rate("x.au", 0, NULL) == NULL);
  CHECK(ap_open_error() == AP_ERR_ARGUMENT);
  CHECK(ap_open_read_at_rate(NULL, 8000, NULL) == NULL);
}

/* AU whose rate word is 0xFFFFAC44: the rate given stands, nothing is said of the header's. */
static void damagedRate(void) {
  unsigned char au[24 + 400];
  const unsigned char header[24] = {'.', 's', 'n', 'd', 0, 0, 0, 24,   0,    0,    1,    144,
                                    0,   0,   0,   3,   0xFF, 0xFF, 0xAC, 0x44, 0, 0, 0, 1};
  ap_info info;
  ap_file* file;
  memcpy(au, header, sizeof header);
  memset(au + 24, 0, 400);
  file = ap_open_memory(au, sizeof au, &info);
  CHECK(file != NULL);
  if (file) {
    CHECK(info.samplerate == 4294945860LL); /* as the header states it */
    CHECK(strstr(ap_warnings(file), "most likely 44100 Hz") != NULL);
    ap_close(file);
  }
  file = ap_open_memory_at_rate(au, sizeof au, 44100, &info);
  CHECK(file != NULL);
  if (file) {
    CHECK(info.samplerate == 44100);
    CHECK(info.frames == 200);
    CHECK(strcmp(ap_warnings(file), "") == 0);
    ap_close(file);
  }
}

/* Ratios beyond the resampler's reach are refused when the file is opened, naming the limit, and
 * leave no file; those at the limit are written. One frame each. */
static void ratiosBeyondReach(void) {
  static const struct {
    int32_t to;
    int32_t from;
    const char* quality;
    const char* says; /* NULL: written */
  } cases[] = {
      {2147483647, 1, "quick", "at most 1024 times the input's rate"},
      {2147483647, 1, "very-high", "at most 262144 times the input's rate"},
      {530000, 1, NULL, "at most 262144 times the input's rate"},
      {1, 44100, "quick", "down to 1/1024 at most"},
      {8000, 2147483647, "quick", "down to 1/1024 at most"},
      {262144, 1, "very-high", NULL},
      {1024, 1, "quick", NULL},
      {1, 1024, "quick", NULL},
      {8000, 2147483647, "high", NULL},
  };
  const char* dir = getenv("TMPDIR");
  char path[1024];
  size_t i;
  int16_t frame[1] = {1000};
  snprintf(path, sizeof path, "%s/capi-rate-reach-%ld.au", dir && *dir ? dir : "/tmp", (long)getpid());
  for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    ap_file* out = ap_open_write_converted(path, "au", "pcm16", 1, cases[i].to, 1, cases[i].from,
                                           cases[i].quality, NULL);
    if (cases[i].says) {
      CHECK(out == NULL);
      CHECK(ap_open_error() == AP_ERR_UNSUPPORTED);
      CHECK(strstr(ap_open_error_message(), cases[i].says) != NULL);
      CHECK(strchr(ap_open_error_message(), '\n') == NULL);
      CHECK(access(path, F_OK) != 0);
      if (!out) continue;
    }
    CHECK(out != NULL);
    if (!out) {
      fprintf(stderr, "%d Hz to %d Hz: %s\n", (int)cases[i].from, (int)cases[i].to,
              ap_open_error_message());
      continue;
    }
    CHECK(ap_writef_short(out, frame, 1) == 1);
    CHECK(ap_close(out) == AP_OK);
    unlink(path);
  }
}

int main(void) {
  resampledAndMixed();
  explicitMatrix();
  refusals();
  damagedRate();
  ratiosBeyondReach();
  if (failures) fprintf(stderr, "%d checks failed\n", failures);
  return failures ? 1 : 0;
}
