// A file's metadata for a person, one line a field, and as the JSON of info --json and tag --json.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "audioprocs/AudioStream.h"

namespace audioprocs::tool {

// What the file says besides its samples, one line a field ("  title            Tone"), appended.
void appendMetadataText(std::string& text, const app::StreamInfo& info);
// "metadata", "comments", "markers", "loops", "instrument", "chunks" and an 8SVX "voice".
nlohmann::ordered_json metadataJson(const Metadata& m);

}  // namespace audioprocs::tool
