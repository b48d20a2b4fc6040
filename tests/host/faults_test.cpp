// How runs end when something goes wrong: a full disk under each output, signals, a PTT that
// refuses, an interrupted batch command, an F9 with no name left. After each ending the
// transmitter is read back from the radio-control daemon.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "host/cli/options.h"
#include "host/output_file.h"
#include "host/picture/picture_autosave.h"
#include "host/picture/png_image.h"
#include "host/run/session.h"
#include "host/run/session_recorder.h"
#include "support/rigctld.h"
#include "support/spawn.h"
#include "support/stalled_pipe.h"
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
  // The station sending key-mode frames until something ends it, keyed through `daemon`, with
  // `more` options; its output in korapix.log.
  pid_t transmitting_station(const test_support::DummyRigctld& daemon,
                             const std::vector<std::string>& more = {},
                             const std::vector<std::string>& environment = {}) const {
    std::vector<std::string> arguments = {KORAPIX_BINARY,      "1/V/+00",  "--headless",    "--until",
                                          kLongerThanTheTest,  "--script", kTransmitScript, "--ptt",
                                          daemon.ptt_setting()};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return test_support::spawn(arguments, environment, path("korapix.log"));
  }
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

// A graphics print-screen's page cannot be written: the printout is one output, so neither its
// text nor its pages replace the older printout of the same names.
TEST_F(FaultTest, APrintoutThatFailsLeavesTheOlderPrintoutAsItWas) {
  std::ofstream(path("p.txt")) << "old printout\n";
  std::ofstream(path("p-page1.png")) << "old page";
  host::limit_output_space_for_testing(0, "p-page1.png");
  const Outcome outcome = run_here(
      {"1/V/+00", "--headless", "--script", "2 key PrtScr; 3 off", "--printer", path("p.txt").string()});
  EXPECT_EQ(outcome.exit_code, 2);
  EXPECT_EQ(outcome.errors,
            "korapix: --printer page " + path("p-page1.png").string() + ": No space left on device\n");
  EXPECT_EQ(file_text(path("p.txt")), "old printout\n");
  EXPECT_EQ(file_text(path("p-page1.png")), "old page");
  EXPECT_TRUE(hidden_files(directory_.path()).empty());
}

// --events fails while decode's picture comes in: the run ends, and the picture it cut short is
// not written under its name as if it had been received.
TEST_F(FaultTest, AFailedEventStreamLeavesNoPictureCutShort) {
  make_inputs();
  host::limit_output_space_for_testing(400, "e.jsonl");  // a few lines into the frame
  const Outcome outcome = run_here({"decode", path("picture.wav").string(), "-o", path("out.png").string(),
                                    "--events", path("e.jsonl").string()});
  EXPECT_EQ(outcome.exit_code, 2);
  EXPECT_EQ(outcome.errors, "korapix: --events " + path("e.jsonl").string() + ": No space left on device\n");
  EXPECT_FALSE(fs::exists(path("out-001.png")));
  EXPECT_TRUE(hidden_files(directory_.path()).empty());
}

// An output name as long as a name may be (255 bytes) is written: its temporary name beside it
// is no longer.
TEST_F(FaultTest, TheLongestLegalOutputNameIsWritten) {
  make_inputs();
  const fs::path longest = path(std::string(251, 'x') + ".wav");
  const Outcome outcome = run_here({"encode", path("picture.png").string(), "-o", longest.string()});
  EXPECT_EQ(outcome.exit_code, 0) << outcome.errors;
  EXPECT_EQ(fs::file_size(longest), fs::file_size(path("picture.wav")));
  EXPECT_TRUE(hidden_files(directory_.path()).empty());
}

