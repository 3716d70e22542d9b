// The line appears once a conversion has run for half a second and is redrawn a few times a second;
// short conversions and redirected standard error see nothing.
#include "tools/Progress.h"

#include <unistd.h>

#include <cstdio>

namespace audioprocs::tool {

namespace {
constexpr auto FirstDrawAfter = std::chrono::milliseconds(500);
constexpr auto RedrawEvery = std::chrono::milliseconds(200);
}  // namespace

Progress::Progress(std::string label, std::uint64_t total)
    : label_(std::move(label)), total_(total), enabled_(::isatty(STDERR_FILENO) == 1) {
  if (!enabled_) return;
  start_ = Clock::now();
  nextDraw_ = start_ + FirstDrawAfter;
}

Progress::~Progress() {
  clear();
}

void Progress::update(std::uint64_t done) {
  if (!enabled_) return;
  Clock::time_point now = Clock::now();
  if (now < nextDraw_) return;
  nextDraw_ = now + RedrawEvery;
  double mib = static_cast<double>(done) / (1024.0 * 1024.0);
  if (total_ > 0) {
    double percent = 100.0 * static_cast<double>(done) / static_cast<double>(total_);
    std::fprintf(stderr, "\r\033[Kaudioprocs: %s: %3.0f%% (%.1f MiB)", label_.c_str(), percent,
                 mib);
  } else {
    std::fprintf(stderr, "\r\033[Kaudioprocs: %s: %.1f MiB", label_.c_str(), mib);
  }
  std::fflush(stderr);
  drawn_ = true;
}

void Progress::clear() {
  if (!drawn_) return;
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
  drawn_ = false;
}

}  // namespace audioprocs::tool
