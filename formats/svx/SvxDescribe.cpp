// What is said of IFF 8SVX files: why the handler refuses one (a compressed or stereo BODY, a
// missing or far chunk), and what is off in one it reads (the VHDR rate, the BODY size).
#include <string>

#include "formats/Codecs.h"
#include "formats/Describe.h"
#include "formats/IffLayout.h"
#include "formats/svx/SvxFormat.h"
#include "formats/svx/SvxLayout.h"

namespace audioprocs::describe {
namespace {

// Turns the chunks of an IFF 8SVX file into findings for the user. SvxDescriber is the way in: its
// claims test matches the form type, and its other hooks work on a chunk list that may be null, in
// which case they report nothing. describe8svx returns the first reason for refusal it meets,
// while svxWarnings can add several remarks. Both ask declaresStereo, so they agree on what counts
// as stereo.
constexpr std::uint64_t VhdrRate = svx::VhdrSamplesPerSec;
constexpr std::uint64_t VhdrCompression = svx::VhdrCompression;
constexpr std::uint32_t ChanStereo = svx::ChanStereo;

std::string label8svx() {
  return codec::SvxCodec.format->label;
}

// A CHAN chunk before BODY that declares both channels.
bool declaresStereo(const View& view, const ChunkList& list) {
  for (const Chunk& chunk : list.chunks) {
    if (view.idAt(chunk.header, svx::IdBody)) return false;
    if (view.idAt(chunk.header, svx::IdChan) && chunk.size >= 4 &&
        view.be32(chunk.body) == ChanStereo)
      return true;
  }
  return false;
}

// The order of the checks decides which reason is given: VHDR first, then its compression, then
// stereo, then BODY. No finding means only that none of these reasons applies.
std::optional<Finding> describe8svx(const View& view, const ChunkList& list) {
  const std::string svx = label8svx();
  const std::string notRead = " is not read by these handlers";
  const Chunk* vhdr = list.find(view, svx::IdVhdr);
  if (!vhdr) {
    if (const Chunk* far = list.beyondLimit())
      return refused(svx + " whose VHDR chunk lies after a chunk of " + std::to_string(far->size) +
                     " bytes, beyond " + limitText());
    // A chunk is called missing only when the list is complete; otherwise it may lie in a part not
    // walked, and nothing is said.
    if (list.complete) return refused(svx + " without a VHDR chunk (its voice header)" + notRead);
    return std::nullopt;
  }
  const bool declaresCompression = vhdr->size >= VhdrCompression + 1;
  // A VHDR of 16 bytes or more must have its bytes 0 to 15 in the file, a shorter one only 0 to
  // 13, through the end of the rate.
  if (!view.fileHas(vhdr->body, declaresCompression ? VhdrCompression + 1 : VhdrRate + 2))
    return refused(svx + " whose file ends inside its VHDR chunk" + notRead);
  // In a VHDR shorter than 16 bytes, offset 15 lies outside the chunk, so the byte found there is
  // ignored. Code 1 is named in the message, any other nonzero code only by its number.
  if (const auto compression = view.u8(vhdr->body + VhdrCompression);
      declaresCompression && compression && *compression != 0) {
    const std::string name = *compression == 1 ? ", Fibonacci-delta" : "";
    return refused(svx + " with a compressed BODY (compression " + std::to_string(*compression) +
                   name + ")" + notRead + " (only uncompressed " + svx + ")");
  }
  if (declaresStereo(view, list))
    return refused(svx + " declaring stereo (CHAN 6)" + notRead + " (only mono " + svx + ")");
  if (!list.find(view, svx::IdBody)) {
    if (const Chunk* far = list.beyondLimit())
      return refused(svx + " whose BODY chunk lies after a chunk of " + std::to_string(far->size) +
                     " bytes, beyond " + limitText());
    if (list.complete) return refused(svx + " without a BODY chunk (its samples)" + notRead);
  }
  return std::nullopt;
}

std::optional<DamagedRate> svxRate(const View& view, const ChunkList* list) {
  if (!list) return std::nullopt;
  const Chunk* vhdr = list->find(view, svx::IdVhdr);
  // The rate takes bytes 12 and 13, so a VHDR under 14 bytes has none to judge.
  if (!vhdr || vhdr->size < VhdrRate + 2) return std::nullopt;
  return integerRate(label8svx() + "'s VHDR rate field (samplesPerSec)",
                     view.be16(vhdr->body + VhdrRate));
}

void svxWarnings(const View& view, const ChunkList& list, std::vector<Finding>& out) {
  const std::string svx = label8svx();
  if (declaresStereo(view, list))
    out.push_back(warning(svx + " declaring stereo (CHAN 6) is read as one channel: the left " +
                          "channel's samples, then the right's"));
  const Chunk* body = list.find(view, svx::IdBody);
  if (!body) return;
  DataRegion data;
  data.what = svx + "'s BODY chunk";
  data.format = svx;
  data.sizeWord = body->size;
  data.declared = body->size;
  data.first = body->body;
  // Tells sizeWarnings whether something other than chunks comes after the declared end of BODY.
  data.samplesFollow = !onlyChunksFollow(view, body->end());
  sizeWarnings(view, data, out);
}

}  // namespace

const Describer SvxDescriber = {
    .claims =
        [](const View& view) {
          return view.idAt(iff::OffsetFormId, iff::IdForm) &&
                 view.idAt(iff::OffsetFormType, svx::Type8svx);
        },
    .unreadable = [](const View& view, const ChunkList* chunks) -> std::optional<Finding> {
      if (!chunks) return std::nullopt;
      return describe8svx(view, *chunks);
    },
    .damagedRate = svxRate,
    .warnings =
        [](const View& view, const ChunkList* chunks, std::vector<Finding>& out) {
          if (chunks) svxWarnings(view, *chunks, out);
        },
};

}  // namespace audioprocs::describe
