#include "host/cli/command_word.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace host {

namespace {

constexpr size_t kTailColumns = 7;  // x / y / z z z
constexpr size_t kPartColumns[] = {1, 1, 3};

bool same_letter(char a, char b) {
  return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

bool is_separator(char character) { return std::isalnum(static_cast<unsigned char>(character)) == 0; }

// "x/y/z" with each part optional and no longer than its columns.
bool has_slashed_shape(std::string_view word) {
  size_t part = 0;
  size_t length = 0;
  for (const char character : word) {
    if (character == '/') {
      if (++part == std::size(kPartColumns)) return false;
      length = 0;
    } else if (++length > kPartColumns[part]) {
      return false;
    }
  }
  return true;
}

// The columns as the station reads them: separators where its parts are not.
bool has_column_shape(std::string_view word) {
  if (word.size() > kTailColumns) return false;
  for (const size_t separator : {size_t{1}, size_t{3}}) {
    if (separator < word.size() && !is_separator(word[separator])) return false;
  }
  return true;
}

}  // namespace

bool has_tail_shape(std::string_view word) {
  // Blanks after the tail reach columns the station never reads.
  while (!word.empty() && (word.back() == ' ' || word.back() == '\t')) word.remove_suffix(1);
  return has_slashed_shape(word) || has_column_shape(word);
}

int edit_distance(std::string_view from, std::string_view to) {
  // Rows of the table of distances between prefixes: two back (for swaps), the last, this one.
  std::vector<int> before(to.size() + 1);
  std::vector<int> previous(to.size() + 1);
  std::vector<int> current(to.size() + 1);
  for (size_t j = 0; j <= to.size(); ++j) previous[j] = static_cast<int>(j);
  for (size_t i = 1; i <= from.size(); ++i) {
    current[0] = static_cast<int>(i);
    for (size_t j = 1; j <= to.size(); ++j) {
      const int substitution = previous[j - 1] + (same_letter(from[i - 1], to[j - 1]) ? 0 : 1);
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
      if (i > 1 && j > 1 && same_letter(from[i - 1], to[j - 2]) && same_letter(from[i - 2], to[j - 1]))
        current[j] = std::min(current[j], before[j - 2] + 1);  // two letters typed the wrong way round
    }
    std::swap(before, previous);
    std::swap(previous, current);
  }
  return previous[to.size()];
}

std::string_view nearest_word(std::string_view word, std::span<const std::string_view> candidates) {
  std::string_view nearest;
  int nearest_distance = 0;
  for (const std::string_view candidate : candidates) {
    const int distance = edit_distance(word, candidate);
    if (nearest.empty() || distance < nearest_distance) {
      nearest = candidate;
      nearest_distance = distance;
    }
  }
  if (!nearest.empty() && nearest_distance <= std::max<int>(1, static_cast<int>(nearest.size()) / 3))
    return nearest;
  return {};
}

std::string unknown_command_message(std::string_view word, std::span<const std::string_view> commands) {
  if (has_tail_shape(word)) return {};
  std::string message = "unknown command '" + std::string(word) + "'";
  if (edit_distance(word, "help") <= 1) return message + "; did you mean '--help'?";
  if (const std::string_view nearest = nearest_word(word, commands); !nearest.empty())
    return message + "; did you mean '" + std::string(nearest) + "'?";
  message += "; the commands are";
  for (size_t i = 0; i < commands.size(); ++i) message += (i == 0 ? " " : ", ") + std::string(commands[i]);
  return message + ", or the station's tail x/y/z such as 1/V/+00";
}

}  // namespace host
