#include "host/run/ptt.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <iostream>
#include <system_error>
#include <thread>

namespace host {

namespace {

constexpr int kReplyTimeoutMs = 1000;
// The first command may meet a daemon still starting, or a busy machine or network: it gets longer.
constexpr int kFirstReplyTimeoutMs = 5000;

class SerialPtt : public Ptt {
 public:
  SerialPtt(int descriptor, int line_bit) : descriptor_(descriptor), line_bit_(line_bit) {}
  ~SerialPtt() override {
    apply(false);
    ::close(descriptor_);
  }

  void release_from_signal_handler() noexcept override {
    int bits = line_bit_;
    ::ioctl(descriptor_, TIOCMBIC, &bits);
  }

  std::string apply(bool keyed) override {
    int bits = line_bit_;
    if (::ioctl(descriptor_, keyed ? TIOCMBIS : TIOCMBIC, &bits) != 0)
      return std::string("cannot drive the ") + (line_bit_ == TIOCM_RTS ? "RTS" : "DTR") +
             " line: " + std::strerror(errno);
    return {};
  }

 private:
  int descriptor_;
  int line_bit_;
};

// A connection to the daemon: the socket, or -1 with the reason.
int connect_to_daemon(const std::string& host_name, const std::string& port, std::string* reason) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int code = ::getaddrinfo(host_name.c_str(), port.c_str(), &hints, &found); code != 0) {
    *reason = ::gai_strerror(code);
    return -1;
  }
  int socket = -1;
  for (addrinfo* address = found; address && socket < 0; address = address->ai_next) {
    socket = ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol);
    if (socket >= 0 && ::connect(socket, address->ai_addr, address->ai_addrlen) != 0) {
      const int error = errno;
      ::close(socket);
      socket = -1;
      errno = error;
    }
  }
  ::freeaddrinfo(found);
  if (socket < 0) *reason = std::string("cannot connect: ") + std::strerror(errno);
  return socket;
}

// rigctld answers every set command with `RPRT n`, 0 for success. A daemon that goes away (a
// restart, a crash) is connected to again and told the state the transmitter should be in: by
// the next command, or by a watch of the connection while none is sent (a long transmission).
class RigctldPtt : public Ptt {
 public:
  RigctldPtt(int socket, std::string host_name, std::string port)
      : socket_(socket), host_name_(std::move(host_name)), port_(std::move(port)) {}
  ~RigctldPtt() override {
    {
      const std::lock_guard lock(watch_mutex_);
      stopping_ = true;
    }
    watch_wake_.notify_one();
    if (watch_.joinable()) watch_.join();
    apply(false);
    if (socket_ >= 0) ::close(socket_);
  }