// A PNG of 141 bytes whose text chunk claims 0x7ffffff0 bytes: the claim is never allocated.
TEST_F(FaultTest, AChunkLengthThatIsOnlyAClaimIsNeverAllocated) {
  const auto big_endian = [](uint32_t value) {
    return std::string{static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                       static_cast<char>(value >> 8), static_cast<char>(value)};
  };
  // The signature, a good header chunk for 640x480 grey (its CRC included), then the claim.
  std::string png = "\x89PNG\r\n\x1a\n" + big_endian(13) + "IHDR" + big_endian(640) + big_endian(480) +
                    std::string("\x08\x00\x00\x00\x00", 5) + big_endian(0x10ba8338) + big_endian(0x7ffffff0) +
                    "tEXtComment";
  png += std::string(141 - png.size(), 'A');
  ASSERT_EQ(png.size(), 141u);
  std::ofstream(path("claim.png"), std::ios::binary) << png;
  const pid_t convert =
      test_support::spawn({KORAPIX_BINARY, "convert", path("claim.png").string(), path("out.pic").string()},
                          {}, path("korapix.log"));
  ASSERT_GT(convert, 0);
  int status = 0;
  rusage usage{};
  ASSERT_EQ(::wait4(convert, &status, 0, &usage), convert);
  std::cout << "peak " << usage.ru_maxrss / 1024 << " MB\n";
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_EQ(file_text(path("korapix.log")), "korapix: " + path("claim.png").string() + ": Read Error\n");
  EXPECT_LT(usage.ru_maxrss, 300 * 1024);  // kilobytes
  EXPECT_FALSE(fs::exists(path("out.pic")));
}

// The live window's saved screens (Ctrl+S) take names as autosave's pictures do: only where no
// file stands, so a name taken meanwhile is never written over.
TEST_F(FaultTest, SavedScreensTakeOnlyFreeNames) {
  std::ofstream(path("korapix-0002.png")) << "taken";
  const pc::RgbImage screen{2, 1, {1, 2, 3, 4, 5, 6}};
  std::vector<fs::path> saved;
  std::string error;
  for (int n = 0; n < 2; ++n) {
    const auto name = host::write_png_under_free_name(directory_.path(), "korapix", screen, &error);
    ASSERT_TRUE(name) << error;
    saved.push_back(*name);
  }
  EXPECT_EQ(saved, (std::vector<fs::path>{path("korapix-0001.png"), path("korapix-0003.png")}));
  EXPECT_EQ(file_text(path("korapix-0002.png")), "taken");
  EXPECT_EQ(host::read_png(saved[1], &error)->pixels, screen.pixels);
  EXPECT_TRUE(hidden_files(directory_.path()).empty());
}

// The autosaved pictures and the live station's --record files, on a full disk: the line names
// the option as well as the file.
TEST_F(FaultTest, AutosaveAndRecordFailuresNameTheOption) {
  struct Case {
    std::string full;                   // the file that finds the disk full
    std::function<std::string()> fail;  // the error line
    std::string named;                  // the line's start
  };
  const fs::path pictures = path("pictures");
  const fs::path record = path("record");
  const auto save_picture = [&] {
    host::PictureAutosave autosave(pictures, std::chrono::system_clock::time_point{},
                                   host::PictureAspect::Screen);
    EXPECT_EQ(autosave.prepare(), "");
    host::ReceivedPicture picture;
    picture.mode = "SSTV8";
    picture.image = {2, 1, {0, 255}};
    std::string error;
    EXPECT_FALSE(autosave.save(picture, &error));
    return error;
  };
  const auto record_session = [&] {
    std::string error;
    auto recorder = host::SessionRecorder::open(record, 8000, &error);
    if (!recorder) return error;
    recorder->record_power_off(pc::seconds(1));  // a line for input.txt
    EXPECT_FALSE(recorder->finish({}, &error));
    return error;
  };
  const Case cases[] = {
      {"19700101-000000Z-SSTV8.png", save_picture,
       "--autosave " + (pictures / "19700101-000000Z-SSTV8.png").string()},
      {"latest.png", save_picture, "--autosave " + (pictures / "latest.png").string()},
      {"capture.wav", record_session, "--record " + (record / "capture.wav").string()},
      {"input.txt", record_session, "--record " + (record / "input.txt").string()},
  };
  for (const Case& c : cases) {
    host::limit_output_space_for_testing(0, c.full);
    EXPECT_EQ(c.fail(), c.named + ": No space left on device");
  }
}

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
  const pid_t station = transmitting_station(
      daemon, {"--events", path("e.jsonl").string(), "--screenshot", path("s.png").string()});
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

