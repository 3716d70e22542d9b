// The module's handlers linked into a program, with writing enabled, behind the host's application
// API: what the fuzz targets and the robustness tests drive without loading the module.
#pragma once

#include <cstddef>
#include <cstdint>

#include "audioprocs/Application.h"
#include "audioprocs/Formats.h"
#include "formats/Registry.h"

namespace audioprocs::robust {

// Handler indices: the rows of the format list, which is the order of the library's module
// entries.
inline constexpr std::size_t IffIndex = registry::rowOf("8svx");
inline constexpr std::size_t SndIndex = registry::rowOf("au");
inline constexpr std::size_t AiffIndex = registry::rowOf("aiff");
inline constexpr std::size_t HandlerCount = registry::ModuleRowCount;

// One module for the whole process. The first call builds the entry objects (writing enabled),
// so call it once before arming a fault plan.
const Module& linkedModule();

// The bytes of the format header that each handler writes: 48, 28, 54.
std::int32_t formatHeaderSizeOf(std::size_t handler);
// The handler's name in the names of seed files: "8SVX", "SND", "AIFF".
const char* formatNameOf(std::size_t handler);

}  // namespace audioprocs::robust
