// Where the host services ask the fault plan what to do with a call.
#pragma once

#include "audioprocs/testing/FaultInjection.h"

namespace audioprocs::faults {

enum class Outcome { Normal, Fail, Short, Stray };

Outcome consult(Target target);
bool runtimeStartShouldFail();

}  // namespace audioprocs::faults
