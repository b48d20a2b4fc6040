#pragma once
// The one way a run ends, whatever ends it: a signal, the X display lost, an
// output that cannot be written, Q, --until, the window closed. Every ending releases the
// transmitter first; the session then ends the streams complete and writes the final files.
#include <atomic>
#include <functional>
#include <string>

namespace pc {
class Clock;
}

namespace host::shutdown {

// What every ending releases before anything else: a transmitter the station may have keyed
// (the PTT of a run). Released from any thread, never from a signal handler; keying it again is
// refused from then on.
class Transmitter {
 public:
  virtual void release_for_good() = 0;
  // From a handler of a fault signal, where nothing may be locked or allocated: one release
  // written straight to the transmitter, its answer not waited for.
  virtual void release_from_signal_handler() noexcept {}

 protected:
  ~Transmitter() = default;
};

// Catches, while it lives, every signal that would end the process and that a program can catch
// (HUP, INT, QUIT, TERM, PIPE, USR1, USR2, ALRM, XCPU, VTALRM, PROF, IO, PWR, STKFLT and the
// real-time ones); ignores XFSZ, so that a file-size limit makes a write fail (EFBIG) as a full
// disk does. Guards may nest. The first signal releases the transmitters at once, from a thread
// of the guard's own, and asks the running PC to power off (a batch command is then
// interrupted); a signal while that shutdown runs is only noted, as the shutdown is short and
// ends by itself. The signals of a fault (SEGV, BUS, FPE, ILL, ABRT, TRAP, SYS) release the
// transmitters from the handler itself, then end the process as they would have. SIGKILL ends it
// unseen.
class SignalGuard {
 public:
  SignalGuard();
  ~SignalGuard();
  SignalGuard(const SignalGuard&) = delete;
  SignalGuard& operator=(const SignalGuard&) = delete;
};

// The first signal caught, or 0.
int signal_received();
// 128 + the signal, as shells report a process a signal ended: 130 for INT, 143 for TERM.
int interrupted_exit_code();
// "SIGINT", "SIGTERM" ...
std::string signal_name(int signal);
// Some ending has been asked for from outside the station (a signal, a fatal output error, the
// X display lost): a write that waits on a stalled reader gives up. Safe from any thread.
bool stop_asked();
// The operator has asked the live station to end (its window closed): a write waiting on a
// stalled reader gives up as after a signal.
void ask_to_stop();

// One run of a PC: what a signal or a fatal output error powers off (every run at once, as
// decode runs several). The first of the runs forgets an earlier fatal error; a signal that
// came before a run powers it off at once.
class RunScope {
 public:
  explicit RunScope(pc::Clock& clock);
  ~RunScope();
  RunScope(const RunScope&) = delete;
  RunScope& operator=(const RunScope&) = delete;

 private:
  std::atomic<pc::Clock*>* slot_ = nullptr;
};

// The transmitters that every ending releases.
void add_transmitter(Transmitter* transmitter);
void remove_transmitter(Transmitter* transmitter);
// Releases them all now and refuses further keying (not from a signal handler).
void release_transmitters();

// An output that cannot be written ends the run: the transmitters are released at once, the
// running PC powers off, and the run ends with exit 2 and the first such line.
void fatal_output_error(const std::string& line);
// The first fatal line of this run, or empty.
std::string fatal_error();

// Batch commands (decode, encode, convert, demo) keep nothing when interrupted: while this is
// set, an OutputFile is not renamed into place once a signal has come.
class BatchScope {
 public:
  BatchScope();
  ~BatchScope();
  BatchScope(const BatchScope&) = delete;
  BatchScope& operator=(const BatchScope&) = delete;
};
bool outputs_discarded();

// The exit code of a live run whose display was lost, as when there is none at the start.
constexpr int kDisplayLostExit = 3;

// The X display is gone: the transmitters are released at once and the running PC powers off;
// the live front end then finishes the run and ends with exit 3. Safe to call from any thread,
// more than once.
void display_lost();
bool display_was_lost();
// Where the window library cannot go on after the loss: the live front end's `ending` waits for
// the station's thread to finish the run and gives the exit code, and the process ends.
void set_display_lost_ending(std::function<int()> ending);
[[noreturn]] void display_lost_for_good();
// True for the one caller that is to end the run after the display was lost.
bool claim_display_lost_ending();

}  // namespace host::shutdown
