// The block codecs of WAV: IMA ADPCM (format 0x0011) and Microsoft ADPCM (0x0002), each block of
// nBlockAlign bytes starting every channel afresh from its header, and the generic reader and
// writer of blocks that GSM 6.10's two-frame blocks use as well.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "formats/Codec.h"

namespace audioprocs::codec::wavblocks {

// The seven coefficient pairs every Microsoft ADPCM file lists first.
inline constexpr std::size_t StandardPairs = 7;
extern const std::array<std::int16_t, 2 * StandardPairs> StandardCoefficients;

// The frames a block of blockAlign bytes holds, as the header's wSamplesPerBlock must say; 0
// where no frame fits.
std::uint32_t imaFramesPerBlock(std::uint32_t blockAlign, std::uint16_t channels);
std::uint32_t msFramesPerBlock(std::uint32_t blockAlign, std::uint16_t channels);

// The frames the data's bytes of a block layout decode to: the whole blocks' and what a block
// cut short at the end still holds.
std::uint64_t framesIn(const SampleLayout& layout, std::uint64_t bytes);

// One way of coding a block: the frames in blockBytes (fewer in a block cut short at the end of
// the data) decoded into interleaved 16-bit samples, and a whole block encoded.
class BlockCoding {
 public:
  virtual ~BlockCoding() = default;
  // The frames decoded from bytes (at most one block); 0 where they hold no whole header.
  virtual std::size_t decode(std::span<const std::uint8_t> bytes, std::int16_t* samples) = 0;
  // A block's frames (framesPerBlock interleaved samples) into blockBytes bytes.
  virtual void encode(const std::int16_t* samples, std::uint8_t* block) = 0;
  // Whether a block decodes on its own; a coding whose blocks go on from the one before (GSM)
  // is decoded again from the first block on a seek back.
  virtual bool independentBlocks() const { return true; }
  // Back to the state before the first block.
  virtual void reset() {}
};

// A decoder and an encoder of blocks of a layout (blockAlign bytes holding blockFrames frames),
// over a coding; samples as 32-bit integers, 16-bit values in the top half.
std::unique_ptr<Decoder> makeBlockDecoder(const SampleLayout& layout,
                                          std::unique_ptr<BlockCoding> coding);
std::unique_ptr<Encoder> makeBlockEncoder(const SampleLayout& layout,
                                          std::unique_ptr<BlockCoding> coding);

// A decoder that gives no frame past last (a WAV fact chunk's count, an AIFF-C COMM count of
// frames): the fill of the last block is none.
std::unique_ptr<Decoder> makeCountedDecoder(std::unique_ptr<Decoder> inner, std::uint64_t last);

// The codings of IMA ADPCM and Microsoft ADPCM blocks of a layout (its channels, blockAlign,
// blockFrames and, for Microsoft ADPCM, coefficient pairs); null for a layout of another encoding.
std::unique_ptr<BlockCoding> imaCoding(const SampleLayout& layout);
std::unique_ptr<BlockCoding> msCoding(const SampleLayout& layout);

}  // namespace audioprocs::codec::wavblocks
