#include "support/rigctld.h"

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "support/spawn.h"

namespace test_support {

namespace {

using namespace std::chrono_literals;

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A port nobody listens on now (the kernel's choice), for rigctld to take.
int free_port() {
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = loopback(0);
  int port = 0;
  socklen_t size = sizeof address;
  if (::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &size) == 0)
    port = ntohs(address.sin_port);
  ::close(sock);
  return port;
}

}  // namespace

DummyRigctld::DummyRigctld(const std::filesystem::path& log) : log_(log) {
  if (std::system("command -v rigctld >/dev/null 2>&1") != 0) return;
  // The port was free a moment ago; another may have taken it since, so a few are tried.
  for (int attempt = 0; attempt < 3 && !running_; ++attempt) {
    port_ = free_port();
    running_ = start(log);
  }
}

bool DummyRigctld::start(const std::filesystem::path& log) {
  pid_ = spawn({"rigctld", "-m", "1", "-P", "RIG", "-T", "127.0.0.1", "-t", std::to_string(port_)}, {}, log);
  if (pid_ <= 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline && ptt_state() != 0) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      break;
    }
    std::this_thread::sleep_for(50ms);
  }
  return pid_ > 0 && ptt_state() == 0;
}

void DummyRigctld::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

DummyRigctld::~DummyRigctld() { stop(); }

bool DummyRigctld::restart(std::chrono::milliseconds down_for) {
  stop();
  std::this_thread::sleep_for(down_for);
  // The port may linger a moment after the old daemon: a few starts are tried.
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::filesystem::path log = log_;
    log += ".restart";
    if ((running_ = start(log))) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

// rigctld's `t` answers the PTT state: 0 or 1.
int DummyRigctld::ptt_state() const {
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in address = loopback(port_);
  int state = -1;
  if (::connect(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      ::send(sock, "t\n", 2, MSG_NOSIGNAL) == 2) {
    char reply[32] = {};
    pollfd ready{sock, POLLIN, 0};
    if (::poll(&ready, 1, 2000) > 0 && ::recv(sock, reply, sizeof reply - 1, 0) > 0 && reply[0] >= '0' &&
        reply[0] <= '1')
      state = reply[0] - '0';
  }
  ::close(sock);
  return state;
}

ScriptedRigctld::ScriptedRigctld(std::function<std::string(const std::string&)> answer)
    : answer_(std::move(answer)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = loopback(0);
  socklen_t size = sizeof address;
  ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
  port_ = ntohs(address.sin_port);
  ::listen(listener_, 4);
  thread_ = std::thread([this] { serve(); });
}

ScriptedRigctld::~ScriptedRigctld() {
  stop_ = true;
  thread_.join();
  ::close(listener_);
}

void ScriptedRigctld::serve() {
  while (!stop_) {
    pollfd ready{listener_, POLLIN, 0};
    if (::poll(&ready, 1, 50) <= 0) continue;
    const int client = ::accept(listener_, nullptr, nullptr);
    if (client < 0) continue;
    std::string line;
    while (!stop_) {
      pollfd readable{client, POLLIN, 0};
      if (::poll(&readable, 1, 50) <= 0) continue;
      char character = 0;
      if (::recv(client, &character, 1, 0) != 1) break;
      if (character != '\n') {
        line += character;
        continue;
      }
      const std::string reply = answer_(line);
      if (!reply.empty()) ::send(client, (reply + "\n").data(), reply.size() + 1, MSG_NOSIGNAL);
      line.clear();
    }
    ::close(client);
  }
}

}  // namespace test_support
