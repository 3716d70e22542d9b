// The rate plugin: libsoxr linked here, so that only a change of rate maps it.
#include "app/plugins/RateTable.h"

namespace {

const audioprocs::app::RateFunctions Functions{&soxr_create,       &soxr_process,
                                               &soxr_delete,       &soxr_io_spec,
                                               &soxr_quality_spec, &soxr_runtime_spec};

}  // namespace

extern "C" __attribute__((visibility("default"))) const void* audioprocsRateFunctions() {
  return &Functions;
}
