#include "host/live/live_session.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <thread>

#include "host/audio/audio_file.h"
#include "host/live/sound_card.h"
#include "host/live/window.h"
#include "host/run/air_receivers.h"
#include "host/run/session_recorder.h"
#include "host/shutdown.h"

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

namespace {

// One live run in its steps: the window, the sound card, the session recorder, the session
// with its pacer, the station's thread, the window's loop until the run ends, and what follows
// it. The parts are kept in the order they are made and go in the reverse order.
class LiveRun {
 public:
  explicit LiveRun(const LiveOptions& options) : options_(options) {}

  // The run's audio and sinks are members declared after the run: its box's threads stop before
  // they go.
  ~LiveRun() {
    if (run_) run_->detach_audio();
  }

  // The exit code.
  int run() {
    if (const auto ended = open_window()) return *ended;
    if (const auto ended = open_sound_card()) return *ended;
    if (const auto ended = open_recorder()) return *ended;
    build_session();
    start();
    return show_until_the_end();
  }

 private:
  // Each opening step ends the run with an exit code when what it opens is not there.
  std::optional<int> open_window() {
    std::string error;
    window_ = Window::open(std::string("KORAPIX - ") + Window::kHostKeys, &error, true, true);
    if (!window_) return unavailable(error);
    session_ = options_.session;
    session_.headless = false;
    // The air's receivers hear what the station hears, for the panel beside its screen.
    AirReceiverChoice choice;
    choice.clock_ppm = session_.air_clock_ppm;  // --clock-ppm
    session_.air_receivers = air_receivers(choice);
    session_.air_panel = true;
    return std::nullopt;
  }

  // Capture, playback and the speaker's device; files where the options name them.
  std::optional<int> open_sound_card() {
    std::string error;
    const bool capture_from_card = !session_.audio_in;
    const bool play_to_card = !session_.audio_out;
    const bool speaker_to_card = options_.speaker_device.value_or("") != kNoSpeaker;
    if ((capture_from_card || play_to_card || speaker_to_card) && !start_audio(&error))
      return unavailable(error);
    if (capture_from_card) {
      const auto stop = [this] {
        return input_.off_requested() || (run_ && run_->machine().clock().power_off_requested());
      };
      auto capture =
          CaptureDevice::open({options_.capture_device}, options_.device_sample_rate_hz, stop, &error);
      if (!capture) return unavailable(error);
      receive_audio_ = std::move(capture);
    } else if (options_.record) {
      receive_audio_ = AudioFileSource::open(session_.audio_in->string(), &error);
      if (!receive_audio_) return failed("--audio-in " + session_.audio_in->string() + ": " + error);
    }
    if (play_to_card) {
      playback_ = PlaybackDevice::open({options_.playback_device}, options_.device_sample_rate_hz, &error);
      if (!playback_) return unavailable(error);
      session_.ptt_hang_time = pc::seconds(PlaybackDevice::kLatencySeconds);
    }
    speaker_target_ = playback_.get();
    if (speaker_to_card && (options_.speaker_device || !playback_)) {
      speaker_device_ = PlaybackDevice::open({options_.speaker_device.value_or("")},
                                             options_.device_sample_rate_hz, &error);
      if (!speaker_device_) return unavailable(error);
      speaker_target_ = speaker_device_.get();
    }
    if (!speaker_to_card) speaker_target_ = nullptr;
    return std::nullopt;
  }

  // --record keeps what the station hears and what the operator does.
  std::optional<int> open_recorder() {
    if (!options_.record) return std::nullopt;
    std::string error;
    recorder_ = SessionRecorder::open(*options_.record, receive_audio_->sample_rate_hz(), &error);
    if (!recorder_) return failed(error);
    recorder_->record_from(receive_audio_.get());
    return std::nullopt;
  }

  // The session with the sound card's audio, the tuning strip and the pacer attached.
  void build_session() {
    run_ = std::make_unique<SessionRun>(session_);
    if (recorder_) {
      run_->attach_receive_audio(recorder_.get());
    } else if (receive_audio_) {
      run_->attach_receive_audio(receive_audio_.get());
    }
    if (playback_) {
      transmit_sink_ = std::make_unique<PlaybackSink>(*playback_);
      run_->attach_transmit_audio(transmit_sink_.get());
    }
    if (speaker_target_) speaker_ = std::make_unique<SpeakerSound>(*speaker_target_);
    // What the receive side hears and the transmitter sends, for the tuning strip.
    run_->add_spectrum_listener([this](const SpectrumFrame& frame) { tuning_.received(frame); });
    run_->set_transmit_level_listener([this](double peak_dbfs) { tuning_.transmitted(peak_dbfs); });
    run_->add_ptt_listener([this](pc::StationTime, bool keyed) { tuning_.transmitting(keyed); });
    window_->show_tuning(&tuning_);
    window_->show_air_panel([this, seen = ~uint64_t{0}](AirPanelView& view) mutable {
      const AirReception* air = run_->air_reception();
      if (!air || air->changes() == seen) return false;
      seen = air->changes();
      view.in_progress = air->in_progress();
      view.last_complete = air->last_complete();
      return true;
    });
    pacer_.emplace(*run_, frames_, input_, recorder_.get(), speaker_.get());
    run_->machine().clock().set_pacer([this](pc::StationTime now) { (*pacer_)(now); });
  }

