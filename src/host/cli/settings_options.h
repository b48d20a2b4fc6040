#pragma once
// The settings file on the command line: --config FILE and --no-config, and the file's
// settings handed to the option parser, which checks them as it checks the command line and
// lets the command line override them.
#include <CLI/CLI.hpp>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace host {

class SettingsFormat;

// A settings file that cannot be used, thrown from the parser: the message names the file and
// the line.
struct SettingsError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class SettingsOptions {
 public:
  SettingsOptions();
  ~SettingsOptions();
  SettingsOptions(const SettingsOptions&) = delete;
  SettingsOptions& operator=(const SettingsOptions&) = delete;

  // Adds --config and --no-config to `app`, once its commands and their options are all there;
  // returns the line that refuses `arguments` (the command line after the program's name), or
  // empty.
  std::string add_to(CLI::App& app, const std::vector<std::string>& arguments);

  // "FILE:LINE: " when the parser's `message` is about a setting of the file that the command
  // line did not override; else empty.
  std::string place_of(const std::string& message, const std::vector<std::string>& arguments) const;

  // "FILE:LINE: " when `line` (a refusal of the command's checks, or of its run) begins with an
  // option the settings file set and the command line did not; else empty.
  std::string place_of_leading(const std::string& line, const std::vector<std::string>& arguments) const;

  // The parser found no settings file where --config said.
  std::string missing_file_message() const;

 private:
  CLI::Option* config_ = nullptr;
  bool no_config_given_ = false;
  std::shared_ptr<SettingsFormat> format_;
};

}  // namespace host
