#include "host/cli/options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "host/audio/fourier_transform.h"
#include "host/audio/transmit_level.h"
#include "host/cli/command_word.h"
#include "host/cli/config_file.h"
#include "host/live/live_program.h"
#include "host/live/live_session.h"
#include "host/run/commands.h"
#include "host/run/session.h"

namespace host {

namespace {

constexpr const char* kDescription =
    "KORAPIX: slow-scan TV and FAX picture station for amateur radio, on a virtual PC.\n"
    "TAIL is the DOS command tail x/y/z: x = COM port (1 or 2), y = display (V, E, C or H),\n"
    "z = FAX timing trim (-99 to +99); e.g. 1/V/+00. Each part may be left out (2, 1/H, //-05);\n"
    "the station reads the tail at fixed columns, so x and y are one character and z three.\n"
    "A first word that is neither a command nor of this shape is refused.\n"
    "Commands: decode, encode, convert, demo (each with --help).\n"
    "In the live window: Ctrl+T hides and shows the tuning strip, Ctrl+S saves the screen.\n"
    "Settings: $XDG_CONFIG_HOME/korapix/korapix.conf (~/.config/...), name = value, read first.";

struct CommonOptions {
  std::string cpu = "fast";
  std::string box = "auto";
  std::string script;
  std::optional<std::string> text_log;
  std::optional<std::string> dump_state;
  std::optional<std::string> events;
};

// --script takes a file name, or the script itself.
std::optional<std::string> script_text(const std::string& argument, std::string* error) {
  if (argument.empty()) return std::string();
  std::error_code code;
  if (argument.find_first_of(";\n") == std::string::npos &&
      std::filesystem::is_regular_file(argument, code)) {
    std::ifstream file(argument, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    if (!file.good() && !file.eof()) {
      *error = "--script " + argument + ": cannot be read";
      return std::nullopt;
    }
    return text.str();
  }
  // A single word is no event: it was meant as a file.
  if (argument.find_first_of(" \t;\n") == std::string::npos) {
    *error = "--script " + argument + ": no such file";
    return std::nullopt;
  }
  return argument;
}

// A number of seconds from 0 up, with a message that says so.
const CLI::Validator kSeconds(
    [](std::string& text) -> std::string {
      double value = -1;
      try {
        value = std::stod(text);
      } catch (...) {
      }
      return value >= 0 && value <= 1e7 ? std::string() : "must be a number of seconds from 0 up";
    },
    "SECONDS");

// The transmitted tone's peak: from kLowestTransmitLevelDbfs up to full scale.
const CLI::Validator kTransmitLevel(
    [](std::string& text) -> std::string {
      double value = 1;
      try {
        value = std::stod(text);
      } catch (...) {
      }
      return value >= kLowestTransmitLevelDbfs && value <= 0 ? std::string() : "must be dBFS from -60 to 0";
    },
    "DB");

void add_transmit_level(CLI::App& command, SessionOptions& session) {
  command
      .add_option("--tx-level", session.tx_level_dbfs,
                  "peak level of the transmitted tone in dBFS, in WAV files and on the sound card\n"
                  "(default -6; 0 is full scale)")
      ->check(kTransmitLevel);
}

// A count of bytes: a whole number from 0 up.
const CLI::Validator kBytes(
    [](std::string& text) -> std::string {
      return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos && text.size() < 19
                 ? std::string()
                 : "must be a whole number of bytes";
    },
    "BYTES");

constexpr std::string_view kCommands[] = {"decode", "encode", "convert", "demo"};

// Receiving goes on this long after the end of an --audio-in recording, as in decode.
constexpr double kAfterRecordingSeconds = 0.5;

// Whether the script itself powers the PC off; an unusable one ends the run before it starts,
// with its own message.
bool script_ends_the_run(const std::string& script) {
  const ScriptParse parsed = parse_script(script);
  return !parsed.error.empty() ||
         std::any_of(parsed.events.begin(), parsed.events.end(),
                     [](const ScriptEvent& event) { return event.action == ScriptAction::Off; });
}

// encode runs a script of its own and offers none.
void add_common_options(CLI::App& command, CommonOptions& common, bool with_script = true) {
  command.add_option("--cpu", common.cpu, "the PC's speed class: fast (486) or slow (XT)")
      ->check(CLI::IsMember({"fast", "slow"}));
  command
      .add_option("--box", common.box,
                  "the interface box's receive circuit: auto (the default: the comparator\n"
                  "while the signal is strong, fm while it is weak), comparator (the plain\n"
                  "hardware circuit) or fm (a discriminator that hears pictures through noise)")
      ->check(CLI::IsMember({"auto", "fm", "comparator"}));
  if (with_script)
    command.add_option("--script", common.script, "timed operator input: a file, or the events themselves");
  command.add_option("--text-log", common.text_log, "log every DOS string output as ROW COL TEXT");
  command.add_option("--dump-state", common.dump_state, "write the station record's fields at power-off");
  command.add_option("--events", common.events,
                     "one JSON object a line for a watching program: lines, frames, standards,\n"
                     "displays, transmissions with their DTR times, saves and loads, pictures\n"
                     "autosaved, power-off");
}

// Turns the common options into the session's; returns an error text or empty.
std::string apply_common(const CommonOptions& common, SessionOptions& session) {
  session.cpu = *pc::cpu_model_named(common.cpu);
  session.receive_circuit = common.box == "comparator" ? pc::ReceiveCircuit::kComparator
                            : common.box == "fm"       ? pc::ReceiveCircuit::kDiscriminator
                                                       : pc::ReceiveCircuit::kAdaptive;
  std::string error;
  const auto script = script_text(common.script, &error);
  if (!script) return error;
  session.script = *script;
  if (common.text_log) session.text_log = *common.text_log;
  if (common.dump_state) session.dump_state = *common.dump_state;
  if (common.events) session.events = *common.events;
  session.progress = true;  // shown only when stderr is a terminal
  return {};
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

// A settings file that cannot be used: the message names the file and the line.
struct SettingsError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The settings file as the option parser takes it: every name checked against the options of
// its section, and each line remembered, so that a value the parser refuses names its line.
class SettingsFormat : public CLI::Config {
 public:
  explicit SettingsFormat(const CLI::App& app) : app_(app) {}

  std::string to_config(const CLI::App*, bool, bool, std::string) const override { return {}; }

  std::vector<CLI::ConfigItem> from_config(std::istream& input) const override {
    file_name_ = app_.get_config_ptr()->as<std::string>();
    const std::string text((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
    const ConfigFile file = parse_config_text(text, file_name_);
    if (!file.error.empty()) throw SettingsError(file.error);
    std::vector<CLI::ConfigItem> settings;
    std::map<std::string, size_t> item_of;  // section/name -> its item
    for (const ConfigSetting& setting : file.settings) {
      const std::string place = config_place(file_name_, setting.line);
      const CLI::App* command = &app_;
      if (!setting.section.empty()) {
        try {
          command = app_.get_subcommand(setting.section);
        } catch (const CLI::OptionNotFound&) {
          throw SettingsError(place + "[" + setting.section + "] is no command");
        }
      }
      const bool is_tail = setting.section.empty() && setting.name == "tail";
      const CLI::Option* option = command->get_option_no_throw(is_tail ? "tail" : "--" + setting.name);
      if (!option || setting.name == "help" || setting.name == "config" || setting.name == "no-config")
        throw SettingsError(place + "'" + setting.name + "' is no setting" +
                            (setting.section.empty() ? "" : " of [" + setting.section + "]"));
      const bool flag = option->get_expected_min() == 0;
      if (setting.value.empty() && !flag) throw SettingsError(place + setting.name + " needs a value");
      const std::string key = setting.section + "/" + setting.name;
      // A name given again adds a value (--drive); the parser refuses a second for the others.
      if (const auto seen = item_of.find(key); seen != item_of.end()) {
        settings[seen->second].inputs.push_back(setting.value);
        continue;
      }
      CLI::ConfigItem item;
      if (!setting.section.empty()) item.parents = {setting.section};
      item.name = setting.name;
      item.inputs = {setting.value.empty() ? "true" : setting.value};
      item_of[key] = settings.size();
      lines_[key] = setting.line;
      settings.push_back(std::move(item));
    }
    return settings;
  }

  // "FILE:LINE: " when `message` is about a setting the command line did not override.
  std::string place_of(const std::string& message, const std::vector<std::string>& arguments) const {
    for (const auto& [key, line] : lines_) {
      const std::string option = "--" + key.substr(key.find('/') + 1);
      const size_t at = message.find(option);
      if (at == std::string::npos) continue;
      const size_t after = at + option.size();
      if (after < message.size() && message[after] != ':' && message[after] != ' ') continue;
      const bool typed = std::any_of(arguments.begin(), arguments.end(), [&](const std::string& argument) {
        return argument == option || argument.rfind(option + "=", 0) == 0;
      });
      if (!typed) return config_place(file_name_, line);
    }
    return {};
  }

 private:
  const CLI::App& app_;
  mutable std::string file_name_;
  mutable std::map<std::string, int> lines_;
};

int report(const SessionResult& result) {
  if (!result.error.empty()) std::cerr << "korapix: " << result.error << '\n';
  return result.exit_code;
}

}  // namespace

int run_command_line(int argc, char** argv, const LiveFrontEnd* live_front_end) {
  CLI::App app{kDescription, "korapix"};
  app.require_subcommand(0, 1);

  SessionOptions session;
  CommonOptions common;
  std::string audio_in, audio_out, screenshot, disk, printer;
  std::vector<std::string> drives;
  bool no_mouse = false;
  CLI::Option* tail = app.add_option("tail", session.tail, "the DOS command tail x/y/z, e.g. 1/V/+00");
  // A first word that is no command and no tail is a mistyped command, answered as such even
  // when what follows it makes no sense as the station's options.
  const auto unknown_command = [tail] {
    return tail->count() == 0 ? std::string() : unknown_command_message(tail->results().front(), kCommands);
  };
  bool headless = false;
  app.add_flag("--headless", headless,
               "no window and no sound card; without it the live station opens a window (exit code 3\n"
               "when this machine has no display or sound card)");
  std::string speaker_out, ptt, record;
  bool list_devices = false;
  app.add_option("--audio-in", audio_in,
                 "receive from an audio file (WAV and what libsndfile reads), or from a sound card:\n"
                 "'default' or 'device:NAME' (live station only; default without --headless)");
  app.add_option("--audio-out", audio_out,
                 "write the transmitted signal to a WAV file, or play it: 'default' or 'device:NAME'");
  app.add_option("--speaker-out", speaker_out,
                 "where the PC speaker sounds in a live station: 'default', 'device:NAME' or 'none'\n"
                 "(default: the playback device, or the default device when --audio-out is a file)");
  bool pacing_report = false;
  app.add_flag("--pacing-report", pacing_report,
               "live station: at the end, how closely station time kept to the wall clock");
  app.add_flag("--list-audio", list_devices, "list the sound card's capture and playback devices");
  app.add_option("--sample-rate", session.sample_rate_hz,
                 "sample rate of --audio-out and the sound card in Hz")
      ->check(CLI::Range(8000, 192000));
  app.add_option("--ptt", ptt,
                 "key a transmitter while the station sends: serial:DEVICE[:dtr|:rts] (a line of a\n"
                 "serial port, DTR by default) or rigctld:HOST:PORT (the radio-control daemon)");
  app.add_option("--record", record,
                 "keep the session in DIR: capture.wav and input.txt, replayed exactly by\n"
                 "--headless --audio-in DIR/capture.wav --script DIR/input.txt");
  app.add_option("--until", session.until_seconds, "power off after this many seconds of station time")
      ->check(kSeconds);
  app.add_option("--screenshot", screenshot, "PNG of the screen when the run ends");
  std::string autosave;
  app.add_option("--autosave", autosave,
                 "write each received picture into DIR as YYYYMMDD-HHMMSSZ-MODE.png (UTC of its first\n"
                 "row), with DIR/latest.png and DIR/inprogress.png (live station, or --headless with\n"
                 "--audio-in)");
  app.add_option("--disk", disk, "host directory of drive C: (default: the working directory)");
  app.add_option("--disk-size", session.disk_size, "free space of drive C: in bytes")->check(kBytes);
  app.add_option("--drive", drives, "another drive, X=DIR")->expected(1)->allow_extra_args(false);
  app.add_option("--printer", printer, "file that receives what is printed on LPT1");
  app.add_flag("--no-mouse", no_mouse, "run without a mouse driver");
  add_transmit_level(app, session);
  add_common_options(app, common);

  DecodeOptions decode;
  std::string decode_aspect = "4:3";
  CLI::App* decode_command =
      app.add_subcommand("decode", "receive recordings and write each picture received as PNG");
  decode_command->add_option("inputs", decode.inputs, "the recordings: files, FIFOs, or - for standard input")
      ->required();
  decode_command->add_option("-o,--output", decode.output,
                             "the pictures of the one recording are OUT-001.png, OUT-002.png ...\n"
                             "(default: INPUT-001.png ... beside the recording)");
  decode_command->add_option("-d,--directory", decode.directory,
                             "write the pictures into DIR as STEM-001.png ...");
  decode_command->add_option("--screen", decode.screen, "PNG of the station's whole screen at the end");
  decode_command->add_option("-j,--jobs", decode.jobs, "recordings decoded at once (default: one per core)")
      ->check(CLI::Range(1, 1024));
  decode_command->add_option("--start", decode.start_seconds, "skip the first SECONDS of each recording")
      ->check(kSeconds);
  decode_command
      ->add_option("--min-rows", decode.minimum_rows,
                   "keep pictures of at least N rows (default: half an SSTV frame)")
      ->check(CLI::Range(1, 1000000));
  decode_command
      ->add_option("--aspect", decode_aspect, "SSTV pictures at 4:3 (default) or the screen's pixels")
      ->check(CLI::IsMember({"4:3", "screen"}));
  decode_command->add_option("--fax", decode.fax, "receive FAX at 120 or 90 lines per minute")
      ->check(CLI::IsMember({"120", "90"}));
  CommonOptions decode_common;
  add_common_options(*decode_command, decode_common);

  EncodeOptions encode;
  CLI::App* encode_command =
      app.add_subcommand("encode", "transmit a picture (PNG or picture file) into a WAV file");
  encode_command->add_option("input", encode.input, "the picture")->required();
  encode_command->add_option("-o,--output", encode.output, "the WAV to write (default: INPUT.wav)");
  encode_command->add_option("--fax", encode.fax, "send FAX at 120 or 90 lines per minute")
      ->check(CLI::IsMember({"120", "90"}));
  encode_command->add_option("--format", encode.format_seconds, "SSTV frame of 8, 16 or 32 seconds")
      ->check(CLI::IsMember({8, 16, 32}));
  encode_command->add_option("--bits", encode.bits, "WAV sample format: 8, 16 or 32 (float) bits")
      ->check(CLI::IsMember({8, 16, 32}));
  encode_command->add_option("--sample-rate", encode.session.sample_rate_hz, "sample rate of the WAV in Hz")
      ->check(CLI::Range(8000, 192000));
  add_transmit_level(*encode_command, encode.session);
  std::string encode_fit = "stretch";
  encode_command
      ->add_option("--fit", encode_fit,
                   "a picture of another shape: stretch it to the window (default), pad it\n"
                   "with black borders, or crop it to fill the window")
      ->check(CLI::IsMember({"stretch", "pad", "crop"}));
  CommonOptions encode_common;
  add_common_options(*encode_command, encode_common, false);

  std::filesystem::path convert_in, convert_out;
  std::string convert_mode;
  CLI::App* convert_command = app.add_subcommand("convert", "picture file <-> PNG, by extension");
  convert_command->add_option("input", convert_in, "a PNG or a picture file")->required();
  convert_command->add_option("output", convert_out, "a picture file or a PNG")->required();
  convert_command->add_option("--mode", convert_mode,
                              "the screen a PNG becomes: 640x480, 640x350, 640x200, 320x200 (default: its\n"
                              "own size when it is one of these, else 640x480)");
  std::string convert_fit = "stretch";
  convert_command->add_option("--fit", convert_fit, "a PNG of another size: stretch (default), pad or crop")
      ->check(CLI::IsMember({"stretch", "pad", "crop"}));

  std::filesystem::path demo_directory = "korapix-demo";
  CLI::App* demo_command =
      app.add_subcommand("demo", "send the test card to DIR/demo.wav and receive it into DIR/demo.png");
  demo_command->add_option("directory", demo_directory, "where the files go (default: korapix-demo)");

  // The settings file, read before the command line, which overrides it.
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const bool no_config = std::find(arguments.begin(), arguments.end(), "--no-config") != arguments.end();
  if (no_config && std::any_of(arguments.begin(), arguments.end(), [](const std::string& argument) {
        return argument == "--config" || argument.rfind("--config=", 0) == 0;
      })) {
    std::cerr << "korapix: --config and --no-config exclude each other\n";
    return 2;
  }
  const auto default_config = no_config ? std::nullopt : default_config_path();
  CLI::Option* config_option =
      app.set_config("--config", default_config ? default_config->string() : "",
                     "read settings from FILE (default: $XDG_CONFIG_HOME/korapix/korapix.conf, else\n"
                     "~/.config/korapix/korapix.conf): long options' names without --, name = value");
  config_option->type_name("FILE")->expected(1);
  bool no_config_given = false;
  app.add_flag("--no-config", no_config_given, "read no settings file")->excludes(config_option);
  auto settings = std::make_shared<SettingsFormat>(app);
  app.config_formatter(settings);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help);
  } catch (const SettingsError& error) {
    std::cerr << "korapix: " << error.what() << '\n';
    return 2;
  } catch (const CLI::FileError&) {
    std::cerr << "korapix: --config " << config_option->as<std::string>() << ": no such file\n";
    return 2;
  } catch (const CLI::ParseError& error) {
    std::string message = unknown_command();
    if (message.empty()) message = settings->place_of(error.what(), arguments) + error.what();
    if (encode_command->parsed() && message.find("--script") != std::string::npos) {
      message =
          "encode takes no --script: it runs the station's load, format and transmit keys itself; "
          "write a caption on the picture first, or script a whole run with --headless --audio-out";
    }
    std::cerr << "korapix: " << message << '\n';
    return 2;
  }
  if (const std::string command_error = unknown_command(); !command_error.empty()) {
    std::cerr << "korapix: " << command_error << '\n';
    return 2;
  }

  if (decode_command->parsed()) {
    if (std::string error = apply_common(decode_common, decode.session); !error.empty()) {
      std::cerr << "korapix: " << error << '\n';
      return 2;
    }
    decode.aspect = decode_aspect == "screen" ? PictureAspect::Screen : PictureAspect::FourThree;
    return run_decode(decode);
  }

  if (encode_command->parsed()) {
    if (std::string error = apply_common(encode_common, encode.session); !error.empty()) {
      std::cerr << "korapix: " << error << '\n';
      return 2;
    }
    encode.fit = *fit_named(encode_fit);
    return run_encode(encode);
  }
  if (convert_command->parsed())
    return run_convert(convert_in, convert_out, convert_mode, *fit_named(convert_fit));
  if (demo_command->parsed()) return run_demo(demo_directory);

  if (std::string error = apply_common(common, session); !error.empty()) {
    std::cerr << "korapix: " << error << '\n';
    return 2;
  }
  if (list_devices) return live_front_end ? live_front_end->list_audio() : exec_live_program(argv, false);
  LiveOptions live;
  const AudioArgument in = audio_argument(audio_in);
  const AudioArgument out = audio_argument(audio_out);
  if (headless && (in.device || out.device || !speaker_out.empty() || !record.empty())) {
    std::cerr
        << "korapix: sound-card devices, --speaker-out and --record need the live station (no --headless)\n";
    return 2;
  }
  if (!audio_in.empty() && !in.device) session.audio_in = audio_in;
  if (!audio_out.empty() && !out.device) session.audio_out = audio_out;
  live.capture_device = in.name;
  live.playback_device = out.name;
  if (!speaker_out.empty()) {
    const AudioArgument speaker = audio_argument(speaker_out);
    if (!speaker.device && speaker_out != "none") {
      std::cerr << "korapix: --speaker-out " << speaker_out << ": use default, device:NAME or none\n";
      return 2;
    }
    live.speaker_device = speaker_out == "none" ? "none" : speaker.name;
  }
  if (!ptt.empty()) session.ptt = ptt;
  if (!record.empty()) live.record = record;
  if (!screenshot.empty()) session.screenshot = screenshot;
  if (!autosave.empty()) session.autosave = autosave;
  if (!disk.empty()) session.disk = disk;
  if (!printer.empty()) session.printer = printer;
  session.mouse = !no_mouse;
  for (const std::string& drive : drives) {
    if (drive.size() < 3 || drive[1] != '=' || !std::isalpha(static_cast<unsigned char>(drive[0]))) {
      std::cerr << "korapix: --drive " << drive << ": use X=DIR\n";
      return 2;
    }
    session.drives.push_back(
        {static_cast<char>(std::toupper(static_cast<unsigned char>(drive[0]))), drive.substr(2)});
  }
  session.headless = headless;
  if (headless) {
    const bool script_ends = script_ends_the_run(session.script);
    if (!session.until_seconds && !session.audio_in && !script_ends) {
      std::cerr << "korapix: --headless runs until something ends it: give --until SECONDS, a script event "
                   "'TIME off', or --audio-in FILE (the run ends with the recording)\n";
      return 2;
    }
    // The recording's end ends the run, unless --until or the script says when.
    if (session.audio_in && !session.until_seconds && !script_ends)
      session.off_after_audio_seconds = kAfterRecordingSeconds;
    if (session.events && session.audio_in) {
      if (const std::string missing = spectrum_library_missing(); !missing.empty()) {
        std::cerr << "korapix: --events: " << missing << '\n';
        return 2;
      }
    }
    return report(run_session(session));
  }
  live.device_sample_rate_hz = session.sample_rate_hz;
  live.pacing_report = pacing_report;
  live.session = session;
  if (!live_front_end) return exec_live_program(argv, true);
  // The live station's tuning strip shows the received signal's spectrum.
  if (const std::string missing = spectrum_library_missing(); !missing.empty()) {
    std::cerr << "korapix: " << missing << '\n';
    return 2;
  }
  return live_front_end->run(live);
}

}  // namespace host
