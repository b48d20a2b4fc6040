// Pacing of the live station, measured from outside as an operator would notice it: the
// korapix program runs under Xvfb with SDL's disk audio driver standing in for the sound card,
// its capture fed with a recording played over and over at the pace of the wall clock, so that
// the station is receiving pictures and drawing lines all the time it listens and waits for the
// card as it would for a real one.
// Prints the process's CPU use while receiving and while waiting in key mode, and the station's
// own pacing report: how far station time strayed from the wall clock over the run and how soon
// a key typed into the window showed in a frame for the window.
// Usage: live_pacing_bench KORAPIX [SECONDS [RECORDING]]   (default 60 s per figure and the
// sample recording)
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/audio/audio_file.h"
#include "support/spawn.h"

// Last: Xlib's macros (None, Status, True ...) must not meet other headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace {

using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;
using test_support::spawn;

// User plus system CPU seconds of a process so far.
double cpu_seconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  unsigned long long user = 0, system = 0;
  for (int index = 3; fields >> field; ++index) {
    if (index == 14) user = std::stoull(field);
    if (index == 15) {
      system = std::stoull(field);
      break;
    }
  }
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double cpu_share(pid_t pid, std::chrono::seconds span) {
  const double before = cpu_seconds(pid);
  const auto start = Steady::now();
  std::this_thread::sleep_for(span);
  return (cpu_seconds(pid) - before) / std::chrono::duration<double>(Steady::now() - start).count();
}

std::string window_of(const std::string& display) {
  std::string id;
  if (FILE* pipe =
          ::popen(("DISPLAY=" + display + " xdotool search --name '^KORAPIX' 2>/dev/null").c_str(), "r")) {
    char line[64] = {};
    if (std::fgets(line, sizeof line, pipe)) id = line;
    ::pclose(pipe);
  }
  return id.substr(0, id.find('\n'));
}

void key(const std::string& display, const std::string& window, const std::string& keys) {
  std::system(("DISPLAY=" + display + " xdotool key --window " + window + " " + keys).c_str());
}

// Keys sent straight to the station's window, and how soon the window's top rows (the status
// line) change on the X server after each: the whole way from a key to the screen.
class KeyToScreen {
 public:
  KeyToScreen(const std::string& display_name, const std::string& window)
      : display_(XOpenDisplay(display_name.c_str())), window_(std::strtoul(window.c_str(), nullptr, 10)) {}
  ~KeyToScreen() {
    if (display_) XCloseDisplay(display_);
  }

  // Milliseconds from sending `key` until the status line changes; negative after `limit`.
  double press(KeySym key, std::chrono::milliseconds limit) {
    if (!display_) return -1;
    const std::vector<char> before = status_rows();
    const auto start = Steady::now();
    send(key, KeyPress);
    send(key, KeyRelease);
    XFlush(display_);
    while (Steady::now() - start < limit) {
      if (status_rows() != before)
        return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
      std::this_thread::sleep_for(200us);
    }
    return -1;
  }

 private:
  void send(KeySym key, int type) {
    XKeyEvent event{};
    event.type = type;
    event.display = display_;
    event.window = window_;
    event.root = DefaultRootWindow(display_);
    event.time = CurrentTime;
    event.same_screen = True;
    event.keycode = XKeysymToKeycode(display_, key);
    XSendEvent(display_, window_, True, type == KeyPress ? KeyPressMask : KeyReleaseMask,
               reinterpret_cast<XEvent*>(&event));
  }
  // The window's top tenth, where the status line is shown.
  std::vector<char> status_rows() {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display_, window_, &attributes)) return {};
    XImage* image = XGetImage(display_, window_, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(std::max(1, attributes.height / 10)), AllPlanes, ZPixmap);
    if (!image) return {};
    std::vector<char> rows(image->data,
                           image->data + static_cast<ptrdiff_t>(image->bytes_per_line) * image->height);
    XDestroyImage(image);
    return rows;
  }

  Display* display_;
  Window window_;
};

