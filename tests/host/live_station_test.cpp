// The live station as an operator meets it: a window on an X display (Xvfb), keys typed with
// xdotool, SDL's file-backed audio driver in place of the sound card, and the dummy
// radio-control daemon as the transmitter. Skipped where those programs are not installed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <numbers>
#include <optional>
#include <set>
#include <thread>

#include "host/audio/audio_file.h"
#include "host/live/air_panel.h"
#include "host/live/tuning_strip.h"
#include "host/picture/png_image.h"
#include "pc/scratch_directory.h"
#include "support/reference_sstv.h"
#include "support/rigctld.h"
#include "support/screen_text.h"
#include "support/spawn.h"
#include "support/stalled_pipe.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using test_support::raw_samples;
using test_support::spawn;
using test_support::wait_exit;

// The live tests look a few times a second: a window, a sound card and the X server answer in
// their own time.
template <typename Condition>
bool eventually(Condition condition, std::chrono::seconds limit = 30s) {
  return test_support::eventually(condition, limit, 100ms);
}

bool installed(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

std::string command_output(const std::string& command) {
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, count);
    ::pclose(pipe);
  }
  return output;
}

// An XWD dump (header fields big-endian, then the colour map, then the pixels) as RGB; only the
// 24- and 32-bit true-colour layouts the X servers here give.
std::optional<pc::RgbImage> image_of_xwd(const std::string& dump) {
  const auto field = [&](size_t index) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(dump.data()) + 4 * index;
    return static_cast<uint32_t>(bytes[0]) << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];
  };
  if (dump.size() < 100) return std::nullopt;
  const uint32_t header_size = field(0), width = field(4), height = field(5), byte_order = field(7);
  const uint32_t bits_per_pixel = field(11), bytes_per_line = field(12), colours = field(19);
  const size_t data = header_size + 12 * static_cast<size_t>(colours);
  if (bits_per_pixel != 32 || dump.size() < data + static_cast<size_t>(bytes_per_line) * height)
    return std::nullopt;
  pc::RgbImage image{static_cast<int>(width), static_cast<int>(height), {}};
  image.pixels.resize(static_cast<size_t>(width) * height * 3);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const auto* pixel =
          reinterpret_cast<const unsigned char*>(dump.data()) + data + y * bytes_per_line + 4 * x;
      const uint32_t value = byte_order == 0 ? pixel[0] | pixel[1] << 8 | pixel[2] << 16
                                             : pixel[3] | pixel[2] << 8 | pixel[1] << 16;
      uint8_t* out = image.at(static_cast<int>(x), static_cast<int>(y));
      out[0] = static_cast<uint8_t>(value >> 16);
      out[1] = static_cast<uint8_t>(value >> 8);
      out[2] = static_cast<uint8_t>(value);
    }
  }
  return image;
}

using test_support::sanitizer_options;

std::string status_line(const pc::RgbImage& screen) {
  const int cell_height = screen.height == 350 ? 14 : screen.height == 480 ? 16 : 8;
  return test_support::trim_right(test_support::image_text_row(screen, cell_height, 0));
}

