#include "host/run/ptt.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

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

// rigctld answers every set command with `RPRT n`, 0 for success.
class RigctldPtt : public Ptt {
 public:
  explicit RigctldPtt(int socket) : socket_(socket) {}
  ~RigctldPtt() override {
    apply(false);
    ::close(socket_);
  }

  std::string apply(bool keyed) override {
    const std::string command = keyed ? "T 1\n" : "T 0\n";
    const std::string shown = "'" + command.substr(0, 3) + "'";
    if (!send_all(command))
      return "the daemon cannot be reached to send " + shown + ": " + std::strerror(errno);
    std::string reply;
    const bool answered = read_line(reply);
    reply_timeout_ms_ = kReplyTimeoutMs;
    if (!answered) return "the daemon did not answer " + shown;
    if (reply.rfind("RPRT 0", 0) != 0) return "the daemon refused " + shown + ": '" + reply + "'";
    return {};
  }

 private:
  bool send_all(const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
      const ssize_t n = ::send(socket_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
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
      if (::poll(&ready, 1, reply_timeout_ms_) <= 0) return false;
      if (::recv(socket_, &character, 1, 0) != 1) return false;
      if (character == '\n') return true;
      line += character;
    }
  }

  int socket_;
  int reply_timeout_ms_ = kFirstReplyTimeoutMs;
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

std::unique_ptr<Ptt> open_rigctld(const std::string& rest, std::string* error) {
  const size_t colon = rest.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == rest.size()) {
    *error = "--ptt rigctld:HOST:PORT needs a host and a port";
    return nullptr;
  }
  const std::string host_name = rest.substr(0, colon);
  const std::string port = rest.substr(colon + 1);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int code = ::getaddrinfo(host_name.c_str(), port.c_str(), &hints, &found); code != 0) {
    *error = "--ptt rigctld:" + rest + ": " + ::gai_strerror(code);
    return nullptr;
  }
  int socket = -1;
  for (addrinfo* address = found; address && socket < 0; address = address->ai_next) {
    socket = ::socket(address->ai_family, address->ai_socktype, address->ai_protocol);
    if (socket >= 0 && ::connect(socket, address->ai_addr, address->ai_addrlen) != 0) {
      ::close(socket);
      socket = -1;
    }
  }
  ::freeaddrinfo(found);
  if (socket < 0) {
    *error = "--ptt rigctld:" + rest + ": cannot connect: " + std::strerror(errno);
    return nullptr;
  }
  ::fcntl(socket, F_SETFD, FD_CLOEXEC);
  return std::make_unique<RigctldPtt>(socket);
}

}  // namespace

void Ptt::set_keyed(bool keyed) {
  std::lock_guard lock(mutex_);
  if (keyed == keyed_) return;
  if (keyed && released_for_good_) return;
  keyed_ = keyed;
  if (const std::string reason = apply(keyed); !reason.empty()) report(keyed, reason);
}

void Ptt::release_for_good() {
  std::lock_guard lock(mutex_);
  released_for_good_ = true;
  if (!keyed_) return;
  keyed_ = false;
  if (const std::string reason = apply(false); !reason.empty()) report(false, reason);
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
  return ptt;
}

}  // namespace host