double median(std::vector<double> values) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The recording as 32-bit float mono samples, the form SDL's disk driver captures.
std::vector<float> samples_of(const std::string& recording, int* sample_rate_hz) {
  std::string error;
  auto source = host::AudioFileSource::open(recording, &error);
  if (!source) {
    std::fprintf(stderr, "live_pacing_bench: %s: %s\n", recording.c_str(), error.c_str());
    return {};
  }
  *sample_rate_hz = source->sample_rate_hz();
  std::vector<float> samples;
  std::vector<float> block(4096);
  while (const size_t count = source->read(block)) {
    samples.insert(samples.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(count));
  }
  return samples;
}

// Plays the recording over and over into the named pipe the disk driver captures from, at the
// pace of the wall clock, so that the capture behaves as a sound card's: each buffer comes when
// its last sample has been "heard". The pipe is kept small; while the driver is not reading
// (before power-on) the writes wait and the pace starts again when they go on.
class CaptureFeeder {
 public:
  CaptureFeeder(std::filesystem::path pipe, std::vector<float> samples, int sample_rate_hz)
      : pipe_(std::move(pipe)), samples_(std::move(samples)), sample_rate_hz_(sample_rate_hz) {
    ::mkfifo(pipe_.c_str(), 0600);
    thread_ = std::thread([this] { feed(); });
  }
  ~CaptureFeeder() {
    stop_ = true;
    // Unblocks an open() still waiting for the reader.
    const int reader = ::open(pipe_.c_str(), O_RDONLY | O_NONBLOCK);
    thread_.join();
    if (reader >= 0) ::close(reader);
  }

