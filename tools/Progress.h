// A progress line on standard error for long conversions, shown only when it is a terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace audioprocs::tool {

class Progress {
 public:
  // total: the bytes the conversion will move (0 when unknown).
  Progress(std::string label, std::uint64_t total);
  ~Progress();  // clears the line if one was drawn
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // done bytes so far. Cheap when nothing is to be drawn: one clock read at most.
  void update(std::uint64_t done);

 private:
  using Clock = std::chrono::steady_clock;
  void clear();

  std::string label_;
  std::uint64_t total_;
  bool enabled_;
  bool drawn_ = false;
  Clock::time_point start_;
  Clock::time_point nextDraw_;
};

}  // namespace audioprocs::tool