class LiveStation : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!installed("Xvfb") || !installed("xdotool")) GTEST_SKIP() << "Xvfb and xdotool are needed";
    // The X server picks a free display itself and names it on a pipe, so tests running side
    // by side never share one.
    int names[2];
    ASSERT_EQ(::pipe(names), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string xvfb_log = (dir_.path() / "xvfb.log").string();
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, xvfb_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    if (names[0] != 3) posix_spawn_file_actions_addclose(&actions, names[0]);
    posix_spawn_file_actions_adddup2(&actions, names[1], 3);
    // -noreset: by default the server starts over when its last client leaves (each xdotool
    // call is one), and a client connecting meanwhile is refused.
    std::vector<std::string> arguments = {"Xvfb",        "-displayfd", "3",   "-screen", "0",
                                          "1280x800x24", "-nolisten",  "tcp", "-noreset"};
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&xvfb_, "Xvfb", &actions, nullptr, argv.data(), environ) != 0) xvfb_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(names[1]);
    ASSERT_GT(xvfb_, 0);
    std::string number;
    pollfd ready{names[0], POLLIN, 0};
    char character = 0;
    while (::poll(&ready, 1, 20000) > 0 && ::read(names[0], &character, 1) == 1 && character != '\n')
      number += character;
    ::close(names[0]);
    ASSERT_FALSE(number.empty()) << "the X server named no display";
    display_ = ":" + number;
    ASSERT_TRUE(eventually(
        [&] {
          return command_output("DISPLAY=" + display_ + " xdotool getmouselocation 2>/dev/null").size() > 0;
        },
        20s));
    // A window manager delivers the close request the way a desktop does.
    if (installed("openbox")) {
      manager_ = spawn({"openbox"}, {"DISPLAY=" + display_}, dir_.path() / "wm.log");
      // A window mapped while the manager is still taking over the screen can be lost, and the
      // window library then waits for it for ever: start the station only once it manages.
      if (installed("wmctrl")) {
        ASSERT_TRUE(eventually(
            [&] {
              return command_output("DISPLAY=" + display_ + " wmctrl -m 2>/dev/null").find("Name:") !=
                     std::string::npos;
            },
            60s))  // a first start under load may build the font cache
            << std::ifstream(dir_.path() / "wm.log").rdbuf();
      }
    }
  }
  void TearDown() override {
    if (station_ > 0) wait_exit(station_, 1s);
    if (manager_ > 0) ::kill(manager_, SIGTERM), ::waitpid(manager_, nullptr, 0);
    if (xvfb_ > 0) ::kill(xvfb_, SIGTERM), ::waitpid(xvfb_, nullptr, 0);
  }

  void start(std::vector<std::string> arguments, const std::filesystem::path& capture = "/dev/zero") {
    arguments.insert(arguments.begin(), KORAPIX_BINARY);
    for (const std::string& option :
         {std::string("--disk"), dir_.path().string(), std::string("--speaker-out"), std::string("none")})
      arguments.push_back(option);
    // The disk driver waits SDL_DISKAUDIODELAY ms before each buffer of either device. 6 ms for
    // a capture buffer of 5.8 ms keeps the capture a little behind the real pace, so it never
    // runs ahead of the station into its backlog; the 11.6 ms playback buffers are then taken
    // about twice as fast as they play, and the playback device's cursor jumps back to the wall
    // clock every half second, dropping part of what is sent (enough of it lands in the file).
    station_ = spawn(arguments,
                     {"DISPLAY=" + display_, sanitizer_options(), "SDL_AUDIODRIVER=disk",
                      "SDL_DISKAUDIOFILE=" + playback_file().string(),
                      "SDL_DISKAUDIOFILEIN=" + capture.string(), "SDL_DISKAUDIODELAY=6"},
                     dir_.path() / "korapix.log");
    ASSERT_GT(station_, 0);
    ASSERT_TRUE(eventually([&] { return !window().empty(); })) << log();
  }
  std::string window() {
    std::string id = command_output("DISPLAY=" + display_ + " xdotool search --name '^KORAPIX' 2>/dev/null");
    return id.substr(0, id.find('\n'));
  }
  void key(const std::string& keys) {
    std::system(("DISPLAY=" + display_ + " xdotool key --window " + window() + " " + keys).c_str());
  }
  // Past the help screen into key mode, then T: the station sends frames until stopped.
  void transmit_from_key_mode() {
    wait_for_help_screen();
    key("Return");
    ASSERT_TRUE(status_becomes("RX")) << log();
    key("k");
    ASSERT_TRUE(status_becomes("K_MODE")) << log();
    key("t");
  }
  std::optional<pc::RgbImage> window_image() {
    return image_of_xwd(
        command_output("DISPLAY=" + display_ + " xwd -silent -id " + window() + " 2>/dev/null"));
  }
  // What the window shows, taken from the X server and brought back to the mode's `width` x
  // `height` pixels by looking at the middle of each in the 4:3 picture area.
  pc::RgbImage shown_screen(int width, int height, bool strip_shown = true) {
    const auto window_image = this->window_image();
    if (!window_image) return {};
    const host::PixelRect area =
        host::lay_out_window(window_image->width, window_image->height, strip_shown, true).screen;
    const int area_x = area.x, area_y = area.y, area_width = area.width, area_height = area.height;
    pc::RgbImage screen{width, height, {}};
    screen.pixels.resize(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const int wx = area_x + static_cast<int>((x + 0.5) * area_width / width);
        const int wy = area_y + static_cast<int>((y + 0.5) * area_height / height);
        std::copy_n(window_image->at(wx, wy), 3, screen.at(x, y));
      }
    }
    return screen;
  }
  // Ctrl+S, the window's own key: the screen as the next korapix-NNNN.png in the C: directory.
  // Empty when no new file came: a key pressed before the first frame saves nothing. A file that
  // comes late is taken by the next call, which then shows the screen of a moment before.
  pc::RgbImage saved_screen() {
    const auto saved = [&] {
      std::set<std::string> names;
      for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("korapix-", 0) == 0 && name.ends_with(".png")) names.insert(name);
      }
      return names;
    };
    const std::set<std::string> before = saved();
    key("ctrl+s");
    std::optional<pc::RgbImage> image;
    eventually(
        [&] {
          const std::set<std::string> now = saved();
          for (auto name = now.rbegin(); name != now.rend(); ++name) {
            if (before.count(*name)) continue;
            std::string error;
            image = host::read_png(dir_.path() / *name, &error);
            return image.has_value();
          }
          return false;
        },
        10s);
    return image.value_or(pc::RgbImage{});
  }
  int close_window() {
    if (installed("wmctrl")) {
      std::system(("DISPLAY=" + display_ + " wmctrl -c KORAPIX").c_str());
    } else {
      ::kill(station_, SIGTERM);
    }
    const int code = wait_exit(station_, 30s);
    station_ = -1;
    return code;
  }
  // The screen the window saves (Ctrl+S, which the station never sees) shows `text` on one of
  // its text rows of 16-line cells.
  bool screen_shows(const std::string& text) {
    const pc::RgbImage screen = saved_screen();
    for (int row = 0; row < screen.height / 16; ++row) {
      if (test_support::image_text_row(screen, 16, row).find(text) != std::string::npos) return true;
    }
    return false;
  }
  // Waits for the station to reach its help screen, where it waits for the first key.
  void wait_for_help_screen() {
    ASSERT_TRUE(eventually([&] { return screen_shows("START BY"); })) << log();
  }
  // Waits for the status line to begin with `words`.
  bool status_becomes(const std::string& words) {
    return eventually([&] { return status_line(saved_screen()).rfind(words, 0) == 0; });
  }
  // Holds Alt down until `condition` answers true (the station looks at Alt between lines, so
  // however slowly a loaded machine runs it, it sees the key held), then lets it go.
  template <typename Condition>
  bool hold_alt_until(Condition condition, std::chrono::seconds limit = 30s) {
    std::system(("DISPLAY=" + display_ + " xdotool keydown --window " + window() + " alt").c_str());
    const bool met = eventually(condition, limit);
    std::system(("DISPLAY=" + display_ + " xdotool keyup --window " + window() + " alt").c_str());
    return met;
  }
  std::string log() const {
    std::ifstream file(dir_.path() / "korapix.log");
    return std::string(std::istreambuf_iterator<char>(file), {});
  }
  std::filesystem::path playback_file() const { return dir_.path() / "playback.raw"; }

  pc::testing::ScratchDirectory dir_;
  std::string display_;
  pid_t xvfb_ = -1;
  pid_t manager_ = -1;
  pid_t station_ = -1;
};

