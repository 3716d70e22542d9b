// The library's one translation of the host layer's codes and of a codec's refused header.
#include "app/Failures.h"

#include "audioprocs/FileIo.h"
#include "audioprocs/HostErrors.h"

namespace audioprocs::app {

ErrorCode headerRefusalCode(const Failure& refused) {
  // The codes let through are named one by one, so a refusal with a code not listed here becomes
  // ErrUnrecognised.
  switch (refused.code) {
    case ErrDamaged:
    case ErrUnsupported:
    case ErrIo:
      return static_cast<ErrorCode>(refused.code);
    default:
      return ErrUnrecognised;
  }
}

ErrorCode claimedRefusalCode(const Failure& refused) {
  // ErrUnsupported needs no test, since the fallback returns it; ErrUnrecognised also becomes
  // ErrUnsupported here, unlike in headerRefusalCode().
  if (refused.code == ErrDamaged || refused.code == ErrIo)
    return static_cast<ErrorCode>(refused.code);
  return ErrUnsupported;
}

ErrorCode moduleOpenCode(std::int32_t hostCode, ErrorCode otherwise) {
  return hostCode == ErrWriteNotEnabled ? ErrWriteDisabled : otherwise;
}

std::string handlerReason(std::int32_t hostCode, int systemError, std::string_view fallback) {
  // With a host code other than these two, the host's text wins even when systemError is set.
  if (systemError != 0 && (hostCode == ErrCannotWrite || hostCode == ErrNone))
    return systemMessage(systemError);
  if (hostCode != ErrNone) return describeError(hostCode);
  return std::string(fallback);
}

}  // namespace audioprocs::app
