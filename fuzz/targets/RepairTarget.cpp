// The repair planner over any bytes: each codec row that recognises the input plans a repair or
// refuses; a plan copies only bytes the input holds, and the file it makes parses with no warning
// and needs no repair of its own.
#include <cstring>
#include <vector>

#include "FuzzTargets.h"
#include "audioprocs/Formats.h"
#include "formats/Codecs.h"
#include "formats/Repair.h"
#include "harness/FuzzCheck.h"

namespace audioprocs::robust {
namespace {

using namespace audioprocs::codec;

constexpr std::size_t HeadBytes = 64 * 1024;

FileView viewOf(const std::vector<std::uint8_t>& bytes) {
  FileView view;
  view.head = std::span<const std::uint8_t>(bytes).first(std::min(bytes.size(), HeadBytes));
  view.size = bytes.size();
  view.readAt = [&bytes](std::uint64_t offset, std::uint8_t* into, std::size_t count) {
    if (offset > bytes.size() || count > bytes.size() - offset) return false;
    std::memcpy(into, bytes.data() + offset, count);
    return true;
  };
  return view;
}

// The repaired file the plan describes.
std::vector<std::uint8_t> made(const RepairPlan& plan, const std::vector<std::uint8_t>& input) {
  std::vector<std::uint8_t> out;
  for (const Piece& piece : plan.pieces) {
    if (piece.from == Unknown) {
      out.insert(out.end(), piece.bytes.begin(), piece.bytes.end());
      continue;
    }
    FUZZ_CHECK(piece.from <= input.size() && piece.length <= input.size() - piece.from);
    out.insert(out.end(), input.begin() + static_cast<std::ptrdiff_t>(piece.from),
               input.begin() + static_cast<std::ptrdiff_t>(piece.from + piece.length));
  }
  FUZZ_CHECK(out.size() == plan.size());
  return out;
}

}  // namespace

int fuzzRepair(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> input(data, data + size);
  const FileView view = viewOf(input);
  RepairOptions options;
  options.rate = 22050;  // what a damaged rate gets
  for (const FormatDescriptor& format : Formats) {
    const Codec* row = codecFor(format);
    if (!row || !row->plan || !row->probe || row->probe(view.head, {}) < 100) continue;
    Result<RepairPlan> plan = row->plan(view, options);
    if (!plan) continue;
    if (plan->fixes.empty()) continue;  // a sound file: copied as it is
    const std::vector<std::uint8_t> repaired = made(*plan, input);
    const FileView again = viewOf(repaired);
    Result<StreamLayout> layout = row->parse(again);
    FUZZ_CHECK(layout);
    FUZZ_CHECK(layout->warnings.empty());
    FUZZ_CHECK(layout->rateDamage.empty());
    Result<RepairPlan> second = row->plan(again, options);
    FUZZ_CHECK(second);
    FUZZ_CHECK(second->fixes.empty());
  }
  return 0;
}

}  // namespace audioprocs::robust
