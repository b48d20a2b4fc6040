#include "host/live/live_session.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <thread>

#include "host/audio/audio_file.h"
#include "host/live/sound_card.h"
#include "host/live/window.h"
#include "host/run/session_recorder.h"
#include "host/run/shutdown.h"

namespace host {

namespace {

using Steady = std::chrono::steady_clock;

constexpr pc::StationTime kPacerStep = pc::milliseconds(1);
constexpr pc::StationTime kFramePeriod = pc::milliseconds(25);  // 40 frames a second
// For a while after operator input the screen is looked at far more often, so that what the
// station does about it shows as soon as it is done (looking costs little; only changes are sent).
constexpr pc::StationTime kReactionFramePeriod = pc::milliseconds(4);
constexpr pc::StationTime kReactionTime = pc::milliseconds(250);
constexpr pc::StationTime kSleepThreshold = pc::milliseconds(2);
constexpr pc::StationTime kSleepChunk = pc::milliseconds(4);
constexpr const char* kNoSpeaker = "none";
constexpr pc::StationTime kSettleTime = pc::seconds(1);      // start-up of the window and the card
constexpr auto kDisplayLostWait = std::chrono::seconds(10);  // for the station to finish its run
constexpr int kDisplayLostExit = kLiveUnavailable;

struct PacingFigures {
  static constexpr int kBins = 100;  // how far behind, in whole milliseconds; the last bin is open
  double most_ahead_ms = 0;
  double most_behind_ms = 0;
  double most_behind_at_seconds = 0;  // station time of the worst lag
  double measured_seconds = 0;
  double worst_input_to_frame_ms = 0;
  std::array<int64_t, kBins> behind_histogram{};  // one count a pacer step

  void count_behind(double behind_ms) {
    const int bin = std::clamp(static_cast<int>(behind_ms), 0, kBins - 1);
    ++behind_histogram[static_cast<size_t>(bin)];
  }
  // Whole milliseconds within which station time stayed for `share` of the pacer steps.
  int behind_within(double share) const {
    int64_t total = 0;
    for (const int64_t count : behind_histogram) total += count;
    int64_t seen = 0;
    for (int bin = 0; bin < kBins; ++bin) {
      seen += behind_histogram[static_cast<size_t>(bin)];
      if (static_cast<double>(seen) >= share * static_cast<double>(total)) return bin + 1;
    }
    return kBins;
  }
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
      if (input_pushed_ == Steady::time_point{}) input_pushed_ = pushed;
      react_until_ = now + kReactionTime;
      next_frame_ = now;  // what the operator did shows at once
    }
    pc::Pc& machine = run_.machine();
    if (speaker_) speaker_->follow(now, machine.pit().speaker_on(), machine.pit().speaker_frequency_hz());
    if (now >= next_frame_) {
      next_frame_ = now + (now < react_until_ ? kReactionFramePeriod : kFramePeriod);
      publish_frame(now);
    }
    keep_pace(now);
  }

