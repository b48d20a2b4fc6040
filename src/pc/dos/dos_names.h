#pragma once
// DOS 8.3 names: which names a directory entry can have, and how search patterns match them.
// Only what DOS would accept from the operator passes; everything else is simply not a name.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace pc {

// The upper-case form "NAME.EXT" (or "NAME") of a valid 8.3 name of a file or directory:
// 1-8 name characters, an optional dot and 1-3 extension characters, each a letter, a digit
// or one of ! # $ % & ' ( ) - @ ^ _ ` { } ~. Device names (CON, NUL, LPT1 ...) with any
// extension are not names of files. Anything else gives nullopt.
std::optional<std::string> dos_name_of(std::string_view name);

// A search pattern of the last path component, with ? and * as DOS reads them: name and
// pattern are split into an 8-character and a 3-character field padded with blanks, a '*'
// fills the rest of its field with '?', and a '?' matches any character, a blank included.
// So "*.*" matches every name and "*" only names without an extension.
class DosPattern {
 public:
  static std::optional<DosPattern> parse(std::string_view pattern);
  bool matches(std::string_view dos_name) const;  // a name as dos_name_of gives it

  static constexpr size_t kNameField = 8;
  static constexpr size_t kExtensionField = 3;
  using Fields = std::array<char, kNameField + kExtensionField>;

 private:
  explicit DosPattern(const Fields& fields) : fields_(fields) {}
  Fields fields_;
};

}  // namespace pc
