/* Prints what an audio file holds and its peak level; any format the library reads.
 *   cc peak.c $(pkg-config --cflags --libs audioprocs) -o peak && ./peak FILE */
#include <audioprocs/audioprocs.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  ap_info info;
  ap_file* file;
  float* block;
  float peak = 0;
  int64_t got, i;
  if (argc != 2) {
    fprintf(stderr, "usage: peak FILE\n");
    return 2;
  }
  file = ap_open_read(argv[1], &info);
  if (!file) {
    fprintf(stderr, "peak: %s\n", ap_open_error_message());
    return 1;
  }
  block = malloc(sizeof *block * 4096 * (size_t)info.channels);
  if (!block) {
    ap_close(file);
    return 1;
  }
  while ((got = ap_readf_float(file, block, 4096)) > 0) {
    for (i = 0; i < got * info.channels; ++i) {
      const float level = block[i] < 0 ? -block[i] : block[i];
      if (level > peak) peak = level;
    }
  }
  free(block);
  if (got < 0) {
    fprintf(stderr, "peak: %s\n", ap_last_message(file));
    ap_close(file);
    return 1;
  }
  printf("%s: %s, %s, %d channel(s), %d Hz, %lld frames, peak %.3f\n", argv[1], info.format,
         info.encoding, (int)info.channels, (int)info.samplerate, (long long)info.frames, peak);
  return ap_close(file) == AP_OK ? 0 : 1;
}
