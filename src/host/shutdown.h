#pragma once
// The one way a run ends, whatever ends it: HUP, INT, QUIT, TERM or PIPE, the X display lost, an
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

 protected:
  ~Transmitter() = default;
};

// Catches HUP, INT, QUIT, TERM and PIPE while it lives; guards may nest. The first signal asks
// the running PC to power off (a batch command is then interrupted); a signal while that
// shutdown runs is only noted, as the shutdown is short and ends by itself.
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
