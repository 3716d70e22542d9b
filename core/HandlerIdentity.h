// The construction values of a handler class, kept in one constant per format.
#pragma once

#include <cstdint>

namespace audioprocs {

struct HandlerIdentity {
  std::uint32_t firstId;
  std::uint32_t secondId;
  std::uint32_t fourCC;
  std::uint32_t value1;
  std::uint32_t value2;
  std::uint32_t capabilities;  // what createInstance passes; entry points may clear CapWrite
  const char* extension;       // three letters, no dot
};

}  // namespace audioprocs
