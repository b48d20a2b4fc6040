#include "host/ptt.h"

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

class SerialPtt : public Ptt {
 public:
  SerialPtt(int descriptor, int line_bit) : descriptor_(descriptor), line_bit_(line_bit) { apply(false); }
  ~SerialPtt() override {
    apply(false);
    ::close(descriptor_);
  }

 private:
  void apply(bool keyed) override {
    keyed_ = keyed;
    int bits = line_bit_;
    if (::ioctl(descriptor_, keyed ? TIOCMBIS : TIOCMBIC, &bits) != 0)
      report_once(std::string("cannot set the serial line: ") + std::strerror(errno));
  }

  int descriptor_;
  int line_bit_;
};

// rigctld answers every set command with `RPRT n`, 0 for success.
class RigctldPtt : public Ptt {
 public:
  explicit RigctldPtt(int socket) : socket_(socket) { apply(false); }
  ~RigctldPtt() override {
    apply(false);
    ::close(socket_);
  }

 private:
  void apply(bool keyed) override {
    keyed_ = keyed;
    const std::string command = keyed ? "T 1\n" : "T 0\n";
    std::string reply;
    if (!send_all(command) || !read_line(reply) || reply.rfind("RPRT 0", 0) != 0)
      report_once("rigctld did not accept " + command.substr(0, 3) + ": '" + reply + "'");
  }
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
      if (::poll(&ready, 1, kReplyTimeoutMs) <= 0) return false;
      if (::recv(socket_, &character, 1, 0) != 1) return false;
      if (character == '\n') return true;
      line += character;
    }
  }

  int socket_;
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
  if (device.empty()) {
    *error = "--ptt serial:DEVICE[:dtr|:rts] needs a device";
    return nullptr;
  }
  const int descriptor = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (descriptor < 0) {
    *error = "--ptt " + device + ": " + std::strerror(errno);
    return nullptr;
  }
  int bits = 0;
  if (::ioctl(descriptor, TIOCMGET, &bits) != 0) {
    *error = "--ptt " + device + ": not a serial port";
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
  return std::make_unique<RigctldPtt>(socket);
}

}  // namespace

void Ptt::report_once(const std::string& message) {
  if (reported_) return;
  reported_ = true;
  std::cerr << "korapix: PTT: " << message << '\n';
}

std::unique_ptr<Ptt> Ptt::open(const std::string& setting, std::string* error) {
  constexpr std::string_view kSerial = "serial:";
  constexpr std::string_view kRigctld = "rigctld:";
  if (setting.rfind(kSerial, 0) == 0) return open_serial(setting.substr(kSerial.size()), error);
  if (setting.rfind(kRigctld, 0) == 0) return open_rigctld(setting.substr(kRigctld.size()), error);
  *error = "--ptt " + setting + ": use serial:DEVICE[:dtr|:rts] or rigctld:HOST:PORT";
  return nullptr;
}

}  // namespace host
