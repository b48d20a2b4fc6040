#include "host/cli/settings_options.h"

#include <algorithm>
#include <iterator>
#include <map>

#include "host/cli/config_file.h"

namespace host {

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

  // `leading`: only an option at the start of the message counts.
  std::string place_of(const std::string& message, const std::vector<std::string>& arguments,
                       bool leading = false) const {
    for (const auto& [key, line] : lines_) {
      const std::string option = "--" + key.substr(key.find('/') + 1);
      const size_t at = message.find(option);
      if (at == std::string::npos || (leading && at != 0)) continue;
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

SettingsOptions::SettingsOptions() = default;
SettingsOptions::~SettingsOptions() = default;

std::string SettingsOptions::add_to(CLI::App& app, const std::vector<std::string>& arguments) {
  const bool no_config = std::find(arguments.begin(), arguments.end(), "--no-config") != arguments.end();
  if (no_config && std::any_of(arguments.begin(), arguments.end(), [](const std::string& argument) {
        return argument == "--config" || argument.rfind("--config=", 0) == 0;
      })) {
    return "--config and --no-config exclude each other";
  }
  const auto default_config = no_config ? std::nullopt : default_config_path();
  config_ = app.set_config("--config", default_config ? default_config->string() : "",
                           "read settings from FILE (default: $XDG_CONFIG_HOME/korapix/korapix.conf, else\n"
                           "~/.config/korapix/korapix.conf): long options' names without --, name = value");
  config_->type_name("FILE")->expected(1);
  app.add_flag("--no-config", no_config_given_, "read no settings file")->excludes(config_);
  format_ = std::make_shared<SettingsFormat>(app);
  app.config_formatter(format_);
  return {};
}

std::string SettingsOptions::place_of(const std::string& message,
                                      const std::vector<std::string>& arguments) const {
  return format_ ? format_->place_of(message, arguments) : std::string();
}

std::string SettingsOptions::place_of_leading(const std::string& line,
                                              const std::vector<std::string>& arguments) const {
  return format_ ? format_->place_of(line, arguments, true) : std::string();
}

std::string SettingsOptions::missing_file_message() const {
  return "--config " + config_->as<std::string>() + ": no such file";
}

}  // namespace host