  void release_from_signal_handler() noexcept override {
    constexpr char kRelease[] = "T 0\n";
    if (const int socket = socket_.load(); socket >= 0)
      ::send(socket, kRelease, sizeof kRelease - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  }

  void start_watching() override {
    try {
      watch_ = std::thread([this] { watch(); });
    } catch (const std::system_error&) {
      // No thread to be had: a lost daemon is still found by the next command.
    }
  }

  std::string apply(bool keyed) override {
    std::string reason = command(keyed);
    if (reason.empty() || !lost_) return reason;
    // A release matters most: the daemon is given a moment to come back for it.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(keyed ? 0 : kFirstReplyTimeoutMs);
    do {
      if (connect_again()) return command(keyed);
    } while (std::chrono::steady_clock::now() < deadline && sleep_unless_stopping(kReconnectPeriod));
    return reason;
  }

 private:
  static constexpr auto kReconnectPeriod = std::chrono::milliseconds(250);
  static constexpr int kWatchPollMs = 200;

  std::string command(bool keyed) {
    const std::string text = keyed ? "T 1\n" : "T 0\n";
    const std::string shown = "'" + text.substr(0, 3) + "'";
    lost_ = socket_ < 0;
    if (lost_) return "the daemon cannot be reached to send " + shown + ": the connection was lost";
    if (!send_all(text)) {
      lost_ = true;
      return "the daemon cannot be reached to send " + shown + ": " + std::strerror(errno);
    }
    std::string reply;
    const bool answered = read_line(reply);
    reply_timeout_ms_ = kReplyTimeoutMs;
    if (!answered)
      return lost_ ? "the connection to the daemon was lost at " + shown
                   : "the daemon did not answer " + shown;
    if (reply.rfind("RPRT 0", 0) != 0) return "the daemon refused " + shown + ": '" + reply + "'";
    return {};
  }

  bool connect_again() {
    if (socket_ >= 0) ::close(socket_);
    std::string reason;
    socket_ = connect_to_daemon(host_name_, port_, &reason);
    reply_timeout_ms_ = kFirstReplyTimeoutMs;  // a daemon just started may be slow to answer
    return socket_ >= 0;
  }

  // False when the PTT is being closed.
  bool sleep_unless_stopping(std::chrono::milliseconds period) {
    std::unique_lock lock(watch_mutex_);
    return !watch_wake_.wait_for(lock, period, [this] { return stopping_; });
  }

  // Between commands the daemon sends nothing: a connection that becomes readable or hangs up
  // has been closed by it.
  bool connection_closed() {
    if (socket_ < 0) return true;
    pollfd ready{socket_, POLLIN | POLLRDHUP, 0};
    return ::poll(&ready, 1, 0) > 0 && (ready.revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR)) != 0;
  }

  void watch() {
    bool told = false;
    for (;;) {
      {
        std::unique_lock lock(state_mutex());
        if (!connection_closed()) {
          told = false;
        } else {
          if (!told) {
            std::cerr << "korapix: PTT " << setting()
                      << ": the connection to the daemon was lost; connecting again\n";
            told = true;
          }
          if (connect_again()) {
            if (const std::string reason = command(keyed_); !reason.empty()) {
              report(keyed_, reason);
            } else {
              std::cerr << "korapix: PTT " << setting()
                        << ": connected to the daemon again; the transmitter is "
                        << (keyed_ ? "keyed" : "released") << " as before\n";
            }
            told = false;
          }
        }
      }
      // The connection itself is watched between the looks, without holding the state.
      const int socket = socket_;
      if (socket >= 0 && !told) {
        pollfd ready{socket, POLLRDHUP, 0};
        ::poll(&ready, 1, kWatchPollMs);
      }
      if (!sleep_unless_stopping(told ? kReconnectPeriod : std::chrono::milliseconds(0))) return;
    }
  }

  bool send_all(const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
      const ssize_t n = ::send(socket_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }
  bool read_line(std::string& line) {
    line.clear();
    char character = 0;
    while (true) {
      pollfd ready{socket_, POLLIN, 0};
      const int polled = ::poll(&ready, 1, reply_timeout_ms_);
      if (polled < 0 && errno == EINTR) continue;
      if (polled <= 0) return false;
      const ssize_t got = ::recv(socket_, &character, 1, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got != 1) {
        lost_ = true;
        return false;
      }
      if (character == '\n') return true;
      line += character;
    }
  }

  std::atomic<int> socket_;
  const std::string host_name_;
  const std::string port_;
  int reply_timeout_ms_ = kFirstReplyTimeoutMs;
  bool lost_ = false;  // the last command found the connection gone
  std::mutex watch_mutex_;
  std::condition_variable watch_wake_;
  bool stopping_ = false;
  std::thread watch_;
};

std::unique_ptr<Ptt> open_serial(const std::string& rest, std::string* error) {
  std::string device = rest;
  int line_bit = TIOCM_DTR;
  if (const size_t colon = rest.rfind(':'); colon != std::string::npos) {
    const std::string line = rest.substr(colon + 1);
    if (line == "dtr" || line == "rts") {
      device = rest.substr(0, colon);
      line_bit = line == "rts" ? TIOCM_RTS : TIOCM_DTR;
    }
  }
  const std::string named = "--ptt serial:" + rest;
  if (device.empty()) {
    *error = "--ptt serial:DEVICE[:dtr|:rts] needs a device";
    return nullptr;
  }
  const int descriptor = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) {
    *error = named + ": " + std::strerror(errno);
    return nullptr;
  }
  int bits = 0;
  if (::ioctl(descriptor, TIOCMGET, &bits) != 0) {
    *error = named + ": not a serial port";
    ::close(descriptor);
    return nullptr;
  }
  return std::make_unique<SerialPtt>(descriptor, line_bit);
}

