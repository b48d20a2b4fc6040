#include "host/cli/station_command.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iostream>

#include "host/audio/fourier_transform.h"
#include "host/cli/common_options.h"
#include "host/cli/options.h"
#include "host/live/live_program.h"
#include "host/live/live_session.h"
#include "host/run/air_receivers.h"
#include "host/run/script.h"

namespace host {

namespace {

// Receiving goes on this long after the end of an --audio-in recording, as in decode.
constexpr double kAfterRecordingSeconds = 0.5;
constexpr const char* kLeaveTheHelpScreen = "0 key Enter";

// Whether the script itself powers the PC off; an unusable one ends the run before it starts,
// with its own message.
bool script_ends_the_run(const std::string& script) {
  const ScriptParse parsed = parse_script(script);
  return !parsed.error.empty() ||
         std::any_of(parsed.events.begin(), parsed.events.end(),
                     [](const ScriptEvent& event) { return event.action == ScriptAction::Off; });
}

// `default` and `device:NAME` name a sound-card device; anything else is a file.
struct AudioArgument {
  bool device = false;
  std::string name;  // the device ("" = default) or the file
};

AudioArgument audio_argument(const std::string& text) {
  constexpr std::string_view kDevicePrefix = "device:";
  if (text == "default") return {true, ""};
  if (text.rfind(kDevicePrefix, 0) == 0) return {true, text.substr(kDevicePrefix.size())};
  return {false, text};
}

class StationCommand : public Command {
 public:
  void add_options(CLI::App& app) override {
    app.add_option("tail", session_.tail, "the DOS command tail x/y/z, e.g. 1/V/+00");
    app.add_flag("--headless", headless_,
                 "no window and no sound card; without it the live station opens a window (exit code 3\n"
                 "when this machine has no display or sound card)");
    app.add_option("--audio-in", audio_in_,
                   "receive from an audio file (WAV and what libsndfile reads), or from a sound card:\n"
                   "'default' or 'device:NAME' (live station only; default without --headless). A\n"
                   "headless run without --script then leaves the help screen as if Enter were\n"
                   "pressed, and ends after the recording and the script's last action");
    app.add_option("--audio-out", audio_out_,
                   "write the transmitted signal to a WAV file, or play it: 'default' or 'device:NAME'");
    app.add_option("--speaker-out", speaker_out_,
                   "where the PC speaker sounds in a live station: 'default', 'device:NAME' or 'none'\n"
                   "(default: the playback device, or the default device when --audio-out is a file)");
    app.add_flag("--pacing-report", live_.pacing_report,
                 "live station: at the end, how closely station time kept to the wall clock");
    app.add_flag("--list-audio", list_devices_, "list the sound card's capture and playback devices");
    app.add_option("--sample-rate", session_.sample_rate_hz,
                   "sample rate of --audio-out and the sound card in Hz")
        ->check(CLI::Range(8000, 192000));
    app.add_option("--ptt", ptt_,
                   "key a transmitter while the station sends: serial:DEVICE[:dtr|:rts] (a line of a\n"
                   "serial port, DTR by default) or rigctld:HOST:PORT (the radio-control daemon)");
    app.add_option("--record", record_,
                   "keep the session in DIR: capture.wav and input.txt, replayed exactly by\n"
                   "--headless --audio-in DIR/capture.wav --script DIR/input.txt");
    app.add_option("--until", session_.until_seconds, "power off after this many seconds of station time")
        ->check(kSeconds);
    app.add_option("--screenshot", screenshot_, "PNG of the screen when the run ends");
    app.add_option("--autosave", autosave_,
                   "write each received picture into DIR as YYYYMMDD-HHMMSSZ-MODE.png (UTC of its first\n"
                   "row), with DIR/latest.png and DIR/inprogress.png (live station, or --headless with\n"
                   "--audio-in)");
    app.add_option("--disk", disk_, "host directory of drive C: (default: the working directory)");
    app.add_option("--disk-size", session_.disk_size, "free space of drive C: in bytes")->check(kBytes);
    app.add_option("--drive", drives_, "another drive, X=DIR")->expected(1)->allow_extra_args(false);
    app.add_option("--printer", printer_, "file that receives what is printed on LPT1");
    app.add_flag("--no-mouse", no_mouse_, "run without a mouse driver");
    add_transmit_level(app, session_);
    add_clock_ppm(app, session_);
    add_common_options(app, common_);
  }

  std::string check() override {
    if (std::string error = apply_common(common_, session_); !error.empty()) return error;
    if (list_devices_) return {};  // the rest of the line does not matter to the list
    if (std::string error = check_audio(); !error.empty()) return error;
    if (std::string error = check_files(); !error.empty()) return error;
    session_.headless = headless_;
    // A recording and no script: the station leaves its help screen as if Enter were pressed at
    // its start, and receives. The key is a script event, as an operator's would be.
    if (headless_ && session_.audio_in && session_.script.empty()) session_.script = kLeaveTheHelpScreen;
    // The receivers of the standard modes listen beside the station to what it hears.
    if (session_.air_receivers.empty()) {
      AirReceiverChoice choice;
      choice.clock_ppm = session_.air_clock_ppm;
      session_.air_receivers = air_receivers(choice);
    }
    if (headless_) return check_headless_ending();
    return {};
  }

