// Edit distances between short words: command and option names.
#include "Suggest.h"

#include <algorithm>
#include <limits>

namespace audioprocs::tool {

// An insertion, a deletion, a replacement or a swap of two neighbours costs 1, so "hlep" is 1 from
// "help", not 2.
std::size_t editDistance(std::string_view from, std::string_view to) {
  // Three rows of the table: two back for a swap of neighbours.
  std::vector<std::size_t> before(to.size() + 1), previous(to.size() + 1), current(to.size() + 1);
  for (std::size_t j = 0; j <= to.size(); ++j) previous[j] = j;
  for (std::size_t i = 1; i <= from.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= to.size(); ++j) {
      const std::size_t replace = previous[j - 1] + (from[i - 1] == to[j - 1] ? 0 : 1);
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, replace});
      if (i > 1 && j > 1 && from[i - 1] == to[j - 2] && from[i - 2] == to[j - 1])
        current[j] = std::min(current[j], before[j - 2] + 1);
    }
    // After both swaps previous holds the row just filled, before the one above it, and current
    // the oldest, free to be overwritten. The result is therefore read from previous.
    before.swap(previous);
    previous.swap(current);
  }
  return previous[to.size()];
}

std::optional<std::string> closestName(std::string_view word,
                                       const std::vector<std::string>& names) {
  if (word.empty()) return std::nullopt;
  std::optional<std::string> prefixed;
  std::size_t prefixes = 0;
  for (const std::string& name : names)
    if (name.size() > word.size() && std::string_view(name).substr(0, word.size()) == word) {
      prefixed = name;
      ++prefixes;
    }
  // A single longer name that starts with word wins whatever its distance: "rep" gives "repair", 3
  // edits away. With several, the distances decide.
  if (prefixes == 1) return prefixed;

  std::optional<std::string> best;
  std::size_t bestDistance = std::numeric_limits<std::size_t>::max();
  bool tie = false;
  for (const std::string& name : names) {
    const std::size_t distance = editDistance(word, name);
    if (distance < bestDistance) {
      best = name;
      bestDistance = distance;
      tie = false;
    } else if (distance == bestDistance) {
      tie = true;
    }
  }
  // A word that is itself a name gets no suggestion, nor does a tie. One edit needs a word of at
  // least 3 characters and two edits at least 5, since 2 * 2 >= 4 refuses four.
  if (!best || tie || bestDistance == 0 || bestDistance > 2 || 2 * bestDistance >= word.size())
    return std::nullopt;
  return best;
}

}  // namespace audioprocs::tool
