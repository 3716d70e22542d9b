// Per-thread fault plans consulted by the host services: the test-only fault library.
#include "audioprocs/testing/FaultInjection.h"

#include <atomic>

#include "FaultPoint.h"

namespace audioprocs::faults {
namespace {

struct Plan {
  bool armed = false;
  bool fired = false;
  Target target = Target::AnyCall;
  std::uint32_t nth = 0;
  Effect effect = Effect::Fail;
  FiredCall firedOn{};
  std::uint32_t counts[5] = {};
};

thread_local Plan plan;
std::atomic<bool> startFails{false};
// Whether any thread of the process has ever armed or disarmed a plan: until then no call is
// counted and the host services' hot paths pay one relaxed load, not a thread-local lookup.
std::atomic<bool> inUse{false};

}  // namespace

void arm(Target target, std::uint32_t nth, Effect effect) {
  inUse.store(true, std::memory_order_relaxed);
  plan = Plan{};
  plan.armed = true;
  plan.target = target;
  plan.nth = nth;
  plan.effect = effect;
}

void disarm() {
  inUse.store(true, std::memory_order_relaxed);
  plan = Plan{};
}

bool fired() {
  return plan.fired;
}

FiredCall firedCall() {
  return plan.firedOn;
}

std::uint32_t calls(Target target) {
  return plan.counts[static_cast<int>(target)];
}

void failRuntimeStart(bool fail) {
  startFails.store(fail);
}

Outcome consult(Target target) {
  if (!inUse.load(std::memory_order_relaxed)) return Outcome::Normal;
  // A call that belongs to no single target (a close) counts once, as AnyCall only.
  ++plan.counts[static_cast<int>(Target::AnyCall)];
  if (target != Target::AnyCall) ++plan.counts[static_cast<int>(target)];
  if (!plan.armed || plan.fired) return Outcome::Normal;
  if (plan.target != Target::AnyCall && plan.target != target) return Outcome::Normal;
  if (plan.counts[static_cast<int>(plan.target)] != plan.nth) return Outcome::Normal;
  plan.fired = true;
  plan.firedOn = {target, plan.counts[static_cast<int>(target)]};
  switch (plan.effect) {
    case Effect::Short:
      return Outcome::Short;
    case Effect::Stray:
      return target == Target::Seek ? Outcome::Stray : Outcome::Fail;
    case Effect::Fail:
      break;
  }
  return Outcome::Fail;
}

bool runtimeStartShouldFail() {
  return startFails.load();
}

}  // namespace audioprocs::faults
