#include "host/cli/options.h"

#include <CLI/CLI.hpp>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/cli/batch_commands.h"
#include "host/cli/command.h"
#include "host/cli/command_word.h"
#include "host/cli/settings_options.h"
#include "host/cli/station_command.h"

#ifndef KORAPIX_VERSION
#define KORAPIX_VERSION "unknown"
#endif

namespace host {

namespace {

// The subcommands, in the order --help lists them. Without one the command line is the
// station's own (station_command.h).
constexpr CommandEntry kSubcommands[] = {
    {"decode", "receive recordings and write each picture received as PNG", make_decode_command},
    {"encode", "transmit a picture (PNG, JPEG or picture file) into a WAV file", make_encode_command},
    {"send", "play a picture in a standard SSTV mode on the sound card, the transmitter keyed",
     make_send_command},
    {"convert", "picture file <-> PNG (JPEG in), told by content", make_convert_command},
    {"demo", "send the test card to DIR/demo.wav, receive it into DIR/demo-001.png (screen: DIR/demo.png)",
     make_demo_command},
};

// --help's text above the options; the commands are those of the table.
std::string description() {
  std::string commands;
  for (const CommandEntry& entry : kSubcommands)
    commands += (commands.empty() ? "" : ", ") + std::string(entry.name);
  return "KORAPIX: slow-scan TV and FAX picture station for amateur radio, on a virtual PC.\n"
         "TAIL is the DOS command tail x/y/z: x = COM port (1 or 2), y = display (V, E, C or H),\n"
         "z = FAX timing trim (-99 to +99); e.g. 1/V/+00. Each part may be left out (2, 1/H, //-05);\n"
         "the station reads the tail at fixed columns, so x and y are one character and z three.\n"
         "A first word that is neither a command nor of this shape is refused.\n"
         "Commands: " +
         commands +
         " (each with --help).\n"
         "In the live window: Ctrl+T hides and shows the tuning strip, Ctrl+S saves the screen.\n"
         "Settings: $XDG_CONFIG_HOME/korapix/korapix.conf (~/.config/...), name = value, read first.";
}

// The command line's commands, each with its options in the parser.
class CommandLine {
 public:
  CommandLine(int argc, char** argv)
      : argc_(argc), argv_(argv), arguments_(argv + (argc > 0 ? 1 : 0), argv + argc) {
    app_.require_subcommand(0, 1);
    app_.set_version_flag("--version", std::string("korapix ") + KORAPIX_VERSION,
                          "print the version and exit");
    station_->add_options(app_);
    for (const CommandEntry& entry : kSubcommands) {
      CLI::App* parsed_by = app_.add_subcommand(std::string(entry.name), std::string(entry.summary));
      subcommands_.emplace_back(parsed_by, entry.make());
      subcommands_.back().second->add_options(*parsed_by);
      names_.push_back(entry.name);
    }
  }

  Outcome carry_out(const LiveFrontEnd* live_front_end) {
    // The settings file, read before the command line, which overrides it.
    if (std::string refusal = settings_.add_to(app_, arguments_); !refusal.empty()) return refuse(refusal);
    try {
      app_.parse(argc_, argv_);
    } catch (const CLI::CallForHelp& help) {
      return exit_with(app_.exit(help));
    } catch (const CLI::CallForVersion& version) {
      return exit_with(app_.exit(version));
    } catch (const SettingsError& error) {
      return refuse(error.what());
    } catch (const CLI::FileError&) {
      return refuse(settings_.missing_file_message());
    } catch (const CLI::ParseError& error) {
      return refuse(parse_error_message(error.what()));
    }
    if (std::string refusal = unknown_command(); !refusal.empty()) return refuse(refusal);
    Command& command = chosen();
    command.set_typed_arguments(arguments_);
    if (std::string refusal = command.check(); !refusal.empty()) return refuse(from_settings(refusal));
    Outcome outcome = command.run(
        Invocation{argv_, live_front_end, [this](const std::string& line) { return from_settings(line); }});
    if (!outcome.error.empty()) outcome.error = from_settings(outcome.error);
    return outcome;
  }

 private:
  // A first word that is no command and no tail is a mistyped command, answered as such even
  // when what follows it makes no sense as the station's options.
  std::string unknown_command() const {
    const CLI::Option* tail = app_.get_option_no_throw("tail");
    return !tail || tail->count() == 0 ? std::string()
                                       : unknown_command_message(tail->results().front(), names_);
  }

  // A line about an option the settings file set, not the command line, names the file's line.
  std::string from_settings(const std::string& line) const {
    return settings_.place_of_leading(line, arguments_) + line;
  }

  // An option typed that no command has: the nearest of the command's own, if one is near.
  std::string misspelt_option(const std::string& what) const {
    constexpr std::string_view kNotExpected = "not expected: ";
    const size_t listed = what.find(kNotExpected);
    if (listed == std::string::npos) return {};
    const CLI::App* command = &app_;
    for (const auto& [parsed_by, ignored] : subcommands_) {
      if (parsed_by->parsed()) command = parsed_by;
    }
    std::vector<std::string> names;
    for (const CLI::Option* option : command->get_options()) {
      for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
    }
    const std::vector<std::string_view> candidates(names.begin(), names.end());
    std::istringstream words(what.substr(listed + kNotExpected.size()));
    for (std::string word; words >> word;) {
      if (!word.starts_with("--")) continue;
      word = word.substr(0, word.find('='));
      if (const std::string_view nearest = nearest_word(word, candidates); !nearest.empty())
        return word + ": no such option; did you mean '" + std::string(nearest) + "'?";
    }
    return {};
  }

  std::string parse_error_message(const std::string& what) const {
    std::string message = unknown_command();
    if (message.empty()) message = misspelt_option(what);
    if (message.empty()) message = settings_.place_of(what, arguments_) + what;
    for (const auto& [parsed_by, command] : subcommands_) {
      if (parsed_by->parsed()) message = command->reword_parse_error(std::move(message));
    }
    return message;
  }

  Command& chosen() {
    for (const auto& [parsed_by, command] : subcommands_) {
      if (parsed_by->parsed()) return *command;
    }
    return *station_;
  }

  int argc_;
  char** argv_;
  std::vector<std::string> arguments_;  // after the program's name
  CLI::App app_{description(), "korapix"};
  std::unique_ptr<Command> station_ = make_station_command();
  std::vector<std::pair<CLI::App*, std::unique_ptr<Command>>> subcommands_;
  std::vector<std::string_view> names_;
  SettingsOptions settings_;
};

}  // namespace

int run_command_line(int argc, char** argv, const LiveFrontEnd* live_front_end) {
  const Outcome outcome = CommandLine(argc, argv).carry_out(live_front_end);
  if (!outcome.error.empty()) std::cerr << "korapix: " << outcome.error << '\n';
  return outcome.exit_code;
}

}  // namespace host