 private:
  void feed() {
    // A card's buffers come on time whatever else the machine does; so should these.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), -15);
    const int out = ::open(pipe_.c_str(), O_WRONLY);
    if (out < 0) return;
    ::fcntl(out, F_SETPIPE_SZ, 4096);
    const auto chunk = static_cast<size_t>(sample_rate_hz_ / 1000);  // a millisecond
    size_t position = 0;
    int64_t written = 0;
    auto start = Steady::now();
    while (!stop_) {
      const double elapsed = std::chrono::duration<double>(Steady::now() - start).count();
      const auto due = static_cast<int64_t>(elapsed * sample_rate_hz_);
      if (written + static_cast<int64_t>(chunk) > due) {
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        continue;
      }
      const size_t count = std::min(chunk, samples_.size() - position);
      const auto before = Steady::now();
      if (::write(out, samples_.data() + position, count * sizeof(float)) < 0) break;
      if (Steady::now() - before > 5ms) {
        start = Steady::now() - std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(
                                    static_cast<double>(written) / sample_rate_hz_));
      }
      written += static_cast<int64_t>(count);
      position = (position + count) % samples_.size();
    }
    ::close(out);
  }

  std::filesystem::path pipe_;
  std::vector<float> samples_;
  int sample_rate_hz_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: live_pacing_bench KORAPIX [SECONDS [RECORDING]]\n");
    return 2;
  }
  const std::string korapix = argv[1];
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 60;
  const std::string display = ":" + std::to_string(900 + ::getpid() % 90);
  const auto directory =
      std::filesystem::temp_directory_path() / ("korapix-pacing-" + std::to_string(::getpid()));
  std::filesystem::create_directories(directory);
  const std::string recording = argc > 3 ? argv[3] : KORAPIX_SAMPLES_DIR "/Robot_12_BW.wav";
  int sample_rate_hz = 0;
  std::vector<float> samples = samples_of(recording, &sample_rate_hz);
  if (samples.empty()) return 1;
  const auto capture = directory / "capture.pipe";
  ::signal(SIGPIPE, SIG_IGN);  // the station's end closes the pipe under the feeder
  auto feeder = std::make_unique<CaptureFeeder>(capture, std::move(samples), sample_rate_hz);
  const pid_t xvfb =
      spawn({"Xvfb", display, "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"}, {});
  std::this_thread::sleep_for(2s);
  const std::vector<std::string> environment{"DISPLAY=" + display, "SDL_AUDIODRIVER=disk",
                                             "SDL_DISKAUDIOFILE=" + (directory / "out.raw").string(),
                                             "SDL_DISKAUDIOFILEIN=" + capture.string()};

  // CPU while receiving and while waiting in key mode.
  const auto report = directory / "stderr.txt";
  const pid_t live = spawn({korapix, "1/V/+00", "--no-config", "--disk", directory.string(), "--speaker-out",
                            "none", "--sample-rate", std::to_string(sample_rate_hz), "--pacing-report"},
                           environment, report.string());
  while (window_of(display).empty()) std::this_thread::sleep_for(10ms);
  const std::string window = window_of(display);
  std::this_thread::sleep_for(1s);
  key(display, window, "Return");
  std::this_thread::sleep_for(1s);
  // With the tuning strip (shown from the start) and without it (Ctrl+T), in turns.
  std::vector<double> with_strip, without_strip;
  const auto turn = std::chrono::seconds(std::max(1, seconds / 4));
  for (int round = 0; round < 2; ++round) {
    with_strip.push_back(cpu_share(live, turn));
    key(display, window, "ctrl+t");
    std::this_thread::sleep_for(200ms);
    without_strip.push_back(cpu_share(live, turn));
    key(display, window, "ctrl+t");
    std::this_thread::sleep_for(200ms);
  }
  const auto mean = [](const std::vector<double>& shares) {
    double sum = 0;
    for (const double share : shares) sum += share;
    return shares.empty() ? 0.0 : sum / static_cast<double>(shares.size());
  };
  std::printf(
      "CPU while receiving:          %5.1f %% of one core with the tuning strip, %5.1f %% without "
      "(%d s each, in turns)\n",
      100 * mean(with_strip), 100 * mean(without_strip), 2 * static_cast<int>(turn.count()));
  key(display, window, "k");
  std::this_thread::sleep_for(1s);
  std::printf("CPU while waiting in key mode: %5.1f %% of one core over %d s\n",
              100 * cpu_share(live, std::chrono::seconds(seconds)), seconds);

  // Keys typed into the window. R in key mode is taken at once; K while receiving is noticed
  // between received lines, as the station looks at the keyboard there.
  {
    KeyToScreen keys(display, window);
    std::vector<double> from_key_mode, from_receiving;
    for (int trial = 0; trial < 20; ++trial) {
      const bool in_key_mode = trial % 2 == 0;
      const double ms = keys.press(in_key_mode ? XK_r : XK_k, 1000ms);
      if (ms >= 0) (in_key_mode ? from_key_mode : from_receiving).push_back(ms);
      std::this_thread::sleep_for(300ms);
    }
    const auto most = [](const std::vector<double>& values) {
      return values.empty() ? -1.0 : *std::max_element(values.begin(), values.end());
    };
    std::printf("key to screen, R in key mode: median %5.1f ms, most %5.1f ms (%zu of 10 seen)\n",
                median(from_key_mode), most(from_key_mode), from_key_mode.size());
    std::printf("key to screen, K receiving:   median %5.1f ms, most %5.1f ms (%zu of 10 seen)\n",
                median(from_receiving), most(from_receiving), from_receiving.size());
  }
  ::kill(live, SIGTERM);
  ::waitpid(live, nullptr, 0);
  std::ifstream errors(report);
  for (std::string line; std::getline(errors, line);) {
    if (line.find("pacing") != std::string::npos) std::printf("%s\n", line.c_str());
  }
  ::kill(xvfb, SIGTERM);
  ::waitpid(xvfb, nullptr, 0);
  feeder.reset();
  std::filesystem::remove_all(directory);
  return 0;
}
