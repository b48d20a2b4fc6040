#include "host/live_session.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <iostream>
#include <thread>

#include "host/audio_file.h"
#include "host/session_recorder.h"
#include "host/sound_card.h"
#include "host/window.h"

namespace host {

namespace {

using Steady = std::chrono::steady_clock;

constexpr pc::StationTime kPacerStep = pc::milliseconds(1);
constexpr pc::StationTime kFramePeriod = pc::milliseconds(25);  // 40 frames a second
constexpr pc::StationTime kSleepThreshold = pc::milliseconds(2);
constexpr pc::StationTime kSleepChunk = pc::milliseconds(4);
constexpr const char* kNoSpeaker = "none";
constexpr pc::StationTime kSettleTime = pc::seconds(1);  // start-up of the window and the card

struct PacingFigures {
  double most_ahead_ms = 0;
  double most_behind_ms = 0;
  double measured_seconds = 0;
  double worst_input_to_frame_ms = 0;
};

// Runs on the station's thread at every advance of station time.
class LivePacer {
 public:
  LivePacer(SessionRun& run, FrameExchange& frames, InputQueue& input, SessionRecorder* recorder,
            SpeakerSound* speaker)
      : run_(run), frames_(frames), input_(input), recorder_(recorder), speaker_(speaker) {}

  void start(Steady::time_point power_on) { power_on_ = power_on; }

  void operator()(pc::StationTime now) {
    if (now < next_step_) return;
    next_step_ = now + kPacerStep;
    Steady::time_point pushed{};
    std::vector<ScriptEvent> events = input_.take_all(&pushed);
    for (ScriptEvent& event : events) {
      event.time = now;
      if (recorder_) recorder_->record(event);
      run_.perform(event);
    }
    if (!events.empty()) {
      input_pushed_ = pushed;
      next_frame_ = now;  // what the operator did shows at once
    }
    pc::Pc& machine = run_.machine();
    if (speaker_) speaker_->follow(now, machine.pit().speaker_on(), machine.pit().speaker_frequency_hz());
    if (now >= next_frame_) {
      next_frame_ = now + kFramePeriod;
      publish_frame();
    }
    keep_pace(now);
  }

  void publish_frame() {
    pc::Pc& machine = run_.machine();
    // Rendering costs far more than looking at the planes; an unchanged EGA/VGA screen with the
    // pointer where it was is not rendered again.
    const uint64_t fingerprint = vga_fingerprint(machine);
    const bool pointer_same = machine.mouse().pointer_visible() == last_pointer_visible_ &&
                              machine.mouse().screen_x() == last_pointer_x_ &&
                              machine.mouse().screen_y() == last_pointer_y_;
    if (fingerprint != 0 && fingerprint == last_fingerprint_ && pointer_same) {
      input_pushed_ = {};
      return;
    }
    last_fingerprint_ = fingerprint;
    last_pointer_visible_ = machine.mouse().pointer_visible();
    last_pointer_x_ = machine.mouse().screen_x();
    last_pointer_y_ = machine.mouse().screen_y();
    ScreenFrame frame;
    frame.image = pc::render_screen(machine);
    frame.pointer_visible = machine.mouse().pointer_visible();
    frame.pointer_x = machine.mouse().screen_x();
    frame.pointer_y = machine.mouse().screen_y();
    frames_.publish(std::move(frame));
    if (input_pushed_ != Steady::time_point{}) {
      figures_.worst_input_to_frame_ms =
          std::max(figures_.worst_input_to_frame_ms,
                   std::chrono::duration<double, std::milli>(Steady::now() - input_pushed_).count());
      input_pushed_ = {};
    }
  }

  const PacingFigures& figures() const { return figures_; }

