// The library's codec of the family (to be filled in).
#include "formats/Codecs.h"

namespace audioprocs::codec {

const Codec AiffCodec = {.format = formatByName("aiff")};
const Codec AifcCodec = {.format = formatByName("aifc")};

}  // namespace audioprocs::codec
