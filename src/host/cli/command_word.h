#pragma once
// The first word of the command line: a command (decode, encode ...) or the station's DOS
// command tail x/y/z. A word that is neither is a typing mistake, answered with the nearest
// command.
#include <span>
#include <string>
#include <string_view>

namespace host {

// The shape the station reads its tail in, at fixed columns: x at column 1, a separator at 2,
// y at 3, a separator at 4 and z at 5 to 7 (column 0 is the blank DOS puts before the tail).
// Each part may be left out ("2", "1/H", "//-05"); separators are slashes, or any character that
// is not a letter or digit where the columns are full ("1-V-+00").
bool has_tail_shape(std::string_view word);

// Edits (insertions, deletions, substitutions, swaps of neighbours) that turn `from` into `to`,
// ignoring case.
int edit_distance(std::string_view from, std::string_view to);

// The candidate `word` was meant as: the nearest, when it is within a third of its length (at
// least one edit); else empty.
std::string_view nearest_word(std::string_view word, std::span<const std::string_view> candidates);

// Empty when `word` is a tail; otherwise the line that refuses it: "unknown command 'decod';
// did you mean 'decode'?" when a command is near, else the commands and the tail's shape.
std::string unknown_command_message(std::string_view word, std::span<const std::string_view> commands);

}  // namespace host
