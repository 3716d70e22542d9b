// Where the host services ask a fault plan what to do with a call. The plans live in a library
// that only the tests link (libaudioprocs-host-faults.so, host/src/FaultInjection.cpp); the
// shipped host library defines neither function, so both are null there and a call only tests a
// constant address, never reaching a plan.
#pragma once

#include "audioprocs/testing/FaultInjection.h"

namespace audioprocs::faults {

enum class Outcome { Normal, Fail, Short, Stray };

// Defined by the fault library alone.
[[gnu::weak]] Outcome consult(Target target);
[[gnu::weak]] bool runtimeStartShouldFail();

// What the plan, if any is linked, makes of a call of target.
inline Outcome outcomeOf(Target target) {
  return consult ? consult(target) : Outcome::Normal;
}

// Whether a linked plan makes the run-time start fail.
inline bool runtimeStartFails() {
  return runtimeStartShouldFail && runtimeStartShouldFail();
}

}  // namespace audioprocs::faults