// Tests that need the station to keep pace with the sound card.
class RealTimeLiveStation : public LiveStation {
 protected:
  void SetUp() override {
#ifdef KORAPIX_SANITIZED
    GTEST_SKIP() << "a sanitized station runs slower than real time, and the sound card does not wait";
#endif
    LiveStation::SetUp();
  }
};

// A display but no sound card: the station's one line says so, without the sound library's
// report of every device step it tried (ALSA here, told of a card that is not there).
TEST_F(LiveStation, WithoutASoundCardOneLineSaysSo) {
  const auto config = dir_.path() / "alsa.conf";
  std::ofstream(config) << "pcm.!default { type hw card nosuchcard }\n";
  station_ = spawn({KORAPIX_BINARY, "1/V/+00", "--disk", dir_.path().string()},
                   {"DISPLAY=" + display_, sanitizer_options(), "SDL_AUDIODRIVER=alsa",
                    "ALSA_CONFIG_PATH=" + config.string()},
                   dir_.path() / "korapix.log");
  ASSERT_GT(station_, 0);
  EXPECT_EQ(wait_exit(station_, 30s), 3);
  station_ = -1;
  const std::string output = log();
  EXPECT_EQ(output.find("ALSA lib"), std::string::npos) << output;
  EXPECT_EQ(output.rfind("korapix: ", 0), 0u) << output;
  EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
}

