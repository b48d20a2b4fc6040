#include "host/run/script.h"

#include <gtest/gtest.h>

#include "host/run/text_log.h"
#include "pc/clock.h"

namespace {

using host::parse_script;
using host::ScriptAction;

TEST(Script, EventsWithAbsoluteAndRelativeTimes) {
  const auto parse =
      parse_script("0.3 key Enter; 0.6 shot s.png\n+0.4 mouse 10 20;+1 press both; 2.5 release; 3 off");
  ASSERT_EQ(parse.error, "");
  ASSERT_EQ(parse.events.size(), 6u);
  EXPECT_EQ(parse.events[0].time, pc::milliseconds(300));
  EXPECT_EQ(parse.events[0].action, ScriptAction::Key);
  EXPECT_EQ(parse.events[0].text, "Enter");
  EXPECT_EQ(parse.events[1].action, ScriptAction::Shot);
  EXPECT_EQ(parse.events[1].text, "s.png");
  EXPECT_EQ(parse.events[2].time, pc::milliseconds(1000));
  EXPECT_EQ(parse.events[2].x, 10);
  EXPECT_EQ(parse.events[2].y, 20);
  EXPECT_EQ(parse.events[3].time, pc::milliseconds(2000));
  EXPECT_EQ(parse.events[3].buttons, 3);
  EXPECT_EQ(parse.events[5].action, ScriptAction::Off);
}

TEST(Script, EveryActionOfTheGrammar) {
  const auto parse = parse_script(
      "0 key a\n0 key F9\n0 key PrtScr\n0 type KORAPIX.000\n0 alt down\n0 alt up\n0 shift down\n"
      "0 shift up\n0 press left\n0 press right\n# a comment\n\n0 key Space");
  EXPECT_EQ(parse.error, "");
  EXPECT_EQ(parse.events.size(), 11u);
}

TEST(Script, UnusableLinesAreNamed) {
  const char* bad[] = {
      "x key Enter",      "1 jump", "1 key NoSuchKey", "1 mouse 10", "1 press middle", "1 alt sideways",
      "2 key A; 1 key B", "-1 off", "1 shot",          "1 off now",  "1e9 off",
  };
  for (const char* script : bad) {
    const auto parse = parse_script(script);
    EXPECT_NE(parse.error, "") << script;
    EXPECT_NE(parse.error.find("script event"), std::string::npos) << parse.error;
  }
}

// An error line goes to a terminal: the script's control bytes in it are shown, not sent.
TEST(Script, ErrorLinesShowControlBytesEscaped) {
  struct Case {
    std::string script;
    std::string error;
  };
  const Case cases[] = {
      {"1 key \x1b[2J", "script event 1 '1 key \\x1B[2J': unknown key '\\x1B[2J'"},
      {"1 jump\a\x7f", "script event 1 '1 jump\\x07\\x7F': unknown action 'jump\\x07\\x7F'"},
      {"1 type \xc3\xa9", "script event 1 '1 type \xc3\xa9': no key types '\xc3\xa9'"},
      {"1 type \xc3(", "script event 1 '1 type \\xC3(': no key types '\\xC3'"},
      {"1 type \xc2\x9b", "script event 1 '1 type \\xC2\\x9B': no key types '\\xC2\\x9B'"},
      {"x\rkey A",
       "script event 1 'x\\x0Dkey A': TIME must be seconds, or +seconds after the previous event"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_script(c.script).error, c.error);
}

// The events run at their times and in their order, those at one time too, however many.
TEST(Script, ScheduledEventsRunInOrderWithOneWaitingAtATime) {
  std::string text;
  for (int n = 0; n < 1000; ++n) text += std::to_string(n / 3) + " key a\n";
  auto parse = parse_script(text);
  ASSERT_EQ(parse.error, "");
  pc::Clock clock;
  std::vector<std::pair<pc::StationTime, pc::StationTime>> performed;  // when, and the event's time
  host::schedule_script_events(clock, std::move(parse.events), [&](const host::ScriptEvent& event) {
    performed.emplace_back(clock.now(), event.time);
    EXPECT_FALSE(clock.has_pending_events());  // the next one is put on the clock after these
  });
  clock.advance_to(pc::seconds(400));
  ASSERT_EQ(performed.size(), 1000u);
  for (size_t n = 0; n < performed.size(); ++n) {
    EXPECT_EQ(performed[n].first, pc::seconds(static_cast<double>(n / 3)));
    EXPECT_EQ(performed[n].second, performed[n].first);
  }
  EXPECT_FALSE(clock.has_pending_events());
}

TEST(TextLog, EscapesControlCharacters) {
  EXPECT_EQ(host::escape_log_text("a\r\n\tb\\c"), "a\\r\\n\\tb\\\\c");
  EXPECT_EQ(host::escape_log_text(std::string("X.PIC\0  ", 8)), "X.PIC\\x00  ");
}

}  // namespace
