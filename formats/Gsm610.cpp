// GSM 06.10 blocks through libgsm's coder: one handle per file, started afresh on a seek back.
#include "formats/Gsm610.h"

#include <gsm.h>

#include <cstring>

namespace audioprocs::codec::gsm {

namespace {

constexpr std::uint32_t Wav49Bytes = 65;
// The second frame of a WAV block is read from its 34th byte and written from its 33rd: libgsm's
// packing of an odd frame writes the half byte the even one left.
constexpr std::size_t Wav49SecondRead = 33;
constexpr std::size_t Wav49SecondWritten = 32;

class Handle {
 public:
  explicit Handle(bool wav49) : wav49_(wav49) { open(); }
  ~Handle() { close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  void reopen() {
    close();
    open();
  }
  bool ok() const { return gsm_ != nullptr; }
  // A frame to 160 samples; silence where the bytes are no frame.
  void decode(const std::uint8_t* frame, std::int16_t* samples) {
    // libgsm takes its bytes as writable but only reads them.
    if (!gsm_ || gsm_decode(gsm_, const_cast<gsm_byte*>(frame), samples) < 0)
      std::memset(samples, 0, FrameSamples * sizeof(std::int16_t));
  }
  void encode(const std::int16_t* samples, std::uint8_t* frame) {
    if (gsm_) gsm_encode(gsm_, const_cast<gsm_signal*>(samples), frame);
  }

 private:
  void open() {
    gsm_ = gsm_create();
    if (gsm_ && wav49_) {
      int on = 1;
      gsm_option(gsm_, GSM_OPT_WAV49, &on);
    }
  }
  void close() {
    if (gsm_) gsm_destroy(gsm_);
    gsm_ = nullptr;
  }

  bool wav49_;
  ::gsm gsm_ = nullptr;
};

class Wav49Coding final : public wavblocks::BlockCoding {
 public:
  Wav49Coding() : handle_(true) {}
  bool ready() const { return handle_.ok(); }

  std::size_t decode(std::span<const std::uint8_t> bytes, std::int16_t* samples) override {
    if (bytes.size() < Wav49Bytes) return 0;
    handle_.decode(bytes.data(), samples);
    handle_.decode(bytes.data() + Wav49SecondRead, samples + FrameSamples);
    return std::size_t{2} * FrameSamples;
  }
  void encode(const std::int16_t* samples, std::uint8_t* block) override {
    std::memset(block, 0, Wav49Bytes);
    handle_.encode(samples, block);
    handle_.encode(samples + FrameSamples, block + Wav49SecondWritten);
  }
  bool independentBlocks() const override { return false; }
  void reset() override { handle_.reopen(); }

 private:
  Handle handle_;
};

class FrameCoding final : public wavblocks::BlockCoding {
 public:
  FrameCoding() : handle_(false) {}
  bool ready() const { return handle_.ok(); }

  std::size_t decode(std::span<const std::uint8_t> bytes, std::int16_t* samples) override {
    if (bytes.size() < FrameBytes) return 0;
    handle_.decode(bytes.data(), samples);
    return FrameSamples;
  }
  void encode(const std::int16_t* samples, std::uint8_t* block) override {
    handle_.encode(samples, block);
  }
  bool independentBlocks() const override { return false; }
  void reset() override { handle_.reopen(); }

 private:
  Handle handle_;
};

bool isGsm(const SampleLayout& layout, std::uint32_t bytes, std::uint32_t frames) {
  return layout.encoding == Encoding::Gsm && layout.channels == 1 && layout.blockAlign == bytes &&
         layout.blockFrames == frames;
}

}  // namespace

std::unique_ptr<wavblocks::BlockCoding> wav49Coding(const SampleLayout& layout) {
  if (!isGsm(layout, Wav49Bytes, 2 * FrameSamples)) return nullptr;
  auto coding = std::make_unique<Wav49Coding>();
  if (!coding->ready()) return nullptr;
  return coding;
}

std::unique_ptr<wavblocks::BlockCoding> frameCoding(const SampleLayout& layout) {
  if (!isGsm(layout, FrameBytes, FrameSamples)) return nullptr;
  auto coding = std::make_unique<FrameCoding>();
  if (!coding->ready()) return nullptr;
  return coding;
}

}  // namespace audioprocs::codec::gsm