  Outcome run(const Invocation& invocation) override {
    if (list_devices_) {
      return exit_with(invocation.live_front_end ? invocation.live_front_end->list_audio()
                                                 : exec_live_program(invocation.argv, false));
    }
    if (headless_) {
      const SessionResult result = run_session(session_);
      if (!result.note.empty()) std::cerr << "korapix: " << result.note << '\n';
      return {result.exit_code, result.error};
    }
    live_.device_sample_rate_hz = session_.sample_rate_hz;
    live_.session = session_;
    live_.place_setting = invocation.place_setting;
    if (!invocation.live_front_end) return exit_with(exec_live_program(invocation.argv, true));
    // The live station's tuning strip shows the received signal's spectrum.
    if (const std::string missing = spectrum_library_missing(); !missing.empty()) return refuse(missing);
    return exit_with(invocation.live_front_end->run(live_));
  }

 private:
  // Files or sound-card devices for the audio, and where the speaker sounds. The settings that
  // only the live station uses (sound-card devices, --speaker-out, --record) are left out of a
  // headless run when they come from the settings file; typed on the command line, they make
  // a settings file's headless give way, and beside a typed --headless they are refused.
  std::string check_audio() {
    AudioArgument in = audio_argument(audio_in_);
    AudioArgument out = audio_argument(audio_out_);
    const bool live_only_typed = (in.device && typed("--audio-in")) || (out.device && typed("--audio-out")) ||
                                 typed("--speaker-out") || typed("--record");
    if (headless_ && live_only_typed) {
      if (typed("--headless"))
        return "sound-card devices, --speaker-out and --record need the live station (no --headless)";
      headless_ = false;
    }
    if (headless_) {
      if (in.device) in = {};
      if (out.device) out = {};
      speaker_out_.clear();
      record_.clear();
    }
    if (!in.name.empty() && !in.device) session_.audio_in = in.name;
    if (!out.name.empty() && !out.device) session_.audio_out = out.name;
    live_.capture_device = in.name;
    live_.playback_device = out.name;
    if (!speaker_out_.empty()) {
      const AudioArgument speaker = audio_argument(speaker_out_);
      if (!speaker.device && speaker_out_ != "none")
        return "--speaker-out " + speaker_out_ + ": use default, device:NAME or none";
      live_.speaker_device = speaker_out_ == "none" ? "none" : speaker.name;
    }
    return {};
  }

  // The PTT, the session's files and the DOS drives.
  std::string check_files() {
    if (!ptt_.empty()) session_.ptt = ptt_;
    if (!record_.empty()) live_.record = record_;
    if (!screenshot_.empty()) session_.screenshot = screenshot_;
    if (!autosave_.empty()) session_.autosave = autosave_;
    if (!disk_.empty()) {
      if (std::string error = make_settings_disk(); !error.empty()) return error;
      session_.disk = disk_;
    }
    if (!printer_.empty()) session_.printer = printer_;
    session_.mouse = !no_mouse_;
    for (const std::string& drive : drives_) {
      if (drive.size() < 3 || drive[1] != '=' || !std::isalpha(static_cast<unsigned char>(drive[0])))
        return "--drive " + drive + ": use X=DIR";
      session_.drives.push_back(
          {static_cast<char>(std::toupper(static_cast<unsigned char>(drive[0]))), drive.substr(2)});
    }
    return {};
  }

  // Drive C:'s directory named in the settings file is the station's home for every run: it is
  // made on the first run that needs it. One typed on the command line must be there already,
  // so that a mistyped name is refused, not made.
  std::string make_settings_disk() {
    std::error_code code;
    if (typed("--disk") || std::filesystem::exists(disk_, code)) return {};
    std::filesystem::create_directories(disk_, code);
    if (code) return "--disk " + disk_ + ": cannot be made: " + code.message();
    std::cerr << "korapix: made " << disk_ << ", drive C: of the settings file's disk\n";
    return {};
  }

  // A headless run needs something that ends it.
  std::string check_headless_ending() {
    const bool script_ends = script_ends_the_run(session_.script);
    if (!session_.until_seconds && !session_.audio_in && !script_ends) {
      return "--headless runs until something ends it: give --until SECONDS, a script event "
             "'TIME off', or --audio-in FILE (the run ends with the recording)";
    }
    // The recording's end ends the run, unless --until or the script says when.
    if (session_.audio_in && !session_.until_seconds && !script_ends)
      session_.off_after_audio_seconds = kAfterRecordingSeconds;
    if (session_.events && session_.audio_in) {
      if (const std::string missing = spectrum_library_missing(); !missing.empty())
        return "--events: " + missing;
    }
    return {};
  }

  SessionOptions session_;
  CommonOptions common_;
  LiveOptions live_;
  bool headless_ = false;
  bool list_devices_ = false;
  bool no_mouse_ = false;
  std::string audio_in_, audio_out_, speaker_out_, ptt_, record_;
  std::string screenshot_, autosave_, disk_, printer_;
  std::vector<std::string> drives_;
};

}  // namespace

std::unique_ptr<Command> make_station_command() { return std::make_unique<StationCommand>(); }

}  // namespace host
