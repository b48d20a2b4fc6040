#include "host/cli/batch_commands.h"

#include <cctype>
#include <filesystem>
#include <string>

#include "host/cli/common_options.h"
#include "host/cli/options.h"
#include "host/live/air_send.h"
#include "host/live/live_program.h"
#include "host/run/air_transmission.h"
#include "host/run/commands.h"

namespace host {

namespace {

constexpr size_t kHelpWidth = 80;  // of an option's text in --help

bool is_picture_name(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  for (char& character : extension)
    character = static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
  return extension == ".png" || extension == ".jpg" || extension == ".jpeg";
}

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
    command
        .add_option("-j,--jobs", decode_.jobs,
                    "recordings decoded at once (default: one for every two cores)")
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
    command.add_option("--sstv", decode_.sstv,
                       "receive standard SSTV in this mode only, for a picture joined after its VIS\n"
                       "(default: every mode, found by its VIS or its line period)");
    command.add_option("--wefax", decode_.wefax,
                       "receive weather FAX at LPM[/IOC] (60, 90, 120, 240; IOC 576 or 288) from the\n"
                       "first sound on, for a chart joined after its start (default: broadcasts are\n"
                       "found by their start tone and phasing)");
    add_clock_ppm(command, decode_.session);
    add_common_options(command, common_);
  }

  std::string check() override {
    if (std::string error = apply_common(common_, decode_.session); !error.empty()) return error;
    if (!decode_.sstv.empty()) {
      if (std::string error = check_sstv_mode(decode_.sstv); !error.empty()) return error;
    }
    if (!decode_.wefax.empty()) {
      if (std::string error = check_wefax_format(decode_.wefax); !error.empty()) return error;
    }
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
    command
        .add_option("input", encode_.input, "the picture: a PNG, a JPEG or a picture file (told by content)")
        ->required();
    command.add_option("-o,--output", encode_.output, "the WAV to write (default: INPUT.wav)");
    command.add_option("--fax", encode_.fax, "send FAX at 120 or 90 lines per minute")
        ->check(CLI::IsMember({"120", "90"}));
    command.add_option("--format", encode_.format_seconds, "SSTV frame of 8, 16 or 32 seconds")
        ->check(CLI::IsMember({8, 16, 32}));
    command.add_option("--sstv", encode_.sstv,
                       "send in a standard SSTV mode instead:\n" + sstv_mode_names(kHelpWidth));
    command.add_option("--wefax", encode_.wefax,
                       "send a weather-FAX broadcast instead, at LPM[/IOC]: 60, 90, 120 or 240 lines\n"
                       "a minute, IOC 576 (default) or 288; start tone, phasing, the chart at full\n"
                       "width, stop tone, black");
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
    if (!encode_.sstv.empty()) {
      if (std::string error = check_sstv_mode(encode_.sstv); !error.empty()) return error;
    }
    if (!encode_.wefax.empty()) {
      if (std::string error = check_wefax_format(encode_.wefax); !error.empty()) return error;
    }
    if (!encode_.sstv.empty() || !encode_.wefax.empty()) {
      // The station's formats typed beside a standard mode ask for two things at once; from the
      // settings file they give way to it.
      const std::string mode = encode_.wefax.empty() ? "--sstv" : "--wefax";
      if (typed("--fax") || typed("--format"))
        return mode + " names the whole transmission: leave out --fax and --format";
      encode_.fax.clear();
      encode_.format_seconds = 0;
    }
    // FAX has its own size: with --fax, an SSTV --format of the settings file gives way, and the
    // other way round.
    if (!encode_.fax.empty() && encode_.format_seconds != 0) {
      if (typed("--fax") == typed("--format"))
        return "--format and --fax: --format is the SSTV frame, --fax sends FAX instead; give one of them";
      if (typed("--fax")) {
        encode_.format_seconds = 0;
      } else {
        encode_.fax.clear();
      }
    }
    if (is_picture_name(encode_.output)) {
      return "-o " + encode_.output.string() +
             ": encode writes a WAV recording, not a picture; name it .wav (convert makes picture files)";
    }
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

// `korapix send IN --sstv NAME`: the sound card is the live program's, so a send is handed over
// to it as a live run is; it needs no display.
class SendCommand : public Command {
 public:
  void add_options(CLI::App& command) override {
    command.add_option("input", send_.transmission.input, "the picture")->required();
    command.add_option("--sstv", send_.transmission.sstv,
                       "the standard SSTV mode:\n" + sstv_mode_names(kHelpWidth));
    command.add_option("--wefax", send_.transmission.wefax,
                       "or a weather-FAX broadcast at LPM[/IOC]: 60, 90, 120 or 240; 576 or 288");
    command
        .add_option("--fit", fit_,
                    "a picture of another shape: stretch it to the mode's size (default), pad it\n"
                    "with black borders, or crop it to fill")
        ->check(CLI::IsMember({"stretch", "pad", "crop"}));
    command.add_option("--audio-out", audio_out_, "the sound card's device: 'default' or 'device:NAME'");
    command.add_option("--sample-rate", send_.device_sample_rate_hz, "the sound card's sample rate in Hz")
        ->check(CLI::Range(8000, 192000));
    command.add_option("--ptt", ptt_,
                       "key a transmitter while sending: serial:DEVICE[:dtr|:rts] or rigctld:HOST:PORT");
    add_transmit_level(command, level_);
  }

  std::string check() override {
    send_.transmission.fit = *fit_named(fit_);
    send_.transmission.level_dbfs = level_.tx_level_dbfs;
    if (!ptt_.empty()) send_.ptt = ptt_;
    constexpr std::string_view kDevicePrefix = "device:";
    if (audio_out_.rfind(kDevicePrefix, 0) == 0) {
      send_.playback_device = audio_out_.substr(kDevicePrefix.size());
    } else if (audio_out_ != "default") {
      return "--audio-out " + audio_out_ +
             ": send plays on the sound card: use default or device:NAME "
             "(encode writes a WAV file)";
    }
    const AirTransmitRequest& request = send_.transmission;
    if (request.sstv.empty() == request.wefax.empty())
      return "send: name the mode with --sstv NAME or --wefax LPM";
    if (!request.wefax.empty()) return check_wefax_format(request.wefax);
    return check_sstv_mode(request.sstv);
  }

  Outcome run(const Invocation& invocation) override {
    if (!invocation.live_front_end) return exit_with(exec_live_program(invocation.argv, false));
    return exit_with(invocation.live_front_end->send(send_));
  }

 private:
  SendOptions send_;
  SessionOptions level_;  // --tx-level
  std::string fit_ = "stretch";
  std::string audio_out_ = "default";
  std::string ptt_;
};

class ConvertCommand : public Command {
 public:
  void add_options(CLI::App& command) override {
    command.add_option("input", in_, "a PNG, a JPEG or a picture file (told by content)")->required();
    command
        .add_option("output", out_,
                    "the picture file a PNG or JPEG becomes, or the PNG a picture file becomes")
        ->required();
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
std::unique_ptr<Command> make_send_command() { return std::make_unique<SendCommand>(); }

}  // namespace host
