#include "host/cli/config_file.h"

#include <cstdlib>

namespace host {

namespace {

constexpr std::string_view kBlanks = " \t\r";

std::string_view trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

bool is_name(std::string_view text) {
  if (text.empty() || text.front() == '-') return false;
  for (const char character : text) {
    const bool allowed =
        (character >= 'a' && character <= 'z') || (character >= '0' && character <= '9') || character == '-';
    if (!allowed) return false;
  }
  return true;
}

std::string home_expanded(std::string value) {
  if (value == "~" || value.rfind("~/", 0) == 0) {
    if (const char* home = std::getenv("HOME"); home && *home) value.replace(0, 1, home);
  }
  return value;
}

}  // namespace

std::string config_place(const std::string& file_name, int line) {
  return file_name + ":" + std::to_string(line) + ": ";
}

ConfigFile parse_config_text(std::string_view text, const std::string& file_name) {
  ConfigFile file;
  std::string section;
  int number = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view raw = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++number;
    const std::string_view line = trimmed(raw);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    const auto fail = [&](const std::string& what) {
      file.error = config_place(file_name, number) + what;
      file.settings.clear();
      return file;
    };
    if (line.find('\0') != std::string_view::npos) return fail("not a text line");
    if (line.front() == '[') {
      const std::string_view name = line.back() == ']' ? trimmed(line.substr(1, line.size() - 2)) : "";
      if (!is_name(name)) return fail("a section is [decode] or [encode]");
      section = name;
      continue;
    }
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) return fail("not a setting: use name = value");
    const std::string_view name = trimmed(line.substr(0, equals));
    if (!is_name(name)) {
      std::string what(1, '\'');
      what.append(name).append("' is no setting's name (long options, without --)");
      return fail(what);
    }
    std::string_view value = trimmed(line.substr(equals + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    } else if (!value.empty() && value.front() == '"') {
      return fail("the value's closing quote is missing");
    }
    file.settings.push_back({number, section, std::string(name), home_expanded(std::string(value))});
  }
  return file;
}

std::optional<std::filesystem::path> default_config_path() {
  const std::filesystem::path relative = std::filesystem::path("korapix") / "korapix.conf";
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/') return config / relative;
  if (const char* home = std::getenv("HOME"); home && *home)
    return std::filesystem::path(home) / ".config" / relative;
  return std::nullopt;
}

}  // namespace host