// Started from the menu (which sets KORAPIX_ERROR_DIALOG), a refused start shows its line in a
// message box, and ends once the operator closes it; the line still goes to stderr.
TEST_F(LiveStation, ARefusedStartFromTheMenuShowsItsLineInABox) {
  if (!installed("xwininfo")) GTEST_SKIP() << "xwininfo (x11-utils) is needed";
  const auto config = dir_.path() / "alsa.conf";
  std::ofstream(config) << "pcm.!default { type hw card nosuchcard }\n";
  const std::vector<std::string> no_sound_card = {"SDL_AUDIODRIVER=alsa",
                                                  "ALSA_CONFIG_PATH=" + config.string()};
  const std::vector<std::string> sound_card = {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILEIN=/dev/zero",
                                               "SDL_DISKAUDIOFILE=" + playback_file().string()};
  // A PTT of the settings file that nobody answers: the line names the file's line.
  const auto settings = dir_.path() / "ptt.conf";
  std::ofstream(settings) << "ptt = rigctld:127.0.0.1:1\n";
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    int exit_code;
    std::string line;
  };
  const Case cases[] = {
      {{"--cpu", "medium"}, no_sound_card, 2, "korapix: --cpu: medium not in {fast,slow}"},
      {{"1/V/+00"}, no_sound_card, 3, "korapix: "},
      {{"--config", settings.string()}, sound_card, 2, "korapix: " + settings.string() + ":1: --ptt "},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.begin(), KORAPIX_BINARY);
    for (const std::string& option : {std::string("--disk"), dir_.path().string()})
      arguments.push_back(option);
    std::vector<std::string> environment = {"DISPLAY=" + display_, sanitizer_options(),
                                            "KORAPIX_ERROR_DIALOG=1"};
    environment.insert(environment.end(), c.environment.begin(), c.environment.end());
    station_ = spawn(arguments, environment, dir_.path() / "korapix.log");
    ASSERT_GT(station_, 0);
    // The box names itself in UTF-8 alone, which xdotool's search does not read.
    const auto box = [&] {
      const std::string tree = command_output("DISPLAY=" + display_ + " xwininfo -root -tree 2>/dev/null");
      const size_t title = tree.find("\"KORAPIX: the station stopped\"");
      if (title == std::string::npos) return std::string();
      const size_t line = tree.rfind('\n', title) + 1;
      const size_t id = tree.find_first_not_of(' ', line);
      return tree.substr(id, tree.find(' ', id) - id);
    };
    ASSERT_TRUE(eventually([&] { return !box().empty(); })) << log();
    EXPECT_EQ(::waitpid(station_, nullptr, WNOHANG), 0) << "ended before the box was closed";
    std::system(("DISPLAY=" + display_ + " xdotool key --window " + box() + " Return").c_str());
    EXPECT_EQ(wait_exit(station_, 30s), c.exit_code) << log();
    station_ = -1;
    EXPECT_NE(log().find(c.line), std::string::npos) << log();
  }
}

TEST_F(LiveStation, KeysTypedIntoTheWindowReachTheStationAndClosingEndsIt) {
  start({"1/V/+00"});
  wait_for_help_screen();
  const pc::RgbImage help = saved_screen();
  EXPECT_GT(help.width, 0);
  EXPECT_NE(status_line(help).rfind("RX", 0), 0u) << "still the help screen";
  key("Return");
  ASSERT_TRUE(status_becomes("RX SSTV NOR VGA")) << log();
  key("k");
  ASSERT_TRUE(status_becomes("K_MODE"));
  key("r");
  ASSERT_TRUE(status_becomes("RX"));
  key("e");  // EGA: the 640x350 screen
  // The same keys in a headless run give the status line to expect, pixel for pixel.
  const auto expected_file = dir_.path() / "expected.png";
  ASSERT_EQ(
      std::system((std::string(KORAPIX_BINARY) +
                   " 1/V/+00 --headless --script '0.5 key Enter; 1.5 key K; 2.5 key R; 3.5 key E; 5 off' "
                   "--screenshot " +
                   expected_file.string())
                      .c_str()),
      0);
  std::string error;
  const auto expected = host::read_png(expected_file, &error);
  ASSERT_TRUE(expected) << error;
  ASSERT_EQ(expected->height, 350);
  const size_t status_bytes = static_cast<size_t>(expected->width) * 14 * 3;
  pc::RgbImage ega;
  ASSERT_TRUE(eventually([&] {
    ega = saved_screen();
    return ega.height == 350 &&
           std::equal(ega.pixels.begin(), ega.pixels.begin() + status_bytes, expected->pixels.begin());
  })) << log();
  // Below the status line, the mode's picture area as the headless station shows it.
  EXPECT_TRUE(ega.pixels == expected->pixels);
  // And so the window shows it, but for the mouse pointer drawn over it.
  const pc::RgbImage shown = shown_screen(640, 350);
  ASSERT_EQ(shown.pixels.size(), expected->pixels.size()) << "no window image";
  int differing = 0;
  for (int y = 0; y < 350; ++y)
    for (int x = 0; x < 640; ++x)
      differing += !std::equal(shown.at(x, y), shown.at(x, y) + 3, expected->at(x, y));
  EXPECT_LT(differing, 16 * 16);
  EXPECT_EQ(close_window(), 0) << log();
}