  // Only rows that changed are rendered and passed on; an unchanged screen with the pointer
  // where it was is not published at all. The input figure runs from the oldest input not yet
  // answered to the first frame that changed after it; input the screen does not answer within
  // the reaction time is not counted.
  void publish_frame(pc::StationTime now) {
    const pc::Pc& machine = run_.machine();
    const pc::RowBand changed = screen_.update(machine);
    const PointerState pointer{machine.mouse().pointer_visible(), machine.mouse().screen_x(),
                               machine.mouse().screen_y()};
    frames_.publish(screen_.image(), changed, pointer);
    if (input_pushed_ != Steady::time_point{}) {
      if (!changed.empty() || !(pointer == last_pointer_)) {
        figures_.worst_input_to_frame_ms =
            std::max(figures_.worst_input_to_frame_ms,
                     std::chrono::duration<double, std::milli>(Steady::now() - input_pushed_).count());
        input_pushed_ = {};
      } else if (now >= react_until_) {
        input_pushed_ = {};
      }
    }
    last_pointer_ = pointer;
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
          if (static_cast<double>(-ahead) / 1e6 > figures_.most_behind_ms) {
            figures_.most_behind_ms = static_cast<double>(-ahead) / 1e6;
            figures_.most_behind_at_seconds = pc::to_seconds(now);
          }
          figures_.count_behind(static_cast<double>(-ahead) / 1e6);
          figures_.measured_seconds = pc::to_seconds(now - kSettleTime);
        }
        return;
      }
      std::this_thread::sleep_for(
          std::chrono::nanoseconds(std::min(ahead - pc::milliseconds(1), kSleepChunk)));
    }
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
  pc::StationTime react_until_ = 0;
  pc::ScreenFollower screen_;
  PointerState last_pointer_;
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
  const auto list = [](const char* heading, const std::vector<std::string>& names) {
    std::cout << heading << '\n';
    for (const std::string& name : names) std::cout << "  " << name << '\n';
    if (names.empty()) std::cout << "  none found\n";
  };
  list("capture devices (--audio-in device:NAME):", devices.capture);
  list("playback devices (--audio-out device:NAME, --speaker-out device:NAME):", devices.playback);
  if (devices.capture.empty() && devices.playback.empty())
    std::cerr << "korapix: no sound card found; the station can still run with --headless and audio files\n";
  return 0;
}

int run_live_session(const LiveOptions& options) {
  std::string error;
  auto window = Window::open(std::string("KORAPIX - ") + Window::kHostKeys, &error, true);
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
  // What the receive side hears and the transmitter sends, for the tuning strip.
  TuningExchange tuning;
  run->add_spectrum_listener([&tuning](const SpectrumFrame& frame) { tuning.received(frame); });
  run->set_transmit_level_listener([&tuning](double peak_dbfs) { tuning.transmitted(peak_dbfs); });
  run->add_ptt_listener([&tuning](pc::StationTime, bool keyed) { tuning.transmitting(keyed); });
  window->show_tuning(&tuning);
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
    raise_thread_priority();  // station time keeps to the wall clock on a busy machine too
    try {
      result = run->execute();
    } catch (...) {
      failure = std::current_exception();
    }
    finished = true;
  });

  // What follows the run, on the normal way out and when the display is lost.
  const auto conclude = [&] {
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
          "clock (at %.3f s; within %d ms for 99.9 %% of the time); input to published frame at most %.1f "
          "ms\n",
          figures.measured_seconds, figures.most_ahead_ms, figures.most_behind_ms,
          figures.most_behind_at_seconds, figures.behind_within(0.999), figures.worst_input_to_frame_ms);
    }
    if (!result.error.empty()) std::cerr << "korapix: " << result.error << '\n';
  };
  // The window cannot go on without its display: the station finishes its run (the shutdown
  // path has powered it off and released the transmitter), then the process ends.
  shutdown::set_display_lost_ending([&] {
    const auto deadline = Steady::now() + kDisplayLostWait;
    while (!finished && Steady::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!finished) return kDisplayLostExit;
    station.join();
    if (!failure) conclude();
    return kDisplayLostExit;
  });
  struct EndingCleared {
    ~EndingCleared() { shutdown::set_display_lost_ending(nullptr); }
  } ending_cleared;

  window->run(
      frames, input, [&finished] { return finished.load(); },
      session.disk.value_or(std::filesystem::current_path()));
  if (shutdown::display_was_lost()) {
    // Another thread may be ending the run already; the window library's teardown would talk
    // to the display that is gone.
    if (!shutdown::claim_display_lost_ending()) {
      for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    station.join();
    if (!failure) conclude();
    std::cerr.flush();
    std::_Exit(kDisplayLostExit);
  }
  station.join();
  if (failure) std::rethrow_exception(failure);
  conclude();
  return result.exit_code;
}

}  // namespace host