  // Power on: the pacer and the devices start on one wall-clock instant, the station on its
  // own thread.
  void start() {
    const Steady::time_point power_on = Steady::now();
    pacer_->start(power_on);
    if (auto* capture = dynamic_cast<CaptureDevice*>(receive_audio_.get())) capture->start();
    if (playback_) playback_->start(power_on);
    if (speaker_device_) speaker_device_->start(power_on);
    station_ = std::thread([this] {
      raise_thread_priority();  // station time keeps to the wall clock on a busy machine too
      try {
        result_ = run_->execute();
      } catch (...) {
        failure_ = std::current_exception();
      }
      finished_ = true;
    });
  }

  // The window's loop until the run ends, on the normal way out and when the display is lost.
  int show_until_the_end() {
    // The window cannot go on without its display: the station finishes its run (the shutdown
    // path has powered it off and released the transmitter), then the process ends.
    shutdown::set_display_lost_ending([this] {
      const auto deadline = Steady::now() + kDisplayLostWait;
      while (!finished_ && Steady::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (!finished_) return kDisplayLostExit;
      station_.join();
      if (!failure_) conclude();
      return kDisplayLostExit;
    });
    struct EndingCleared {
      ~EndingCleared() { shutdown::set_display_lost_ending(nullptr); }
    } ending_cleared;

    window_->run(
        frames_, input_, [this] { return finished_.load(); },
        session_.disk.value_or(std::filesystem::current_path()));
    if (shutdown::display_was_lost()) {
      // Another thread may be ending the run already; the window library's teardown would talk
      // to the display that is gone.
      if (!shutdown::claim_display_lost_ending()) {
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
      }
      station_.join();
      if (!failure_) conclude();
      std::cerr.flush();
      std::_Exit(kDisplayLostExit);
    }
    station_.join();
    if (failure_) std::rethrow_exception(failure_);
    conclude();
    return result_.exit_code;
  }

  // What follows the run: the recording finished, the pacing report, the run's error.
  void conclude() {
    if (recorder_) {
      if (!result_.program_exited) recorder_->record_power_off(result_.station_time);
      const ScriptParse script = parse_script(session_.script);
      std::string error;
      if (!recorder_->finish(script.events, &error) && result_.error.empty()) {
        result_.exit_code = 2;
        result_.error = error;
      }
    }
    if (options_.pacing_report) report_pacing(pacer_->figures());
    if (!result_.error.empty()) {
      std::cerr << "korapix: "
                << (options_.place_setting ? options_.place_setting(result_.error) : result_.error) << '\n';
    }
  }

  static void report_pacing(const PacingFigures& figures) {
    std::fprintf(
        stderr,
        "korapix: pacing over %.1f s: station time at most %.2f ms ahead of and %.2f ms behind the wall "
        "clock (at %.3f s; within %d ms for 99.9 %% of the time); input to published frame at most %.1f "
        "ms\n",
        figures.measured_seconds, figures.most_ahead_ms, figures.most_behind_ms,
        figures.most_behind_at_seconds, figures.behind_within(0.999), figures.worst_input_to_frame_ms);
  }

  const LiveOptions& options_;
  std::unique_ptr<Window> window_;
  SessionOptions session_;
  InputQueue input_;
  FrameExchange frames_;
  std::atomic<bool> finished_{false};
  std::unique_ptr<SessionRun> run_;
  std::unique_ptr<pc::AudioSource> receive_audio_;
  std::unique_ptr<PlaybackDevice> playback_;
  std::unique_ptr<PlaybackDevice> speaker_device_;
  PlaybackDevice* speaker_target_ = nullptr;
  std::unique_ptr<SessionRecorder> recorder_;
  std::unique_ptr<PlaybackSink> transmit_sink_;
  std::unique_ptr<SpeakerSound> speaker_;
  TuningExchange tuning_;
  std::optional<LivePacer> pacer_;
  SessionResult result_;
  std::exception_ptr failure_;
  std::thread station_;
};

}  // namespace

int run_live_session(const LiveOptions& options) { return LiveRun(options).run(); }

}  // namespace host
