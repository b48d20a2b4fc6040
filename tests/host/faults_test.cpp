// How runs end when something goes wrong: a full disk under each output, signals, a PTT that
// refuses, an interrupted batch command, an F9 with no name left. After each ending the
// transmitter is read back from the radio-control daemon.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "host/cli/options.h"
#include "host/output_file.h"
#include "host/picture/png_image.h"
#include "support/rigctld.h"
#include "support/spawn.h"
#include "support/station_fixture.h"

namespace {

using test_support::eventually;
using test_support::wait_exit;

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The key-mode transmission of whatever is on the screen: SSTV frames, one after another, for as
// long as no key stops them.
constexpr const char* kTransmitScript = "0 key Enter; 0.2 key K; 1 key T";
// Station seconds that a headless run takes far longer to reach than the test runs: it ends by signal.
constexpr const char* kLongerThanTheTest = "100000";

struct Outcome {
  int exit_code;
  std::string errors;  // what went to stderr
};

// The command line run inside the test, so that the writer's space limit applies to it.
Outcome run_here(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "korapix");
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  ::testing::internal::CaptureStderr();
  const int code = host::run_command_line(static_cast<int>(argv.size()), argv.data());
  return {code, ::testing::internal::GetCapturedStderr()};
}

std::string file_text(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> hidden_files(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    if (entry.path().filename().string()[0] == '.') names.push_back(entry.path().filename().string());
  }
  return names;
}

class FaultTest : public ::testing::Test {
 protected:
  void TearDown() override { host::limit_output_space_for_testing(std::nullopt); }
  fs::path path(const std::string& name) const { return directory_.path() / name; }
  // A small picture and its transmission, made before any limit is set.
  void make_inputs() {
    pc::RgbImage picture{640, 480, std::vector<uint8_t>(640 * 480 * 3)};
    for (size_t i = 0; i < picture.pixels.size(); ++i) picture.pixels[i] = static_cast<uint8_t>(i % 251);
    std::string error;
    ASSERT_TRUE(host::write_png(path("picture.png"), picture, &error)) << error;
    ASSERT_EQ(
        run_here({"encode", path("picture.png").string(), "-o", path("picture.wav").string()}).exit_code, 0);
  }

  test_support::TemporaryDirectory directory_;
};

struct FullDiskCase {
  std::vector<std::string> arguments;  // "@" stands for the test's directory
  std::string typed;                   // the option as the error line must name it, with "@"
  std::string file;                    // the output that fills the disk
  bool stream;                         // a stream stays, in whole lines; a file is not there
};

constexpr int64_t kStreamRoom = 60;  // a stream's first line fits, the next does not

class FullDiskTest : public FaultTest, public ::testing::WithParamInterface<FullDiskCase> {};

