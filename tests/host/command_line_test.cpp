// The korapix program run as a user runs it: exit codes, messages and the files it writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <regex>
#include <set>
#include <sstream>

#include "host/audio/audio_file.h"
#include "host/picture/png_image.h"
#include "support/korapix_program.h"
#include "support/samples.h"
#include "support/screen_text.h"
#include "support/spawn.h"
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

// Broken copies of these libraries in `directory`/lib, and the environment that puts them first
// on the library path of a run.
std::string with_broken_libraries(const std::filesystem::path& directory,
                                  std::initializer_list<const char*> sonames) {
  std::filesystem::create_directory(directory / "lib");
  for (const char* soname : sonames) std::ofstream(directory / "lib" / soname) << "not a library\n";
  return "LD_LIBRARY_PATH=" + (directory / "lib").string() + " ";
}

TEST(CommandLine, UnusableInputExitsTwoWithOneLine) {
  test_support::TemporaryDirectory directory;
  const char* cases[] = {
      "--no-such-option",
      "--cpu medium",
      "1/V/+00 --headless --box squelch --until 1",
      "1/V/+00 --headless --script '1 jump'",
      "1/V/+00 --headless --audio-in missing.wav --until 1",
      "1/V/+00 --headless --until -3",
      "1/V/+00 --headless --screenshot no/such/dir/s.png --until 1",
      "decode missing.wav",
      "1/V/+00 --headless --disk-size -5 --until 1",
      "1/V/+00 --headless --script nosuchfile.txt",
      "1/V/+00 --headless --until 1 --screenshot .",
      "1/V/+00 --headless --until 1 --events no/such/dir/e.jsonl",
      "1/V/+00 --headless --until 1 --tx-level 3",
      "encode missing.png --tx-level -100",
  };
  for (const char* arguments : cases) {
    const Outcome outcome = run_korapix(arguments, directory.path());
    EXPECT_EQ(outcome.exit_code, 2) << arguments << ": " << outcome.output;
    EXPECT_EQ(std::count(outcome.output.begin(), outcome.output.end(), '\n'), 1)
        << arguments << ": " << outcome.output;
  }
}

// A mistyped command, a headless run that nothing would end, a script given to encode: each is
// refused with exit 2 and a line that says what to do.
TEST(CommandLine, MistakesAreRefusedWithWhatWasMeant) {
  test_support::TemporaryDirectory directory;
  struct Case {
    const char* arguments;
    const char* message;
  };
  const Case cases[] = {
      {"decod x.wav", "korapix: unknown command 'decod'; did you mean 'decode'?\n"},
      {"demoo", "korapix: unknown command 'demoo'; did you mean 'demo'?\n"},
      {"frobnicate --headless --until 1", "korapix: unknown command 'frobnicate'; the commands are"},
      {"--headless", "korapix: --headless runs until something ends it: give --until SECONDS"},
      {"2/H/-05 --headless --script '1 key Enter'", "korapix: --headless runs until something ends it"},
      {"--headless --script '1 jump'", "korapix: script event 1 '1 jump': unknown action 'jump'"},
      {"encode --script '1 jump' in.png", "korapix: encode takes no --script"},
  };
  for (const Case& c : cases) {
    const Outcome outcome = run_korapix(c.arguments, directory.path());
    EXPECT_EQ(outcome.exit_code, 2) << c.arguments;
    EXPECT_EQ(outcome.output.rfind(c.message, 0), 0u) << c.arguments << ": " << outcome.output;
    EXPECT_EQ(std::count(outcome.output.begin(), outcome.output.end(), '\n'), 1) << outcome.output;
  }
}

