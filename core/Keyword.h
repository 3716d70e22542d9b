// Keyword comparison that ignores the case of ASCII letters only and stops at the first NUL.
#pragma once

#include <cstddef>

namespace audioprocs {

constexpr char foldAsciiCase(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

// At most n characters of a and b compared; true when they match up to n or to a common NUL.
constexpr bool equalsIgnoreCaseN(const char* a, const char* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (foldAsciiCase(a[i]) != foldAsciiCase(b[i])) return false;
    if (a[i] == '\0') return true;
  }
  return true;
}

// The whole texts compared.
constexpr bool equalsIgnoreCase(const char* a, const char* b) {
  for (std::size_t i = 0;; ++i) {
    if (foldAsciiCase(a[i]) != foldAsciiCase(b[i])) return false;
    if (a[i] == '\0') return true;
  }
}

}  // namespace audioprocs
