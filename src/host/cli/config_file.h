#pragma once
// The operator's settings file: the long options' names without their dashes, one a line as
// `name = value`, read before the command line, which overrides it. `[decode]` and `[encode]`
// start the settings of those commands; `#` and `;` start comments. The reading here knows no
// options: the option parser checks the names and the values, and names the line when they fail.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

struct ConfigSetting {
  int line = 0;
  std::string section;  // "" before any [section]
  std::string name;
  std::string value;  // quotes taken off, a leading ~/ made the home directory
};

struct ConfigFile {
  std::vector<ConfigSetting> settings;
  std::string error;  // "FILE:LINE: what is wrong", or empty
};

// `file_name` is what messages call the file.
ConfigFile parse_config_text(std::string_view text, const std::string& file_name);

// $XDG_CONFIG_HOME/korapix/korapix.conf, or ~/.config/korapix/korapix.conf; none without either.
std::optional<std::filesystem::path> default_config_path();

// "FILE:LINE: " for messages about a setting.
std::string config_place(const std::string& file_name, int line);

}  // namespace host
