// A long script as the station takes it: parsed, then put on the PC's clock and run through.
// Prints, for 320k and 1M events, the median milliseconds of the parse, and of scheduling and
// running the events one waiting at a time (as the session does) beside every event put on the
// clock at once, run after run in turns.
// Usage: script_bench [RUNS]   (default 3)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/run/script.h"
#include "pc/clock.h"

namespace {

double milliseconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Key presses a hundredth of a second apart, four at each time.
std::string script_of(size_t events) {
  std::string text;
  for (size_t n = 0; n < events; ++n) text += std::to_string(static_cast<double>(n / 4) / 100) + " key a\n";
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  for (const size_t events : {size_t{320000}, size_t{1000000}}) {
    const std::string text = script_of(events);
    std::vector<double> parse_ms, chained_ms, all_at_once_ms;
    for (int run = 0; run < runs; ++run) {
      auto start = std::chrono::steady_clock::now();
      host::ScriptParse parse = host::parse_script(text);
      parse_ms.push_back(milliseconds_since(start));
      if (!parse.error.empty() || parse.events.size() != events) return 1;
      size_t performed = 0;
      for (const bool chained : {true, false}) {
        // The one-at-a-time way is given a run at a million events; every event at once, which
        // grows with the square of the count, only at 320k.
        if (!chained && events > 320000) continue;
        pc::Clock clock;
        start = std::chrono::steady_clock::now();
        if (chained) {
          host::schedule_script_events(clock, parse.events, [&](const host::ScriptEvent&) { ++performed; });
        } else {
          for (const host::ScriptEvent& event : parse.events) clock.at(event.time, [&] { ++performed; });
        }
        clock.advance_to(parse.events.back().time + 1);
        (chained ? chained_ms : all_at_once_ms).push_back(milliseconds_since(start));
      }
      if (performed % events != 0) return 1;
    }
    std::printf("%7zu events: parse %7.1f ms; scheduled one at a time %7.1f ms", events, median(parse_ms),
                median(chained_ms));
    if (!all_at_once_ms.empty()) std::printf(", all at once %9.1f ms", median(all_at_once_ms));
    std::printf("  (median of %d)\n", runs);
  }
  return 0;
}