// Every signal that would end the process and that it can catch, the terminal's and a session's,
// the timers', a soft processor-time limit's, a program's own and the real-time ones.
INSTANTIATE_TEST_SUITE_P(HandledSignals, SignalEndingTest,
                         ::testing::Values(SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGUSR1, SIGUSR2,
                                           SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO, SIGPWR, SIGSTKFLT,
                                           SIGRTMIN, SIGRTMAX),
                         [](const auto& signal) {
                           if (signal.param == SIGRTMIN) return std::string("RTMIN");
                           if (signal.param == SIGRTMAX) return std::string("RTMAX");
                           return std::string(sigabbrev_np(signal.param));
                         });

// The signals of a fault of the program: the process ends as it would have (by the signal), but
// not before its handler has released the transmitter.
class FaultSignalTest : public FaultTest, public ::testing::WithParamInterface<int> {};

TEST_P(FaultSignalTest, TheHandlerReleasesTheTransmitterAndTheProcessEndsByTheSignal) {
  test_support::DummyRigctld daemon(path("rigctld.log"));
  if (!daemon.running()) GTEST_SKIP() << "rigctld is needed";
  // No core files, and the sanitizer's own report of the signal left out.
  const pid_t station = transmitting_station(
      daemon, {},
      {"ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_abort=0:handle_sigill=0:"
       "disable_coredump=1:detect_leaks=0",
       "TSAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_abort=0:handle_sigill=0:"
       "disable_coredump=1"});
  ASSERT_GT(station, 0);
  const rlimit no_core{0, 0};
  ::prlimit(station, RLIMIT_CORE, &no_core, nullptr);
  ASSERT_TRUE(eventually([&] { return daemon.ptt_state() == 1; })) << file_text(path("korapix.log"));
  ::kill(station, GetParam());
  EXPECT_EQ(wait_exit(station, 30s), 128 + GetParam()) << file_text(path("korapix.log"));
  EXPECT_TRUE(eventually([&] { return daemon.ptt_state() == 0; }, 5s));
}

INSTANTIATE_TEST_SUITE_P(FaultSignals, FaultSignalTest, ::testing::Values(SIGSEGV, SIGBUS, SIGABRT, SIGFPE),
                         [](const auto& signal) { return std::string(sigabbrev_np(signal.param)); });

