#pragma once
// The radio-control daemon as the transmitter's PTT in tests: Debian's dummy rig behind rigctld,
// and a daemon of the test's own that answers as it is told (refusing, or silent).
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace test_support {

// rigctld with the dummy rig on a port of its own; stopped on destruction.
class DummyRigctld {
 public:
  explicit DummyRigctld(const std::filesystem::path& log);
  ~DummyRigctld();
  DummyRigctld(const DummyRigctld&) = delete;
  DummyRigctld& operator=(const DummyRigctld&) = delete;
  // False when rigctld is not installed or did not come up.
  bool running() const { return running_; }
  int port() const { return port_; }
  std::string ptt_setting() const { return "rigctld:127.0.0.1:" + std::to_string(port_); }
  // What the daemon says the PTT is: 0 or 1, -1 when it does not answer.
  int ptt_state() const;
  // Stops the daemon and starts it anew on the same port, its rig released as any new one is;
  // `down_for` lies between. False when it did not come up again.
  bool restart(std::chrono::milliseconds down_for);

 private:
  bool start(const std::filesystem::path& log);
  void stop();

  std::filesystem::path log_;
  pid_t pid_ = -1;
  int port_ = 0;
  bool running_ = false;
};

// A daemon on a free loopback port that answers each command line with `answer(line)`; an
// empty answer is no answer at all.
class ScriptedRigctld {
 public:
  explicit ScriptedRigctld(std::function<std::string(const std::string&)> answer);
  ~ScriptedRigctld();
  ScriptedRigctld(const ScriptedRigctld&) = delete;
  ScriptedRigctld& operator=(const ScriptedRigctld&) = delete;
  std::string ptt_setting() const { return "rigctld:127.0.0.1:" + std::to_string(port_); }

 private:
  void serve();

  std::function<std::string(const std::string&)> answer_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace test_support
