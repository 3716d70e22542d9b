// The picture plugin: Cairo and FFTW linked here, so that only a picture maps them.
#include "app/plugins/PictureTable.h"

namespace {

// Fills one constant table with library function addresses and hands it out through a single
// exported function, so one symbol lookup gives them all. Entries are positional and must follow
// the member order of PictureFunctions: swapping two of the same type, such as
// cairo_surface_finish and cairo_surface_flush, would still compile.
const audioprocs::app::PictureFunctions Functions{
    &::cairo_create,
    &::cairo_destroy,
    &::cairo_fill,
    &::cairo_get_source,
    &::cairo_image_surface_create,
    &::cairo_image_surface_get_data,
    &::cairo_image_surface_get_stride,
    &::cairo_move_to,
    &::cairo_pattern_set_filter,
    &::cairo_rectangle,
    &::cairo_select_font_face,
    &::cairo_set_font_size,
    &::cairo_set_source_rgb,
    &::cairo_set_source_surface,
    &::cairo_show_text,
    &::cairo_status,
    &::cairo_status_to_string,
    &::cairo_surface_destroy,
    &::cairo_surface_finish,
    &::cairo_surface_flush,
    &::cairo_surface_mark_dirty,
    &::cairo_surface_status,
    &::cairo_surface_write_to_png,
    &::cairo_svg_surface_create,
    &::cairo_text_extents,
    &::fftwf_alloc_complex,
    &::fftwf_alloc_real,
    &::fftwf_destroy_plan,
    &::fftwf_execute,
    &::fftwf_free,
    &::fftwf_plan_dft_r2c_1d,
};

}  // namespace

// C linkage keeps the name unmangled, so it matches the string in PicturePluginEntry; the caller
// must cast the untyped result back to const PictureFunctions*.
extern "C" __attribute__((visibility("default"))) const void* audioprocsPictureFunctions() {
  // The table has static storage: never free it, nor use it after the plugin is unloaded.
  return &Functions;
}
