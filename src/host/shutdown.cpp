#include "host/shutdown.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "pc/clock.h"

namespace host::shutdown {

namespace {

// Every signal whose default action ends the process and that the process can catch, apart from
// the ones a fault of the program raises (those end it as a crash does): each powers the station
// off through the one ending. The real-time signals are counted in at start-up.
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGPIPE, SIGUSR1, SIGUSR2,
                                  SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSTKFLT};
// The signals of a fault of the program (or sent as one): nothing of the run can go on, but the
// handler itself still releases the transmitters, with one command each written straight to the
// port or the daemon, and the process then ends as it would have.
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
// A file-size limit reached: ignored, the write fails with EFBIG and ends the run as a full disk does.
constexpr int kIgnoredSignals[] = {SIGXFSZ};
constexpr int kSignalExitBase = 128;
constexpr int kMostHandledSignals = 64;

// A signal handler reaches only what is global, and touches only atomics and write(2).
std::atomic<int> g_signal{0};
// decode runs several recordings at once: every running PC has a slot of its own.
constexpr size_t kMostRunningClocks = 256;
std::atomic<pc::Clock*> g_running_clocks[kMostRunningClocks];
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<pc::Clock*>::is_always_lock_free);

void power_off_running_clocks() {
  for (auto& slot : g_running_clocks) {
    if (pc::Clock* clock = slot.load()) clock->request_power_off();
  }
}

std::mutex g_mutex;  // the rest, shared by the station's thread and the window's
int g_guards = 0;
struct Handled {
  int signal;
  struct sigaction previous;
};
Handled g_handled[kMostHandledSignals];
int g_handled_count = 0;
std::vector<Transmitter*> g_transmitters;
// The same for a signal handler, which can take no lock.
constexpr size_t kMostTransmitters = 16;
std::atomic<Transmitter*> g_transmitters_for_handler[kMostTransmitters];
std::string g_fatal_error;
int g_runs = 0;
int g_batches = 0;
std::function<int()> g_display_lost_ending;
std::atomic<bool> g_display_lost{false};
std::atomic<bool> g_display_ending_claimed{false};
// Some ending has begun: writes that wait on a reader give up.
std::atomic<bool> g_stop_asked{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// The releaser: a thread of the guard's own that releases the transmitters as soon as a signal
// has come, whatever the station's thread is doing (a write into a stalled pipe, a long step).
// The handler wakes it through a pipe.
std::atomic<int> g_releaser_wake{-1};
static_assert(std::atomic<int>::is_always_lock_free);
constexpr char kWakeRelease = 'r';
constexpr char kWakeEnd = 'e';

void run_releaser(int wake) {
  for (;;) {
    char what = 0;
    const ssize_t got = ::read(wake, &what, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got != 1 || what == kWakeEnd) return;
    release_transmitters();
  }
}

class Releaser {
 public:
  // Without a pipe or a thread the station's thread still releases, as it always does.
  Releaser() {
    if (::pipe2(pipe_, O_CLOEXEC) != 0) return;
    try {
      thread_ = std::thread(run_releaser, pipe_[0]);
    } catch (const std::system_error&) {
      return;
    }
    g_releaser_wake = pipe_[1];
  }
  ~Releaser() {
    g_releaser_wake = -1;
    if (thread_.joinable()) {
      [[maybe_unused]] const ssize_t written = ::write(pipe_[1], &kWakeEnd, 1);
      thread_.join();
    }
    for (int end : pipe_) {
      if (end >= 0) ::close(end);
    }
  }
  Releaser(const Releaser&) = delete;
  Releaser& operator=(const Releaser&) = delete;

 private:
  int pipe_[2] = {-1, -1};
  std::thread thread_;
};
std::unique_ptr<Releaser> g_releaser;  // while a guard lives

const struct sigaction* previous_action(int signal) {
  for (int i = 0; i < g_handled_count; ++i) {
    if (g_handled[i].signal == signal) return &g_handled[i].previous;
  }
  return nullptr;
}

extern "C" void on_fault(int signal, siginfo_t* info, void*) {
  const int saved_errno = errno;
  for (auto& slot : g_transmitters_for_handler) {
    if (Transmitter* transmitter = slot.load()) transmitter->release_from_signal_handler();
  }
  // What would have happened without this handler happens now: a fault of the program comes
  // again as the handler returns, a signal sent to it is sent again.
  const struct sigaction* previous = previous_action(signal);
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  ::sigaction(signal, previous ? previous : &fallback, nullptr);
  if (info->si_code <= 0) ::raise(signal);
  errno = saved_errno;
}

extern "C" void on_signal(int signal) {
  const int saved_errno = errno;
  int none = 0;
  if (g_signal.compare_exchange_strong(none, signal)) {
    g_stop_asked = true;
    power_off_running_clocks();
    if (const int wake = g_releaser_wake.load(); wake >= 0) {
      [[maybe_unused]] const ssize_t written = ::write(wake, &kWakeRelease, 1);
    }
  } else if (signal != SIGPIPE && signal != SIGXCPU) {
    // The shutdown under way is short and ends by itself; a broken pipe, or the kernel's
    // repeated word that the processor time is up, is not worth a line.
    constexpr char kNote[] = "korapix: already shutting down\n";
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, kNote, sizeof kNote - 1);
  }
  errno = saved_errno;
}

}  // namespace

