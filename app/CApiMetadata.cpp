// The C API's metadata: text fields, markers, loops and the instrument of an open file.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "app/CApiHooks.h"

using namespace audioprocs;
using namespace audioprocs::app;

namespace {

// The metadata of a file open for writing changed by change and given to it.
template <typename Change>
int changeMetadata(ap_file* file, Change change) {
  const Metadata* now = capi::metadataOf(file);
  if (!now) return AP_ERR_HANDLE;
  // The change works on a copy, so one that refuses halfway, say at the third of five markers,
  // leaves the file's metadata as it was.
  Metadata changed = *now;
  // The code goes back as it is: the changes below that refuse have already recorded their failure
  // on the handle with failOnFile.
  if (int code = change(changed); code != AP_OK) return code;
  return capi::setMetadataOf(file, changed);
}

// Up to count items into out, by fill; the number there are.
template <typename T, typename Item, typename Fill>
int giveOut(const std::vector<Item>& items, T* out, int count, Fill fill) {
  // A count of 0 with a null out is allowed and only asks how many items there are. Ruling out
  // negative counts here also keeps the cast to size_t below from wrapping to a huge number.
  if (count < 0 || (count > 0 && !out)) return AP_ERR_ARGUMENT;
  const std::size_t given = std::min<std::size_t>(items.size(), static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < given; ++i) fill(items[i], out[i]);
  // The return is the full number, not the number copied: with 5 items and a count of 2, two are
  // filled and 5 comes back, so the caller can make room and ask again. The cap keeps the size
  // within a 32-bit int, since a negative result would read as an error.
  return static_cast<int>(std::min<std::size_t>(items.size(), 0x7FFFFFFF));
}

// The number comes from a C caller and can be anything, so an unknown one gives nullopt for the
// setters to refuse instead of being cast to the enum.
std::optional<LoopMode> modeOf(int32_t mode) {
  switch (mode) {
    case AP_LOOP_NONE:
      return LoopMode::None;
    case AP_LOOP_FORWARD:
      return LoopMode::Forward;
    case AP_LOOP_PINGPONG:
      return LoopMode::PingPong;
    case AP_LOOP_BACKWARD:
      return LoopMode::Backward;
    default:
      return std::nullopt;
  }
}
// The inverse of modeOf. None leaves the switch and shares the final return.
int32_t modeNumber(LoopMode mode) {
  switch (mode) {
    case LoopMode::Forward:
      return AP_LOOP_FORWARD;
    case LoopMode::PingPong:
      return AP_LOOP_PINGPONG;
    case LoopMode::Backward:
      return AP_LOOP_BACKWARD;
    case LoopMode::None:
      break;
  }
  return AP_LOOP_NONE;
}

}  // namespace

