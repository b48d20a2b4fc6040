#pragma once
// The help text, on the screen or on the printer.
#include <string_view>

#include "state/station.h"

namespace station {

// The help text, 1510 characters in 29 lines ended by CR LF, without its '$'.
extern const std::string_view kHelpText;

// Sends the help text to LPT1 unless the printer reports that it is out of paper.
void print_help(Station& st);
// Writes the help text on the screen at the cursor.
void show_help(Station& st);

}  // namespace station
