#pragma once
// One thing the command line asks for: the station run of a bare `korapix [TAIL] [options]`, or
// a subcommand (decode, encode ...). Each command holds its own options; the parser fills them,
// then the command checks what they say together and runs.
//
// A new option: add it in the command's add_options, turn it into the run's in check (an
// unusable value is refused there), use it in run. A new subcommand: a class of its own like
// those in batch_commands.cpp and one row in the table of options.cpp.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace host {

struct LiveFrontEnd;

// What a command ends with: the process's exit code, and the one line on stderr (none when
// empty) that says why it failed.
struct Outcome {
  int exit_code = 0;
  std::string error;
};

// Exit code of a command line that cannot be carried out as written.
constexpr int kRefusedExit = 2;

inline Outcome exit_with(int exit_code) { return {exit_code, {}}; }
inline Outcome refuse(std::string line) { return {kRefusedExit, std::move(line)}; }

// What a command may need of the process around it.
struct Invocation {
  char** argv;                         // as main got it: a live run is handed over with it
  const LiveFrontEnd* live_front_end;  // null in korapix, the live program's in korapix-live
  // A line about an option with the settings file's place in front when the file set it.
  std::function<std::string(const std::string&)> place_setting;
};

class Command {
 public:
  virtual ~Command() = default;
  // Adds the command's options to `app`: its subcommand, or the root for the station run.
  virtual void add_options(CLI::App& app) = 0;
  // After parsing: the options made into the run's; empty, or the line that refuses them.
  virtual std::string check() { return {}; }
  // Runs the command once check has passed.
  virtual Outcome run(const Invocation& invocation) = 0;
  // The parser's refusal of this command's options, as the command would word it.
  virtual std::string reword_parse_error(std::string message) const { return message; }

  // The command line as typed after the program's name, handed over before check.
  void set_typed_arguments(std::vector<std::string> arguments) { typed_arguments_ = std::move(arguments); }

 protected:
  // Whether the long option `option` ("--disk") was typed on the command line rather than taken
  // from the settings file. A setting gives way to an option typed that conflicts with it; two
  // conflicting options typed are refused.
  bool typed(std::string_view option) const {
    return std::any_of(typed_arguments_.begin(), typed_arguments_.end(), [&](const std::string& argument) {
      return argument == option || (argument.size() > option.size() && argument.starts_with(option) &&
                                    argument[option.size()] == '=');
    });
  }

 private:
  std::vector<std::string> typed_arguments_;
};

// A row of the table of subcommands: the word that asks for it, its line in --help, and how it
// is made.
struct CommandEntry {
  std::string_view name;
  std::string_view summary;
  std::unique_ptr<Command> (*make)();
};

}  // namespace host
