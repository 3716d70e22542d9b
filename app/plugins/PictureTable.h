// The functions of Cairo and FFTW the picture calls, as the picture plugin gives them.
#pragma once

#include <cairo-svg.h>
#include <cairo.h>
#include <fftw3.h>

namespace audioprocs::app {

// Carries library calls across the plugin boundary as typed pointers. Each decltype operand is
// unevaluated, so including this header takes the exact signature without making a link reference
// to the function. The plugin fills the members by position and passes the table as an untyped
// pointer, so both sides must be built with the same member list and order.
struct PictureFunctions {
  decltype(&::cairo_create) cairo_create;
  decltype(&::cairo_destroy) cairo_destroy;
  decltype(&::cairo_fill) cairo_fill;
  decltype(&::cairo_get_source) cairo_get_source;
  decltype(&::cairo_image_surface_create) cairo_image_surface_create;
  decltype(&::cairo_image_surface_get_data) cairo_image_surface_get_data;
  // The stride is in bytes and can exceed width times pixel size, so step rows by it.
  decltype(&::cairo_image_surface_get_stride) cairo_image_surface_get_stride;
  decltype(&::cairo_move_to) cairo_move_to;
  decltype(&::cairo_pattern_set_filter) cairo_pattern_set_filter;
  decltype(&::cairo_rectangle) cairo_rectangle;
  decltype(&::cairo_select_font_face) cairo_select_font_face;
  decltype(&::cairo_set_font_size) cairo_set_font_size;
  decltype(&::cairo_set_source_rgb) cairo_set_source_rgb;
  decltype(&::cairo_set_source_surface) cairo_set_source_surface;
  decltype(&::cairo_show_text) cairo_show_text;
  decltype(&::cairo_status) cairo_status;
  decltype(&::cairo_status_to_string) cairo_status_to_string;
  decltype(&::cairo_surface_destroy) cairo_surface_destroy;
  decltype(&::cairo_surface_finish) cairo_surface_finish;
  // Flush before touching the pixels directly, and call cairo_surface_mark_dirty after changing
  // them.
  decltype(&::cairo_surface_flush) cairo_surface_flush;
  decltype(&::cairo_surface_mark_dirty) cairo_surface_mark_dirty;
  decltype(&::cairo_surface_status) cairo_surface_status;
  decltype(&::cairo_surface_write_to_png) cairo_surface_write_to_png;
  decltype(&::cairo_svg_surface_create) cairo_svg_surface_create;
  decltype(&::cairo_text_extents) cairo_text_extents;
  decltype(&::fftwf_alloc_complex) fftwf_alloc_complex;
  decltype(&::fftwf_alloc_real) fftwf_alloc_real;
  decltype(&::fftwf_destroy_plan) fftwf_destroy_plan;
  decltype(&::fftwf_execute) fftwf_execute;
  // Releases what the two fftwf_alloc functions return; plans go to fftwf_destroy_plan instead.
  decltype(&::fftwf_free) fftwf_free;
  // A real transform of n samples yields n / 2 + 1 complex values: 1024 give 513.
  decltype(&::fftwf_plan_dft_r2c_1d) fftwf_plan_dft_r2c_1d;
};

inline constexpr char PicturePluginFile[] = "audioprocs-picture.so";
// Must equal the exported function's name exactly; the compiler can't catch a mismatch.
inline constexpr char PicturePluginEntry[] = "audioprocsPictureFunctions";

}  // namespace audioprocs::app
