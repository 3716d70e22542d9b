// Finding codecs among the rows of the format list (each family defines its codec rows, declared
// beside its descriptors in formats/<family>/<Family>Format.h).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "formats/Codec.h"
#include "formats/Registry.h"

namespace audioprocs::codec {

// The codec whose probe is surest of a file's first bytes (path's extension breaking ties), among
// the rows that parse; null where none knows them. skipModuleFormats leaves out the formats that
// the module has handlers for (a file read through the module only).
const Codec* codecByContent(std::span<const std::uint8_t> head, std::string_view path,
                            bool skipModuleFormats = false);

// What the codecs say of a channel field that no file holds, also where the module reads the file
// and reports the field as it stands: an AU channel word of 0 or above 65535 ("AU declaring 65536
// channels (bytes 20 to 23) is damaged"), an AIFF numChannels of 0 or below 0, named with label
// ("AIFF whose COMM chunk declares -1 channels (numChannels is a signed 16-bit field)"). Nothing
// for a count that a file holds.
std::optional<std::string> auChannelDamage(std::uint32_t channelsWord);
std::optional<std::string> aiffChannelDamage(const std::string& label, std::uint16_t numChannels);

}  // namespace audioprocs::codec
