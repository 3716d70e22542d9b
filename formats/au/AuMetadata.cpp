// AU's one piece of metadata: the annotation between the six header words and the samples, whose
// text up to its first NUL is the file's comment.
#include <algorithm>
#include <string>

#include "formats/MetaChunks.h"
#include "formats/au/AuLayout.h"

namespace audioprocs::codec {

namespace {

using au::HeaderWordsSize;
// The annotation read: writers put text there, but nothing bounds it but the data's offset.
constexpr std::uint64_t LargestAnnotation = 1u << 20;
// The annotation written holds at least four bytes, a multiple of four, as writers give it.
constexpr std::size_t AnnotationUnit = 4;

}  // namespace

void readAuMetadata(const FileView& file, StreamLayout& layout) {
  layout.metadata.chunkFamily = "au";
  if (layout.dataOffset <= HeaderWordsSize) return;
  const std::uint64_t size = std::min(layout.dataOffset - HeaderWordsSize, LargestAnnotation);
  std::vector<std::uint8_t> store;
  ByteReader in = file.at(HeaderWordsSize, static_cast<std::size_t>(size), store);
  const std::span<const std::uint8_t> bytes = in.span(static_cast<std::size_t>(size));
  if (!in.ok()) return;
  std::string text = decodeText(bytes);
  if (!text.empty()) layout.metadata.comments.push_back(TimedComment{std::move(text), 0, 0});
}

std::vector<std::uint8_t> auAnnotation(const WriteLayout& layout) {
  std::string text;
  if (layout.metadata) text = layout.metadata->get(TextKey::Comment);
  // The text ends at its first NUL, as readers take it.
  text = text.substr(0, text.find('\0'));
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  bytes.resize((bytes.size() / AnnotationUnit + 1) * AnnotationUnit, 0);
  return bytes;
}

MetadataRewrite auRewrite(const Metadata& old, const Metadata& next, const WriteLayout&) {
  MetadataRewrite out;
  out.inHeader = true;
  out.headerChanged = old.comments != next.comments;
  return out;
}

}  // namespace audioprocs::codec
