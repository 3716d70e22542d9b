// The handler runs at any point of the program: it only reads and writes lock-free atomics and a
// fixed table, calls nanosleep() and unlinkat(), resets the disposition and raises the signal
// again, all async-signal-safe.
#include "tools/Signals.h"

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>

namespace audioprocs::tool {

namespace {

// Enough for every conversion of a batch at once, each with its temporary file.
constexpr std::size_t Slots = 128;
constexpr std::size_t PathBytes = 4096;

// A slot's path is written while its flag is Claimed and read by the handler only while it is
// Used. Threads claim slots with an exchange; lock-free atomics are safe in a signal handler.
enum SlotState : int { SlotFree = 0, SlotClaimed = 1, SlotUsed = 2 };
char pendingPaths[Slots][PathBytes];
int pendingFolders[Slots];
std::atomic<int> pendingUsed[Slots];
static_assert(std::atomic<int>::is_always_lock_free);

// Creations in progress (FileCreation objects alive), and whether a handler has begun: a creator
// counts itself in before it looks at ending, the handler sets ending before it reads the count,
// so (sequentially consistent) either the creator sees ending and creates nothing, or the handler
// sees it counted and waits for its file to be registered.
std::atomic<int> creating{0};
std::atomic<bool> ending{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// A creation takes a few system calls; the handler looks again this often.
constexpr long CreationPollNanoseconds = 100'000;

// The signals whose default action ends the process: from a user, a terminal, a timer, a
// resource limit, abort(). Faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL) are left to the default
// action and to the sanitizers, which report them.
constexpr std::array CleanupSignals{SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM,  SIGUSR1,
                                    SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,  SIGXCPU,
                                    SIGIO,   SIGPWR,  SIGABRT,   SIGSTKFLT};
// Turned into errors of the write that caused them.
constexpr std::array ErrorSignals{SIGPIPE, SIGXFSZ};

extern "C" void removePendingAndReraise(int signal) {
  const int saved = errno;
  ending.store(true);
  // Creators have the signal blocked, so none of them is this thread, and each ends soon.
  while (creating.load() != 0) {
    struct timespec pause {
      0, CreationPollNanoseconds
    };
    ::nanosleep(&pause, nullptr);
  }
  for (std::size_t i = 0; i < Slots; ++i)
    if (pendingUsed[i].load() == SlotUsed) ::unlinkat(pendingFolders[i], pendingPaths[i], 0);
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
  // Still blocked while the handler runs: delivered, with its default action, on return.
  ::raise(signal);
  errno = saved;
}

bool ignoredAtStart(int signal) {
  struct sigaction current {};
  return ::sigaction(signal, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
         current.sa_handler == SIG_IGN;
}

sigset_t cleanupSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : CleanupSignals) sigaddset(&set, signal);
  return set;
}

}  // namespace

void installSignalCleanup() {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  // While one handler removes the files, another signal waits.
  for (int signal : CleanupSignals) sigaddset(&action.sa_mask, signal);
  action.sa_flags = SA_RESTART;
  for (int signal : CleanupSignals) {
    if (ignoredAtStart(signal)) continue;
    action.sa_handler = removePendingAndReraise;
    ::sigaction(signal, &action, nullptr);
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (int signal : ErrorSignals) ::sigaction(signal, &ignore, nullptr);
}

PendingPath::PendingPath(int directory, const std::string& name) {
  if (name.size() >= PathBytes) return;
  for (std::size_t i = 0; i < Slots; ++i) {
    int expected = SlotFree;
    if (!pendingUsed[i].compare_exchange_strong(expected, SlotClaimed)) continue;
    std::memcpy(pendingPaths[i], name.c_str(), name.size() + 1);
    pendingFolders[i] = directory;
    pendingUsed[i].store(SlotUsed);
    slot_ = static_cast<int>(i);
    return;
  }
}

PendingPath::PendingPath(PendingPath&& other) noexcept : slot_(std::exchange(other.slot_, -1)) {}

PendingPath& PendingPath::operator=(PendingPath&& other) noexcept {
  if (this != &other) {
    done();
    slot_ = std::exchange(other.slot_, -1);
  }
  return *this;
}

void PendingPath::done() {
  if (slot_ < 0) return;
  pendingUsed[slot_].store(SlotFree);
  slot_ = -1;
}

FileCreation::FileCreation() {
  sigset_t set = cleanupSet();
  ::pthread_sigmask(SIG_BLOCK, &set, &saved_);
  creating.fetch_add(1);
  allowed_ = !ending.load();
}

FileCreation::~FileCreation() {
  creating.fetch_sub(1);
  ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

}  // namespace audioprocs::tool
