#pragma once
// The batch commands: scripted runs of the real station.
#include <filesystem>
#include <string>

#include "host/session.h"

namespace host {

struct DecodeOptions {
  std::filesystem::path input;
  std::filesystem::path output;
  std::string fax;  // "", "120" or "90"
  SessionOptions session;
};

// Receives the whole recording in receive mode and writes the screen as PNG.
int run_decode(const DecodeOptions& options);

}  // namespace host
