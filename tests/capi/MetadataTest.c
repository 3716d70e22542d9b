/* The C API's metadata from a C99 program: text fields, markers, loops and the instrument set on
 * a file being written (AIFF, AIFF-C, WAV, 8SVX, AU), after its frames where the format keeps them
 * after the samples, read back from the bytes; what a format does not hold is refused with
 * AP_ERR_UNSUPPORTED, an unknown key with AP_ERR_ARGUMENT, a setter on a file read with
 * AP_ERR_MODE. Then ap_tag on such files where they lie: the change read back, the frames as they
 * were, a change the format does not hold refused with the file's bytes unchanged; and the setters
 * on a file changed where it lies (ap_open_edit), written at ap_close. Prints what failed and
 * exits 1. */
#define _POSIX_C_SOURCE 200809L

#include <audioprocs/audioprocs.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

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

/* The bytes of a file, and their count in *size; NULL where it cannot be read. */
static unsigned char* slurp(const char* path, size_t* size) {
  FILE* f = fopen(path, "rb");
  if (!f) return NULL;
  unsigned char* bytes = malloc(1 << 20);
  *size = bytes ? fread(bytes, 1, 1 << 20, f) : 0;
  fclose(f);
  return bytes;
}

static void tagCase(const Case* c, const char* folder) {
  what = c->format;
  char path[1100];
  snprintf(path, sizeof path, "%s/tagged.%s", folder, c->format);
  ap_file* out = ap_open_write(path, c->format, c->encoding, 1, 8000);
  CHECK(out != NULL);
  if (!out) return;
  writeFrames(out);
  CHECK(ap_close(out) == AP_OK);
  size_t before = 0;
  unsigned char* original = slurp(path, &before);

  /* What the format does not hold: refused, the file as it was. */
  const ap_marker mark = {0, 250, "attack"};
  ap_tag_change refused = {0};
  refused.set_markers = 1;
  refused.markers = &mark;
  refused.marker_count = 1;
  if (!c->markers) {
    CHECK(ap_tag(path, &refused) == AP_ERR_UNSUPPORTED);
    CHECK(strstr(ap_open_error_message(), "holds no markers") != NULL);
    size_t after = 0;
    unsigned char* same = slurp(path, &after);
    CHECK(same && after == before && memcmp(same, original, before) == 0);
    free(same);
  }

  const char* keys[2] = {"comment", "title"};
  const char* values[2] = {"tagged", "Named"};
  ap_tag_change change = {0};
  change.keys = keys;
  change.values = values;
  change.string_count = c->title ? 2 : 1;
  change.set_markers = c->markers;
  change.markers = &mark;
  change.marker_count = 1;
  const ap_loop loop = {AP_LOOP_SUSTAIN, AP_LOOP_FORWARD, 400, Frames, 0};
  change.set_loops = c->loops;
  change.loops = &loop;
  change.loop_count = 1;
  const ap_instrument inst = {70, 0, 0, 127, 1, 127, 0};
  change.set_instrument = c->instrument;
  change.instrument = &inst;
  CHECK(ap_tag(path, &change) == AP_OK);
  CHECK(ap_tag(NULL, &change) == AP_ERR_ARGUMENT);
  const char* unknown[1] = {"colour"};
  ap_tag_change wrong = {0};
  wrong.keys = unknown;
  wrong.values = values;
  wrong.string_count = 1;
  CHECK(ap_tag(path, &wrong) == AP_ERR_ARGUMENT);

  ap_info info;
  ap_file* in = ap_open_read(path, &info);
  CHECK(in != NULL);
  if (in) {
    CHECK(info.frames == Frames);
    static int16_t frames[Frames];
    CHECK(ap_readf_short(in, frames, Frames) == Frames);
    for (int i = 0; i < Frames; ++i) CHECK(frames[i] == (int16_t)(i * 16) || c->encoding[3] == '8');
    const char* comment = ap_get_string(in, "comment");
    CHECK(comment && strcmp(comment, "tagged") == 0);
    const char* title = ap_get_string(in, "title");
    CHECK(c->title ? (title && strcmp(title, "Named") == 0) : title == NULL);
    ap_marker got[2];
    CHECK(ap_get_markers(in, got, 2) >= (c->markers ? 1 : 0));
    if (c->markers) CHECK(got[0].frame == 250 && strcmp(got[0].name, "attack") == 0);
    ap_loop loops[2];
    CHECK(ap_get_loops(in, loops, 2) == (c->loops ? 1 : 0));
    if (c->loops) CHECK(loops[0].start == 400 && loops[0].end == Frames);
    ap_instrument back;
    CHECK(ap_get_instrument(in, &back) == (c->instrument ? 1 : 0));
    if (c->instrument) CHECK(back.base_note == 70);
    ap_close(in);
  }
  free(original);
}

