// Per-thread fault plans consulted by the host services.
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
std::atomic<bool> runtimeStartFails{false};

}  // namespace

void arm(Target target, std::uint32_t nth, Effect effect) {
  plan = Plan{};
  plan.armed = true;
  plan.target = target;
  plan.nth = nth;
  plan.effect = effect;
}

void disarm() {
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
  runtimeStartFails.store(fail);
}

Outcome consult(Target target) {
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
  return runtimeStartFails.load();
}

}  // namespace audioprocs::faults
