// The module reads each write switch once, when it is loaded, and takes exactly "YES" in any letter
// case; a refusal says which of the ways to miss that the user took.
#include "app/WriteSwitch.h"

#include <strings.h>

#include <cstdlib>

namespace audioprocs::app {

std::string writeSwitchRefusal(const FormatDescriptor& format) {
  const std::string what = std::string("writing ") + format.label + " files is not enabled";
  const std::string name = format.writeSwitch;
  const char* value = std::getenv(format.writeSwitch);
  if (!value || !*value) return what + " (set " + name + "=YES)";
  if (::strcasecmp(value, "YES") == 0)
    return what + ": " + name + "=" + value +
           " was set after the module was loaded, and the switch is read once, when the module "
           "is loaded (set it before the first call that opens or writes a file)";
  return what + ": " + name + " is '" + value +
         "', and only YES (in any letter case) switches writing on";
}

}  // namespace audioprocs::app
