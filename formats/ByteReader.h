// The bounded, endian-aware byte reader and the four-character code that every parser of outside
// bytes above the module reads through: a cursor over bytes in memory that can never read past
// their end, with loads that fail (and stay failed) instead of reading what is not there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "core/ByteOrder.h"

namespace audioprocs::codec {

// The most bytes of sample data a header of these formats can declare: their size fields are 32
// bits wide. (The module's handlers stop earlier, at their signed 32-bit positions; that limit is
// theirs, not the codecs'.)
inline constexpr std::uint64_t MaxDataBytes = 0xFFFFFFFF;
// The last position the module's handlers can name (signed 32 bits): a file that reaches past it
// is one they do not read exactly, and the codecs read it.
inline constexpr std::uint64_t HandlerLastPosition = 0x7FFFFFFF;

// The loads and stores over bytes, built from shifts, that the module's handlers use too.
using audioprocs::loadBE16;
using audioprocs::loadBE24;
using audioprocs::loadBE32;
using audioprocs::loadLE16;
using audioprocs::loadLE32;
using audioprocs::storeBE16;
using audioprocs::storeBE32;
using audioprocs::storeLE16;
using audioprocs::storeLE32;

// A chunk ID or compression type: four bytes in file order.
struct FourCC {
  std::uint8_t bytes[4] = {};

  constexpr FourCC() = default;
  constexpr FourCC(const char (&text)[5])  // NOLINT(google-explicit-constructor): "SSND"
      : bytes{static_cast<std::uint8_t>(text[0]), static_cast<std::uint8_t>(text[1]),
              static_cast<std::uint8_t>(text[2]), static_cast<std::uint8_t>(text[3])} {}
  static constexpr FourCC at(const std::uint8_t* p) {
    FourCC code;
    for (int i = 0; i < 4; ++i) code.bytes[i] = p[i];
    return code;
  }
  constexpr bool operator==(const FourCC&) const = default;
  // The same letters in any case ('ulaw' and 'ULAW').
  constexpr bool equalsIgnoringCase(const FourCC& other) const {
    for (int i = 0; i < 4; ++i) {
      auto lower = [](std::uint8_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
      if (lower(bytes[i]) != lower(other.bytes[i])) return false;
    }
    return true;
  }
  // As a person reads it: 'ulaw', with unprintable bytes as \xNN.
  std::string text() const {
    std::string out;
    for (std::uint8_t c : bytes) {
      if (c >= 0x20 && c < 0x7F) {
        out += static_cast<char>(c);
      } else {
        static constexpr char Hex[] = "0123456789abcdef";
        out += "\\x";
        out += Hex[c >> 4];
        out += Hex[c & 15];
      }
    }
    return out;
  }
};

// A cursor over bytes. Every load checks that its bytes are there; one that is not leaves the
// reader failed, returns zero, and every later load fails too, so that a parser can read a whole
// header and check ok() once.
class ByteReader {
 public:
  constexpr ByteReader() = default;
  constexpr explicit ByteReader(std::span<const std::uint8_t> bytes, std::uint64_t base = 0)
      : bytes_(bytes), base_(base) {}

  constexpr bool ok() const { return ok_; }
  // The position in the file: the offset of the first byte held plus the cursor.
  constexpr std::uint64_t position() const { return base_ + at_; }
  constexpr std::size_t offset() const { return at_; }
  constexpr std::size_t remaining() const { return ok_ ? bytes_.size() - at_ : 0; }
  constexpr std::span<const std::uint8_t> bytes() const { return bytes_; }

  // count bytes are there to read.
  constexpr bool has(std::size_t count) const { return ok_ && bytes_.size() - at_ >= count; }

  constexpr bool seek(std::size_t offset) {
    if (!ok_ || offset > bytes_.size()) return fail();
    at_ = offset;
    return true;
  }
  constexpr bool skip(std::uint64_t count) {
    if (!ok_ || count > bytes_.size() - at_) return fail();
    at_ += static_cast<std::size_t>(count);
    return true;
  }

  constexpr std::uint8_t u8() { return take(1) ? bytes_[at_ - 1] : 0; }
  constexpr std::uint16_t be16() { return take(2) ? loadBE16(&bytes_[at_ - 2]) : 0; }
  constexpr std::uint32_t be32() { return take(4) ? loadBE32(&bytes_[at_ - 4]) : 0; }
  constexpr std::uint16_t le16() { return take(2) ? loadLE16(&bytes_[at_ - 2]) : 0; }
  constexpr std::uint32_t le32() { return take(4) ? loadLE32(&bytes_[at_ - 4]) : 0; }
  constexpr std::uint64_t le64() {
    const std::uint64_t low = le32();
    return low | (std::uint64_t{le32()} << 32);
  }
  constexpr FourCC fourCC() { return take(4) ? FourCC::at(&bytes_[at_ - 4]) : FourCC{}; }
  // count bytes as a span into the held bytes (empty when they are not all there).
  constexpr std::span<const std::uint8_t> span(std::size_t count) {
    if (!take(count)) return {};
    return bytes_.subspan(at_ - count, count);
  }
  // A reader over the next count bytes, the cursor moved past them.
  constexpr ByteReader sub(std::size_t count) {
    const std::uint64_t where = position();
    std::span<const std::uint8_t> part = span(count);
    if (!ok_) return failed();
    return ByteReader(part, where);
  }

 private:
  static constexpr ByteReader failed() {
    ByteReader r;
    r.ok_ = false;
    return r;
  }
  constexpr bool fail() {
    ok_ = false;
    return false;
  }
  constexpr bool take(std::size_t count) {
    if (!has(count)) return fail();
    at_ += count;
    return true;
  }

  std::span<const std::uint8_t> bytes_;
  std::uint64_t base_ = 0;
  std::size_t at_ = 0;
  bool ok_ = true;
};

}  // namespace audioprocs::codec
