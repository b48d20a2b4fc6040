#include "host/shutdown.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>
#include <mutex>
#include <vector>

#include "pc/clock.h"

namespace host::shutdown {

namespace {

constexpr int kHandledSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE};
constexpr int kSignalExitBase = 128;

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
struct sigaction g_previous[std::size(kHandledSignals)];
std::vector<Transmitter*> g_transmitters;
std::string g_fatal_error;
int g_runs = 0;
int g_batches = 0;
std::function<int()> g_display_lost_ending;
std::atomic<bool> g_display_lost{false};
std::atomic<bool> g_display_ending_claimed{false};
constexpr int kDisplayLostExit = 3;  // as when there is no display at the start

extern "C" void on_signal(int signal) {
  const int saved_errno = errno;
  int none = 0;
  if (g_signal.compare_exchange_strong(none, signal)) {
    power_off_running_clocks();
  } else if (signal != SIGPIPE) {
    // The shutdown under way is short and ends by itself; a broken pipe is not worth a line.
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
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < std::size(kHandledSignals); ++i)
    ::sigaction(kHandledSignals[i], &action, &g_previous[i]);
}

SignalGuard::~SignalGuard() {
  std::lock_guard lock(g_mutex);
  if (--g_guards > 0) return;
  for (size_t i = 0; i < std::size(kHandledSignals); ++i)
    ::sigaction(kHandledSignals[i], &g_previous[i], nullptr);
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
      return "signal " + std::to_string(signal);
  }
}

RunScope::RunScope(pc::Clock& clock) {
  {
    std::lock_guard lock(g_mutex);
    if (g_runs++ == 0) g_fatal_error.clear();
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
}

void remove_transmitter(Transmitter* transmitter) {
  std::lock_guard lock(g_mutex);
  std::erase(g_transmitters, transmitter);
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
