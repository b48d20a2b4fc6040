#include "pc/dos/dos_names.h"

#include <algorithm>

namespace pc {

namespace {

constexpr char kWildcardOne = '?';
constexpr char kWildcardRest = '*';
constexpr char kBlank = ' ';
constexpr std::string_view kPunctuationAllowed = "!#$%&'()-@^_`{}~";
constexpr std::array<std::string_view, 13> kDeviceNames{
    "CON", "PRN", "AUX", "NUL", "COM1", "COM2", "COM3", "COM4", "LPT1", "LPT2", "LPT3", "CLOCK$", "CONFIG$"};

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Only ASCII: a host name in another code page could not be typed back to the same file.
bool is_name_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         kPunctuationAllowed.find(c) != std::string_view::npos;
}

using Fields = DosPattern::Fields;
constexpr size_t kNameField = DosPattern::kNameField;
constexpr size_t kExtensionField = DosPattern::kExtensionField;

// The blank-padded fields of a directory entry. A pattern may end in a dot ("*." is every name
// without an extension); a name may not.
std::optional<Fields> fields_of(std::string_view text, bool wildcards) {
  if (text.find('.') != text.rfind('.')) return std::nullopt;  // one dot at most
  const size_t dot = text.find('.');
  const std::string_view base = text.substr(0, dot);
  const std::string_view extension =
      dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
  if (base.empty() || (!wildcards && dot != std::string_view::npos && extension.empty())) return std::nullopt;
  Fields fields;
  fields.fill(kBlank);
  const auto fill_field = [&](std::string_view part, size_t first, size_t width) {
    for (size_t i = 0; i < part.size(); ++i) {
      const char c = part[i];
      if (wildcards && c == kWildcardRest) {
        std::fill(fields.begin() + first + i, fields.begin() + first + width, kWildcardOne);
        return true;  // DOS ignores what follows a '*' in its field
      }
      if (i >= width) return false;
      if (!is_name_character(c) && !(wildcards && c == kWildcardOne)) return false;
      fields[first + i] = upper(c);
    }
    return true;
  };
  if (!fill_field(base, 0, kNameField) || !fill_field(extension, kNameField, kExtensionField))
    return std::nullopt;
  return fields;
}

}  // namespace

std::optional<std::string> dos_name_of(std::string_view name) {
  if (!fields_of(name, false)) return std::nullopt;
  std::string result(name);
  std::transform(result.begin(), result.end(), result.begin(), upper);
  const std::string_view base = std::string_view(result).substr(0, result.find('.'));
  if (std::find(kDeviceNames.begin(), kDeviceNames.end(), base) != kDeviceNames.end()) return std::nullopt;
  return result;
}

std::optional<DosPattern> DosPattern::parse(std::string_view pattern) {
  const std::optional<Fields> fields = fields_of(pattern, true);
  if (!fields) return std::nullopt;
  return DosPattern(*fields);
}

bool DosPattern::matches(std::string_view dos_name) const {
  const std::optional<Fields> name = fields_of(dos_name, false);
  if (!name) return false;
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i] != kWildcardOne && fields_[i] != (*name)[i]) return false;
  }
  return true;
}

}  // namespace pc
