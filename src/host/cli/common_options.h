#pragma once
// The checks and options more than one command shares: numbers of seconds and of bytes, the
// transmitted level, and the station's options (--cpu, --box, --script and the logs).
#include <CLI/CLI.hpp>
#include <optional>
#include <string>

#include "host/run/session.h"

namespace host {

// A number of seconds from 0 up, with a message that says so.
extern const CLI::Validator kSeconds;
// A count of bytes: a whole number from 0 up.
extern const CLI::Validator kBytes;

// --tx-level into `session`.
void add_transmit_level(CLI::App& command, SessionOptions& session);

// --clock-ppm into `session`: the sound card's clock error for the air's receivers beside the
// station, when they cannot measure it (a chart joined without its phasing).
void add_clock_ppm(CLI::App& command, SessionOptions& session);

struct CommonOptions {
  std::string cpu = "fast";
  std::string box = "auto";
  std::string script;
  std::optional<std::string> text_log;
  std::optional<std::string> dump_state;
  std::optional<std::string> events;
};

// encode runs a script of its own and offers none.
void add_common_options(CLI::App& command, CommonOptions& common, bool with_script = true);

// Turns the common options into the session's; returns an error text or empty.
std::string apply_common(const CommonOptions& common, SessionOptions& session);

}  // namespace host