// The tuning strip's pixel (strip coordinates) where the window shows it.
const uint8_t* strip_pixel(const pc::RgbImage& window, int column, int row) {
  const host::PixelRect strip = host::lay_out_window(window.width, window.height, true, true).strip;
  const int x = strip.x + static_cast<int>((column + 0.5) * strip.width / host::TuningStrip::kWidth);
  const int y = strip.y + static_cast<int>((row + 0.5) * strip.height / host::TuningStrip::kHeight);
  return window.at(x, y);
}

TEST_F(LiveStation, TuningStripShowsTheToneWhereItIsAndItsLevel) {
  // A 1700 Hz tone at -12 dBFS on the capture, as SDL's disk driver reads it.
  constexpr int kRate = 44100;
  constexpr double kToneHz = 1700;
  const auto raw = dir_.path() / "tone.raw";
  {
    std::ofstream out(raw, std::ios::binary);
    for (int n = 0; n < 60 * kRate; ++n) {
      const auto sample = static_cast<float>(0.25 * std::sin(2 * std::numbers::pi * kToneHz * n / kRate));
      out.write(reinterpret_cast<const char*>(&sample), sizeof sample);
    }
  }
  const auto events = dir_.path() / "events.jsonl";
  start({"1/V/+00", "--events", events.string()}, raw);
  wait_for_help_screen();
  key("Return");
  using Strip = host::TuningStrip;
  const double bin_hz = host::SignalAnalysis(kRate).bin_hz();
  // The newest waterfall lines: the brightest columns (a bin is several columns wide) are the
  // tone's, within one bin.
  double trace_hz = 0;
  ASSERT_TRUE(eventually([&] {
    const auto image = window_image();
    if (!image) return false;
    std::vector<int> brightness(Strip::kWidth);
    for (int column = 0; column < Strip::kWidth; ++column) {
      for (int row = Strip::kWaterfallTop + 2; row < Strip::kWaterfallTop + 12; ++row) {
        const uint8_t* pixel = strip_pixel(*image, column, row);
        brightness[static_cast<size_t>(column)] += pixel[0] + pixel[1] + pixel[2];
      }
    }
    const int best = *std::max_element(brightness.begin(), brightness.end());
    double columns = 0, count = 0;
    for (int column = 0; column < Strip::kWidth; ++column)
      if (brightness[static_cast<size_t>(column)] >= best * 97 / 100) columns += column, ++count;
    trace_hz = Strip::column_hz(static_cast<int>(std::lround(columns / count)));
    return best > 10 * 3 * 200 && std::abs(trace_hz - kToneHz) <= bin_hz;
  })) << "trace at "
      << trace_hz << " Hz\n"
      << log();
  // The meter is lit from its floor up to the tone's level and dark above it.
  const auto image = window_image();
  ASSERT_TRUE(image);
  const int meter_row = Strip::kMeterTop + Strip::kMeterHeight / 2;
  const auto lit = [&](double dbfs) {
    const uint8_t* pixel = strip_pixel(*image, Strip::meter_columns(dbfs), meter_row);
    return pixel[1] > 150;  // green
  };
  EXPECT_TRUE(lit(-50));
  EXPECT_TRUE(lit(-14));
  EXPECT_FALSE(lit(-9));
  EXPECT_FALSE(lit(-3));

  // Ctrl+T is the window's: the strip goes, the screen takes the whole window, and the station
  // in key mode (where T transmits) sees no key.
  key("k");
  ASSERT_TRUE(status_becomes("K_MODE"));
  key("ctrl+t");
  ASSERT_TRUE(eventually([&] {
    const auto shown = window_image();
    if (!shown) return false;
    const host::PixelRect screen = host::lay_out_window(shown->width, shown->height, false, true).screen;
    // Where the strip was, the bar under the screen (or the screen itself) is dark now.
    const uint8_t* below = shown->at(shown->width / 2, shown->height - 2);
    return screen.y + screen.height <= shown->height && below[0] + below[1] + below[2] < 30;
  }));
  // R back to receive mode: the station takes keys in their order, so once it is receiving again
  // it has seen every key before R, and a T among them would have begun a transmission.
  key("r");
  ASSERT_TRUE(status_becomes("RX"));
  EXPECT_EQ(close_window(), 0) << log();
  std::ifstream stream(events);
  const std::string lines(std::istreambuf_iterator<char>(stream), {});
  EXPECT_NE(lines.find("\"receive_mode\""), std::string::npos) << lines;
  EXPECT_EQ(lines.find("transmit_start"), std::string::npos) << "a transmission began";
}