// Without --until the end of the recording ends a headless run, whether or not the station
// listened to it (here it waits on its help screen); --until or an `off` says otherwise.
TEST(CommandLine, HeadlessRunEndsWithItsRecording) {
  test_support::TemporaryDirectory directory;
  const auto recording = directory.path() / "frame.wav";
  ASSERT_TRUE(test_support::write_generated_recording(recording, test_support::structured_picture()));
  std::string error;
  const auto audio = host::AudioFileSource::open(recording.string(), &error);
  ASSERT_TRUE(audio) << error;
  const double length = static_cast<double>(audio->announced_frames()) / audio->sample_rate_hz();
  struct Case {
    const char* options;
    double first_off;  // the earliest power-off, and up to a tenth of a second later
  };
  const Case cases[] = {{"--script '0 key Enter'", length + 0.5},
                        {"", length + 0.5},
                        {"--until 12", 12.0},
                        {"--script '0 key Enter; 11.5 off'", 11.5}};
  for (const Case& c : cases) {
    const Outcome outcome =
        run_korapix("1/V/+00 --headless --events e.jsonl --audio-in " + recording.string() + " " + c.options,
                    directory.path());
    ASSERT_EQ(outcome.exit_code, 0) << c.options << ": " << outcome.output;
    const std::string events = file_text(directory.path() / "e.jsonl");
    const size_t off = events.rfind("{\"time\":");
    ASSERT_NE(events.find("\"event\":\"power_off\"", off), std::string::npos) << events.substr(off);
    const double time = std::stod(events.substr(off + 8));
    EXPECT_GE(time, c.first_off - 1e-6) << c.options;
    EXPECT_LE(time, c.first_off + 0.11) << c.options;
  }
}

// Batch runs never load the window and sound libraries (the loader's own log shows what it
// loads); a live run is handed to the live program, which does.
TEST(CommandLine, OnlyTheLiveStationLoadsTheWindowLibrary) {
  test_support::TemporaryDirectory directory;
  // The demo encodes and decodes.
  for (const char* arguments : {"demo out", "1/V/+00 --headless --until 0.2", "--help"}) {
    const Outcome outcome =
        run_korapix(arguments, directory.path(), test_support::Captured::OutputAndErrors, "LD_DEBUG=libs");
    EXPECT_EQ(outcome.exit_code, 0) << arguments << ": " << outcome.output;
    EXPECT_NE(outcome.output.find("libc.so.6"), std::string::npos)
        << arguments << ": the loader's log is missing";
    EXPECT_EQ(outcome.output.find("libSDL2"), std::string::npos) << arguments;
  }
  const Outcome live =
      run_korapix("1/V/+00", directory.path(), test_support::Captured::OutputAndErrors,
                  "DISPLAY=:no-such-display LD_DEBUG=libs " + test_support::sanitizer_options());
  EXPECT_EQ(live.exit_code, 3) << live.output;
  EXPECT_NE(live.output.find("libSDL2"), std::string::npos) << live.output;
  EXPECT_EQ(live.output.find("XDG_RUNTIME_DIR"), std::string::npos) << live.output;
  const Outcome no_display = run_korapix("1/V/+00", directory.path(), test_support::Captured::OutputAndErrors,
                                         "env -u DISPLAY -u WAYLAND_DISPLAY");
  EXPECT_EQ(no_display.exit_code, 3) << no_display.output;
  EXPECT_EQ(no_display.output.rfind("korapix: no display here", 0), 0u) << no_display.output;
}