// An impatient operator's second signal does not cut the shutdown short.
TEST_F(FaultTest, ASecondSignalWhileShuttingDownChangesNothing) {
  test_support::DummyRigctld daemon(path("rigctld.log"));
  if (!daemon.running()) GTEST_SKIP() << "rigctld is needed";
  const pid_t station = transmitting_station(daemon, {"--events", path("e.jsonl").string()});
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

// Seconds from now until `condition` holds (polled), or -1 after `limit`.
template <typename Condition>
double seconds_until(Condition condition, std::chrono::seconds limit = 30s) {
  const auto start = std::chrono::steady_clock::now();
  if (!eventually(condition, limit)) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The station sends its audio into a FIFO whose reader stops taking it once the transmitter is
// keyed: the station's thread waits in the write. A signal releases the transmitter all the same,
// and the write gives up, so the run ends.
TEST_F(FaultTest, AStalledAudioPipeHoldsNeitherTheTransmitterNorTheEnding) {
  test_support::DummyRigctld daemon(path("rigctld.log"));
  if (!daemon.running()) GTEST_SKIP() << "rigctld is needed";
  const fs::path fifo = path("audio.fifo");
  test_support::StalledPipe pipe(fifo);
  ASSERT_TRUE(pipe.opened());
  const pid_t station = transmitting_station(daemon, {"--audio-out", fifo.string()});
  ASSERT_GT(station, 0);
  const bool keyed = eventually([&] { return daemon.ptt_state() == 1; });
  pipe.stop_reading();
  ASSERT_TRUE(keyed) << file_text(path("korapix.log"));
  // The station's next write waits for a reader that takes nothing.
  ASSERT_TRUE(pipe.wait_until_stalled(30s));
  EXPECT_EQ(daemon.ptt_state(), 1);
  ::kill(station, SIGTERM);
  const double released_after = seconds_until([&] { return daemon.ptt_state() == 0; });
  std::cout << "released " << released_after << " s after SIGTERM\n";
  EXPECT_GE(released_after, 0);
  EXPECT_LT(released_after, 6);
  EXPECT_EQ(wait_exit(station, 30s), 2) << file_text(path("korapix.log"));
  EXPECT_EQ(file_text(path("korapix.log")),
            "korapix: --audio-out " + fifo.string() +
                ": the reader took nothing more as the run ended; the rest is not written\n");
}

// A file-size limit (ulimit -f) reached by --audio-out is a failed write: the transmitter is
// released, the temporary file goes, exit 2 with one line.
TEST_F(FaultTest, AFileSizeLimitIsAFailedWrite) {
  test_support::DummyRigctld daemon(path("rigctld.log"));
  if (!daemon.running()) GTEST_SKIP() << "rigctld is needed";
  // 200 KiB: a second before the keying and a little more after it.
  const pid_t station = test_support::spawn(
      {"sh", "-c", "ulimit -f 200 && exec \"$0\" \"$@\"", KORAPIX_BINARY, "1/V/+00", "--headless", "--until",
       kLongerThanTheTest, "--script", kTransmitScript, "--ptt", daemon.ptt_setting(), "--audio-out",
       path("big.wav").string(), "--events", path("e.jsonl").string()},
      {}, path("korapix.log"));
  ASSERT_GT(station, 0);
  EXPECT_EQ(wait_exit(station, 60s), 2);
  EXPECT_EQ(file_text(path("korapix.log")),
            "korapix: --audio-out " + path("big.wav").string() + ": File too large\n");
  EXPECT_EQ(daemon.ptt_state(), 0);
  EXPECT_NE(file_text(path("e.jsonl")).find("transmit_start"), std::string::npos);
  EXPECT_FALSE(fs::exists(path("big.wav")));
  EXPECT_TRUE(hidden_files(directory_.path()).empty());
}

// Processor seconds `pid` has used (user and system).
double processor_seconds(pid_t pid) {
  std::istringstream stat(file_text("/proc/" + std::to_string(pid) + "/stat"));
  std::string field;
  for (int n = 1; n < 14 && stat >> field; ++n) {
    if (n == 2 && field.back() != ')') return -1;  // a name with spaces: not the station
  }
  long user = 0, system = 0;
  stat >> user >> system;
  return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A soft processor-time limit below the hard one ends the run by SIGXCPU: the transmitter is
// released and the events end complete, as for any other signal. (The hard limit is SIGKILL.)
TEST_F(FaultTest, ASoftProcessorTimeLimitEndsTheRunThroughTheShutdown) {
  test_support::DummyRigctld daemon(path("rigctld.log"));
  if (!daemon.running()) GTEST_SKIP() << "rigctld is needed";
  const pid_t station = transmitting_station(daemon, {"--events", path("e.jsonl").string()});
  ASSERT_GT(station, 0);
  ASSERT_TRUE(eventually([&] { return daemon.ptt_state() == 1; })) << file_text(path("korapix.log"));
  const double used = processor_seconds(station);
  ASSERT_GE(used, 0);
  const rlimit limit{static_cast<rlim_t>(used) + 2, RLIM_INFINITY};
  ASSERT_EQ(::prlimit(station, RLIMIT_CPU, &limit, nullptr), 0);
  EXPECT_EQ(wait_exit(station, 60s), 0) << file_text(path("korapix.log"));
  EXPECT_EQ(daemon.ptt_state(), 0);
  const auto events = lines_of(file_text(path("e.jsonl")));
  ASSERT_GE(events.size(), 2u);
  EXPECT_NE(events[events.size() - 2].find("transmit_end"), std::string::npos) << events[events.size() - 2];
  EXPECT_NE(events.back().find("\"power_off\",\"exit_code\":0"), std::string::npos) << events.back();
}

// The radio-control daemon restarted while the station transmits: the station connects again
// and keys the transmitter again, and releases it at the end.
TEST_F(FaultTest, ADaemonRestartedMidTransmissionIsKeyedAgain) {
  test_support::DummyRigctld daemon(path("rigctld.log"));
  if (!daemon.running()) GTEST_SKIP() << "rigctld is needed";
  const pid_t station = transmitting_station(daemon);
  ASSERT_GT(station, 0);
  ASSERT_TRUE(eventually([&] { return daemon.ptt_state() == 1; })) << file_text(path("korapix.log"));
  ASSERT_TRUE(daemon.restart(500ms));
  const double keyed_after = seconds_until([&] { return daemon.ptt_state() == 1; }, 20s);
  std::cout << "keyed again " << keyed_after << " s after the daemon came back\n";
  EXPECT_GE(keyed_after, 0) << file_text(path("korapix.log"));
  EXPECT_LT(keyed_after, 6);
  ::kill(station, SIGTERM);
  EXPECT_EQ(wait_exit(station, 30s), 0) << file_text(path("korapix.log"));
  EXPECT_EQ(daemon.ptt_state(), 0);
  // A key or release asked for while the daemon was away is told of too; on a loaded machine the
  // outage may catch one. The run says the loss first and, last, that it keyed again.
  const std::string said = "korapix: PTT " + daemon.ptt_setting() + ": ";
  const auto lines = lines_of(file_text(path("korapix.log")));
  ASSERT_GE(lines.size(), 2u) << file_text(path("korapix.log"));
  EXPECT_EQ(lines.front(), said + "the connection to the daemon was lost; connecting again");
  EXPECT_EQ(lines.back(), said + "connected to the daemon again; the transmitter is keyed as before");
  for (size_t i = 1; i + 1 < lines.size(); ++i)
    EXPECT_EQ(lines[i].rfind(said + "the connection to the daemon was lost", 0), 0u) << lines[i];
}

// Two stations receive the same recording and autosave into one directory at the same moment:
// the same mode in the same second, so the same name for both, which only one may take.
TEST_F(FaultTest, TwoStationsAutosavingIntoOneDirectoryLoseNoPicture) {
  make_inputs();
  const fs::path pictures = path("pictures");
  constexpr int kPairs = 10;
  const auto pictures_saved = [&] {
    int count = 0;
    for (const auto& entry : fs::directory_iterator(pictures)) {
      const std::string name = entry.path().filename();
      if (name != "latest.png" && name != "inprogress.png" && name[0] != '.') ++count;
    }
    return count;
  };
  int lost = 0;
  for (int pair = 0; pair < kPairs; ++pair) {
    pid_t stations[2];
    for (int n = 0; n < 2; ++n) {
      stations[n] = test_support::spawn(
          {KORAPIX_BINARY, "1/V/+00", "--headless", "--audio-in", path("picture.wav").string(), "--script",
           "0 key Enter", "--autosave", pictures.string(), "--disk", directory_.path().string()},
          {}, path("korapix-" + std::to_string(n) + ".log"));
    }
    for (int n = 0; n < 2; ++n) EXPECT_EQ(wait_exit(stations[n], 60s), 0) << file_text(path("korapix-0.log"));
    if (pictures_saved() != 2 * (pair + 1)) ++lost;
  }
  std::cout << kPairs - lost << " of " << kPairs << " pairs kept both pictures\n";
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(pictures_saved(), 2 * kPairs);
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
      {"rigctld:127.0.0.1:99999999", "the port must be a number from 1 to 65535"},
      {"rigctld:127.0.0.1:0", "the port must be a number from 1 to 65535"},
      {"rigctld:127.0.0.1:65536", "the port must be a number from 1 to 65535"},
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

// A daemon that keys the transmitter and then takes no release: the run does not end as a
// success, and says why last.
TEST_F(FaultTest, AReleaseNeverTakenFailsTheRun) {
  std::atomic<int> releases{0};
  test_support::ScriptedRigctld daemon([&](const std::string& line) {
    if (line == "T 0" && releases++ > 0) return std::string("RPRT -1");  // only the first, at the start
    return std::string("RPRT 0");
  });
  const Outcome outcome = run_here({"1/V/+00", "--headless", "--script", kTransmitScript, "--until", "3",
                                    "--ptt", daemon.ptt_setting(), "--events", path("e.jsonl").string()});
  EXPECT_EQ(outcome.exit_code, 2) << outcome.errors;
  const auto lines = lines_of(outcome.errors);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "korapix: --ptt " + daemon.ptt_setting() +
                              ": the release was not taken; the transmitter may still be keyed");
  EXPECT_NE(file_text(path("e.jsonl")).find("\"power_off\",\"exit_code\":2"), std::string::npos);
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