extern "C" {

// A null handle, a null or unknown key and an absent field all give null. Each key has its own
// slot, so the text returned stays valid while other keys are asked for, but asking for the same
// key again ends it.
const char* ap_get_string(ap_file* file, const char* key) {
  const Metadata* metadata = capi::metadataOf(file);
  if (!metadata || !key) return nullptr;
  const std::optional<TextKey> known = textKeyByName(key);
  if (!known || !metadata->has(*known)) return nullptr;
  return capi::keepText(file, static_cast<std::size_t>(*known), metadata->get(*known));
}

int ap_set_string(ap_file* file, const char* key, const char* value) {
  if (!file) return AP_ERR_HANDLE;
  const std::optional<TextKey> known = key ? textKeyByName(key) : std::nullopt;
  // A null key is refused like an unknown one, and the message then shows an empty name.
  if (!known)
    return capi::failOnFile(file, AP_ERR_ARGUMENT,
                            std::string("no text field is called '") + (key ? key : "") + "'");
  return changeMetadata(file, [&](Metadata& m) {
    m.set(*known, value ? value : "");
    return AP_OK;
  });
}

int ap_get_markers(ap_file* file, ap_marker* markers, int count) {
  const Metadata* metadata = capi::metadataOf(file);
  if (!metadata) return AP_ERR_HANDLE;
  return giveOut(metadata->markers, markers, count, [](const Marker& m, ap_marker& out) {
    // Zeroing the whole struct is what terminates the name: strncpy fills at most all but the last
    // byte and adds no terminator when it cuts a long name.
    out = ap_marker{};
    out.id = m.id;
    // Frames are unsigned inside but signed in the C struct; without the cap, one above INT64_MAX
    // would come out negative.
    out.frame = static_cast<int64_t>(std::min<std::uint64_t>(m.frame, INT64_MAX));
    std::strncpy(out.name, m.name.c_str(), sizeof out.name - 1);
  });
}

int ap_set_markers(ap_file* file, const ap_marker* markers, int count) {
  if (!file) return AP_ERR_HANDLE;
  if (count < 0 || (count > 0 && !markers))
    return capi::failOnFile(file, AP_ERR_ARGUMENT, "no markers to set");
  return changeMetadata(file, [&](Metadata& m) {
    // The given list replaces the old one whole, so a count of 0 removes every marker.
    m.markers.clear();
    for (int i = 0; i < count; ++i) {
      const ap_marker& given = markers[i];
      // Checked before the cast to unsigned, which would turn -1 into 18446744073709551615.
      if (given.frame < 0)
        return capi::failOnFile(file, AP_ERR_ARGUMENT, "a marker at a negative frame");
      // The name is a fixed array that a caller may fill to its last byte, so strnlen stops at its
      // size where no terminator is found.
      m.markers.push_back(Marker{given.id, static_cast<std::uint64_t>(given.frame),
                                 std::string(given.name, strnlen(given.name, sizeof given.name))});
    }
    // Spelled as an int because failOnFile returns one, and all returns of a lambda without a
    // stated return type must agree.
    return int{AP_OK};
  });
}

int ap_get_loops(ap_file* file, ap_loop* loops, int count) {
  const Metadata* metadata = capi::metadataOf(file);
  if (!metadata) return AP_ERR_HANDLE;
  return giveOut(metadata->loops, loops, count, [](const Loop& l, ap_loop& out) {
    out = ap_loop{};
    out.kind = l.kind == LoopKind::Sustain ? AP_LOOP_SUSTAIN : AP_LOOP_RELEASE;
    out.mode = modeNumber(l.mode);
    out.start = static_cast<int64_t>(std::min<std::uint64_t>(l.start, INT64_MAX));
    out.end = static_cast<int64_t>(std::min<std::uint64_t>(l.end, INT64_MAX));
    out.count = l.count;
  });
}

int ap_set_loops(ap_file* file, const ap_loop* loops, int count) {
  if (!file) return AP_ERR_HANDLE;
  if (count < 0 || (count > 0 && !loops))
    return capi::failOnFile(file, AP_ERR_ARGUMENT, "no loops to set");
  return changeMetadata(file, [&](Metadata& m) {
    m.loops.clear();
    for (int i = 0; i < count; ++i) {
      const ap_loop& given = loops[i];
      const std::optional<LoopMode> mode = modeOf(given.mode);
      // An empty loop passes: start 100 with end 100 is taken, end 99 is refused. Since start is
      // not negative and end is not below it, both casts to unsigned keep their values. The
      // message counts loops from 1.
      if (!mode || (given.kind != AP_LOOP_SUSTAIN && given.kind != AP_LOOP_RELEASE) ||
          given.start < 0 || given.end < given.start)
        return capi::failOnFile(
            file, AP_ERR_ARGUMENT,
            "loop " + std::to_string(i + 1) + " needs a kind, a mode and 0 <= start <= end");
      m.loops.push_back(Loop{given.kind == AP_LOOP_SUSTAIN ? LoopKind::Sustain : LoopKind::Release,
                             *mode, static_cast<std::uint64_t>(given.start),
                             static_cast<std::uint64_t>(given.end), given.count});
    }
    return int{AP_OK};
  });
}

// Gives 1 when the instrument is filled in, 0 when the file has none, which leaves the caller's
// struct untouched, and an error code otherwise.
int ap_get_instrument(ap_file* file, ap_instrument* instrument) {
  const Metadata* metadata = capi::metadataOf(file);
  if (!metadata) return AP_ERR_HANDLE;
  if (!instrument) return capi::failOnFile(file, AP_ERR_ARGUMENT, "no instrument to fill");
  if (!metadata->instrument) return 0;
  const Instrument& i = *metadata->instrument;
  *instrument = ap_instrument{i.baseNote,    i.detune,       i.lowNote, i.highNote,
                              i.lowVelocity, i.highVelocity, i.gain};
  return 1;
}

int ap_set_instrument(ap_file* file, const ap_instrument* instrument) {
  if (!file) return AP_ERR_HANDLE;
  return changeMetadata(file, [&](Metadata& m) {
    // A null instrument removes the one the file has.
    if (!instrument) {
      m.instrument.reset();
      return AP_OK;
    }
    // Filled by position, so the order here must follow the fields of Instrument.
    m.instrument =
        Instrument{instrument->base_note, instrument->detune,       instrument->low_note,
                   instrument->high_note, instrument->low_velocity, instrument->high_velocity,
                   instrument->gain};
    return AP_OK;
  });
}

// Works on a path, not a handle, so failures are recorded where failed opens are. The whole change
// is checked and gathered in a TagChange before tagFile is called; a bad argument therefore
// refuses the call before any tagging starts.
int ap_tag(const char* path, const ap_tag_change* change) {
  auto refuse = [](int code, std::string message) {
    capi::failOpen(code, std::move(message));
    return code;
  };
  if (!path || !change) return refuse(AP_ERR_ARGUMENT, "ap_tag takes a path and a change");
  const std::string name = path;
  try {
    TagChange tag;
    tag.clear = change->clear != 0;
    if (change->string_count < 0 || (change->string_count > 0 && !change->keys))
      return refuse(AP_ERR_ARGUMENT, name + ": no keys to set");
    for (int32_t i = 0; i < change->string_count; ++i) {
      const std::optional<TextKey> key =
          change->keys[i] ? textKeyByName(change->keys[i]) : std::nullopt;
      if (!key)
        return refuse(AP_ERR_ARGUMENT, name + ": no text field is named '" +
                                           std::string(change->keys[i] ? change->keys[i] : "") +
                                           "'");
      // The values array may be null, as may any entry in it; either gives the key an empty text.
      const char* value = change->values ? change->values[i] : nullptr;
      tag.sets.emplace_back(*key, value ? value : "");
    }
    // The flag separates leaving markers alone from clearing them: set with a count of 0 it passes
    // on an empty list, while unset it leaves tag.markers unassigned. Loops work the same way.
    if (change->set_markers) {
      if (change->marker_count < 0 || (change->marker_count > 0 && !change->markers))
        return refuse(AP_ERR_ARGUMENT, name + ": no markers to set");
      std::vector<Marker> markers;
      for (int32_t i = 0; i < change->marker_count; ++i) {
        const ap_marker& given = change->markers[i];
        if (given.frame < 0)
          return refuse(AP_ERR_ARGUMENT, name + ": a marker at a negative frame");
        markers.push_back(Marker{given.id, static_cast<std::uint64_t>(given.frame),
                                 std::string(given.name, strnlen(given.name, sizeof given.name))});
      }
      tag.markers = std::move(markers);
    }
    if (change->set_loops) {
      if (change->loop_count < 0 || (change->loop_count > 0 && !change->loops))
        return refuse(AP_ERR_ARGUMENT, name + ": no loops to set");
      std::vector<Loop> loops;
      for (int32_t i = 0; i < change->loop_count; ++i) {
        const ap_loop& given = change->loops[i];
        const std::optional<LoopMode> mode = modeOf(given.mode);
        if (!mode || (given.kind != AP_LOOP_SUSTAIN && given.kind != AP_LOOP_RELEASE) ||
            given.start < 0 || given.end < given.start)
          return refuse(AP_ERR_ARGUMENT, name + ": loop " + std::to_string(i + 1) +
                                             " needs a kind, a mode and 0 <= start <= end");
        loops.push_back(Loop{given.kind == AP_LOOP_SUSTAIN ? LoopKind::Sustain : LoopKind::Release,
                             *mode, static_cast<std::uint64_t>(given.start),
                             static_cast<std::uint64_t>(given.end), given.count});
      }
      tag.loops = std::move(loops);
    }
    if (change->set_instrument) {
      const ap_instrument* given = change->instrument;
      // Assigned even when the given instrument is null, so that asking for no instrument differs
      // from not setting the flag, where tag.instrument is never assigned.
      tag.instrument = std::optional<Instrument>();
      if (given)
        tag.instrument =
            Instrument{given->base_note,    given->detune,        given->low_note, given->high_note,
                       given->low_velocity, given->high_velocity, given->gain};
    }
    Result<TagOutcome> done = tagFile(name, tag);
    if (!done) {
      const Failure& why = done.failure();
      // The same rule as capi::codeOf: a code of 0 or above, or one below AP_ERR_HANDLER, becomes
      // AP_ERR_HANDLER, so a failure always returns a negative code.
      return refuse(why.code < 0 && why.code >= AP_ERR_HANDLER ? why.code : AP_ERR_HANDLER,
                    name + ": " + why.message);
    }
  } catch (const std::bad_alloc&) {
    return refuse(AP_ERR_MEMORY, name + ": out of memory");
  }
  // Replaces what an earlier failure on this thread left, so ap_open_error does not go on
  // reporting it after a success.
  capi::failOpen(AP_OK, "");
  return AP_OK;
}

}  // extern "C"
