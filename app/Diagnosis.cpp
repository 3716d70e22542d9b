// The describer: each family's row asked in turn (formats/<family>/<Family>Describe.cpp), the
// IFF and RIFF containers of no family read here, and the wording of a damaged rate.
#include "Diagnosis.h"

#include <optional>

#include "audioprocs/Formats.h"
#include "formats/Describe.h"
#include "formats/IffLayout.h"
#include "formats/wav/WavLayout.h"

namespace audioprocs::app {
namespace {

using describe::Chunk;
using describe::ChunkList;
using describe::DamagedRate;
using describe::Describer;
using describe::refused;
using describe::View;
using describe::warning;

// "not a file any handler reads (8SVX, AU, AIFF, WAV)": every format of the table that is known
// by its content; raw samples have no header to know them by.
Finding notReadByAnyHandler(const std::string& what) {
  std::string list;
  for (const FormatDescriptor& format : Formats) {
    if (format.headerless) continue;
    if (!list.empty()) list += ", ";
    list += format.label;
  }
  std::string message = what.empty() ? "not a file any handler reads (" + list + ")"
                                     : what + ", not a file any handler reads (" + list + ")";
  Remedy raw;  // a rate, channels and an encoding that nothing here can tell
  raw.kind = Remedy::Kind::RawLayout;
  return refused(std::move(message), std::move(raw));
}

View viewOf(std::span<const std::uint8_t> head, std::uint64_t fileSize) {
  return View(head.size() > fileSize ? head.first(static_cast<std::size_t>(fileSize)) : head,
              fileSize);
}

bool isIffForm(const View& view) {
  return view.idAt(iff::OffsetFormId, iff::IdForm);
}

// The chunks of a FORM file, walked once for every question asked of it.
std::optional<ChunkList> iffChunks(const View& view) {
  if (!isIffForm(view)) return std::nullopt;
  return describe::walkChunks(view, iff::FormPrefixSize, true);
}

// The row of the family whose magic or form type the file begins with; null for none.
const Describer* claimant(const View& view) {
  for (const Describer* row : describe::describers())
    if (row->claims(view)) return row;
  return nullptr;
}

Finding unwritableRate(const DamagedRate& rate) {
  return refused("damaged sample rate: " + rate.field + " holds " + rate.found + " (" +
                 describe::rateRange() + "); no file is written with it" +
                 describe::likelyRateClause(rate));
}

}  // namespace

std::optional<Finding> describeUnreadable(std::span<const std::uint8_t> head,
                                          std::uint64_t fileSize, std::string_view path) {
  const View view = viewOf(head, fileSize);
  if (fileSize == 0) return refused("the file is empty");

  const std::optional<ChunkList> chunks = iffChunks(view);
  if (const Describer* row = claimant(view))
    return row->unreadable(view, chunks ? &*chunks : nullptr);
  // Containers of no family that is read.
  if (isIffForm(view)) {
    if (view.has(iff::OffsetFormType, 4))
      return notReadByAnyHandler("an IFF file of type '" + view.text4(iff::OffsetFormType) + "'");
    return notReadByAnyHandler("an IFF file cut short before its type");
  }
  if (view.idAt(0, wav::IdRiff) && view.has(wav::OffsetRiffType, 4))
    return notReadByAnyHandler("a RIFF file of type '" + view.text4(wav::OffsetRiffType) + "'");
  // What the name alone says (headerless samples of a family).
  for (const Describer* row : describe::describers())
    if (row->unreadableByName)
      if (std::optional<Finding> finding = row->unreadableByName(path)) return finding;
  return notReadByAnyHandler({});
}

bool familyDescribes(std::span<const std::uint8_t> head, std::uint64_t fileSize) {
  return claimant(viewOf(head, fileSize)) != nullptr;
}

ReadableFile describeRead(std::span<const std::uint8_t> head, std::uint64_t fileSize) {
  const View view = viewOf(head, fileSize);
  ReadableFile file;
  const Describer* row = claimant(view);
  if (!row) return file;
  // An IFF file's chunks are walked once for every question.
  const std::optional<ChunkList> walked = iffChunks(view);
  const ChunkList* chunks = walked ? &*walked : nullptr;
  const std::optional<DamagedRate> rate =
      row->damagedRate ? row->damagedRate(view, chunks) : std::nullopt;
  if (rate) {
    file.warnings.push_back(warning(
        "damaged sample rate: " + rate->field + " holds " + rate->found + " (" +
        describe::rateRange() + "); shown as the header says" + describe::likelyRateClause(*rate)));
    file.unwritable = unwritableRate(*rate);
  }
  if (row->warnings) row->warnings(view, chunks, file.warnings);
  if (row->damagedChannels)
    if (std::optional<std::string> damage = row->damagedChannels(view, chunks))
      file.unconvertible = refused(*damage + "; no file is converted from it");
  return file;
}

std::uint32_t signExtendedRate(std::uint32_t field) {
  return describe::signExtendedRate(field);
}

}  // namespace audioprocs::app
