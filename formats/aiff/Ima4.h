// IMA ADPCM as AIFF-C 'ima4' stores it: packets of 34 bytes a channel, each a two-byte header
// (the predictor's top nine bits and the step index) and 64 four-bit codes, low nibble first; the
// packets of the channels of a frame group follow one another. A seek starts a channel afresh
// from its packet's header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "formats/Codec.h"
#include "formats/ImaAdpcmStep.h"

namespace audioprocs::codec::ima4 {

inline constexpr std::size_t PacketBytes = 34;   // of one channel
inline constexpr std::size_t PacketFrames = 64;  // that one packet holds
inline constexpr std::size_t PacketHeaderBytes = 2;

// What a decoder and an encoder carry from one packet of a channel to the next.
using ChannelState = ima::ChannelState;

// One channel's packet decoded into 16-bit samples. The header holds only the predictor's top
// nine bits: where its step index is the one the channel reached and it lies within 127 of the
// predictor reached, the full predictor goes on (as the format's own decoder and ffmpeg do; a
// decoder that always starts from the header, as libsndfile's does, differs by up to 127).
void decodePacket(const std::uint8_t* packet, std::int16_t* samples, ChannelState& state);

// 64 samples of one channel encoded into a packet; the state moves on as a decoder's does.
void encodePacket(const std::int16_t* samples, ChannelState& state, std::uint8_t* packet);

// Decoder and encoder of a layout with encoding Ima4 (samples as 32-bit integers, 16-bit values
// in the top half); null for any other layout.
std::unique_ptr<Decoder> makeDecoder(const SampleLayout& layout);
std::unique_ptr<Encoder> makeEncoder(const SampleLayout& layout);

}  // namespace audioprocs::codec::ima4