TEST_F(LiveStation, RecordedSessionReplaysToTheSameScreen) {
  const auto record = dir_.path() / "rec";
  const auto live_shot = dir_.path() / "live.png";
  start({"1/V/+00", "--record", record.string(), "--screenshot", live_shot.string()});
  wait_for_help_screen();
  key("Return");
  ASSERT_TRUE(status_becomes("RX")) << log();
  std::system(("DISPLAY=" + display_ + " xdotool mousemove --window " + window() + " 300 300").c_str());
  key("k");
  ASSERT_TRUE(status_becomes("K_MODE")) << log();
  const uint8_t dark = saved_screen().at(320, 300)[0];
  key("i");  // invert the picture
  ASSERT_TRUE(eventually([&] { return saved_screen().at(320, 300)[0] != dark; })) << log();
  ASSERT_EQ(close_window(), 0) << log();

  const auto replay_shot = dir_.path() / "replay.png";
  const std::string replay = std::string(KORAPIX_BINARY) + " 1/V/+00 --headless --disk " +
                             dir_.path().string() + " --audio-in " + (record / "capture.wav").string() +
                             " --script " + (record / "input.txt").string() + " --screenshot " +
                             replay_shot.string();
  ASSERT_EQ(std::system(replay.c_str()), 0);
  std::string error;
  const auto live = host::read_png(live_shot, &error);
  const auto replayed = host::read_png(replay_shot, &error);
  ASSERT_TRUE(live && replayed) << error;
  EXPECT_EQ(live->width, replayed->width);
  EXPECT_TRUE(live->pixels == replayed->pixels);
  std::ifstream input(record / "input.txt");
  const std::string events(std::istreambuf_iterator<char>(input), {});
  EXPECT_NE(events.find("key Enter"), std::string::npos) << events;
  EXPECT_NE(events.find(" off"), std::string::npos) << events;
}

TEST_F(RealTimeLiveStation, CaptureIsReceivedAsFromTheSameRecordingFile) {
  // The station's own transmission of a picture is the recording.
  std::string error;
  pc::RgbImage picture{320, 240, {}};
  picture.pixels.resize(320 * 240 * 3);
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) std::fill_n(picture.at(x, y), 3, static_cast<uint8_t>(x * 255 / 319));
  ASSERT_TRUE(host::write_png(dir_.path() / "ramp.png", picture, &error)) << error;
  const auto wav = dir_.path() / "ramp.wav";
  ASSERT_EQ(std::system((std::string(KORAPIX_BINARY) + " encode " + (dir_.path() / "ramp.png").string() +
                         " -o " + wav.string() + " >/dev/null 2>&1")
                            .c_str()),
            0);
  auto source = host::AudioFileSource::open(wav.string(), &error);
  ASSERT_TRUE(source) << error;
  ASSERT_EQ(source->sample_rate_hz(), 44100);
  const auto raw = dir_.path() / "capture.raw";
  {
    std::ofstream out(raw, std::ios::binary);
    std::vector<float> block(4096);
    while (const size_t got = source->read(block))
      out.write(reinterpret_cast<const char*>(block.data()),
                static_cast<std::streamsize>(got * sizeof(float)));
  }
  const std::string script = "0.5 key Enter; 13 off";
  start({"1/V/+00", "--script", script, "--screenshot", (dir_.path() / "live.png").string()}, raw);
  ASSERT_EQ(wait_exit(station_, 150s), 0) << log();  // the capture runs in real time; allow a loaded machine
  station_ = -1;
  ASSERT_EQ(
      std::system((std::string(KORAPIX_BINARY) + " 1/V/+00 --headless --script '" + script + "' --audio-in " +
                   wav.string() + " --screenshot " + (dir_.path() / "file.png").string())
                      .c_str()),
      0);
  const auto live = host::read_png(dir_.path() / "live.png", &error);
  const auto from_file = host::read_png(dir_.path() / "file.png", &error);
  ASSERT_TRUE(live && from_file) << error;
  EXPECT_TRUE(live->pixels == from_file->pixels);
  // And the picture did arrive: the ramp's left and right ends differ.
  EXPECT_LT(live->at(70, 80)[0] + 40, live->at(220, 80)[0]);
}