 private:
  // Station time never runs ahead of the wall clock by more than a sleep threshold; when it
  // falls behind (waiting for the sound card) it simply runs as fast as it can.
  void keep_pace(pc::StationTime now) {
    while (true) {
      const auto wall =
          std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now() - power_on_).count();
      const pc::StationTime ahead = now - wall;
      if (ahead <= kSleepThreshold) {
        if (now >= kSettleTime) {
          figures_.most_ahead_ms = std::max(figures_.most_ahead_ms, static_cast<double>(ahead) / 1e6);
          figures_.most_behind_ms = std::max(figures_.most_behind_ms, static_cast<double>(-ahead) / 1e6);
          figures_.measured_seconds = pc::to_seconds(now - kSettleTime);
        }
        return;
      }
      std::this_thread::sleep_for(
          std::chrono::nanoseconds(std::min(ahead - pc::milliseconds(1), kSleepChunk)));
    }
  }

  // 0 when the screen is not an EGA/VGA graphics mode.
  static uint64_t vga_fingerprint(const pc::Pc& machine) {
    const uint8_t mode = machine.video_bios().mode();
    if (mode != 0x0D && mode != 0x0E && mode != 0x10 && mode != 0x12) return 0;
    constexpr uint64_t kMultiplier = 0x100000001B3;  // FNV-1a prime
    uint64_t hash = 0xCBF29CE484222325 ^ mode;
    const auto mix = [&hash](uint64_t value) { hash = (hash ^ value) * kMultiplier; };
    const pc::VgaAdapter& vga = machine.vga();
    for (int index = 0; index < 16; ++index) mix(vga.palette_register(index));
    for (int index = 0; index < 256; ++index) {
      const auto rgb = vga.dac_register(index);
      mix(static_cast<uint64_t>(rgb[0]) << 16 | rgb[1] << 8 | rgb[2]);
    }
    for (int plane = 0; plane < 4; ++plane) {
      for (uint32_t offset = 0; offset < pc::VgaAdapter::kPlaneBytes; offset += 8) {
        uint64_t word = 0;
        for (uint32_t byte = 0; byte < 8; ++byte) word = word << 8 | vga.plane_byte(plane, offset + byte);
        mix(word);
      }
    }
    return hash | 1;
  }

  SessionRun& run_;
  FrameExchange& frames_;
  InputQueue& input_;
  SessionRecorder* recorder_;
  SpeakerSound* speaker_;
  Steady::time_point power_on_{};
  Steady::time_point input_pushed_{};
  PacingFigures figures_;
  pc::StationTime next_step_ = 0;
  pc::StationTime next_frame_ = 0;
  uint64_t last_fingerprint_ = 0;
  bool last_pointer_visible_ = false;
  int last_pointer_x_ = -1;
  int last_pointer_y_ = -1;
};

int unavailable(const std::string& reason) {
  std::cerr << "korapix: " << reason << "; run with --headless, or try `korapix demo`\n";
  return kLiveUnavailable;
}

int failed(const std::string& reason) {
  std::cerr << "korapix: " << reason << '\n';
  return 2;
}

}  // namespace

int list_audio() {
  std::string error;
  if (!start_audio(&error)) return failed(error);
  const AudioDeviceList devices = list_audio_devices();
  std::cout << "capture devices (--audio-in device:NAME):\n";
  for (const std::string& name : devices.capture) std::cout << "  " << name << '\n';
  std::cout << "playback devices (--audio-out device:NAME, --speaker-out device:NAME):\n";
  for (const std::string& name : devices.playback) std::cout << "  " << name << '\n';
  return 0;
}

