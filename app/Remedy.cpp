// A failure with a remedy: the sentence with the tool's words of it, and the sentence without them.
#include <string>

#include "audioprocs/AudioStream.h"
#include "formats/Describe.h"

namespace audioprocs::app {

std::string toolRemedy(const Remedy& remedy) {
  return describe::toolRemedy(remedy);
}

Failure failWith(ErrorCode code, const std::string& problem, Remedy remedy) {
  const std::string words = toolRemedy(remedy);
  return Failure{code, words.empty() ? problem : problem + remedyJoint(remedy) + words,
                 std::move(remedy)};
}

std::string remedyJoint(const Remedy& remedy) {
  return describe::remedyJoint(remedy);
}

std::string withoutRemedy(const Failure& failure) {
  const std::string tail = remedyJoint(failure.remedy) + toolRemedy(failure.remedy);
  const std::string& message = failure.message;
  if (failure.remedy.kind == Remedy::Kind::None || message.size() < tail.size() ||
      message.compare(message.size() - tail.size(), tail.size(), tail) != 0)
    return message;
  return message.substr(0, message.size() - tail.size());
}

}  // namespace audioprocs::app