// A port as a number from 1 to 65535, or a service name (/etc/services).
bool usable_port(const std::string& port) {
  if (port.find_first_not_of("0123456789") != std::string::npos) return true;
  if (port.size() > 5) return false;
  const int number = std::stoi(port);
  return number >= 1 && number <= 65535;
}

std::unique_ptr<Ptt> open_rigctld(const std::string& rest, std::string* error) {
  const size_t colon = rest.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == rest.size()) {
    *error = "--ptt rigctld:HOST:PORT needs a host and a port";
    return nullptr;
  }
  const std::string host_name = rest.substr(0, colon);
  const std::string port = rest.substr(colon + 1);
  if (!usable_port(port)) {
    *error = "--ptt rigctld:" + rest + ": the port must be a number from 1 to 65535";
    return nullptr;
  }
  std::string reason;
  const int socket = connect_to_daemon(host_name, port, &reason);
  if (socket < 0) {
    *error = "--ptt rigctld:" + rest + ": " + reason;
    return nullptr;
  }
  return std::make_unique<RigctldPtt>(socket, host_name, port);
}

}  // namespace

void Ptt::set_keyed(bool keyed) {
  std::lock_guard lock(mutex_);
  if (keyed == keyed_) return;
  if (keyed && released_for_good_) return;
  keyed_ = keyed;
  const std::string reason = apply(keyed);
  if (!keyed) release_failed_ = !reason.empty();
  if (!reason.empty()) report(keyed, reason);
}

void Ptt::release_for_good() {
  std::lock_guard lock(mutex_);
  released_for_good_ = true;
  if (!keyed_) return;
  keyed_ = false;
  if (const std::string reason = apply(false); !reason.empty()) {
    release_failed_ = true;
    report(false, reason);
  }
}

void Ptt::report(bool keyed, const std::string& reason) {
  const std::string message = "PTT " + setting_ + ": " + reason +
                              (keyed ? "; the audio goes out without keying the transmitter"
                                     : "; the transmitter may still be keyed");
  std::cerr << "korapix: " << message << '\n';
  if (failure_listener_) failure_listener_(keyed, message);
}

std::unique_ptr<Ptt> Ptt::open(const std::string& setting, std::string* error) {
  constexpr std::string_view kSerial = "serial:";
  constexpr std::string_view kRigctld = "rigctld:";
  std::unique_ptr<Ptt> ptt;
  if (setting.rfind(kSerial, 0) == 0) {
    ptt = open_serial(setting.substr(kSerial.size()), error);
  } else if (setting.rfind(kRigctld, 0) == 0) {
    ptt = open_rigctld(setting.substr(kRigctld.size()), error);
  } else {
    *error = "--ptt " + setting + ": use serial:DEVICE[:dtr|:rts] or rigctld:HOST:PORT";
    return nullptr;
  }
  if (!ptt) return nullptr;
  ptt->setting_ = setting;
  // The first command is the release: a transmitter that does not take it cannot be trusted.
  if (const std::string reason = ptt->apply(false); !reason.empty()) {
    *error = "--ptt " + setting + ": " + reason;
    return nullptr;
  }
  ptt->start_watching();
  return ptt;
}

}  // namespace host