// The library that reads recordings is loaded when one is read that needs it, and only then: a
// run that reads none, or only plain 16-bit WAV files, never touches it (a broken copy first on
// the library path goes unnoticed), one that reads another recording loads it, and when it
// cannot be loaded the run ends with one line that names it and the reason, as for an
// unreadable file.
TEST(CommandLine, TheRecordingLibraryIsLoadedOnlyToReadOne) {
  test_support::TemporaryDirectory directory;
  const Outcome demo = run_korapix("demo out", directory.path());
  ASSERT_EQ(demo.exit_code, 0) << demo.output;
  const auto loaded = [&](const std::string& arguments) {
    const Outcome outcome =
        run_korapix(arguments, directory.path(), test_support::Captured::OutputAndErrors, "LD_DEBUG=libs");
    EXPECT_EQ(outcome.exit_code, 0) << arguments << ": " << outcome.output;
    EXPECT_NE(outcome.output.find("libc.so.6"), std::string::npos)
        << arguments << ": the loader's log is missing";
    return outcome.output.find("libsndfile") != std::string::npos;
  };
  EXPECT_FALSE(loaded("encode out/DEMO.PIC --format 8 -o quiet.wav"));
  EXPECT_FALSE(loaded("1/V/+00 --headless --until 0.2"));
  // A plain 16-bit WAV file is read without it; a float one needs it.
  EXPECT_FALSE(loaded("decode out/demo.wav -o read"));
  EXPECT_FALSE(loaded("1/V/+00 --headless --audio-in out/demo.wav --until 1"));
  ASSERT_FALSE(loaded("encode out/DEMO.PIC --format 8 --bits 32 -o float.wav"));
  EXPECT_TRUE(loaded("decode float.wav -o read"));

  const std::string broken = with_broken_libraries(directory.path(), {"libsndfile.so.1"});
  const Outcome encode = run_korapix("encode out/DEMO.PIC --format 8 -o broken.wav", directory.path(),
                                     test_support::Captured::OutputAndErrors, broken);
  EXPECT_EQ(encode.exit_code, 0) << encode.output;
  EXPECT_EQ(file_text(directory.path() / "broken.wav"), file_text(directory.path() / "quiet.wav"));
  const Outcome missing = run_korapix("decode missing.wav", directory.path());
  const Outcome plain = run_korapix("decode out/demo.wav -o plain", directory.path(),
                                    test_support::Captured::OutputAndErrors, broken);
  EXPECT_EQ(plain.exit_code, 0) << plain.output;
  EXPECT_TRUE(std::filesystem::exists(directory.path() / "plain-001.png")) << plain.output;
  for (const char* arguments :
       {"decode float.wav -o never", "1/V/+00 --headless --audio-in float.wav --until 1"}) {
    const Outcome decode =
        run_korapix(arguments, directory.path(), test_support::Captured::OutputAndErrors, broken);
    EXPECT_EQ(decode.exit_code, missing.exit_code) << arguments;
    EXPECT_EQ(decode.output.rfind("korapix: ", 0), 0u) << decode.output;
    EXPECT_NE(decode.output.find("cannot read 'float.wav': libsndfile.so.1, which reads recordings, could "
                                 "not be loaded (" +
                                 (directory.path() / "lib" / "libsndfile.so.1: ").string()),
              std::string::npos)
        << decode.output;
    EXPECT_EQ(std::count(decode.output.begin(), decode.output.end(), '\n'), 1) << decode.output;
  }
  EXPECT_FALSE(std::filesystem::exists(directory.path() / "never-001.png"));
}

// The picture library and the FFT library are loaded as the recordings' reader is: only by a
// run that writes or reads a picture, or measures the received signal for --events. A broken
// copy first on the library path goes unnoticed by every other run, and a run that needs it
// ends with one line naming it and the reason, leaving no file behind.
TEST(CommandLine, ThePictureAndSpectrumLibrariesAreLoadedOnlyWhenNeeded) {
  test_support::TemporaryDirectory directory;
  const Outcome demo = run_korapix("demo out", directory.path());
  ASSERT_EQ(demo.exit_code, 0) << demo.output;
  struct Run {
    const char* arguments;
    bool pictures;
    bool spectrum;
  };
  const Run runs[] = {
      {"--help", false, false},
      {"encode out/DEMO.PIC --format 8 -o quiet.wav", false, false},
      {"1/V/+00 --headless --until 0.2", false, false},
      {"1/V/+00 --headless --until 0.2 --screenshot shot.png", true, false},
      {"convert out/DEMO.PIC card.png", true, false},
      {"encode out/demo.png --format 8 -o from-png.wav", true, false},
      {"decode out/demo.wav -o read", true, false},
      {"decode out/demo.wav -o measured --events events.jsonl", true, true},
      {"1/V/+00 --headless --audio-in out/demo.wav --until 1 --events station.jsonl", false, true},
  };
  for (const Run& run : runs) {
    const Outcome outcome = run_korapix(run.arguments, directory.path(),
                                        test_support::Captured::OutputAndErrors, "LD_DEBUG=libs");
    EXPECT_EQ(outcome.exit_code, 0) << run.arguments << ": " << outcome.output;
    EXPECT_NE(outcome.output.find("libc.so.6"), std::string::npos) << run.arguments << ": no loader's log";
    EXPECT_EQ(outcome.output.find("libpng16") != std::string::npos, run.pictures) << run.arguments;
    EXPECT_EQ(outcome.output.find("libfftw3f") != std::string::npos, run.spectrum) << run.arguments;
  }

  const std::string broken = with_broken_libraries(directory.path(), {"libpng16.so.16", "libfftw3f.so.3"});
  const Outcome encode = run_korapix("encode out/DEMO.PIC --format 8 -o broken.wav", directory.path(),
                                     test_support::Captured::OutputAndErrors, broken);
  EXPECT_EQ(encode.exit_code, 0) << encode.output;
  EXPECT_EQ(file_text(directory.path() / "broken.wav"), file_text(directory.path() / "quiet.wav"));
  const std::string picture_line = "libpng16.so.16, which reads and writes pictures, could not be loaded (" +
                                   (directory.path() / "lib" / "libpng16.so.16: ").string();
  const std::string spectrum_line =
      "--events: libfftw3f.so.3, which measures the received signal, could not be "
      "loaded (" +
      (directory.path() / "lib" / "libfftw3f.so.3: ").string();
  struct Failure {
    const char* arguments;
    std::string line;
    const char* never_written;
  };
  const Failure failures[] = {
      {"convert out/DEMO.PIC never.png", picture_line, "never.png"},
      {"encode out/demo.png --format 8 -o never.wav", picture_line, "never.wav"},
      {"decode out/demo.wav -o never", "never-001.png: " + picture_line, "never-001.png"},
      {"decode out/demo.wav -o never --events never.jsonl", spectrum_line, "never-001.png"},
      {"1/V/+00 --headless --audio-in out/demo.wav --until 1 --events never.jsonl", spectrum_line,
       "never.jsonl"},
  };
  for (const Failure& failure : failures) {
    const Outcome outcome =
        run_korapix(failure.arguments, directory.path(), test_support::Captured::OutputAndErrors, broken);
    EXPECT_EQ(outcome.exit_code, 2) << failure.arguments;
    EXPECT_EQ(outcome.output.rfind("korapix: ", 0), 0u) << outcome.output;
    EXPECT_NE(outcome.output.find(failure.line), std::string::npos)
        << failure.arguments << ": " << outcome.output;
    EXPECT_EQ(std::count(outcome.output.begin(), outcome.output.end(), '\n'), 1) << outcome.output;
    EXPECT_FALSE(std::filesystem::exists(directory.path() / failure.never_written)) << failure.arguments;
  }
}

