// The korapix program run as a user runs it: exit codes, messages and the files it writes.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "host/png_image.h"
#include "support/korapix_program.h"
#include "support/screen_text.h"
#include "support/station_fixture.h"

namespace {

using test_support::Outcome;
using test_support::run_korapix;

std::string file_text(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(CommandLine, UnusableInputExitsTwoWithOneLine) {
  test_support::TemporaryDirectory directory;
  const char* cases[] = {
      "--no-such-option",
      "--cpu medium",
      "1/V/+00 --headless --script '1 jump'",
      "1/V/+00 --headless --audio-in missing.wav --until 1",
      "1/V/+00 --headless --until -3",
      "1/V/+00 --headless --screenshot no/such/dir/s.png --until 1",
      "decode missing.wav",
      "1/V/+00 --headless --disk-size -5 --until 1",
      "1/V/+00 --headless --script nosuchfile.txt",
      "1/V/+00 --headless --until 1 --screenshot .",
      "1/V/+00 --headless --until 1 --events no/such/dir/e.jsonl",
  };
  for (const char* arguments : cases) {
    const Outcome outcome = run_korapix(arguments, directory.path());
    EXPECT_EQ(outcome.exit_code, 2) << arguments << ": " << outcome.output;
    EXPECT_EQ(std::count(outcome.output.begin(), outcome.output.end(), '\n'), 1) << arguments << ": " << outcome.output;
  }
}

TEST(CommandLine, HelpListsTheOptions) {
  test_support::TemporaryDirectory directory;
  const Outcome outcome = run_korapix("--help", directory.path());
  EXPECT_EQ(outcome.exit_code, 0);
  for (const char* option : {"--headless", "--until", "--script", "--screenshot", "--autosave", "--printer", "--cpu",
                             "--text-log", "--dump-state", "--events", "--audio-in", "--audio-out", "decode", "encode", "convert", "demo"}) {
    EXPECT_NE(outcome.output.find(option), std::string::npos) << option;
  }
}

TEST(CommandLine, HelpScreenThenStatusLine) {
  test_support::TemporaryDirectory directory;
  const Outcome outcome = run_korapix(
      "1/V/+00 --headless --script \"0.3 key Enter; 0.2 shot help.png; 0.6 shot s.png; 1 off\" --text-log log.txt",
      directory.path());
  EXPECT_EQ(outcome.exit_code, 2) << "events out of order are refused: " << outcome.output;
  const Outcome good = run_korapix(
      "1/V/+00 --headless --script \"0.2 shot help.png; 0.3 key Enter; 0.6 shot s.png; 1 off\" --text-log log.txt",
      directory.path());
  ASSERT_EQ(good.exit_code, 0) << good.output;
  std::string error;
  const auto help = host::read_png(directory.path() / "help.png", &error);
  ASSERT_TRUE(help) << error;
  EXPECT_EQ(test_support::image_text_row(*help, 16, 0).substr(0, 30), " Q uit program    start: \"KORA");
  const auto screen = host::read_png(directory.path() / "s.png", &error);
  ASSERT_TRUE(screen) << error;
  EXPECT_EQ(screen->width, 640);
  EXPECT_EQ(screen->height, 480);
  EXPECT_EQ(test_support::trim_right(test_support::image_text_row(*screen, 16, 0)),
            "RX SSTV NOR VGA 0_GREY T_SYNC opt:W,F9,K,X,+,0,-,U,T,V,E,C,L,N,D,F,1,2,S,MS,Q");
  EXPECT_EQ(test_support::image_text_row(*screen, 16, 1), std::string(80, ' '));  // a cleared screen
  const std::string log = file_text(directory.path() / "log.txt");
  EXPECT_NE(log.find("MODE 12\n"), std::string::npos);
  EXPECT_NE(log.find("0 0  Q uit program    start: \"KORAPIX[.EXE x/y/z]\""), std::string::npos) << log;
  EXPECT_NE(log.find("0 3 SSTV \n"), std::string::npos) << log;
}

TEST(CommandLine, CgaStartPrintsTheHelpAndDumpsTheState) {
  test_support::TemporaryDirectory directory;
  const Outcome outcome = run_korapix(
      "2/C/-5 --headless --printer p.txt --until 1 --dump-state d.txt --screenshot s.png", directory.path());
  ASSERT_EQ(outcome.exit_code, 0) << outcome.output;
  EXPECT_EQ(file_text(directory.path() / "p.txt").size(), 1510u);
  std::string error;
  const auto screen = host::read_png(directory.path() / "s.png", &error);
  ASSERT_TRUE(screen) << error;
  EXPECT_EQ(screen->width, 320);
  EXPECT_EQ(screen->height, 200);
  EXPECT_EQ(test_support::image_text_row(*screen, 8, 0), "RX SSTV NOR +_GREY T_SYNC opt:W,F9,K,X,+");
  // Row 15, the first receive row, is the last scan line of the second text row.
  EXPECT_EQ(test_support::trim_right(test_support::image_text_row(*screen, 8, 1, 7)), ",0,-,U,T,V,E,C,L,N,D,F,1,2,S,MS,Q");
  const std::string dump = file_text(directory.path() / "d.txt");
  for (const char* line : {"com_hi = 2\n", "video_mode = 5\n", "grey_max = 3\n", "grey_step = 40\n",
                           "x_max = 319\n", "y_max = 199\n", "fax90_divisor = 35859\n",
                           "fax120_divisor = 59732\n", "fax_trim_text = 45 53 13\n", "sync_x = 64\n"}) {
    EXPECT_NE(dump.find(line), std::string::npos) << line << dump;
  }
}

TEST(CommandLine, EventsTellAWatchingProgramWhatHappened) {
  test_support::TemporaryDirectory directory;
  const std::string recording = std::string(KORAPIX_SAMPLES_DIR) + "/Robot_12_BW.wav";
  const Outcome outcome = run_korapix(
      "1/V/+00 --headless --audio-in " + recording +
          " --until 17 --events e.jsonl --audio-out tx.wav"
          " --script \"0 key Enter; 15.2 key 2; 15.4 key S; 15.5 key K; 15.6 key F9; 15.7 key T; 16.2 alt down\"",
      directory.path());
  ASSERT_EQ(outcome.exit_code, 0) << outcome.output;
  const std::string events = file_text(directory.path() / "e.jsonl");
  // About 120 received lines, one per row.
  int lines = 0;
  for (size_t at = events.find("\"event\":\"line\""); at != std::string::npos;
       at = events.find("\"event\":\"line\"", at + 1))
    ++lines;
  EXPECT_GT(lines, 100);
  for (const char* expected : {"\"event\":\"display\",\"mode\":\"12\"", "\"event\":\"standard\",\"standard\":\"FAX 120\"",
                               "\"event\":\"standard\",\"standard\":\"SSTV\"", "\"event\":\"key_mode\"",
                               "\"event\":\"save\",\"name\":\"KORAPIX.000\"", "\"event\":\"transmit_start\",\"dtr_on\":15.",
                               "\"event\":\"transmit_end\",\"dtr_off\":1", "\"event\":\"power_off\",\"exit_code\":0"}) {
    EXPECT_NE(events.find(expected), std::string::npos) << expected << "\n" << events.substr(events.size() - 600);
  }
  // Every line is one JSON object with a time.
  std::istringstream lines_of(events);
  for (std::string line; std::getline(lines_of, line);) {
    EXPECT_EQ(line.rfind("{\"time\":", 0), 0u) << line;
    EXPECT_EQ(line.back(), '}') << line;
  }
}

}  // namespace
