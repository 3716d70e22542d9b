/* The C API's metadata from a C99 program: text fields, markers, loops and the instrument set on
 * a file being written (AIFF, AIFF-C, WAV, 8SVX, AU), after its frames where the format keeps them
 * after the samples, read back from the bytes; what a format does not hold is refused with
 * AP_ERR_UNSUPPORTED, an unknown key with AP_ERR_ARGUMENT, a setter on a file read with
 * AP_ERR_MODE. Prints what failed and exits 1. */
#include <audioprocs/audioprocs.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failures = 0;
static const char* what = "";

#define CHECK(cond)                                                                     \
  do {                                                                                  \
    if (!(cond)) {                                                                      \
      ++failures;                                                                       \
      fprintf(stderr, "%s:%d: %s failed (case %s)\n", __FILE__, __LINE__, #cond, what); \
    }                                                                                   \
  } while (0)

enum { Frames = 1000 };

typedef struct Case {
  const char* format;
  const char* encoding;
  int markers;    /* holds markers */
  int loops;      /* holds loops (8SVX: one forward loop to the end) */
  int instrument; /* holds an instrument */
  int title;      /* holds a title */
  int early;      /* takes its metadata only before the first frame (AU's annotation) */
} Case;

static const Case Cases[] = {
    {"aiff", "pcm16", 1, 1, 1, 1, 0}, {"aifc", "pcm16", 1, 1, 1, 1, 0},
    {"wav", "pcm16", 1, 1, 1, 1, 0},  {"8svx", "pcm8", 0, 1, 0, 1, 0},
    {"au", "pcm16", 0, 0, 0, 0, 1},
};

static void writeFrames(ap_file* file) {
  static int16_t frames[Frames];
  for (int i = 0; i < Frames; ++i) frames[i] = (int16_t)(i * 16);
  CHECK(ap_writef_short(file, frames, Frames) == Frames);
}

static void oneCase(const Case* c) {
  what = c->format;
  ap_file* out = ap_open_write_memory(c->format, c->encoding, 1, 8000);
  CHECK(out != NULL);
  if (!out) return;
  if (!c->early) writeFrames(out);
  CHECK(ap_set_string(out, "comment", "a comment") == AP_OK);
  CHECK(ap_set_string(out, "colour", "red") == AP_ERR_ARGUMENT);
  CHECK(ap_set_string(out, "title", "Voice") == (c->title ? AP_OK : AP_ERR_UNSUPPORTED));
  CHECK(ap_set_string(out, "license", "CC0") == AP_ERR_UNSUPPORTED);
  const ap_marker marks[2] = {{1, 100, "start"}, {2, 600, "end"}};
  CHECK(ap_set_markers(out, marks, 2) == (c->markers ? AP_OK : AP_ERR_UNSUPPORTED));
  const ap_loop loop = {AP_LOOP_SUSTAIN, AP_LOOP_FORWARD, 100, Frames, 0};
  CHECK(ap_set_loops(out, &loop, 1) == (c->loops ? AP_OK : AP_ERR_UNSUPPORTED));
  const ap_instrument inst = {62, 7, 20, 90, 10, 120, -3};
  CHECK(ap_set_instrument(out, &inst) == (c->instrument ? AP_OK : AP_ERR_UNSUPPORTED));
  const char* title = ap_get_string(out, "title");
  CHECK(c->title ? (title && strcmp(title, "Voice") == 0) : title == NULL);
  if (c->early) writeFrames(out);
  void* bytes = NULL;
  size_t size = 0;
  CHECK(ap_close_memory(out, &bytes, &size) == AP_OK);

  ap_info info;
  ap_file* in = ap_open_memory(bytes, size, &info);
  CHECK(in != NULL);
  if (in) {
    CHECK(info.frames == Frames);
    const char* comment = ap_get_string(in, "comment");
    CHECK(comment && strcmp(comment, "a comment") == 0);
    title = ap_get_string(in, "title");
    CHECK(c->title ? (title && strcmp(title, "Voice") == 0) : title == NULL);
    CHECK(ap_get_string(in, "colour") == NULL);
    ap_marker got[4];
    const int markers = ap_get_markers(in, got, 4);
    if (c->markers) {
      /* AIFF names its loop by markers: one more stands at the loop's end. */
      CHECK(markers >= 2);
      CHECK(got[0].id == 1 && got[0].frame == 100 && strcmp(got[0].name, "start") == 0);
      CHECK(got[1].id == 2 && got[1].frame == 600 && strcmp(got[1].name, "end") == 0);
    } else {
      CHECK(markers == 0);
    }
    CHECK(ap_get_markers(in, NULL, 0) == markers);
    ap_loop loops[2];
    const int count = ap_get_loops(in, loops, 2);
    CHECK(count == (c->loops ? 1 : 0));
    if (count == 1)
      CHECK(loops[0].kind == AP_LOOP_SUSTAIN && loops[0].mode == AP_LOOP_FORWARD &&
            loops[0].start == 100 && loops[0].end == Frames);
    ap_instrument back;
    CHECK(ap_get_instrument(in, &back) == (c->instrument ? 1 : 0));
    if (c->instrument)
      CHECK(back.base_note == 62 && back.detune == 7 && back.low_note == 20 &&
            back.high_note == 90 && back.low_velocity == 10 && back.high_velocity == 120 &&
            back.gain == -3);
    CHECK(ap_set_string(in, "comment", "no") == AP_ERR_MODE);
    ap_close(in);
  }
  ap_free(bytes);
}

int main(void) {
  for (size_t i = 0; i < sizeof Cases / sizeof Cases[0]; ++i) oneCase(&Cases[i]);
  what = "null handle";
  CHECK(ap_get_string(NULL, "title") == NULL);
  CHECK(ap_set_string(NULL, "title", "x") == AP_ERR_HANDLE);
  CHECK(ap_get_markers(NULL, NULL, 0) == AP_ERR_HANDLE);
  CHECK(ap_get_instrument(NULL, NULL) == AP_ERR_HANDLE);
  if (failures) fprintf(stderr, "%d checks failed\n", failures);
  return failures ? 1 : 0;
}