// ALSA with an empty configuration has no devices at all.
TEST(CommandLine, ListAudioSaysWhenThereIsNoSoundCard) {
  test_support::TemporaryDirectory directory;
  const Outcome outcome =
      run_korapix("--list-audio", directory.path(), test_support::Captured::OutputAndErrors,
                  "SDL_AUDIODRIVER=alsa ALSA_CONFIG_PATH=/dev/null");
  EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
  EXPECT_NE(outcome.output.find("capture devices (--audio-in device:NAME):\n  none found\n"),
            std::string::npos)
      << outcome.output;
  EXPECT_NE(outcome.output.find("--speaker-out device:NAME):\n  none found\n"), std::string::npos)
      << outcome.output;
  EXPECT_NE(outcome.output.find("korapix: no sound card found"), std::string::npos) << outcome.output;
}

// A recording piped in is received as the file is.
TEST(CommandLine, DecodeReadsStandardInput) {
  test_support::TemporaryDirectory directory;
  ASSERT_TRUE(test_support::write_generated_recording(directory.path() / "frame.wav",
                                                      test_support::structured_picture()));
  const Outcome from_file = run_korapix("decode frame.wav -o file.png", directory.path());
  ASSERT_EQ(from_file.exit_code, 0) << from_file.output;
  const Outcome piped =
      run_korapix("decode -", directory.path(), test_support::Captured::OutputAndErrors, "cat frame.wav |");
  ASSERT_EQ(piped.exit_code, 0) << piped.output;
  const std::string picture = file_text(directory.path() / "stdin-001.png");
  EXPECT_FALSE(picture.empty());
  EXPECT_EQ(picture, file_text(directory.path() / "file-001.png"));
}

TEST(CommandLine, HelpListsTheOptions) {
  test_support::TemporaryDirectory directory;
  const Outcome outcome = run_korapix("--help", directory.path());
  EXPECT_EQ(outcome.exit_code, 0);
  for (const char* option :
       {"--headless", "--until", "--script", "--screenshot", "--autosave", "--printer", "--cpu", "--text-log",
        "--dump-state", "--events", "--audio-in", "--audio-out", "decode", "encode", "convert", "demo"}) {
    EXPECT_NE(outcome.output.find(option), std::string::npos) << option;
  }
}