TEST_P(FullDiskTest, TheRunEndsWithOneLineNamingTheOptionAndNoPartialFile) {
  make_inputs();
  const FullDiskCase& c = GetParam();
  const auto expand = [&](std::string text) {
    for (size_t at; (at = text.find('@')) != std::string::npos;)
      text.replace(at, 1, directory_.path().string());
    return text;
  };
  std::vector<std::string> arguments;
  for (const std::string& argument : c.arguments) arguments.push_back(expand(argument));
  host::limit_output_space_for_testing(c.stream ? kStreamRoom : 0, c.file);
  const Outcome outcome = run_here(arguments);
  EXPECT_EQ(outcome.exit_code, 2) << outcome.errors;
  const auto lines = lines_of(outcome.errors);
  ASSERT_EQ(lines.size(), 1u) << outcome.errors;
  EXPECT_EQ(lines[0].rfind("korapix: " + expand(c.typed) + ": No space left on device", 0), 0u) << lines[0];
  if (c.stream) {
    const std::string text = file_text(path(c.file));
    EXPECT_TRUE(text.empty() || text.back() == '\n') << "half a line: " << text;
    EXPECT_LE(text.size(), static_cast<size_t>(kStreamRoom));
  } else {
    EXPECT_FALSE(fs::exists(path(c.file)));
  }
  EXPECT_TRUE(hidden_files(directory_.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    EachOutput, FullDiskTest,
    ::testing::Values(
        FullDiskCase{{"1/V/+00", "--headless", "--until", "3", "--events", "@/e.jsonl"},
                     "--events @/e.jsonl",
                     "e.jsonl",
                     true},
        FullDiskCase{{"1/V/+00", "--headless", "--until", "3", "--text-log", "@/t.log"},
                     "--text-log @/t.log",
                     "t.log",
                     true},
        FullDiskCase{{"1/V/+00", "--headless", "--until", "1", "--dump-state", "@/d.txt"},
                     "--dump-state @/d.txt",
                     "d.txt",
                     false},
        FullDiskCase{{"1/V/+00", "--headless", "--script", "0 key PrtScr; 1 off", "--printer", "@/p.txt"},
                     "--printer @/p.txt",
                     "p.txt",
                     false},
        FullDiskCase{{"1/V/+00", "--headless", "--until", "1", "--screenshot", "@/s.png"},
                     "--screenshot @/s.png",
                     "s.png",
                     false},
        FullDiskCase{{"1/V/+00", "--headless", "--until", "1", "--audio-out", "@/a.wav"},
                     "--audio-out @/a.wav",
                     "a.wav",
                     false},
        FullDiskCase{{"decode", "@/picture.wav", "-o", "@/out.png"}, "@/out-001.png", "out-001.png", false},
        FullDiskCase{{"decode", "@/picture.wav", "--screen", "@/screen.png"},
                     "--screen @/screen.png",
                     "screen.png",
                     false},
        FullDiskCase{{"encode", "@/picture.png", "-o", "@/out.wav"}, "-o @/out.wav", "out.wav", false},
        FullDiskCase{{"convert", "@/picture.png", "@/out.pic"}, "@/out.pic", "out.pic", false},
        FullDiskCase{{"demo", "@/demo"}, "@/demo/demo.wav", "demo.wav", false}));

// The same on a real file system that fills up: a small tmpfs, which only root may mount.
TEST_F(FaultTest, AnEncodeOntoAFullFileSystemLeavesNothing) {
  make_inputs();
  const fs::path small = path("small");
  fs::create_directories(small);
  if (::geteuid() != 0 ||
      std::system(("mount -t tmpfs -o size=200k tmpfs '" + small.string() + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "mounting a tmpfs needs root";
  const fs::path wav = small / "out.wav";
  const pid_t encode = test_support::spawn(
      {KORAPIX_BINARY, "encode", path("picture.png").string(), "-o", wav.string()}, {}, path("korapix.log"));
  const int exit_code = wait_exit(encode, 60s);
  const bool empty = fs::is_empty(small);
  std::system(("umount '" + small.string() + "'").c_str());
  EXPECT_EQ(exit_code, 2);
  EXPECT_EQ(file_text(path("korapix.log")), "korapix: -o " + wav.string() + ": No space left on device\n");
  EXPECT_TRUE(empty);
}

// The transmitted audio's file fills up two seconds into a transmission: the transmitter is
// released then, not at the end of the frame, and the run ends at once.
TEST_F(FaultTest, AudioOutFailingMidTransmissionReleasesThePttAtOnce) {
  test_support::DummyRigctld daemon(path("rigctld.log"));
  if (!daemon.running()) GTEST_SKIP() << "rigctld is needed";
  constexpr int64_t kBytesASecond = 44100 * 2;
  host::limit_output_space_for_testing(3 * kBytesASecond, "a.wav");  // 1 s before T, 2 s after
  const Outcome outcome = run_here({"1/V/+00", "--headless", "--script", kTransmitScript, "--until", "60",
                                    "--ptt", daemon.ptt_setting(), "--audio-out", path("a.wav").string(),
                                    "--events", path("e.jsonl").string()});
  EXPECT_EQ(outcome.exit_code, 2);
  EXPECT_NE(outcome.errors.find("--audio-out " + path("a.wav").string() + ": No space left on device"),
            std::string::npos)
      << outcome.errors;
  EXPECT_EQ(daemon.ptt_state(), 0);
  EXPECT_FALSE(fs::exists(path("a.wav")));
  const auto events = lines_of(file_text(path("e.jsonl")));
  ASSERT_GE(events.size(), 3u);
  const auto time_of = [](const std::string& line) { return std::stod(line.substr(line.find(':') + 1)); };
  const auto start = std::find_if(events.begin(), events.end(), [](const std::string& line) {
    return line.find("transmit_start") != line.npos;
  });
  ASSERT_NE(start, events.end());
  EXPECT_NE(events[events.size() - 2].find("transmit_end"), std::string::npos);
  EXPECT_NE(events.back().find("\"power_off\",\"exit_code\":2"), std::string::npos) << events.back();
  // An 8 s frame was under way; the end comes within a second of the failure, not after the frame.
  EXPECT_LT(time_of(events.back()), 4.0);
  EXPECT_GT(time_of(events.back()) - time_of(*start), 1.5);
}

// Each signal a terminal, a session or a pipe may send powers the station off: the transmitter
// is released and the events end with the transmission and the power-off.
class SignalEndingTest : public FaultTest, public ::testing::WithParamInterface<int> {};

TEST_P(SignalEndingTest, TheTransmitterIsReleasedAndTheEventsEndComplete) {
  test_support::DummyRigctld daemon(path("rigctld.log"));
  if (!daemon.running()) GTEST_SKIP() << "rigctld is needed";
  const pid_t station =
      test_support::spawn({KORAPIX_BINARY, "1/V/+00", "--headless", "--until", kLongerThanTheTest, "--script",
                           kTransmitScript, "--ptt", daemon.ptt_setting(), "--events",
                           path("e.jsonl").string(), "--screenshot", path("s.png").string()},
                          {}, path("korapix.log"));
  ASSERT_GT(station, 0);
  ASSERT_TRUE(eventually([&] { return daemon.ptt_state() == 1; })) << file_text(path("korapix.log"));
  ::kill(station, GetParam());
  EXPECT_EQ(wait_exit(station, 30s), 0) << file_text(path("korapix.log"));
  EXPECT_EQ(daemon.ptt_state(), 0);
  const auto events = lines_of(file_text(path("e.jsonl")));
  ASSERT_GE(events.size(), 2u);
  EXPECT_NE(events[events.size() - 2].find("transmit_end"), std::string::npos) << events[events.size() - 2];
  EXPECT_NE(events.back().find("\"power_off\",\"exit_code\":0"), std::string::npos) << events.back();
  EXPECT_TRUE(fs::exists(path("s.png")));
}

INSTANTIATE_TEST_SUITE_P(HandledSignals, SignalEndingTest,
                         ::testing::Values(SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE),
                         [](const auto& signal) { return std::string(sigabbrev_np(signal.param)); });

// An impatient operator's second signal does not cut the shutdown short.
TEST_F(FaultTest, ASecondSignalWhileShuttingDownChangesNothing) {
  test_support::DummyRigctld daemon(path("rigctld.log"));
  if (!daemon.running()) GTEST_SKIP() << "rigctld is needed";
  const pid_t station = test_support::spawn(
      {KORAPIX_BINARY, "1/V/+00", "--headless", "--until", kLongerThanTheTest, "--script", kTransmitScript,
       "--ptt", daemon.ptt_setting(), "--events", path("e.jsonl").string()},
      {}, path("korapix.log"));
  ASSERT_GT(station, 0);
  ASSERT_TRUE(eventually([&] { return daemon.ptt_state() == 1; })) << file_text(path("korapix.log"));
  ::kill(station, SIGINT);
  ::kill(station, SIGTERM);
  EXPECT_EQ(wait_exit(station, 30s), 0) << file_text(path("korapix.log"));
  EXPECT_EQ(daemon.ptt_state(), 0);
  const auto events = lines_of(file_text(path("e.jsonl")));
  ASSERT_GE(events.size(), 2u);
  EXPECT_NE(events[events.size() - 2].find("transmit_end"), std::string::npos);
  EXPECT_NE(events.back().find("\"power_off\",\"exit_code\":0"), std::string::npos) << events.back();
}

// An encode stopped by the user is no success: the shell's code for the signal, a line saying
// so, and no WAV (nor its temporary file) left behind.
struct InterruptCase {
  int signal;
  int exit_code;
};

class InterruptedEncodeTest : public FaultTest, public ::testing::WithParamInterface<InterruptCase> {};

TEST_P(InterruptedEncodeTest, LeavesNoOutputAndEndsWithTheSignalsCode) {
  make_inputs();
  // A FAX picture takes minutes of station time: long enough to be caught in the middle.
  const pid_t encode = test_support::spawn({KORAPIX_BINARY, "encode", path("picture.png").string(), "--fax",
                                            "120", "-o", path("out.wav").string()},
                                           {}, path("korapix.log"));
  ASSERT_GT(encode, 0);
  ASSERT_TRUE(eventually([&] { return !hidden_files(directory_.path()).empty(); }));
  ::kill(encode, GetParam().signal);
  EXPECT_EQ(wait_exit(encode, 30s), GetParam().exit_code);
  const std::string log = file_text(path("korapix.log"));
  EXPECT_EQ(lines_of(log).size(), 1u) << log;
  EXPECT_NE(log.find("encode interrupted by SIG"), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(path("out.wav")));
  EXPECT_TRUE(hidden_files(directory_.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(IntAndTerm, InterruptedEncodeTest,
                         ::testing::Values(InterruptCase{SIGINT, 130}, InterruptCase{SIGTERM, 143}));

// A PTT that does not take the first release is no PTT: the station does not start.
TEST_F(FaultTest, APttThatRefusesAtTheStartStopsTheStation) {
  test_support::ScriptedRigctld refusing([](const std::string&) { return std::string("RPRT -1"); });
  test_support::ScriptedRigctld silent([](const std::string&) { return std::string(); });
  struct Case {
    std::string setting;
    std::string reply;
  };
  const Case cases[] = {
      {refusing.ptt_setting(), "the daemon refused 'T 0': 'RPRT -1'"},
      {silent.ptt_setting(), "the daemon did not answer 'T 0'"},
      {"serial:/dev/null", "not a serial port"},
  };
  for (const Case& c : cases) {
    const Outcome outcome = run_here({"1/V/+00", "--headless", "--until", "1", "--ptt", c.setting,
                                      "--screenshot", path("s.png").string()});
    EXPECT_EQ(outcome.exit_code, 2) << c.setting;
    EXPECT_EQ(outcome.errors, "korapix: --ptt " + c.setting + ": " + c.reply + "\n");
    EXPECT_FALSE(fs::exists(path("s.png")));
  }
}

// Keying that fails later is said every time, on stderr and as an event, and the run goes on.
TEST_F(FaultTest, KeyingThatFailsLaterIsReportedEveryTime) {
  test_support::ScriptedRigctld daemon(
      [](const std::string& line) { return std::string(line == "T 1" ? "RPRT -9" : "RPRT 0"); });
  // One SSTV frame (the R waiting stops it at the next frame start, back in receive mode), then
  // another from key mode.
  const Outcome outcome = run_here(
      {"1/V/+00", "--headless", "--script", std::string(kTransmitScript) + "; 1.5 key R; 12 key K; 13 key T",
       "--until", "16", "--ptt", daemon.ptt_setting(), "--events", path("e.jsonl").string()});
  EXPECT_EQ(outcome.exit_code, 0) << outcome.errors;
  const auto lines = lines_of(outcome.errors);
  ASSERT_EQ(lines.size(), 2u) << outcome.errors;
  for (const std::string& line : lines)
    EXPECT_EQ(line,
              "korapix: PTT " + daemon.ptt_setting() +
                  ": the daemon refused 'T 1': 'RPRT -9'; the audio goes out without keying the transmitter");
  const std::string events = file_text(path("e.jsonl"));
  size_t reported = 0;
  for (size_t at = 0; (at = events.find("\"ptt_error\",\"keyed\":true", at)) != std::string::npos; ++at)
    ++reported;
  EXPECT_EQ(reported, 2u) << events;
}

// F9 with KORAPIX.000 to .098 taken: the picture is lost, and the watching program hears of it.
TEST_F(FaultTest, ASaveWithNoFreeNameIsAnEvent) {
  for (int n = 0; n <= 98; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "KORAPIX.0%02d", n);
    std::ofstream(path(name)) << 'x';
  }
  const Outcome outcome =
      run_here({"1/V/+00", "--headless", "--disk", directory_.path().string(), "--script",
                "0 key Enter; 1 key F9", "--until", "4", "--events", path("e.jsonl").string()});
  EXPECT_EQ(outcome.exit_code, 0) << outcome.errors;
  EXPECT_NE(file_text(path("e.jsonl")).find("\"event\":\"save_failed\",\"name\":\"KORAPIX.098\""),
            std::string::npos)
      << file_text(path("e.jsonl"));
  EXPECT_FALSE(fs::exists(path("KORAPIX.099")));
}

// Error lines name files as the user typed them: an option's file by the option, decode's input
// as itself.
TEST_F(FaultTest, ErrorLinesNameWhatTheUserTyped) {
  make_inputs();
  struct Case {
    std::vector<std::string> arguments;
    std::string line;
  };
  const std::string missing = path("missing.wav").string();
  const std::string nowhere = path("no/such/screen.png").string();
  const Case cases[] = {
      {{"decode", missing}, "korapix: audio file '" + missing + "' does not exist"},
      {{"decode", path("picture.wav").string(), "--screen", nowhere},
       "korapix: --screen " + nowhere + ": no such directory"},
      {{"encode", path("picture.png").string(), "-o", directory_.path().string()},
       "korapix: -o " + directory_.path().string() + ": is a directory, not a file"},
  };
  for (const Case& c : cases) {
    const Outcome outcome = run_here(c.arguments);
    EXPECT_EQ(outcome.exit_code, 2);
    EXPECT_EQ(outcome.errors, c.line + "\n");
  }
}

}  // namespace