SignalGuard::SignalGuard() {
  std::lock_guard lock(g_mutex);
  if (g_guards++ > 0) return;
  g_signal = 0;
  g_stop_asked = false;
  struct sigaction ending {};
  ending.sa_handler = on_signal;
  sigemptyset(&ending.sa_mask);
  struct sigaction ignored {};
  ignored.sa_handler = SIG_IGN;
  sigemptyset(&ignored.sa_mask);
  g_handled_count = 0;
  g_releaser = std::make_unique<Releaser>();
  const auto handle = [](int signal, const struct sigaction& action) {
    struct sigaction previous {};
    if (g_handled_count == kMostHandledSignals || ::sigaction(signal, &action, &previous) != 0) return;
    g_handled[g_handled_count++] = {signal, previous};
  };
  for (int signal : kEndingSignals) handle(signal, ending);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) handle(signal, ending);
  for (int signal : kIgnoredSignals) handle(signal, ignored);
  struct sigaction fault {};
  fault.sa_sigaction = on_fault;
  fault.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&fault.sa_mask);
  for (int signal : kFaultSignals) handle(signal, fault);
}

SignalGuard::~SignalGuard() {
  std::unique_ptr<Releaser> releaser;
  {
    std::lock_guard lock(g_mutex);
    if (--g_guards > 0) return;
    for (int i = 0; i < g_handled_count; ++i)
      ::sigaction(g_handled[i].signal, &g_handled[i].previous, nullptr);
    g_handled_count = 0;
    releaser = std::move(g_releaser);
  }
  releaser.reset();  // outside the lock: a release under way takes it
}

int signal_received() { return g_signal.load(); }

int interrupted_exit_code() { return kSignalExitBase + g_signal.load(); }

std::string signal_name(int signal) {
  switch (signal) {
    case SIGHUP:
      return "SIGHUP";
    case SIGINT:
      return "SIGINT";
    case SIGQUIT:
      return "SIGQUIT";
    case SIGTERM:
      return "SIGTERM";
    case SIGPIPE:
      return "SIGPIPE";
    default:
      if (const char* name = ::sigabbrev_np(signal)) return std::string("SIG") + name;
      return "signal " + std::to_string(signal);
  }
}

bool stop_asked() { return g_stop_asked.load(); }

void ask_to_stop() { g_stop_asked = true; }

RunScope::RunScope(pc::Clock& clock) {
  {
    std::lock_guard lock(g_mutex);
    if (g_runs++ == 0) {
      g_fatal_error.clear();
      g_stop_asked = g_signal.load() != 0 || g_display_lost.load();
    }
  }
  for (auto& slot : g_running_clocks) {
    pc::Clock* empty = nullptr;
    if (slot.compare_exchange_strong(empty, &clock)) {
      slot_ = &slot;
      break;
    }
  }
  if (g_signal.load() != 0) clock.request_power_off();
}

RunScope::~RunScope() {
  if (slot_) slot_->store(nullptr);
  std::lock_guard lock(g_mutex);
  --g_runs;
}

void add_transmitter(Transmitter* transmitter) {
  std::lock_guard lock(g_mutex);
  g_transmitters.push_back(transmitter);
  for (auto& slot : g_transmitters_for_handler) {
    Transmitter* empty = nullptr;
    if (slot.compare_exchange_strong(empty, transmitter)) break;
  }
}

void remove_transmitter(Transmitter* transmitter) {
  std::lock_guard lock(g_mutex);
  std::erase(g_transmitters, transmitter);
  for (auto& slot : g_transmitters_for_handler) {
    Transmitter* same = transmitter;
    slot.compare_exchange_strong(same, nullptr);
  }
}

void release_transmitters() {
  std::lock_guard lock(g_mutex);
  for (Transmitter* transmitter : g_transmitters) transmitter->release_for_good();
}

void fatal_output_error(const std::string& line) {
  {
    std::lock_guard lock(g_mutex);
    if (!g_fatal_error.empty()) return;
    g_fatal_error = line;
  }
  g_stop_asked = true;
  release_transmitters();
  power_off_running_clocks();
}

std::string fatal_error() {
  std::lock_guard lock(g_mutex);
  return g_fatal_error;
}

BatchScope::BatchScope() {
  std::lock_guard lock(g_mutex);
  ++g_batches;
}

BatchScope::~BatchScope() {
  std::lock_guard lock(g_mutex);
  --g_batches;
}

bool outputs_discarded() {
  std::lock_guard lock(g_mutex);
  return g_batches > 0 && g_signal.load() != 0;
}

void display_lost() {
  if (g_display_lost.exchange(true)) return;
  g_stop_asked = true;
  release_transmitters();
  std::cerr << "korapix: the connection to the X display was lost; the transmitter is released\n";
  power_off_running_clocks();
}

bool display_was_lost() { return g_display_lost.load(); }

void set_display_lost_ending(std::function<int()> ending) {
  std::lock_guard lock(g_mutex);
  g_display_lost_ending = std::move(ending);
}

bool claim_display_lost_ending() { return !g_display_ending_claimed.exchange(true); }

void display_lost_for_good() {
  display_lost();
  // Two threads may come here (the window's and the waker's); one ends the run.
  if (!claim_display_lost_ending()) {
    for (;;) ::pause();
  }
  std::function<int()> ending;
  {
    std::lock_guard lock(g_mutex);
    ending = g_display_lost_ending;
  }
  const int code = ending ? ending() : kDisplayLostExit;
  std::cerr.flush();
  ::_exit(code);
}

}  // namespace host::shutdown