// Every option of every command's --help is in the manual page, and the manual names no option
// the program does not have.
TEST(CommandLine, ManualPageListsTheOptionsOfHelp) {
  test_support::TemporaryDirectory directory;
  const std::regex option_name("--[a-z][a-z0-9-]*");
  std::set<std::string> in_help;
  for (const char* command : {"", "decode ", "encode ", "send ", "convert ", "demo "}) {
    const Outcome help = run_korapix(std::string(command) + "--help", directory.path());
    ASSERT_EQ(help.exit_code, 0) << command;
    for (std::sregex_iterator at(help.output.begin(), help.output.end(), option_name), end; at != end; ++at)
      in_help.insert(at->str());
  }
  ASSERT_GT(in_help.size(), 20u);
  std::string manual = file_text(KORAPIX_MANUAL);
  ASSERT_FALSE(manual.empty());
  // The page writes a hyphen as \-.
  for (size_t at = manual.find("\\-"); at != std::string::npos; at = manual.find("\\-", at))
    manual.erase(at, 1);
  std::set<std::string> in_manual;
  for (std::sregex_iterator at(manual.begin(), manual.end(), option_name), end; at != end; ++at)
    in_manual.insert(at->str());
  for (const std::string& option : in_help)
    EXPECT_TRUE(in_manual.count(option)) << option << " is not in the manual";
  for (const std::string& option : in_manual)
    EXPECT_TRUE(in_help.count(option)) << option << " is in no --help";
}

