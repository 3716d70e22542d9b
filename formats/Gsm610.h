// GSM 06.10 full-rate speech through libgsm: WAV's blocks of two frames in 65 bytes (the packing
// libgsm calls WAV49) and AIFF-C's 'GSM ' frames of 160 samples in 33 bytes.
#pragma once

#include <memory>

#include "formats/wav/WavAdpcm.h"

namespace audioprocs::codec::gsm {

inline constexpr std::uint32_t FrameBytes = 33;
inline constexpr std::uint32_t FrameSamples = 160;

// The codings of a mono layout of encoding Gsm whose blocks are 65 bytes of 320 frames (WAV) or
// 33 bytes of 160 (AIFF-C); null for any other layout. Each frame goes on from the coder's state
// after the one before. A frame that is no GSM frame decodes to silence.
std::unique_ptr<wavblocks::BlockCoding> wav49Coding(const SampleLayout& layout);
std::unique_ptr<wavblocks::BlockCoding> frameCoding(const SampleLayout& layout);

}  // namespace audioprocs::codec::gsm
