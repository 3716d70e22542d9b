// The library's codec of the family (to be filled in).
#include "formats/Codecs.h"

namespace audioprocs::codec {

const Codec AuCodec = {.format = formatByName("au")};

}  // namespace audioprocs::codec