// A colour picture in a standard mode played into the sound card: the air's receiver beside the
// station shows it in the panel beside the screen and autosaves it in colour.
TEST_F(RealTimeLiveStation, AStandardColourPictureIsShownInThePanelAndAutosaved) {
  test_support::ReferenceOptions options;
  options.lead_silence_s = 1.0;
  options.tail_silence_s = 2.0;
  const auto signal =
      test_support::reference_sstv_signal(*test_support::find_reference_mode("robot12"), options);
  const auto raw = dir_.path() / "capture.raw";
  {
    std::ofstream out(raw, std::ios::binary);
    out.write(reinterpret_cast<const char*>(signal.samples.data()),
              static_cast<std::streamsize>(signal.samples.size() * sizeof(float)));
  }
  const auto pictures = dir_.path() / "pictures";
  start({"1/V/+00", "--script", "0.5 key Enter", "--autosave", pictures.string()}, raw);
  // The capture runs in real time (about 17 s); allow a loaded machine.
  std::filesystem::path saved;
  ASSERT_TRUE(eventually(
      [&] {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(pictures, error))
          if (entry.path().filename().string().ends_with("-Robot12.png")) saved = entry.path();
        return !saved.empty();
      },
      150s))
      << log();
  std::string error;
  std::optional<pc::RgbImage> picture;
  ASSERT_TRUE(eventually([&] { return (picture = host::read_png(saved, &error)).has_value(); }, 10s))
      << error;
  EXPECT_EQ(picture->width, 160);
  EXPECT_EQ(picture->height, 120);
  const test_support::ReferencePicture received{picture->width, picture->height, 3, picture->pixels};
  EXPECT_GE(test_support::picture_score(received, signal.sent), 0.9);
  // The panel's lower half shows the last picture: the colour bars at its top, red among them.
  ASSERT_TRUE(eventually(
      [&] {
        const auto shown = window_image();
        if (!shown) return false;
        const host::PixelRect panel = host::lay_out_window(shown->width, shown->height, true, true).panel;
        const auto place =
            host::AirPanel::place(160, 120, host::AirPanel::kLastTop + host::AirPanel::kTextHeight + 4);
        // The sixth of eight bars is red; its middle, a fifth of the way down the picture.
        const int x = panel.x + (place.x + place.width * 11 / 16) * panel.width / host::AirPanel::kWidth;
        const int y = panel.y + (place.y + place.height / 5) * panel.height / host::AirPanel::kHeight;
        const uint8_t* red = shown->at(x, y);
        return red[0] > 150 && red[1] < 100 && red[2] < 100;
      },
      20s))
      << log();
  EXPECT_EQ(close_window(), 0) << log();
}

TEST_F(RealTimeLiveStation, TransmitterIsKeyedExactlyWhileSendingAndReleasedAtTheEnd) {
  test_support::DummyRigctld daemon(dir_.path() / "rigctld.log");
  if (!daemon.running()) GTEST_SKIP() << "rigctld is needed";
  start({"1/V/+00", "--ptt", daemon.ptt_setting()});
  wait_for_help_screen();
  key("Return");
  ASSERT_TRUE(status_becomes("RX")) << log();
  EXPECT_EQ(daemon.ptt_state(), 0);
  key("k");
  ASSERT_TRUE(status_becomes("K_MODE")) << log();
  EXPECT_EQ(daemon.ptt_state(), 0);
  key("t");
  EXPECT_TRUE(eventually([&] { return daemon.ptt_state() == 1; })) << log();
  // The transmission goes to the playback device: tone, not silence (the disk driver writes it
  // out as it plays, some of it late on a loaded machine).
  EXPECT_TRUE(eventually([&] {
    float loudest = 0;
    for (float sample : raw_samples(playback_file())) loudest = std::max(loudest, std::abs(sample));
    return loudest > 0.3f;
  })) << log();
  // Alt held stops the transmission.
  EXPECT_TRUE(hold_alt_until([&] { return daemon.ptt_state() == 0; })) << log();
  ASSERT_TRUE(status_becomes("K_MODE")) << log();
  key("t");
  EXPECT_TRUE(eventually([&] { return daemon.ptt_state() == 1; }));
  ::kill(station_, SIGTERM);
  EXPECT_EQ(wait_exit(station_, 30s), 0) << log();
  station_ = -1;
  EXPECT_EQ(daemon.ptt_state(), 0);
}

