#pragma once
// One run of the station on a virtual PC: the host builds the PC with its attachments, runs
// start-up and the station until Q or power-off, and writes the outputs.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/audio/transmit_level.h"
#include "host/picture/picture_recorder.h"
#include "host/picture/station_watcher.h"
#include "host/run/air_reception.h"
#include "host/run/event_log.h"
#include "host/run/script.h"
#include "host/run/text_log.h"
#include "pc/cpu_model.h"
#include "pc/pc.h"
#include "pc/station_time.h"
#include "state/station.h"

namespace host {

struct DriveMapping {
  char letter;
  std::filesystem::path directory;
};

struct SessionOptions {
  std::string tail;  // the DOS command tail, e.g. 1/V/+00
  bool headless = true;
  std::optional<std::filesystem::path> audio_in;
  std::optional<std::filesystem::path> audio_out;
  int sample_rate_hz = 44100;
  int audio_out_bits = 16;
  std::string script;  // script text
  std::optional<double> until_seconds;
  std::optional<std::filesystem::path> screenshot;
  std::optional<std::filesystem::path> disk;
  std::optional<uint64_t> disk_size;
  std::vector<DriveMapping> drives;
  std::optional<std::filesystem::path> printer;
  pc::CpuModel cpu = pc::kFastCpu;
  pc::ReceiveCircuit receive_circuit = pc::ReceiveCircuit::kAdaptive;  // the box's (--box)
  bool mouse = true;
  std::optional<std::filesystem::path> text_log;
  std::optional<std::filesystem::path> dump_state;
  std::optional<std::filesystem::path> events;  // JSON lines for a watching program
  bool progress = false;                        // station time on stderr when it is a terminal
  // Power off this long after the end of the --audio-in recording (decode, headless runs), and
  // after the script's last action and the end of a transmission under way then.
  std::optional<double> off_after_audio_seconds;
  // Power off this long after the transmitter has been keyed and released (encode).
  std::optional<double> off_after_transmit_seconds;
  // Keys a real transmitter while the station raises DTR (serial:DEVICE[:dtr|:rts] or
  // rigctld:HOST:PORT).
  std::optional<std::string> ptt;
  // The transmitter stays keyed this long after DTR falls, so that audio still queued for the
  // sound card goes out on the air.
  pc::StationTime ptt_hang_time = 0;
  // The transmitted tone's peak in dBFS, in the WAV file and on the sound card alike.
  double tx_level_dbfs = kDefaultTransmitLevelDbfs;
  // How the user named these files, for error lines (a batch command's -o, its input).
  std::string audio_in_label = "--audio-in";
  std::string audio_out_label = "--audio-out";
  std::string screenshot_label = "--screenshot";
  // The --audio-out file starts this long before the transmitter is first keyed (encode).
  std::optional<double> audio_out_lead_seconds;
  // Skip this much of the --audio-in recording before the station hears it.
  double audio_in_start_seconds = 0;
  // Each received picture into this directory (named by the wall clock of its first row).
  std::optional<std::filesystem::path> autosave;
  std::optional<int> minimum_picture_rows;  // default: half an SSTV frame, one FAX row
  PictureAspect picture_aspect = PictureAspect::FourThree;
  // The receivers of the air's standard modes, run beside the station on the received audio.
  // While one of them receives a transmission, the station's own pictures are not kept.
  std::vector<AirReception::Maker> air_receivers;
  bool air_panel = false;    // the picture coming in is kept for a panel to show
  double air_clock_ppm = 0;  // the sound card's clock error, for the air's receivers' timing
};

struct SessionResult {
  int exit_code = 0;            // 0 after Q or power-off; 2 for unusable options, files or script
  std::string error;            // one clear line when exit_code is 2
  std::string note;             // a line for stderr about a run that went well: nothing autosaved
  bool program_exited = false;  // the station ended itself with Q
  pc::StationTime station_time = 0;
  double audio_out_seconds = 0;     // the length of the --audio-out recording written
  int64_t bad_receive_samples = 0;  // received samples that were not numbers, heard as silence
};

class AudioFileSource;
class AudioFileSink;
class OutputFile;
class Printout;
class Ptt;
class SignalAnalysis;
class AnalysedSource;
class TransmitLevelSink;
struct SpectrumFrame;
class PictureAutosave;
class LeadInSink;

// One run, for the headless front end and the live one. The live session attaches its sound
// card and pacer before execute().
class SessionRun {
 public:
  explicit SessionRun(const SessionOptions& options);
  ~SessionRun();
  // Stops the box's reading and transmit threads, so that the audio attached to it may go. The
  // destructor does it too; an owner that destroys that audio first calls this before.
  void detach_audio();
  SessionRun(const SessionRun&) = delete;
  SessionRun& operator=(const SessionRun&) = delete;

