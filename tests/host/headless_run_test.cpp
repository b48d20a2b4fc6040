// Headless runs as a newcomer tries them: the documentation's example settings copied as they
// stand, a recording left to the station without a script, and a transmission scripted after
// the recording's end.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "host/audio/audio_file.h"
#include "host/picture/png_image.h"
#include "support/korapix_program.h"
#include "support/sstv_signal.h"
#include "support/station_fixture.h"

namespace {

namespace fs = std::filesystem;
using test_support::Outcome;

constexpr int kRateHz = 22050;

void write_wav(const fs::path& path, const std::vector<float>& samples) {
  std::string error;
  auto sink = host::AudioFileSink::open(path.string(), kRateHz, 16, &error);
  ASSERT_TRUE(sink) << error;
  sink->write(samples);
  ASSERT_TRUE(sink->close(&error)) << error;
}

// Half a second of silence, then one 8-second SSTV frame, dark left and light right.
void write_sstv_recording(const fs::path& path) {
  test_support::GreyPicture picture(128, std::vector<uint8_t>(240));
  for (auto& row : picture) std::fill(row.begin() + 120, row.end(), uint8_t{15});
  std::vector<float> signal(static_cast<size_t>(kRateHz / 2), 0.0f);
  const std::vector<float> frame = test_support::sstv_picture_signal(picture, kRateHz);
  signal.insert(signal.end(), frame.begin(), frame.end());
  write_wav(path, signal);
}

std::vector<std::string> names_in(const fs::path& directory) {
  std::vector<std::string> names;
  if (!fs::is_directory(directory)) return names;
  for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A home of the test's own with the documentation's example settings as the settings file.
class ExampleSettings : public ::testing::Test {
 protected:
  ExampleSettings() {
    fs::create_directories(here() / "home" / ".config" / "korapix");
    fs::copy_file(fs::path(KORAPIX_SOURCE_DIR) / "docs" / "korapix.conf.example", settings_file());
  }
  const fs::path& here() const { return directory_.path(); }
  fs::path settings_file() const { return here() / "home" / ".config" / "korapix" / "korapix.conf"; }
  // The environment of a run: that home, its default settings file, no display.
  std::string environment() const {
    return "HOME='" + (here() / "home").string() + "' XDG_CONFIG_HOME= env -u DISPLAY -u WAYLAND_DISPLAY ";
  }
  // Lines before the file's first section: the station's settings.
  void prepend_to_settings(const std::string& lines) const {
    std::stringstream text;
    text << std::ifstream(settings_file()).rdbuf();
    std::ofstream(settings_file()) << lines << text.str();
  }
  Outcome run(const std::string& arguments) const {
    return test_support::run_korapix(arguments, here(), test_support::Captured::OutputAndErrors,
                                     environment());
  }

 private:
  test_support::TemporaryDirectory directory_;
};

TEST_F(ExampleSettings, AHeadlessRunWorksWithThemAsTheyStand) {
  write_sstv_recording(here() / "rx.wav");
  // Its sound-card devices are the live station's alone, and its drive C: is made on first use.
  const Outcome first = run("--headless --audio-in rx.wav --script '0 key Enter'");
  EXPECT_EQ(first.exit_code, 0) << first.output;
  EXPECT_TRUE(fs::is_directory(here() / "home" / "korapix"));
  EXPECT_EQ(first.output, "korapix: made " + (here() / "home" / "korapix").string() +
                              ", drive C: of the settings file's disk\n");
  const Outcome again = run("--headless --audio-in rx.wav --script '0 key Enter'");
  EXPECT_EQ(again.exit_code, 0) << again.output;
  EXPECT_EQ(again.output, "");
  // Its [encode] format gives way to a --fax typed; a --format typed beside a --fax typed is
  // refused.
  pc::RgbImage grey{64, 48, std::vector<uint8_t>(64 * 48 * 3, 128)};
  std::string error;
  ASSERT_TRUE(host::write_png(here() / "grey.png", grey, &error)) << error;
  const Outcome fax = run("encode grey.png --fax 120 -o fax.wav");
  EXPECT_EQ(fax.exit_code, 0) << fax.output;
  EXPECT_NE(fax.output.find(" as FAX 120 "), std::string::npos) << fax.output;
  const Outcome both = run("encode grey.png --fax 120 --format 8 -o both.wav");
  EXPECT_EQ(both.exit_code, 2);
  EXPECT_EQ(
      both.output,
      "korapix: --format and --fax: --format is the SSTV frame, --fax sends FAX instead; give one of them\n");
  EXPECT_FALSE(fs::exists(here() / "both.wav"));
}

// A device typed beside a typed --headless is refused; typed against the settings file's
// headless, the device wins and the run is the live station's (which finds no display here).
TEST_F(ExampleSettings, OnlyTwoConflictingOptionsTypedAreRefused) {
  const Outcome typed = run("--headless --audio-out default --until 1");
  EXPECT_EQ(typed.exit_code, 2);
  EXPECT_EQ(
      typed.output.rfind("korapix: sound-card devices, --speaker-out and --record need the live station", 0),
      0u)
      << typed.output;
  prepend_to_settings("headless = true\nuntil = 1\n");
  const Outcome from_file = run("--headless --until 0.5");
  EXPECT_EQ(from_file.exit_code, 0) << from_file.output;
  const Outcome live = run("--audio-out default");
  EXPECT_EQ(live.exit_code, 3) << live.output;
  EXPECT_NE(live.output.find("no display"), std::string::npos) << live.output;
}

// A refusal caused by a setting names the settings file and its line.
TEST_F(ExampleSettings, ARefusalCausedByASettingNamesTheFileAndLine) {
  std::ofstream(here() / "plain-file") << "not a folder\n";
  std::string text;
  {
    std::ifstream in(settings_file());
    std::stringstream all;
    all << in.rdbuf();
    text = all.str();
  }
  const std::string disk = "disk = ~/korapix";
  const size_t at = text.find(disk);
  ASSERT_NE(at, std::string::npos);
  text.replace(at, disk.size(), "disk = " + (here() / "plain-file" / "korapix").string());
  std::ofstream(settings_file()) << text;
  const int line =
      static_cast<int>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n')) + 1;
  const Outcome outcome = run("--headless --until 1");
  EXPECT_EQ(outcome.exit_code, 2);
  EXPECT_EQ(outcome.output.rfind(
                "korapix: " + settings_file().string() + ":" + std::to_string(line) + ": --disk ", 0),
            0u)
      << outcome.output;
  // Typed on the command line, the same folder is the command line's to answer for.
  const Outcome typed = run("--headless --until 1 --disk missing-folder");
  EXPECT_EQ(typed.exit_code, 2);
  EXPECT_EQ(typed.output, "korapix: --disk missing-folder: no such directory\n");
}

// A recording and no script: the station leaves its help screen by itself and receives, so
// --autosave keeps the picture. With a script that never leaves it, the run says why nothing
// was saved.
TEST(HeadlessRun, ARecordingWithoutAScriptIsReceivedAndAutosaved) {
  test_support::TemporaryDirectory directory;
  write_sstv_recording(directory.path() / "rx.wav");
  const Outcome outcome =
      test_support::run_korapix("--no-config --headless --audio-in rx.wav --autosave pics", directory.path());
  EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
  EXPECT_EQ(outcome.output, "");
  const std::vector<std::string> names = names_in(directory.path() / "pics");
  ASSERT_EQ(names.size(), 2u);
  EXPECT_TRUE(std::regex_match(names[0], std::regex("\\d{8}-\\d{6}Z-SSTV8\\.png"))) << names[0];
  EXPECT_EQ(names[1], "latest.png");

  const Outcome waiting = test_support::run_korapix(
      "--no-config --headless --audio-in rx.wav --autosave waiting --script '12 off'", directory.path());
  EXPECT_EQ(waiting.exit_code, 0) << waiting.output;
  EXPECT_EQ(waiting.output,
            "korapix: --autosave waiting: no picture was received: the station did not listen to the "
            "recording to its end (it waited on its help screen or in key mode; a script's '0 key Enter' "
            "leaves the help screen)\n");
  EXPECT_TRUE(names_in(directory.path() / "waiting").empty());
}

// The seconds of --audio-out from the first sample louder than a whisper to the last.
std::pair<double, double> sounding_span(const fs::path& wav) {
  std::string error;
  auto source = host::AudioFileSource::open(wav.string(), &error);
  EXPECT_TRUE(source) << error;
  if (!source) return {-1, -1};
  std::vector<float> block(4096);
  int64_t frame = 0, first = -1, last = -1;
  while (const size_t got = source->read(block)) {
    for (size_t i = 0; i < got; ++i, ++frame) {
      if (std::abs(block[i]) > 0.1f) {
        if (first < 0) first = frame;
        last = frame;
      }
    }
  }
  const double rate = source->sample_rate_hz();
  return {static_cast<double>(first) / rate, static_cast<double>(last) / rate};
}

// The run ends after its script's last action: a transmission begun after the recording's end
// is sent, and one that nothing stops ends with its frame, as R ends it.
TEST(HeadlessRun, ATransmissionScriptedAfterTheRecordingIsSent) {
  test_support::TemporaryDirectory directory;
  write_wav(directory.path() / "short.wav", std::vector<float>(kRateHz, 0.0f));  // one second
  struct Case {
    const char* script;
    double first_tone_seconds;
  };
  const Case cases[] = {
      {"0 key Enter; 2 key K; 2.5 key T; 4 key R", 2.5},  // R: receive mode once the frame ends
      {"0 key Enter; 2 key K; 2.5 key T", 2.5},           // nothing stops it
  };
  for (const Case& c : cases) {
    const Outcome outcome = test_support::run_korapix(
        std::string("--no-config --headless --audio-in short.wav --audio-out tx.wav --script '") + c.script +
            "'",
        directory.path());
    ASSERT_EQ(outcome.exit_code, 0) << c.script << ": " << outcome.output;
    const auto [first, last] = sounding_span(directory.path() / "tx.wav");
    EXPECT_NEAR(first, c.first_tone_seconds, 0.1) << c.script;
    // One whole 8-second frame of the station's format (about 7.6 s with its syncs), then
    // nothing more.
    EXPECT_GT(last - first, 7.0) << c.script;
    EXPECT_LT(last - first, 9.0) << c.script;
  }
}

}  // namespace