int run_live_session(const LiveOptions& options) {
  std::string error;
  auto window = Window::open("KORAPIX", &error);
  if (!window) return unavailable(error);

  SessionOptions session = options.session;
  session.headless = false;
  const bool capture_from_card = !session.audio_in;
  const bool play_to_card = !session.audio_out;
  const bool speaker_to_card = options.speaker_device.value_or("") != kNoSpeaker;
  if ((capture_from_card || play_to_card || speaker_to_card) && !start_audio(&error))
    return unavailable(error);

  InputQueue input;
  FrameExchange frames;
  std::atomic<bool> finished{false};
  std::unique_ptr<SessionRun> run;
  std::unique_ptr<pc::AudioSource> receive_audio;
  if (capture_from_card) {
    const auto stop = [&input, &run] {
      return input.off_requested() || (run && run->machine().clock().power_off_requested());
    };
    auto capture = CaptureDevice::open({options.capture_device}, options.device_sample_rate_hz, stop, &error);
    if (!capture) return unavailable(error);
    receive_audio = std::move(capture);
  } else if (options.record) {
    receive_audio = AudioFileSource::open(session.audio_in->string(), &error);
    if (!receive_audio) return failed("--audio-in " + session.audio_in->string() + ": " + error);
  }
  std::unique_ptr<PlaybackDevice> playback;
  if (play_to_card) {
    playback = PlaybackDevice::open({options.playback_device}, options.device_sample_rate_hz, &error);
    if (!playback) return unavailable(error);
    session.ptt_hang_time = pc::seconds(PlaybackDevice::kLatencySeconds);
  }
  std::unique_ptr<PlaybackDevice> speaker_device;
  PlaybackDevice* speaker_target = playback.get();
  if (speaker_to_card && (options.speaker_device || !playback)) {
    speaker_device =
        PlaybackDevice::open({options.speaker_device.value_or("")}, options.device_sample_rate_hz, &error);
    if (!speaker_device) return unavailable(error);
    speaker_target = speaker_device.get();
  }
  if (!speaker_to_card) speaker_target = nullptr;

  std::unique_ptr<SessionRecorder> recorder;
  if (options.record) {
    recorder = SessionRecorder::open(*options.record, receive_audio->sample_rate_hz(), &error);
    if (!recorder) return failed(error);
    recorder->record_from(receive_audio.get());
  }

  run = std::make_unique<SessionRun>(session);
  if (recorder) {
    run->attach_receive_audio(recorder.get());
  } else if (receive_audio) {
    run->attach_receive_audio(receive_audio.get());
  }
  std::unique_ptr<PlaybackSink> transmit_sink;
  if (playback) {
    transmit_sink = std::make_unique<PlaybackSink>(*playback);
    run->attach_transmit_audio(transmit_sink.get());
  }
  std::unique_ptr<SpeakerSound> speaker;
  if (speaker_target) speaker = std::make_unique<SpeakerSound>(*speaker_target);
  LivePacer pacer(*run, frames, input, recorder.get(), speaker.get());
  run->machine().clock().set_pacer([&pacer](pc::StationTime now) { pacer(now); });

  const Steady::time_point power_on = Steady::now();
  pacer.start(power_on);
  if (auto* capture = dynamic_cast<CaptureDevice*>(receive_audio.get())) capture->start();
  if (playback) playback->start(power_on);
  if (speaker_device) speaker_device->start(power_on);

  SessionResult result;
  std::exception_ptr failure;
  std::thread station([&] {
    try {
      result = run->execute();
    } catch (...) {
      failure = std::current_exception();
    }
    finished = true;
  });
  window->run(
      frames, input, [&finished] { return finished.load(); },
      session.disk.value_or(std::filesystem::current_path()));
  station.join();
  if (failure) std::rethrow_exception(failure);

  if (recorder) {
    if (!result.program_exited) recorder->record_power_off(result.station_time);
    const ScriptParse script = parse_script(session.script);
    if (!recorder->finish(script.events, &error) && result.error.empty()) {
      result.exit_code = 2;
      result.error = error;
    }
  }
  if (options.pacing_report) {
    const PacingFigures& figures = pacer.figures();
    std::fprintf(
        stderr,
        "korapix: pacing over %.1f s: station time at most %.2f ms ahead of and %.2f ms behind the wall "
        "clock; input to published frame at most %.1f ms\n",
        figures.measured_seconds, figures.most_ahead_ms, figures.most_behind_ms,
        figures.worst_input_to_frame_ms);
  }
  if (!result.error.empty()) std::cerr << "korapix: " << result.error << '\n';
  return result.exit_code;
}

}  // namespace host