// The X server goes away while the station transmits: the transmitter is released before the
// process ends, and the run ends through the shutdown path (events complete, exit 3).
TEST_F(LiveStation, LosingTheDisplayWhileTransmittingReleasesThePtt) {
  test_support::DummyRigctld daemon(dir_.path() / "rigctld.log");
  if (!daemon.running()) GTEST_SKIP() << "rigctld is needed";
  const auto events = dir_.path() / "e.jsonl";
  start({"1/V/+00", "--ptt", daemon.ptt_setting(), "--events", events.string()});
  transmit_from_key_mode();
  ASSERT_TRUE(eventually([&] { return daemon.ptt_state() == 1; }, 10s)) << log();
  if (manager_ > 0) ::kill(manager_, SIGKILL), ::waitpid(manager_, nullptr, 0), manager_ = -1;
  ::kill(xvfb_, SIGKILL);
  ::waitpid(xvfb_, nullptr, 0);
  xvfb_ = -1;
  EXPECT_EQ(wait_exit(station_, 30s), 3) << log();
  station_ = -1;
  EXPECT_EQ(daemon.ptt_state(), 0);
  EXPECT_NE(log().find("connection to the X display was lost"), std::string::npos) << log();
  std::ifstream file(events);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_NE(lines[lines.size() - 2].find("transmit_end"), std::string::npos) << lines[lines.size() - 2];
  // The event says the exit code the process ends with.
  EXPECT_NE(lines.back().find("\"power_off\",\"exit_code\":3"), std::string::npos) << lines.back();
}

// The window closed while the station's thread waits in a write into an --audio-out pipe whose
// reader takes nothing: the write gives up, the transmitter is released and the run ends.
TEST_F(LiveStation, ClosingTheWindowEndsARunHeldByAStalledAudioPipe) {
  if (!installed("wmctrl")) GTEST_SKIP() << "wmctrl closes the window as a desktop does";
  test_support::DummyRigctld daemon(dir_.path() / "rigctld.log");
  if (!daemon.running()) GTEST_SKIP() << "rigctld is needed";
  const auto fifo = dir_.path() / "audio.fifo";
  test_support::StalledPipe pipe(fifo);
  ASSERT_TRUE(pipe.opened());
  start({"1/V/+00", "--ptt", daemon.ptt_setting(), "--audio-out", fifo.string()});
  transmit_from_key_mode();
  const bool keyed = eventually([&] { return daemon.ptt_state() == 1; }, 10s);
  pipe.stop_reading();
  ASSERT_TRUE(keyed) << log();
  ASSERT_TRUE(pipe.wait_until_stalled(30s)) << log();
  EXPECT_EQ(close_window(), 2) << log();
  EXPECT_EQ(daemon.ptt_state(), 0);
  EXPECT_NE(log().find("--audio-out " + fifo.string() + ": the reader took nothing more as the run ended"),
            std::string::npos)
      << log();
}

// A real serial port keys the transmitter with one of its modem-control lines. Only where one is
// named (KORAPIX_TEST_SERIAL_PORT=/dev/ttyS0, say): the test changes that port's RTS line.
TEST_F(RealTimeLiveStation, SerialPortLineKeysExactlyWhileSending) {
  const char* port = std::getenv("KORAPIX_TEST_SERIAL_PORT");
  if (!port || !*port) GTEST_SKIP() << "KORAPIX_TEST_SERIAL_PORT names no serial port";
  // Held open here too, so that only the station's own settings move the line.
  const int watch = ::open(port, O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(watch, 0) << port << ": " << std::strerror(errno);
  const auto rts = [watch] {
    int bits = 0;
    return ::ioctl(watch, TIOCMGET, &bits) == 0 ? (bits & TIOCM_RTS) != 0 : -1;
  };
  const int was_set = rts();
  int line = TIOCM_RTS;
  ASSERT_EQ(::ioctl(watch, TIOCMBIS, &line), 0);
  start({"1/V/+00", "--ptt", std::string("serial:") + port + ":rts"});
  EXPECT_TRUE(eventually([&] { return rts() == 0; })) << log();  // released from the start
  wait_for_help_screen();
  key("Return");
  ASSERT_TRUE(status_becomes("RX")) << log();
  EXPECT_EQ(rts(), 0);
  key("k");
  ASSERT_TRUE(status_becomes("K_MODE")) << log();
  key("t");
  EXPECT_TRUE(eventually([&] { return rts() == 1; })) << log();
  EXPECT_TRUE(hold_alt_until([&] { return rts() == 0; })) << log();
  ASSERT_TRUE(status_becomes("K_MODE")) << log();
  key("t");
  EXPECT_TRUE(eventually([&] { return rts() == 1; }));
  ::kill(station_, SIGTERM);
  EXPECT_EQ(wait_exit(station_, 30s), 0) << log();
  station_ = -1;
  EXPECT_EQ(rts(), 0);
  ::ioctl(watch, was_set == 1 ? TIOCMBIS : TIOCMBIC, &line);  // the port as it was found
  ::close(watch);
}

}  // namespace
