// The library's codec of the family (to be filled in).
#include "formats/Codecs.h"

namespace audioprocs::codec {

const Codec RawCodec = {.format = formatByName("raw")};

}  // namespace audioprocs::codec
