// The library's codec of the family (to be filled in).
#include "formats/Codecs.h"

namespace audioprocs::codec {

const Codec SvxCodec = {.format = formatByName("8svx")};
const Codec Svx16Codec = {.format = formatByName("16sv")};

}  // namespace audioprocs::codec
