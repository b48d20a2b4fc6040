#pragma once
// One run of the station on a virtual PC: the host builds the PC with its attachments, runs
// start-up and the station until Q or power-off, and writes the outputs.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pc/cpu_model.h"
#include "pc/station_time.h"

namespace host {

struct DriveMapping {
  char letter;
  std::filesystem::path directory;
};

struct SessionOptions {
  std::string tail;  // the DOS command tail, e.g. 1/V/+00
  bool headless = true;
  std::optional<std::filesystem::path> audio_in;
  std::optional<std::filesystem::path> audio_out;
  int sample_rate_hz = 44100;
  int audio_out_bits = 16;
  std::string script;  // script text
  std::optional<double> until_seconds;
  std::optional<std::filesystem::path> screenshot;
  std::optional<std::filesystem::path> disk;
  std::optional<uint64_t> disk_size;
  std::vector<DriveMapping> drives;
  std::optional<std::filesystem::path> printer;
  pc::CpuModel cpu = pc::kFastCpu;
  bool mouse = true;
  std::optional<std::filesystem::path> text_log;
  std::optional<std::filesystem::path> dump_state;
  // Power off this long after the end of the --audio-in recording (decode).
  std::optional<double> off_after_audio_seconds;
  // Power off this long after the transmitter has been keyed and released (encode).
  std::optional<double> off_after_transmit_seconds;
};

struct SessionResult {
  int exit_code = 0;      // 0 after Q or power-off; 2 for unusable options, files or script
  std::string error;      // one clear line when exit_code is 2
  bool program_exited = false;  // the station ended itself with Q
  pc::StationTime station_time = 0;
};

SessionResult run_session(const SessionOptions& options);

}  // namespace host
