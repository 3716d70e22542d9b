// The name a mistyped word was most likely meant to be, for "did you mean" in usage errors.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace audioprocs::tool {

// Edits (insert, delete, replace, swap two neighbours) that turn one word into the other.
std::size_t editDistance(std::string_view from, std::string_view to);

// The name closest to word: one that word begins (unambiguously), else the nearest within two edits
// and less than half the word's length; none when no name is that close or two are equally close.
std::optional<std::string> closestName(std::string_view word,
                                       const std::vector<std::string>& names);

}  // namespace audioprocs::tool
