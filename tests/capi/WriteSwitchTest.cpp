// The refusal to write a module format while its switch is off says how the user missed it: the
// variable unset, set to a value other than YES, or set to YES only after the module was loaded.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "audioprocs/AudioStream.h"
#include "audioprocs/audioprocs.h"

namespace {

using namespace audioprocs;

// What a refusal says in a fresh process (the module is loaded once a process): the switch as
// atLoad when the module loads, then as later (if set) before the write is asked for.
std::string refusalIn(const char* atLoad, const char* later) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipeFds[0]);
    ::setenv("AUDIOPROCS_MODULE", AUDIOPROCS_MODULE_FILE, 1);
    if (atLoad)
      ::setenv("ENABLEAUWRITE", atLoad, 1);
    else
      ::unsetenv("ENABLEAUWRITE");
    app::OutputPlan plan;
    plan.format = formatByName("au");
    plan.inputChannels = 1;
    plan.sampleRate = 8000;
    plan.viaModule = true;
    (void)app::checkLayout(plan);  // loads the module
    if (later) ::setenv("ENABLEAUWRITE", later, 1);
    const std::optional<app::LayoutProblem> problem = app::checkLayout(plan);
    std::string text = problem ? problem->message : "writable";
    // The C API says the same.
    text += "\n";
    int au = -1;
    for (int i = 0; i < ap_format_count(); ++i)
      if (std::string(ap_format_name(i)) == "au") au = i;
    const int writable = ap_format_writable(au);
    text += writable == 1   ? "c: writable"
            : writable == 0 ? "c: not writable"
                            : "c: " + std::string(ap_strerror(writable));
    (void)!::write(pipeFds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  std::string text;
  char chunk[512];
  for (ssize_t n; (n = ::read(pipeFds[0], chunk, sizeof chunk)) > 0;)
    text.append(chunk, static_cast<std::size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return text;
}

TEST(WriteSwitch, TheRefusalSaysHowTheSwitchWasMissed) {
  struct Case {
    const char* name;
    const char* atLoad;
    const char* later;
    std::string message;
  };
  const std::string off = "writing AU files is not enabled";
  const Case cases[] = {
      {"unset", nullptr, nullptr, off + " (set ENABLEAUWRITE=YES)"},
      {"set after the module was loaded", nullptr, "YES",
       off + ": ENABLEAUWRITE=YES was set after the module was loaded, and the switch is read "
             "once, when the module is loaded (set it before the first call that opens or writes "
             "a file)"},
      {"1", "1", nullptr,
       off + ": ENABLEAUWRITE is '1', and only YES (in any letter case) switches writing on"},
      {"true", "true", nullptr,
       off + ": ENABLEAUWRITE is 'true', and only YES (in any letter case) switches writing on"},
      {"YES and a space", "YES ", nullptr,
       off + ": ENABLEAUWRITE is 'YES ', and only YES (in any letter case) switches writing on"},
      {"yes in lower case", "yes", nullptr, "writable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string seen = refusalIn(c.atLoad, c.later);
    const std::string writable = c.message == "writable" ? "c: writable" : "c: not writable";
    EXPECT_EQ(seen, c.message + "\n" + writable);
  }
}

}  // namespace
