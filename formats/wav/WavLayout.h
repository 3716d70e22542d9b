// The layout of RIFF WAVE files, written once for the library's codec and the describer: the IDs,
// the format tags and the fields of the "fmt " chunk, little-endian throughout.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace audioprocs::wav {

inline constexpr char IdRiff[5] = "RIFF";
inline constexpr char IdRf64[5] = "RF64";
inline constexpr char IdBw64[5] = "BW64";
inline constexpr char IdDs64[5] = "ds64";
inline constexpr char IdJunk[5] = "JUNK";  // room kept for a ds64 chunk
inline constexpr char TypeWave[5] = "WAVE";
inline constexpr char IdFmt[5] = "fmt ";
inline constexpr char IdFact[5] = "fact";
inline constexpr char IdData[5] = "data";

// "RIFF", its size, "WAVE"; the chunks follow, each an ID and a little-endian size.
inline constexpr std::size_t OffsetRiffType = 8;
inline constexpr std::uint64_t RiffPrefixSize = 12;
inline constexpr std::uint64_t ChunkHeaderSize = 8;

// RF64 and BW64: the 32-bit sizes say 0xFFFFFFFF and the first chunk, ds64, holds them in 64
// bits: the RIFF size, the data chunk's, the frames (of a fact chunk), then a table of others.
inline constexpr std::size_t Ds64RiffSize = 0;
inline constexpr std::size_t Ds64DataSize = 8;
inline constexpr std::size_t Ds64SampleCount = 16;
inline constexpr std::size_t Ds64TableLength = 24;
inline constexpr std::uint32_t Ds64Size = 28;  // without a table

// Format tags of the "fmt " chunk.
inline constexpr std::uint16_t TagPcm = 0x0001;
inline constexpr std::uint16_t TagMsAdpcm = 0x0002;
inline constexpr std::uint16_t TagFloat = 0x0003;
inline constexpr std::uint16_t TagALaw = 0x0006;
inline constexpr std::uint16_t TagMuLaw = 0x0007;
inline constexpr std::uint16_t TagImaAdpcm = 0x0011;
inline constexpr std::uint16_t TagGsm = 0x0031;
inline constexpr std::uint16_t TagG721 = 0x0040;
inline constexpr std::uint16_t TagExtensible = 0xFFFE;

// Offsets in the body of the "fmt " chunk: WAVEFORMATEX, then the extensible part.
inline constexpr std::size_t FmtTag = 0;
inline constexpr std::size_t FmtChannels = 2;
inline constexpr std::size_t FmtSamplesPerSec = 4;
inline constexpr std::size_t FmtAvgBytesPerSec = 8;
inline constexpr std::size_t FmtBlockAlign = 12;  // 16 bits: a frame of at most MaxBlockAlign bytes
inline constexpr std::size_t FmtBitsPerSample = 14;
inline constexpr std::size_t FmtExtensionSize = 16;
inline constexpr std::size_t FmtValidBits = 18;
inline constexpr std::size_t FmtChannelMask = 20;
inline constexpr std::size_t FmtSubFormat = 24;
inline constexpr std::uint32_t FmtPcmSize = 16;         // PCM: no cbSize
inline constexpr std::uint32_t FmtExSize = 18;          // other tags: cbSize, 0
inline constexpr std::uint32_t FmtExtensibleSize = 40;  // cbSize 22 and the extensible part
inline constexpr std::uint16_t ExtensionSize = 22;
inline constexpr std::uint32_t FactSize = 4;  // the frame count
inline constexpr std::uint32_t MaxBlockAlign = 0xFFFF;
// The extension of the ADPCM and GSM formats: wSamplesPerBlock, then Microsoft ADPCM's count of
// coefficient pairs and the pairs (coefficient 1 and 2 of each, signed).
inline constexpr std::size_t FmtSamplesPerBlock = 18;
inline constexpr std::size_t FmtCoefficientCount = 20;
inline constexpr std::size_t FmtCoefficients = 22;
// GSM 6.10: two frames of 160 samples in 65 bytes, the second starting in the middle of the 33rd.
inline constexpr std::uint32_t GsmBlockAlign = 65;
inline constexpr std::uint32_t GsmBlockFrames = 320;
// G.721: a stream of 4-bit codes; the block align is what libsndfile writes.
inline constexpr std::uint16_t G721BlockAlign = 64;

// A sub-format GUID is its format tag in the first two bytes, then this, as stored:
// xxxx0000-0000-0010-8000-00aa00389b71.
inline constexpr std::array<std::uint8_t, 14> GuidTail = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                          0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

}  // namespace audioprocs::wav
