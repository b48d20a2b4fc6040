// Pacing of the live station, measured from outside as an operator would notice it: the
// korapix program runs under Xvfb with SDL's disk audio driver standing in for the sound card,
// its capture fed with a recording played over and over, so that the station is receiving
// pictures and drawing lines all the time it listens.
// Prints the process's CPU use while receiving and while waiting in key mode, and the station's
// own pacing report: how far station time strayed from the wall clock over the run and how soon
// a key typed into the window showed in a frame for the window.
// Usage: live_pacing_bench KORAPIX [SECONDS [RECORDING]]   (default 60 s per figure and the
// sample recording)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/audio_file.h"

extern char** environ;

namespace {

using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

pid_t spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& extra,
            const std::string& error_file = "/dev/null") {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) environment.emplace_back(*entry);
  environment.insert(environment.end(), extra.begin(), extra.end());
  std::vector<char*> argv, envp;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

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
          ::popen(("DISPLAY=" + display + " xdotool search --name '^KORAPIX$' 2>/dev/null").c_str(), "r")) {
    char line[64] = {};
    if (std::fgets(line, sizeof line, pipe)) id = line;
    ::pclose(pipe);
  }
  return id.substr(0, id.find('\n'));
}

void key(const std::string& display, const std::string& window, const std::string& keys) {
  std::system(("DISPLAY=" + display + " xdotool key --window " + window + " " + keys).c_str());
}

// The recording as raw 32-bit float mono samples (what the disk driver captures), repeated to
// last at least `seconds`. Returns its sample rate, 0 if it cannot be read.
int write_capture(const std::string& recording, const std::filesystem::path& raw, int seconds) {
  std::string error;
  auto source = host::AudioFileSource::open(recording, &error);
  if (!source) {
    std::fprintf(stderr, "live_pacing_bench: %s: %s\n", recording.c_str(), error.c_str());
    return 0;
  }
  std::vector<float> samples;
  std::vector<float> block(4096);
  while (const size_t count = source->read(block)) samples.insert(samples.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(count));
  std::ofstream out(raw, std::ios::binary);
  const auto wanted = static_cast<size_t>(seconds) * static_cast<size_t>(source->sample_rate_hz());
  for (size_t written = 0; written < wanted && !samples.empty(); written += samples.size()) {
    out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
  }
  return out ? source->sample_rate_hz() : 0;
}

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
  const auto capture = directory / "capture.raw";
  const int sample_rate_hz = write_capture(recording, capture, seconds + 10);
  if (sample_rate_hz == 0) return 1;
  const pid_t xvfb = spawn({"Xvfb", display, "-screen", "0", "1024x768x24", "-nolisten", "tcp"}, {});
  std::this_thread::sleep_for(2s);
  const std::vector<std::string> environment{"DISPLAY=" + display, "SDL_AUDIODRIVER=disk",
                                             "SDL_DISKAUDIOFILE=" + (directory / "out.raw").string(),
                                             "SDL_DISKAUDIOFILEIN=" + capture.string()};

  // CPU while receiving and while waiting in key mode.
  const auto report = directory / "stderr.txt";
  const pid_t live =
      spawn({korapix, "1/V/+00", "--disk", directory.string(), "--speaker-out", "none", "--sample-rate",
             std::to_string(sample_rate_hz), "--pacing-report"},
            environment, report.string());
  while (window_of(display).empty()) std::this_thread::sleep_for(10ms);
  const std::string window = window_of(display);
  std::this_thread::sleep_for(1s);
  key(display, window, "Return");
  std::this_thread::sleep_for(1s);
  std::printf("CPU while receiving:          %5.1f %% of one core over %d s\n",
              100 * cpu_share(live, std::chrono::seconds(seconds)), seconds);
  key(display, window, "k");
  std::this_thread::sleep_for(1s);
  std::printf("CPU while waiting in key mode: %5.1f %% of one core over %d s\n",
              100 * cpu_share(live, std::chrono::seconds(seconds)), seconds);

  // Keys typed into the window; the station reports how soon each showed in a published frame.
  for (int trial = 0; trial < 10; ++trial) {
    key(display, window, trial % 2 == 0 ? "r" : "k");
    std::this_thread::sleep_for(500ms);
  }
  ::kill(live, SIGTERM);
  ::waitpid(live, nullptr, 0);
  std::ifstream errors(report);
  for (std::string line; std::getline(errors, line);) {
    if (line.find("pacing") != std::string::npos) std::printf("%s\n", line.c_str());
  }
  ::kill(xvfb, SIGTERM);
  ::waitpid(xvfb, nullptr, 0);
  std::filesystem::remove_all(directory);
  return 0;
}
