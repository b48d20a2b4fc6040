#pragma once
// The batch commands: scripted runs of the real station.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/picture/picture_convert.h"
#include "host/run/session.h"

namespace host {

struct DecodeOptions {
  std::vector<std::filesystem::path> inputs;
  std::filesystem::path output;     // -o OUT.png: the pictures are OUT-001.png ... (one input)
  std::filesystem::path directory;  // -d DIR: the pictures are DIR/STEM-001.png ...
  std::filesystem::path screen;     // the station's screen at the end, as PNG (one input)
  std::string fax;                  // "", "120" or "90"
  std::string sstv;                 // a standard SSTV mode forced on the air's receiver
  std::string wefax;                // "LPM[/IOC]": weather FAX received from the first sound on
  int jobs = 0;                     // recordings decoded at once; 0: one per core
  double start_seconds = 0;         // skipped at the start of each recording
  std::optional<int> minimum_rows;
  PictureAspect aspect = PictureAspect::FourThree;
  SessionOptions session;
};

// Recordings decoded at once when -j does not say: as many as fit the cores with the threads
// each decode keeps busy.
int default_decode_jobs();

// Receives each recording in receive mode and writes each picture received as
// STEM-001.png, STEM-002.png ..., one stdout line each. 0: pictures written; 1: none received;
// 2: an error.
int run_decode(const DecodeOptions& options);

struct EncodeOptions {
  std::filesystem::path input;   // a PNG or a picture file
  std::filesystem::path output;  // the WAV to write
  std::string fax;               // "", "120" or "90"
  int format_seconds = 0;        // 8, 16 or 32; 0: 8 for SSTV, the whole screen for FAX
  std::string sstv;              // a standard SSTV mode instead of the station's formats
  std::string wefax;             // or a weather-FAX broadcast, "LPM[/IOC]"
  int bits = 16;
  PictureFit fit = PictureFit::Stretch;  // how a picture of another shape goes into the window
  SessionOptions session;
  std::string output_label = "-o";  // how the user named the output, for error lines
};

// Loads the picture into the station, chooses the format and transmits one SSTV frame or the
// whole FAX picture into a WAV file; with `sstv`, the standard mode's transmitter sends it
// instead, beside the station.
int run_encode(const EncodeOptions& options);

// `korapix convert IN OUT`: picture file <-> PNG by extension; `mode` names a required screen.
int run_convert(const std::filesystem::path& in, const std::filesystem::path& out, const std::string& mode,
                PictureFit fit = PictureFit::Stretch);

// `korapix demo [DIR]`: the test card saved, transmitted to DIR/demo.wav and received back
// into DIR/demo.png.
int run_demo(const std::filesystem::path& directory);

}  // namespace host
