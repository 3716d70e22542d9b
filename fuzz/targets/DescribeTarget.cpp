// The describer of the module's near misses over any bytes: whatever it says of a file is one
// lower-case line, and it reads no byte beyond those handed over.
#include <string>
#include <vector>

#include "FuzzTargets.h"
#include "app/Diagnosis.h"
#include "harness/FuzzCheck.h"

namespace audioprocs::robust {

namespace {

void checkLine(const app::Finding& finding) {
  const std::string text = finding.text();
  FUZZ_CHECK(!text.empty());
  FUZZ_CHECK(text.find('\n') == std::string::npos);
}

}  // namespace

int fuzzDescribe(const std::uint8_t* data, std::size_t size) {
  // A copy of exactly the bytes given: the sanitizer sees a read past them.
  const std::vector<std::uint8_t> head(data, data + size);
  // The file may be longer than what was read of it: its size is taken from the last byte.
  const std::uint64_t fileSize = size + (size > 0 ? std::uint64_t{head.back()} * 4096 : 0);
  for (const char* path : {"x.au", "x.aiff", "x.bin"})
    if (const auto finding = app::describeUnreadable(head, fileSize, path)) checkLine(*finding);
  for (const app::Finding& finding : app::describeRead(head, fileSize).warnings) checkLine(finding);
  if (const auto finding = app::describeRead(head, fileSize).unwritable) checkLine(*finding);
  return 0;
}

}  // namespace audioprocs::robust
