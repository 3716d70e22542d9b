// A failure with a remedy: the sentence with the tool's words of it, and the sentence without them.
#include <string>

#include "audioprocs/AudioStream.h"
#include "formats/Describe.h"

namespace audioprocs::app {

std::string toolRemedy(const Remedy& remedy) {
  return describe::toolRemedy(remedy);
}

// Keeps the remedy in the failure beside the joined message, so that withoutRemedy can build the
// same words again and cut them off. A remedy with no words leaves the problem as the whole
// message.
Failure failWith(ErrorCode code, const std::string& problem, Remedy remedy) {
  const std::string words = toolRemedy(remedy);
  if (words.empty()) return Failure{code, problem, std::move(remedy)};
  std::string message =
      remedyLeads(remedy) ? words + " " + problem : problem + remedyJoint(remedy) + words;
  return Failure{code, std::move(message), std::move(remedy)};
}

std::string remedyJoint(const Remedy& remedy) {
  return describe::remedyJoint(remedy);
}

bool remedyLeads(const Remedy& remedy) {
  return describe::remedyLeads(remedy);
}

// Cuts only an exact match: a message that does not carry the rebuilt words at the expected end
// comes back whole.
std::string withoutRemedy(const Failure& failure) {
  const std::string& message = failure.message;
  if (failure.remedy.kind == Remedy::Kind::None) return message;
  if (remedyLeads(failure.remedy)) {
    const std::string head = toolRemedy(failure.remedy) + " ";
    return message.starts_with(head) ? message.substr(head.size()) : message;
  }
  const std::string tail = remedyJoint(failure.remedy) + toolRemedy(failure.remedy);
  // The sizes are compared first because the unsigned subtraction would wrap for a message shorter
  // than the tail.
  if (message.size() < tail.size() ||
      message.compare(message.size() - tail.size(), tail.size(), tail) != 0)
    return message;
  return message.substr(0, message.size() - tail.size());
}

}  // namespace audioprocs::app
