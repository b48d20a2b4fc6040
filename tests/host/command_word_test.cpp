// The first word of the command line: the station's tail, or a command, or a typing mistake.
#include "host/cli/command_word.h"

#include <gtest/gtest.h>

namespace host {
namespace {

constexpr std::string_view kCommands[] = {"decode", "encode", "convert", "demo"};

TEST(CommandWord, TailsOfEveryShapeTheStationReadsAreTails) {
  for (const char* tail : {"", "1/V/+00", "2/H/-05", "2/C/-5", "1/c/+00", "1/V/+x5", "1/V/*05", "2", "1/H",
                           "//-05", "/V/", "x/y/z", "1-V-+00", "1 V +00", "2.C", "1/V/+00  "}) {
    EXPECT_TRUE(has_tail_shape(tail)) << tail;
  }
  for (const char* word :
       {"decod", "frobnicate", "de", "1/V/+000", "12/V/+00", "1/VV/+00", "1/V/+00/", "1V", "info"}) {
    EXPECT_FALSE(has_tail_shape(word)) << word;
  }
}

TEST(CommandWord, EditDistanceCountsEachKindOfEdit) {
  struct Case {
    const char* from;
    const char* to;
    int distance;
  };
  const Case cases[] = {{"decode", "decode", 0}, {"decod", "decode", 1}, {"decodee", "decode", 1},
                        {"decide", "decode", 1}, {"dmeo", "demo", 1},    {"Decode", "decode", 0},
                        {"", "demo", 4},         {"convert", "demo", 6}, {"encdoe", "encode", 1}};
  for (const Case& c : cases) EXPECT_EQ(edit_distance(c.from, c.to), c.distance) << c.from << " -> " << c.to;
}

TEST(CommandWord, MistakesAreAnsweredWithTheNearestCommand) {
  EXPECT_EQ(unknown_command_message("1/V/+00", kCommands), "");
  EXPECT_EQ(unknown_command_message("decod", kCommands), "unknown command 'decod'; did you mean 'decode'?");
  EXPECT_EQ(unknown_command_message("cnovert", kCommands),
            "unknown command 'cnovert'; did you mean 'convert'?");
  EXPECT_EQ(unknown_command_message("help", kCommands), "unknown command 'help'; did you mean '--help'?");
  EXPECT_EQ(unknown_command_message("frobnicate", kCommands),
            "unknown command 'frobnicate'; the commands are decode, encode, convert, demo, or the station's "
            "tail x/y/z such as 1/V/+00");
}

}  // namespace
}  // namespace host
