#include "host/cli/batch_commands.h"

#include <filesystem>
#include <string>

#include "host/cli/common_options.h"
#include "host/run/commands.h"

namespace host {

namespace {

class DecodeCommand : public Command {
 public:
  void add_options(CLI::App& command) override {
    command.add_option("inputs", decode_.inputs, "the recordings: files, FIFOs, or - for standard input")
        ->required();
    command.add_option("-o,--output", decode_.output,
                       "the pictures of the one recording are OUT-001.png, OUT-002.png ...\n"
                       "(default: INPUT-001.png ... beside the recording)");
    command.add_option("-d,--directory", decode_.directory,
                       "write the pictures into DIR as STEM-001.png ...");
    command.add_option("--screen", decode_.screen, "PNG of the station's whole screen at the end");
    command.add_option("-j,--jobs", decode_.jobs, "recordings decoded at once (default: one per core)")
        ->check(CLI::Range(1, 1024));
    command.add_option("--start", decode_.start_seconds, "skip the first SECONDS of each recording")
        ->check(kSeconds);
    command
        .add_option("--min-rows", decode_.minimum_rows,
                    "keep pictures of at least N rows (default: half an SSTV frame)")
        ->check(CLI::Range(1, 1000000));
    command.add_option("--aspect", aspect_, "SSTV pictures at 4:3 (default) or the screen's pixels")
        ->check(CLI::IsMember({"4:3", "screen"}));
    command.add_option("--fax", decode_.fax, "receive FAX at 120 or 90 lines per minute")
        ->check(CLI::IsMember({"120", "90"}));
    add_common_options(command, common_);
  }

  std::string check() override {
    if (std::string error = apply_common(common_, decode_.session); !error.empty()) return error;
    decode_.aspect = aspect_ == "screen" ? PictureAspect::Screen : PictureAspect::FourThree;
    return {};
  }

  Outcome run(const Invocation&) override { return exit_with(run_decode(decode_)); }

 private:
  DecodeOptions decode_;
  std::string aspect_ = "4:3";
  CommonOptions common_;
};

class EncodeCommand : public Command {
 public:
  void add_options(CLI::App& command) override {
    command.add_option("input", encode_.input, "the picture")->required();
    command.add_option("-o,--output", encode_.output, "the WAV to write (default: INPUT.wav)");
    command.add_option("--fax", encode_.fax, "send FAX at 120 or 90 lines per minute")
        ->check(CLI::IsMember({"120", "90"}));
    command.add_option("--format", encode_.format_seconds, "SSTV frame of 8, 16 or 32 seconds")
        ->check(CLI::IsMember({8, 16, 32}));
    command.add_option("--bits", encode_.bits, "WAV sample format: 8, 16 or 32 (float) bits")
        ->check(CLI::IsMember({8, 16, 32}));
    command.add_option("--sample-rate", encode_.session.sample_rate_hz, "sample rate of the WAV in Hz")
        ->check(CLI::Range(8000, 192000));
    add_transmit_level(command, encode_.session);
    command
        .add_option("--fit", fit_,
                    "a picture of another shape: stretch it to the window (default), pad it\n"
                    "with black borders, or crop it to fill the window")
        ->check(CLI::IsMember({"stretch", "pad", "crop"}));
    add_common_options(command, common_, false);
  }

  std::string check() override {
    if (std::string error = apply_common(common_, encode_.session); !error.empty()) return error;
    encode_.fit = *fit_named(fit_);
    return {};
  }

  Outcome run(const Invocation&) override { return exit_with(run_encode(encode_)); }

  std::string reword_parse_error(std::string message) const override {
    if (message.find("--script") == std::string::npos) return message;
    return "encode takes no --script: it runs the station's load, format and transmit keys itself; "
           "write a caption on the picture first, or script a whole run with --headless --audio-out";
  }

 private:
  EncodeOptions encode_;
  std::string fit_ = "stretch";
  CommonOptions common_;
};

class ConvertCommand : public Command {
 public:
  void add_options(CLI::App& command) override {
    command.add_option("input", in_, "a PNG or a picture file")->required();
    command.add_option("output", out_, "a picture file or a PNG")->required();
    command.add_option("--mode", mode_,
                       "the screen a PNG becomes: 640x480, 640x350, 640x200, 320x200 (default: its\n"
                       "own size when it is one of these, else 640x480)");
    command.add_option("--fit", fit_, "a PNG of another size: stretch (default), pad or crop")
        ->check(CLI::IsMember({"stretch", "pad", "crop"}));
  }

  Outcome run(const Invocation&) override {
    return exit_with(run_convert(in_, out_, mode_, *fit_named(fit_)));
  }

 private:
  std::filesystem::path in_, out_;
  std::string mode_;
  std::string fit_ = "stretch";
};

class DemoCommand : public Command {
 public:
  void add_options(CLI::App& command) override {
    command.add_option("directory", directory_, "where the files go (default: korapix-demo)");
  }

  Outcome run(const Invocation&) override { return exit_with(run_demo(directory_)); }

 private:
  std::filesystem::path directory_ = "korapix-demo";
};

}  // namespace

std::unique_ptr<Command> make_decode_command() { return std::make_unique<DecodeCommand>(); }
std::unique_ptr<Command> make_encode_command() { return std::make_unique<EncodeCommand>(); }
std::unique_ptr<Command> make_convert_command() { return std::make_unique<ConvertCommand>(); }
std::unique_ptr<Command> make_demo_command() { return std::make_unique<DemoCommand>(); }

}  // namespace host
