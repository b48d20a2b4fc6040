#include "host/cli/common_options.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/audio/transmit_level.h"

namespace host {

namespace {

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

}  // namespace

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

const CLI::Validator kBytes(
    [](std::string& text) -> std::string {
      return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos && text.size() < 19
                 ? std::string()
                 : "must be a whole number of bytes";
    },
    "BYTES");

void add_transmit_level(CLI::App& command, SessionOptions& session) {
  command
      .add_option("--tx-level", session.tx_level_dbfs,
                  "peak level of the transmitted tone in dBFS, in WAV files and on the sound card\n"
                  "(default -6; 0 is full scale)")
      ->check(kTransmitLevel);
}

void add_clock_ppm(CLI::App& command, SessionOptions& session) {
  command
      .add_option("--clock-ppm", session.air_clock_ppm,
                  "the sound card's clock error in parts per million (+ samples fast), for the\n"
                  "receivers of the standard modes when the signal cannot tell it (default 0)")
      ->check(CLI::Range(-5000.0, 5000.0));
}

void add_common_options(CLI::App& command, CommonOptions& common, bool with_script) {
  command.add_option("--cpu", common.cpu, "the PC's speed class: fast (486) or slow (XT)")
      ->check(CLI::IsMember({"fast", "slow"}));
  command
      .add_option("--box", common.box,
                  "the interface box's receive circuit: auto (the default: the comparator\n"
                  "while the signal is strong and clean, fm while it is weak, mistuned or\n"
                  "spoilt by a codec), comparator (the plain hardware circuit) or fm (a\n"
                  "discriminator with a line-sync flywheel and AFC that hears pictures\n"
                  "through noise)")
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

}  // namespace host