TEST(CommandLine, HelpScreenThenStatusLine) {
  test_support::TemporaryDirectory directory;
  const Outcome outcome = run_korapix(
      "1/V/+00 --headless --script \"0.3 key Enter; 0.2 shot help.png; 0.6 shot s.png; 1 off\" --text-log "
      "log.txt",
      directory.path());
  EXPECT_EQ(outcome.exit_code, 2) << "events out of order are refused: " << outcome.output;
  const Outcome good = run_korapix(
      "1/V/+00 --headless --script \"0.2 shot help.png; 0.3 key Enter; 0.6 shot s.png; 1 off\" --text-log "
      "log.txt",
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
  EXPECT_EQ(test_support::trim_right(test_support::image_text_row(*screen, 8, 1, 7)),
            ",0,-,U,T,V,E,C,L,N,D,F,1,2,S,MS,Q");
  const std::string dump = file_text(directory.path() / "d.txt");
  for (const char* line : {"com_hi = 2\n", "video_mode = 5\n", "grey_max = 3\n", "grey_step = 40\n",
                           "x_max = 319\n", "y_max = 199\n", "fax90_divisor = 35859\n",
                           "fax120_divisor = 59732\n", "fax_trim_text = 45 53 13\n", "sync_x = 64\n"}) {
    EXPECT_NE(dump.find(line), std::string::npos) << line << dump;
  }
}

TEST(CommandLine, EventsTellAWatchingProgramWhatHappened) {
  test_support::TemporaryDirectory directory;
  // One SSTV frame of 128 lines, received, then FAX chosen, saved and sent.
  const auto recording = directory.path() / "frame.wav";
  ASSERT_TRUE(test_support::write_generated_recording(recording, test_support::structured_picture()));
  const Outcome outcome = run_korapix("1/V/+00 --headless --audio-in " + recording.string() +
                                          " --until 12 --events e.jsonl --audio-out tx.wav"
                                          " --script \"0 key Enter; 10.2 key 2; 10.4 key S; 10.5 key K; 10.6 "
                                          "key F9; 10.7 key T; 11.2 alt down\"",
                                      directory.path());
  ASSERT_EQ(outcome.exit_code, 0) << outcome.output;
  const std::string events = file_text(directory.path() / "e.jsonl");
  // About 128 received lines, one per row.
  int lines = 0;
  for (size_t at = events.find("\"event\":\"line\""); at != std::string::npos;
       at = events.find("\"event\":\"line\"", at + 1))
    ++lines;
  EXPECT_GT(lines, 100);
  for (const char* expected :
       {"\"event\":\"display\",\"mode\":\"12\"", "\"event\":\"standard\",\"standard\":\"FAX 120\"",
        "\"event\":\"standard\",\"standard\":\"SSTV\"", "\"event\":\"key_mode\"",
        "\"event\":\"save\",\"name\":\"KORAPIX.000\"", "\"event\":\"transmit_start\",\"dtr_on\":10.",
        "\"event\":\"transmit_end\",\"dtr_off\":1", "\"event\":\"power_off\",\"exit_code\":0"}) {
    EXPECT_NE(events.find(expected), std::string::npos) << expected << "\n"
                                                        << events.substr(events.size() - 600);
  }
  // Every line is one JSON object with a time.
  std::istringstream lines_of(events);
  for (std::string line; std::getline(lines_of, line);) {
    EXPECT_EQ(line.rfind("{\"time\":", 0), 0u) << line;
    EXPECT_EQ(line.back(), '}') << line;
  }
}

// The loudest sample of a sound file, in dB of full scale (NaN when it cannot be read).
double peak_dbfs(const std::filesystem::path& file) {
  std::string error;
  auto audio = host::AudioFileSource::open(file.string(), &error);
  EXPECT_TRUE(audio) << error;
  if (!audio) return std::nan("");
  float peak = 0;
  std::vector<float> block(4096);
  while (const size_t got = audio->read(block))
    for (size_t n = 0; n < got; ++n) peak = std::max(peak, std::abs(block[n]));
  return 20 * std::log10(peak);
}

// The numbers of one `"name":value` field of an event line.
double field_of(const std::string& line, const std::string& name) {
  const size_t at = line.find("\"" + name + "\":");
  return at == std::string::npos ? -1e9 : std::stod(line.substr(at + name.size() + 3));
}

TEST(CommandLine, SignalEventsReportTheReceivedToneWhileReceiving) {
  test_support::TemporaryDirectory directory;
  constexpr int kRate = 44100;
  std::string error;
  auto sink = host::AudioFileSink::open((directory.path() / "tone.wav").string(), kRate, 16, &error);
  ASSERT_TRUE(sink) << error;
  std::vector<float> tone(4 * kRate);
  for (size_t n = 0; n < tone.size(); ++n)
    tone[n] =
        static_cast<float>(0.25 * std::sin(2 * std::numbers::pi * 1900.0 * static_cast<double>(n) / kRate));
  sink->write(tone);
  ASSERT_TRUE(sink->close(&error)) << error;
  // Receiving from the start; key mode from 2.2 s, where the station stops listening.
  const Outcome outcome = run_korapix(
      "1/V/+00 --headless --audio-in tone.wav --until 6 --events e.jsonl --script '0 key Enter; 2.2 key K'",
      directory.path());
  ASSERT_EQ(outcome.exit_code, 0) << outcome.output;
  std::istringstream events(file_text(directory.path() / "e.jsonl"));
  std::vector<double> times;
  for (std::string line; std::getline(events, line);) {
    if (line.find("\"event\":\"signal\"") == std::string::npos) continue;
    times.push_back(field_of(line, "time"));
    EXPECT_NEAR(field_of(line, "peak_hz"), 1900, 20) << line;
    EXPECT_NEAR(field_of(line, "level_dbfs"), -12.0, 0.5) << line;
    EXPECT_EQ(field_of(line, "clipped"), 0) << line;
    EXPECT_GE(field_of(line, "tone_fraction"), 0.9) << line;
  }
  ASSERT_GE(times.size(), 3u);
  for (size_t i = 1; i < times.size(); ++i) EXPECT_NEAR(times[i] - times[i - 1], 0.5, 0.01);
  EXPECT_LE(times.back(), 2.7) << "no signal events in key mode";
}

TEST(CommandLine, TransmitLevelSetsTheEncodedPeak) {
  test_support::TemporaryDirectory directory;
  pc::RgbImage picture{160, 120, std::vector<uint8_t>(160 * 120 * 3, 128)};
  std::string error;
  ASSERT_TRUE(host::write_png(directory.path() / "grey.png", picture, &error)) << error;
  // The peak of the WAV follows --tx-level; the default keeps 6 dB below full scale.
  for (const auto& [option, expected_dbfs] :
       {std::pair{"", -6.0}, {"--tx-level -12", -12.0}, {"--tx-level 0", 0.0}}) {
    const Outcome outcome =
        run_korapix(std::string("encode grey.png -o grey.wav --bits 32 ") + option, directory.path());
    ASSERT_EQ(outcome.exit_code, 0) << outcome.output;
    EXPECT_NEAR(peak_dbfs(directory.path() / "grey.wav"), expected_dbfs, 0.05) << option;
  }
}

// The station time of the run's last event, the power-off.
double end_time(const std::filesystem::path& events) {
  const std::string text = file_text(events);
  const size_t last = text.rfind("{\"time\":");
  return last == std::string::npos ? -1 : std::stod(text.substr(last + 8));
}

// XDG_CONFIG_HOME for the programs a test starts, while it lives.
class SettingsHome {
 public:
  explicit SettingsHome(const std::filesystem::path& directory) {
    const char* now = std::getenv("XDG_CONFIG_HOME");
    saved_ = now ? now : "";
    ::setenv("XDG_CONFIG_HOME", directory.c_str(), 1);
  }
  ~SettingsHome() { ::setenv("XDG_CONFIG_HOME", saved_.c_str(), 1); }
  SettingsHome(const SettingsHome&) = delete;
  SettingsHome& operator=(const SettingsHome&) = delete;

 private:
  std::string saved_;
};

TEST(CommandLine, SettingsFileIsReadFirstAndTheCommandLineOverridesIt) {
  test_support::TemporaryDirectory directory;
  const auto settings = directory.path() / "xdg" / "korapix";
  std::filesystem::create_directories(settings);
  std::ofstream(settings / "korapix.conf") << "# the usual\nuntil = 1.5\nheadless = true\nevents = e.jsonl\n"
                                           << "[encode]\ntx-level = -20\n";
  const SettingsHome home(directory.path() / "xdg");
  struct Case {
    const char* arguments;
    double end_seconds;
  };
  for (const Case& c : {Case{"1/V/+00", 1.5}, Case{"1/V/+00 --until 0.5", 0.5},
                        Case{"1/V/+00 --no-config --headless --until 0.7 --events e.jsonl", 0.7}}) {
    std::filesystem::remove(directory.path() / "e.jsonl");
    const Outcome outcome = run_korapix(c.arguments, directory.path());
    ASSERT_EQ(outcome.exit_code, 0) << c.arguments << ": " << outcome.output;
    EXPECT_DOUBLE_EQ(end_time(directory.path() / "e.jsonl"), c.end_seconds) << c.arguments;
  }
  // The same file named with --config; its [encode] section is the encode command's.
  std::ofstream(directory.path() / "other.conf") << "until = 0.3\n";
  ASSERT_EQ(run_korapix("--config other.conf --headless --events e.jsonl", directory.path()).exit_code, 0);
  EXPECT_DOUBLE_EQ(end_time(directory.path() / "e.jsonl"), 0.3);
  pc::RgbImage picture{160, 120, std::vector<uint8_t>(160 * 120 * 3, 128)};
  std::string error;
  ASSERT_TRUE(host::write_png(directory.path() / "grey.png", picture, &error)) << error;
  ASSERT_EQ(run_korapix("encode grey.png -o grey.wav", directory.path()).exit_code, 0);
  EXPECT_NEAR(peak_dbfs(directory.path() / "grey.wav"), -20.0, 0.1);
}

TEST(CommandLine, BadSettingExitsTwoNamingTheFileAndLine) {
  test_support::TemporaryDirectory directory;
  const std::pair<const char*, const char*> cases[] = {
      {"until = 1\nno equals sign here\n", "k.conf:2: "},
      {"until = 1\nfrobnicate = 3\n", "k.conf:2: "},
      {"until = 1\n\ncpu = medium\n", "k.conf:3: "},
      {"until = 1\n[decode]\nscreenshot = s.png\n", "k.conf:3: "},
      {"[transmit]\nfax = 90\n", "k.conf:2: "},
      {"until = 1\nconfig = other.conf\n", "k.conf:2: "},
  };
  for (const auto& [text, place] : cases) {
    std::ofstream(directory.path() / "k.conf") << text;
    const Outcome outcome = run_korapix("--config k.conf --headless --until 3", directory.path());
    EXPECT_EQ(outcome.exit_code, 2) << text;
    EXPECT_EQ(outcome.output.rfind(std::string("korapix: ") + place, 0), 0u)
        << text << " gave " << outcome.output;
    EXPECT_EQ(std::count(outcome.output.begin(), outcome.output.end(), '\n'), 1) << outcome.output;
  }
  // A value the command line replaces is not held against the file.
  std::ofstream(directory.path() / "k.conf") << "until = 1\ncpu = medium\n";
  EXPECT_EQ(run_korapix("--config k.conf --headless --cpu slow", directory.path()).exit_code, 0);
  // The example in the documentation is a good file.
  const std::string example = std::string(KORAPIX_SOURCE_DIR) + "/docs/korapix.conf.example";
  EXPECT_EQ(run_korapix("--config '" + example + "' --help", directory.path()).exit_code, 0);
  for (const char* arguments : {"--config missing.conf --headless", "--config k.conf --no-config"}) {
    const Outcome outcome = run_korapix(arguments, directory.path());
    EXPECT_EQ(outcome.exit_code, 2) << arguments;
    EXPECT_EQ(std::count(outcome.output.begin(), outcome.output.end(), '\n'), 1) << outcome.output;
  }
}

// The version, the nearest option to one mistyped, encode's length, and the refusals of what
// cannot be carried out as typed.
TEST(CommandLine, VersionSuggestionsLengthsAndClearRefusals) {
  test_support::TemporaryDirectory directory;
  pc::RgbImage picture{64, 48, std::vector<uint8_t>(64 * 48 * 3, 200)};
  std::string error;
  ASSERT_TRUE(host::write_png(directory.path() / "card.png", picture, &error)) << error;
  std::ofstream(directory.path() / "plain-file") << "not a folder\n";
  struct Case {
    const char* arguments;
    int exit_code;
    std::string output;
  };
  const Case cases[] = {
      {"--version", 0, "korapix 1.0\n"},
      {"encode card.png --fromat 16", 2, "korapix: --fromat: no such option; did you mean '--format'?\n"},
      {"decode card.wav --jbos 2", 2, "korapix: --jbos: no such option; did you mean '--jobs'?\n"},
      {"--headless --untill 3", 2, "korapix: --untill: no such option; did you mean '--until'?\n"},
      {"encode card.png --format 8 --fax 120 -o both.wav", 2,
       "korapix: --format and --fax: --format is the SSTV frame, --fax sends FAX instead; give one of "
       "them\n"},
      {"encode card.png -o card-sent.png", 2,
       "korapix: -o card-sent.png: encode writes a WAV recording, not a picture; name it .wav (convert makes "
       "picture files)\n"},
  };
  for (const Case& c : cases) {
    const Outcome outcome = run_korapix(std::string("--no-config ") + c.arguments, directory.path());
    EXPECT_EQ(outcome.exit_code, c.exit_code) << c.arguments;
    EXPECT_EQ(outcome.output, c.output) << c.arguments;
  }
  EXPECT_FALSE(std::filesystem::exists(directory.path() / "both.wav"));
  EXPECT_FALSE(std::filesystem::exists(directory.path() / "card-sent.png"));

  // encode says how long the WAV it wrote is.
  const Outcome sent = run_korapix("--no-config encode card.png -o card.wav", directory.path());
  ASSERT_EQ(sent.exit_code, 0) << sent.output;
  auto source = host::AudioFileSource::open((directory.path() / "card.wav").string(), &error);
  ASSERT_TRUE(source) << error;
  std::vector<float> block(4096);
  int64_t frames = 0;
  while (const size_t got = source->read(block)) frames += static_cast<int64_t>(got);
  char length[32];
  std::snprintf(length, sizeof length, "(%.2f s)\n", static_cast<double>(frames) / source->sample_rate_hz());
  EXPECT_TRUE(sent.output.ends_with(length)) << sent.output << " for " << length;

  // A -d that cannot be made says so and why.
  const Outcome decode = run_korapix("--no-config decode card.wav -d plain-file/sub", directory.path());
  EXPECT_EQ(decode.exit_code, 2);
  EXPECT_EQ(decode.output.rfind("korapix: -d plain-file/sub: cannot be made: ", 0), 0u) << decode.output;
}

// The demo writes the files its help names: the recording, the picture received, the screen.
TEST(CommandLine, TheDemoWritesTheFilesItsHelpNames) {
  test_support::TemporaryDirectory directory;
  const Outcome demo = run_korapix("--no-config demo out", directory.path());
  ASSERT_EQ(demo.exit_code, 0) << demo.output;
  const Outcome help = run_korapix("demo --help", directory.path());
  for (const char* name : {"demo.wav", "demo-001.png", "demo.png"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(directory.path() / "out" / name)) << name;
    EXPECT_NE(help.output.find(std::string("DIR/") + name), std::string::npos) << name << ": " << help.output;
  }
}

}  // namespace