/* A file of the case on disk changed through an edit handle: its fields set, frames added, and
 * what was set there once ap_close returns; an edit handle on a descriptor takes none. */
static void editedCase(const Case* c, const char* dir) {
  char path[1100];
  snprintf(path, sizeof path, "%s/edited.%s", dir, c->format);
  ap_file* out = ap_open_write_memory(c->format, c->encoding, 1, 8000);
  CHECK(out != NULL);
  if (!out) return;
  writeFrames(out);
  void* bytes = NULL;
  size_t size = 0;
  CHECK(ap_close_memory(out, &bytes, &size) == AP_OK);
  FILE* f = fopen(path, "wb");
  CHECK(f && fwrite(bytes, 1, size, f) == size);
  if (f) fclose(f);
  ap_free(bytes);

  ap_info info;
  ap_file* edit = ap_open_edit(path, 0, &info);
  CHECK(edit != NULL);
  if (!edit) return;
  CHECK(ap_get_string(edit, "comment") == NULL);
  CHECK(ap_set_string(edit, "comment", "changed here") == AP_OK);
  CHECK(ap_set_string(edit, "title", "Voice") == (c->title ? AP_OK : AP_ERR_UNSUPPORTED));
  CHECK(ap_set_string(edit, "license", "CC0") == AP_ERR_UNSUPPORTED);
  const char* comment = ap_get_string(edit, "comment");
  CHECK(comment && strcmp(comment, "changed here") == 0);
  const ap_marker marks[1] = {{1, 100, "start"}};
  if (c->markers) CHECK(ap_set_markers(edit, marks, 1) == AP_OK);
  CHECK(ap_seek_frames(edit, 0, SEEK_END) == Frames);
  writeFrames(edit);
  CHECK(ap_close(edit) == AP_OK);

  ap_file* in = ap_open_read(path, &info);
  CHECK(in != NULL);
  if (in) {
    CHECK(info.frames == 2 * Frames);
    comment = ap_get_string(in, "comment");
    CHECK(comment && strcmp(comment, "changed here") == 0);
    const char* title = ap_get_string(in, "title");
    CHECK(c->title ? (title && strcmp(title, "Voice") == 0) : title == NULL);
    ap_marker got[2];
    CHECK(ap_get_markers(in, got, 2) == (c->markers ? 1 : 0));
    ap_close(in);
  }
  const int fd = open(path, O_RDWR);
  CHECK(fd >= 0);
  edit = ap_open_edit_fd(fd, 0, &info);
  CHECK(edit != NULL);
  if (edit) {
    CHECK(ap_set_string(edit, "comment", "no") == AP_ERR_MODE);
    CHECK(ap_close(edit) == AP_OK);
  }
  if (fd >= 0) close(fd);
  remove(path);
}

int main(void) {
  char dir[1024];
  const char* tmp = getenv("TMPDIR");
  snprintf(dir, sizeof dir, "%s/capi-metadata-XXXXXX", tmp && *tmp ? tmp : "/tmp");
  if (!mkdtemp(dir)) {
    perror("mkdtemp");
    return 1;
  }
  for (size_t i = 0; i < sizeof Cases / sizeof Cases[0]; ++i) oneCase(&Cases[i]);
  for (size_t i = 0; i < sizeof Cases / sizeof Cases[0]; ++i) tagCase(&Cases[i], dir);
  for (size_t i = 0; i < sizeof Cases / sizeof Cases[0]; ++i) {
    what = Cases[i].format;
    editedCase(&Cases[i], dir);
  }
  rmdir(dir);
  what = "null handle";
  CHECK(ap_get_string(NULL, "title") == NULL);
  CHECK(ap_set_string(NULL, "title", "x") == AP_ERR_HANDLE);
  CHECK(ap_get_markers(NULL, NULL, 0) == AP_ERR_HANDLE);
  CHECK(ap_get_instrument(NULL, NULL) == AP_ERR_HANDLE);
  if (failures) fprintf(stderr, "%d checks failed\n", failures);
  return failures ? 1 : 0;
}