  pc::Pc& machine() { return machine_; }
  station::Station& station() { return station_; }
  // Sources and sinks other than the option files (used instead of --audio-in / --audio-out).
  void attach_receive_audio(pc::AudioSource* source) { receive_audio_ = source; }
  void attach_transmit_audio(pc::AudioSink* sink) { transmit_audio_ = sink; }
  // Called, on the station's thread, whenever the transmitter is keyed or released.
  void add_ptt_listener(std::function<void(pc::StationTime, bool)> listener) {
    ptt_listeners_.push_back(std::move(listener));
  }
  // Called, on the station's thread, with each analysed stretch of the received audio, and
  // with the peak level (dBFS) of each block of the transmitted signal.
  void add_spectrum_listener(std::function<void(const SpectrumFrame&)> listener) {
    spectrum_listeners_.push_back(std::move(listener));
  }
  void set_transmit_level_listener(std::function<void(double)> listener) {
    transmit_level_listener_ = std::move(listener);
  }
  // Called, on the station's thread, with each received picture when it ends: the station's,
  // and the air's receivers', one picture a transmission.
  void add_picture_sink(PictureRecorder::Sink sink) { picture_sinks_.push_back(std::move(sink)); }
  // A sink wrote the picture into `file`: the `picture` event.
  void picture_written(const std::filesystem::path& file, const ReceivedPicture& picture);
  // The air's receivers, once they run (for the live panel); null before; on any thread.
  const AirReception* air_reception() const { return air_published_.load(std::memory_order_acquire); }
  // Carries out one operator action now (a script event, or input from the window).
  void perform(const ScriptEvent& event);
  SessionResult execute();

 private:
  // Drives, printer, logs, audio and PTT, in this order.
  std::string attach_outside_world();
  std::string map_drives();
  std::string attach_printer();
  std::string check_output_places();
  std::string open_logs();
  std::string open_receive_side();
  std::string open_transmit_side();
  std::string open_ptt();
  std::string schedule_script();
  void schedule_off_checks();
  void schedule_watch();
  void schedule_progress();
  void schedule_signal_events();
  void schedule_in_progress_pictures();
  std::string attach_picture_recorder();
  void key_transmitter(pc::StationTime when, bool keyed);
  void schedule_air_pictures();
  // Hands on the air's pictures and the station's that no transmission of the air overlaps;
  // `all` at the end, else those the air's receivers have heard well past.
  void hand_on_pictures(bool all);
  void finish(SessionResult& result);
  // Why --autosave saved nothing.
  std::string nothing_autosaved();
  // An output that cannot be written ends the run (exit 2 with this line).
  void output_failed(const std::string& line);

  const SessionOptions& options_;
  pc::Pc machine_;
  station::Station station_;
  TextLog text_log_;
  EventLog event_log_;
  StationWatcher watcher_;
  PictureRecorder recorder_;
  std::vector<PictureRecorder::Sink> picture_sinks_;
  std::unique_ptr<PictureAutosave> autosave_;
  std::unique_ptr<AirReception> air_;
  std::unique_ptr<AirHeardSource> air_heard_;
  std::atomic<const AirReception*> air_published_{nullptr};
  struct StationPicture {
    ReceivedPicture picture;
    pc::StationTime ended = 0;
  };
  std::vector<StationPicture> held_pictures_;    // waiting for the air's receivers to hear past them
  std::vector<ReceivedPicture> ready_pictures_;  // kept, waiting for the held ones before them
  int autosaved_pictures_ = 0;
  bool progress_shown_ = false;
  std::chrono::steady_clock::time_point progress_shown_at_{};
  std::unique_ptr<AudioFileSource> audio_in_;
  std::unique_ptr<AudioFileSink> audio_out_;
  std::unique_ptr<Printout> printout_;
  std::unique_ptr<LeadInSink> lead_in_;
  std::unique_ptr<Ptt> ptt_;
  pc::AudioSource* receive_audio_ = nullptr;
  pc::AudioSink* transmit_audio_ = nullptr;
  std::vector<std::function<void(pc::StationTime, bool)>> ptt_listeners_;
  std::unique_ptr<SignalAnalysis> signal_analysis_;
  std::unique_ptr<AnalysedSource> analysed_audio_;
  std::vector<std::function<void(const SpectrumFrame&)>> spectrum_listeners_;
  std::unique_ptr<TransmitLevelSink> transmit_level_;
  std::function<void(double)> transmit_level_listener_;
  std::string run_error_;
  bool transmitted_ = false;
  pc::StationTime transmit_released_ = -1;
  pc::StationTime last_script_event_ = 0;
  bool transmission_stop_pressed_ = false;  // the R that ends an SSTV transmission at the run's end
};

SessionResult run_session(const SessionOptions& options);

// SIGINT or SIGTERM has powered the running sessions off; a batch of runs starts no more.
bool power_off_signalled();

// `image` under the first free name of NAME-0001.png, NAME-0002.png ... in `directory`, never
// over a file; the name, or nothing with the reason in `error`.
std::optional<std::filesystem::path> write_png_under_free_name(const std::filesystem::path& directory,
                                                               const std::string& name,
                                                               const pc::RgbImage& image, std::string* error);

}  // namespace host
