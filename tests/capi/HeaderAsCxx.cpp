// The C header compiles as C++ as well (warnings as errors), its functions with C linkage.
#include <audioprocs/audioprocs.h>

#include <type_traits>

static_assert(std::is_same_v<decltype(&ap_open_read), ap_file* (*)(const char*, ap_info*)>);
static_assert(std::is_same_v<decltype(&ap_readf_float), int64_t (*)(ap_file*, float*, int64_t)>);
static_assert(std::is_standard_layout_v<ap_info> && sizeof(ap_info::format) == 8);

extern "C" int capiHeaderAsCxx() { return ap_format_count(); }
