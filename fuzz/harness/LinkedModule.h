// The three handlers linked into a program, with writing enabled, behind the host's application
// API: what the fuzz targets and the robustness tests drive without loading the module.
#pragma once

#include <cstddef>

#include "audioprocs/Application.h"

namespace audioprocs::robust {

// Handler indices, in the order of the host's installed entries.
inline constexpr std::size_t IffIndex = 0;
inline constexpr std::size_t SndIndex = 1;
inline constexpr std::size_t AiffIndex = 2;
inline constexpr std::size_t HandlerCount = 3;

// One module for the whole process. The first call builds the three entry objects (writing
// enabled), so call it once before arming a fault plan.
const Module& linkedModule();

// The format header size of each handler: 48, 28, 54.
std::int32_t formatHeaderSizeOf(std::size_t handler);
const char* formatNameOf(std::size_t handler);

}  // namespace audioprocs::robust
