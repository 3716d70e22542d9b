// The codec rows each family defines, one per row of the format table.
#pragma once

#include "formats/Codec.h"

namespace audioprocs::codec {

extern const Codec SvxCodec;    // formats/svx: IFF 8SVX
extern const Codec Svx16Codec;  // formats/svx: IFF 16SV
extern const Codec AuCodec;     // formats/au: SND/AU, and headerless .au
extern const Codec AiffCodec;   // formats/aiff: AIFF
extern const Codec AifcCodec;   // formats/aiff: AIFF-C
extern const Codec WavCodec;    // formats/wav: RIFF WAVE
extern const Codec RawCodec;    // formats/raw: headerless samples of a given layout

}  // namespace audioprocs::codec
