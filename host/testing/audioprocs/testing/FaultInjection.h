// Fault injection for tests (not installed): make the n-th host read, write, seek or allocation
// fail or come short, or the run-time start of a module fail. Plans are per thread, so tests in
// parallel threads do not disturb each other; a module's calls run on the caller's thread.
#pragma once

#include <cstdint>

namespace audioprocs::faults {

enum class Target : std::uint8_t {
  AnyCall,  // every read, write, seek, close and allocation, counted together
  Read,
  Write,
  Seek,
  Alloc,
};

enum class Effect : std::uint8_t {
  Fail,   // the call returns its failure value (-1, or null for an allocation)
  Short,  // reads and writes move half the bytes asked for (at least one fewer); others fail
  Stray,  // a seek lands at the start of the file and reports position 0; others fail
};

// From now on, the nth call (1-based) of target gets effect. One plan at a time per thread.
void arm(Target target, std::uint32_t nth, Effect effect);
// Removes the plan and resets the counters.
void disarm();
// Whether the armed plan has fired since it was armed.
bool fired();
// The call that the plan fired on: its kind (Read, Write, Seek, Alloc, or AnyCall for a close) and
// its number among the calls of that kind since the plan was armed (1-based). Target::AnyCall with
// number 0 before the plan has fired.
struct FiredCall {
  Target target = Target::AnyCall;
  std::uint32_t nthOfTarget = 0;
};
FiredCall firedCall();
// Calls of target counted since the last arm or disarm.
std::uint32_t calls(Target target);

// Makes hostRuntimeStart fail (process-wide, since attach may run on any thread).
void failRuntimeStart(bool fail);

}  // namespace audioprocs::faults
