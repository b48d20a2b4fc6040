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
  std::string output_label = "-o";  // how the user named the output, for error lines
};

// Receives the whole recording in receive mode and writes the screen as PNG.
int run_decode(const DecodeOptions& options);

struct EncodeOptions {
  std::filesystem::path input;   // a PNG or a picture file
  std::filesystem::path output;  // the WAV to write
  std::string fax;               // "", "120" or "90"
  int format_seconds = 0;        // 8, 16 or 32; 0: 8 for SSTV, the whole screen for FAX
  int bits = 16;
  SessionOptions session;
  std::string output_label = "-o";  // how the user named the output, for error lines
};

// Loads the picture into the station, chooses the format and transmits one SSTV frame or the
// whole FAX picture into a WAV file.
int run_encode(const EncodeOptions& options);

// `korapix convert IN OUT`: picture file <-> PNG by extension; `mode` names a required screen.
int run_convert(const std::filesystem::path& in, const std::filesystem::path& out, const std::string& mode);

// `korapix demo [DIR]`: the test card saved, transmitted to DIR/demo.wav and received back
// into DIR/demo.png.
int run_demo(const std::filesystem::path& directory);

}  // namespace host
