#include "host/run/session.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <limits>
#include <memory>
#include <mutex>
#include <sstream>

#include "control/startup.h"
#include "host/audio/audio_file.h"
#include "host/audio/lead_in_sink.h"
#include "host/audio/signal_analysis.h"
#include "host/audio/transmit_level.h"
#include "host/output_file.h"
#include "host/picture/picture_autosave.h"
#include "host/picture/png_image.h"
#include "host/run/printout.h"
#include "host/run/ptt.h"
#include "host/run/script.h"
#include "host/run/text_log.h"
#include "host/shutdown.h"
#include "pc/dos/program_segment.h"
#include "pc/pc.h"
#include "pc/video/renderer.h"
#include "state/station_state_fields.h"

namespace host {

namespace {

constexpr pc::StationTime kOffCheckPeriod = pc::milliseconds(100);
constexpr pc::StationTime kWatchPeriod = pc::milliseconds(1);
constexpr pc::StationTime kProgressPeriod = pc::milliseconds(500);
constexpr pc::StationTime kSignalEventPeriod = pc::milliseconds(500);

SessionResult failure(std::string message) {
  SessionResult result;
  result.exit_code = 2;
  result.error = std::move(message);
  return result;
}

bool parent_directory_exists(const std::filesystem::path& file) {
  std::error_code error;
  const auto parent = file.parent_path();
  return parent.empty() || std::filesystem::is_directory(parent, error);
}

int interface_port_of(const std::string& tail) {
  // The station reads its COM port from the first character of the tail; the box is
  // plugged into that port.
  return !tail.empty() && tail[0] == '2' ? 2 : 1;
}

void press_character(pc::Pc& machine, char character) {
  const auto key = pc::key_for_character(character);
  if (!key) return;
  if (machine.keyboard().keys_to_type() > 0) {
    machine.keyboard().type(*key);  // behind the text still being typed
    return;
  }
  const bool letter = (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z');
  // Letters follow Caps Lock as on the keyboard; other characters get Shift when they need it.
  const bool needs_shift = !letter && key->shifted_character == static_cast<uint8_t>(character) &&
                           key->character != static_cast<uint8_t>(character);
  if (needs_shift) machine.keyboard().set_shift_held(true);
  machine.keyboard().press(*key);
  if (needs_shift) machine.keyboard().set_shift_held(false);
}

bool is_print_screen_key(std::string_view name) {
  constexpr std::string_view kPrintScreen = "prtscr";
  if (name.size() != kPrintScreen.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(name[i])) != kPrintScreen[i]) return false;
  }
  return true;
}

bool write_state_dump(const std::filesystem::path& path, const station::StationState& state,
                      std::string* error) {
  std::ostringstream text;
  station::for_each_field(state, [&](std::string_view name, const std::vector<uint32_t>& values) {
    text << name << " =";
    for (uint32_t value : values) text << ' ' << value;
    text << '\n';
  });
  const std::string dump = text.str();
  return write_output_file(
      path, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(dump.data()), dump.size()),
      "--dump-state", error);
}

// Reads away the start of a recording that is not to be heard.
void skip_seconds(pc::AudioSource& source, double seconds) {
  auto frames = static_cast<int64_t>(seconds * source.sample_rate_hz());
  std::vector<float> discarded(4096);
  while (frames > 0) {
    const size_t wanted =
        static_cast<size_t>(std::min<int64_t>(frames, static_cast<int64_t>(discarded.size())));
    const size_t got = source.read(std::span<float>(discarded.data(), wanted));
    if (got == 0) break;
    frames -= static_cast<int64_t>(got);
  }
}

}  // namespace

bool power_off_signalled() { return shutdown::signal_received() != 0; }

SessionRun::SessionRun(const SessionOptions& options)
    : options_(options),
      machine_(pc::PcConfig{options.cpu, options.mouse, interface_port_of(options.tail)}),
      station_(machine_),
      recorder_(machine_, options.minimum_picture_rows) {}

SessionRun::~SessionRun() {
  detach_audio();
  if (ptt_) shutdown::remove_transmitter(ptt_.get());
}

void SessionRun::detach_audio() {
  // The box may be reading the recording ahead on a thread of its own: stop it while the
  // recording is still open.
  machine_.interface_box().attach_receive_audio(nullptr);
  // Likewise the box's transmit threads, while their sink is still there (a failure of the sink
  // was the run's to report).
  try {
    machine_.interface_box().attach_transmit_audio(nullptr);
  } catch (...) {
  }
}

void SessionRun::output_failed(const std::string& line) {
  if (run_error_.empty()) run_error_ = line;
  shutdown::fatal_output_error(line);
}

// Each step returns the line that ends the run before it starts, or empty.
std::string SessionRun::attach_outside_world() {
  constexpr std::string (SessionRun::*kSteps[])() = {
      &SessionRun::map_drives, &SessionRun::attach_printer,    &SessionRun::check_output_places,
      &SessionRun::open_logs,  &SessionRun::open_receive_side, &SessionRun::open_transmit_side,
      &SessionRun::open_ptt,
  };
  for (const auto step : kSteps) {
    if (std::string error = (this->*step)(); !error.empty()) return error;
  }
  return {};
}

// Drive C: (the working directory unless --disk says), and the other drives.
std::string SessionRun::map_drives() {
  auto& dos = machine_.dos();
  std::error_code error;
  const auto disk = options_.disk.value_or(std::filesystem::current_path(error));
  if (!std::filesystem::exists(disk, error)) return "--disk " + disk.string() + ": no such directory";
  if (!std::filesystem::is_directory(disk, error)) return "--disk " + disk.string() + ": not a directory";
  dos.map_drive('C', disk, options_.disk_size);
  for (const DriveMapping& drive : options_.drives) {
    if (!std::filesystem::is_directory(drive.directory, error)) {
      return std::string("--drive ") + drive.letter + ": " + drive.directory.string() + " is not a directory";
    }
    dos.map_drive(drive.letter, drive.directory);
  }
  return {};
}

// LPT1 into the --printer file, and a graphics print-screen's pages beside it.
std::string SessionRun::attach_printer() {
  if (!options_.printer) return {};
  std::string printer_error;
  printout_ = Printout::create(*options_.printer, &printer_error);
  if (!printout_) return printer_error;
  machine_.printer().attach([this](uint8_t character) {
    if (!printout_->print(character)) output_failed(printout_->failure());
  });
  machine_.printer().set_page_sink([this](const pc::RgbImage& page) {
    if (!printout_->add_page(page)) output_failed(printout_->failure());
  });
  return {};
}

// The files written at the end can be written there: found out now, not after the run.
std::string SessionRun::check_output_places() {
  std::error_code error;
  const std::pair<const std::optional<std::filesystem::path>*, std::string> outputs[] = {
      {&options_.screenshot, options_.screenshot_label},
      {&options_.dump_state, "--dump-state"},
      {&options_.audio_out, options_.audio_out_label},
      {&options_.events, "--events"}};
  for (const auto& [named, label] : outputs) {
    const std::optional<std::filesystem::path>& output = *named;
    if (!output) continue;
    if (!parent_directory_exists(*output)) return output_name(label, *output) + ": no such directory";
    if (std::filesystem::is_directory(*output, error))
      return output_name(label, *output) + ": is a directory, not a file";
  }
  return {};
}

// The text log and the event log, and what the PC tells them.
std::string SessionRun::open_logs() {
  if (options_.text_log) {
    if (!text_log_.open(options_.text_log->string())) return text_log_.failure();
    machine_.observer().string_output = [this](pc::CursorPosition cursor, std::string_view text) {
      text_log_.string_output(cursor.row, cursor.column, text);
    };
  }
  if (options_.events && !event_log_.open(options_.events->string())) return event_log_.failure();
  const auto stream_failed = [this](const std::string& line) { output_failed(line); };
  text_log_.set_failure_listener(stream_failed);
  event_log_.set_failure_listener(stream_failed);
  if (options_.events) watcher_.add_listener(&event_log_);
  machine_.observer().mode_set = [this](uint8_t mode) {
    if (options_.text_log) text_log_.mode_set(mode);
    watcher_.display(machine_.clock().now(), mode);
  };
  if (options_.events) {
    machine_.observer().file_opened = [this](std::string_view name, bool created) {
      event_log_.file(machine_.clock().now(), created ? "save" : "load", name);
    };
    machine_.observer().file_deleted = [this](std::string_view name) {
      event_log_.file(machine_.clock().now(), "delete", name);
    };
    machine_.observer().save_failed = [this](std::string_view name) {
      event_log_.save_failed(machine_.clock().now(), name);
    };
  }
  return {};
}

// The recording (or the source attached instead), analysed when someone listens, into the box.
std::string SessionRun::open_receive_side() {
  if (options_.audio_in && !receive_audio_) {
    std::string audio_error;
    audio_in_ = AudioFileSource::open(*options_.audio_in, &audio_error);
    if (!audio_in_) {
      return options_.audio_in_label.empty()
                 ? audio_error
                 : output_name(options_.audio_in_label, *options_.audio_in) + ": " + audio_error;
    }
    receive_audio_ = audio_in_.get();
    if (options_.audio_in_start_seconds > 0) skip_seconds(*audio_in_, options_.audio_in_start_seconds);
  }
  if (receive_audio_ && (options_.events || !spectrum_listeners_.empty())) {
    signal_analysis_ = std::make_unique<SignalAnalysis>(receive_audio_->sample_rate_hz());
    signal_analysis_->set_frame_listener([this](const SpectrumFrame& frame) {
      for (const auto& listener : spectrum_listeners_) listener(frame);
    });
    analysed_audio_ = std::make_unique<AnalysedSource>(*receive_audio_, *signal_analysis_);
    receive_audio_ = analysed_audio_.get();
  }
  if (receive_audio_ && !options_.air_receivers.empty()) {
    air_ = std::make_unique<AirReception>(receive_audio_->sample_rate_hz(), options_.air_receivers,
                                          options_.air_panel);
    air_heard_ = std::make_unique<AirHeardSource>(*receive_audio_, *air_);
    air_published_.store(air_.get(), std::memory_order_release);
    receive_audio_ = air_heard_.get();
  }
  machine_.interface_box().set_receive_circuit(options_.receive_circuit);
  if (receive_audio_) machine_.interface_box().attach_receive_audio(receive_audio_);
  return {};
}

// The WAV file (or the sink attached instead), behind its lead-in and the transmit level.
std::string SessionRun::open_transmit_side() {
  if (options_.audio_out && !transmit_audio_) {
    std::string audio_error;
    audio_out_ = AudioFileSink::open(*options_.audio_out, options_.sample_rate_hz, options_.audio_out_bits,
                                     &audio_error, options_.audio_out_label);
    if (!audio_out_) return audio_error;
    transmit_audio_ = audio_out_.get();
    if (options_.audio_out_lead_seconds) {
      lead_in_ = std::make_unique<LeadInSink>(*audio_out_, *options_.audio_out_lead_seconds);
      transmit_audio_ = lead_in_.get();
    }
  }
  if (transmit_audio_) {
    // With a PTT the radio is keyed: a failing file releases it from the station's thread, and
    // the PTT's reports go into the logs in order.
    machine_.interface_box().set_threaded_rendering(!options_.ptt);
    transmit_level_ = std::make_unique<TransmitLevelSink>(*transmit_audio_, options_.tx_level_dbfs);
    if (transmit_level_listener_) transmit_level_->set_level_listener(transmit_level_listener_);
    machine_.interface_box().attach_transmit_audio(transmit_level_.get());
  }
  return {};
}

// The --ptt transmitter, and everyone told when the box keys and releases it.
std::string SessionRun::open_ptt() {
  if (options_.ptt) {
    std::string ptt_error;
    ptt_ = Ptt::open(*options_.ptt, &ptt_error);
    if (!ptt_) return ptt_error;
    shutdown::add_transmitter(ptt_.get());
    ptt_->set_failure_listener([this](bool keyed, const std::string& message) {
      event_log_.ptt_error(machine_.clock().now(), keyed, message);
    });
  }
  machine_.interface_box().set_ptt_listener([this](pc::StationTime when, bool keyed) {
    if (keyed) transmitted_ = true;
    if (keyed && lead_in_) lead_in_->keyed(when);
    if (!keyed && transmitted_) transmit_released_ = when;
    key_transmitter(when, keyed);
    event_log_.transmitter(when, keyed);
    for (const auto& listener : ptt_listeners_) listener(when, keyed);
  });
  return {};
}

void SessionRun::key_transmitter(pc::StationTime when, bool keyed) {
  if (!ptt_) return;
  if (keyed || options_.ptt_hang_time <= 0) {
    ptt_->set_keyed(keyed);
    return;
  }
  machine_.clock().at(when + options_.ptt_hang_time, [this] {
    if (!machine_.interface_box().keyed()) ptt_->set_keyed(false);
  });
}

std::string SessionRun::schedule_script() {
  ScriptParse parse = parse_script(options_.script);
  if (!parse.error.empty()) return parse.error;
  for (const ScriptEvent& event : parse.events) last_script_event_ = std::max(last_script_event_, event.time);
  schedule_script_events(machine_.clock(), std::move(parse.events),
                         [this](const ScriptEvent& event) { perform(event); });
  if (options_.until_seconds) machine_.clock().set_power_off_at(pc::seconds(*options_.until_seconds));
  return {};
}

void SessionRun::perform(const ScriptEvent& event) {
  auto& keyboard = machine_.keyboard();
  switch (event.action) {
    case ScriptAction::Key:
      if (event.text.size() == 1) {
        press_character(machine_, event.text[0]);
      } else if (is_print_screen_key(event.text)) {
        keyboard.press_print_screen();
      } else if (const auto key = pc::key_named(event.text)) {
        if (keyboard.keys_to_type() > 0) {
          keyboard.type(*key);  // behind the text still being typed
        } else {
          keyboard.press(*key);
        }
      }
      break;
    case ScriptAction::Type:
      // Typed as fast as the station takes the keys, so that no length overflows the buffer.
      for (char character : event.text) {
        if (const auto key = pc::key_for_character(character)) keyboard.type(*key);
      }
      break;
    case ScriptAction::AltDown:
      keyboard.set_alt_held(true);
      break;
    case ScriptAction::AltUp:
      keyboard.set_alt_held(false);
      break;
    case ScriptAction::ShiftDown:
      keyboard.set_shift_held(true);
      break;
    case ScriptAction::ShiftUp:
      keyboard.set_shift_held(false);
      break;
    case ScriptAction::Mouse:
      machine_.mouse().move_to_screen(event.x, event.y);
      break;
    case ScriptAction::Press:
      machine_.mouse().set_buttons(event.buttons);
      break;
    case ScriptAction::Release:
      machine_.mouse().set_buttons(0);
      break;
    case ScriptAction::Shot: {
      std::string error;
      if (!write_png(event.text, pc::render_screen(machine_), &error, "shot")) output_failed(error);
      break;
    }
    case ScriptAction::Off:
      machine_.clock().request_power_off();
      break;
  }
}

// Checks, a few times a station second, whether the recording or the transmission is over.
void SessionRun::schedule_off_checks() {
  if (!options_.off_after_audio_seconds && !options_.off_after_transmit_seconds) return;
  machine_.clock().at(machine_.clock().now() + kOffCheckPeriod, [this] {
    const pc::StationTime now = machine_.clock().now();
    auto& box = machine_.interface_box();
    // The box hears a recording only while the station listens; one it has not heard to the
    // end (a help screen waiting for a key) has still ended at its own length.
    pc::StationTime audio_end =
        box.receive_audio_ended() ? box.receive_audio_end_time() : pc::Uart::kNoChange;
    if (audio_in_ && audio_in_->announced_frames() > 0)
      audio_end = std::min(audio_end, pc::seconds(static_cast<double>(audio_in_->announced_frames()) /
                                                  audio_in_->sample_rate_hz()));
    if (options_.off_after_audio_seconds && audio_end != pc::Uart::kNoChange) {
      // The script's actions all happen, and a transmission under way then is sent to its end.
      const pc::StationTime tail = pc::seconds(*options_.off_after_audio_seconds);
      if (now >= std::max(audio_end, last_script_event_) + tail) {
        if (!box.keyed() && (transmit_released_ < 0 || now >= transmit_released_ + tail)) {
          machine_.clock().request_power_off();
          return;
        }
        // SSTV goes on frame after frame until a key stops it; R, as an operator ends it, lets
        // the frame being sent finish. FAX ends by itself.
        if (box.keyed() && !transmission_stop_pressed_ && station_.state.fax_mode != 1) {
          perform(ScriptEvent{now, ScriptAction::Key, "R"});
          transmission_stop_pressed_ = true;
        }
      }
    }
    if (options_.off_after_transmit_seconds && transmit_released_ >= 0 &&
        now >= transmit_released_ + pc::seconds(*options_.off_after_transmit_seconds)) {
      machine_.clock().request_power_off();
      return;
    }
    schedule_off_checks();
  });
}

// Looks at the record every millisecond of station time for the event log and the pictures.
void SessionRun::schedule_watch() {
  if (!watcher_.has_listeners()) return;
  machine_.clock().every(machine_.clock().now() + kWatchPeriod, kWatchPeriod,
                         [this] { watcher_.look(machine_.clock().now(), station_.state); });
}

// Long runs tell the terminal how far station time has come, a few times a wall second.
void SessionRun::schedule_progress() {
  if (!options_.progress || !::isatty(STDERR_FILENO)) return;
  machine_.clock().at(machine_.clock().now() + kProgressPeriod, [this] {
    const auto wall = std::chrono::steady_clock::now();
    if (wall - progress_shown_at_ > std::chrono::milliseconds(200)) {
      progress_shown_at_ = wall;
      std::fprintf(stderr, "\rkorapix: %.0f s of station time", pc::to_seconds(machine_.clock().now()));
      progress_shown_ = true;
    }
    schedule_progress();
  });
}

// About twice a second, what the receive side heard meanwhile; nothing while it hears nothing
// (key mode, or after the recording).
void SessionRun::schedule_signal_events() {
  if (!options_.events || !signal_analysis_) return;
  machine_.clock().at(machine_.clock().now() + kSignalEventPeriod, [this] {
    const SignalSummary heard = signal_analysis_->take_summary();
    if (heard.samples > 0) {
      event_log_.signal(machine_.clock().now(), heard.peak_hz, heard.level_dbfs, heard.clipped,
                        heard.tone_fraction);
    }
    schedule_signal_events();
  });
}

// The transmitter is released first, then the streams end complete, then the final files are
// written: an ending that cannot finish leaves the radio off the air and the logs whole.
std::string SessionRun::nothing_autosaved() {
  const std::string place = "--autosave " + options_.autosave->string() + ": no picture was received";
  if (options_.audio_in && !machine_.interface_box().receive_audio_ended()) {
    return place +
           ": the station did not listen to the recording to its end (it waited on its help "
           "screen or in key mode; a script's '0 key Enter' leaves the help screen)";
  }
  return place;
}

void SessionRun::finish(SessionResult& result) {
  if (progress_shown_) std::fputc('\n', stderr);
  if (ptt_) ptt_->release_for_good();
  if (ptt_ && ptt_->release_failed())
    run_error_ =
        "--ptt " + ptt_->setting() + ": the release was not taken; the transmitter may still be keyed";
  result.station_time = machine_.clock().now();
  result.bad_receive_samples = machine_.interface_box().bad_receive_samples();
  // A picture the run's failure cut short is no picture received: only whole ones are kept.
  const bool failed = !shutdown::fatal_error().empty();
  if (failed)
    recorder_.abandon();
  else
    recorder_.finish(result.station_time);
  if (air_) {
    if (failed) hand_on_pictures(true);  // those the receivers of the standard modes had finished
    air_->finish();
    if (failed)
      air_->take_pictures();  // what the finish gave was cut short
    else
      hand_on_pictures(true);
  }
  if (autosave_) autosave_->clear_in_progress();  // nothing comes in any more
  if (autosave_ && autosaved_pictures_ == 0) result.note = nothing_autosaved();
  machine_.interface_uart().update_transmit_line();  // the UART reports TXD only when touched
  auto& box = machine_.interface_box();
  // Before the run's fatal error is read: a sink written from the box's thread fails here.
  box.flush_transmit(result.station_time);
  if (box.keyed()) event_log_.transmitter(result.station_time, false);  // a transmission cut off
  if (const std::string fatal = shutdown::fatal_error(); !fatal.empty()) run_error_ = fatal;
  int exit_code = run_error_.empty() ? result.exit_code : 2;
  if (shutdown::outputs_discarded()) exit_code = shutdown::interrupted_exit_code();
  if (shutdown::display_was_lost())
    exit_code = shutdown::kDisplayLostExit;  // what the live front end ends with
  event_log_.end(result.station_time, result.program_exited ? "exit" : "power_off", exit_code);
  text_log_.close();

  std::string error;
  const auto keep_first = [this](const std::string& line) {
    if (run_error_.empty()) run_error_ = line;
  };
  if (audio_out_) {
    result.audio_out_seconds =
        static_cast<double>(audio_out_->frames_written()) / static_cast<double>(audio_out_->sample_rate_hz());
    if (!audio_out_->close(&error)) keep_first(error);
  }
  if (printout_ && !printout_->commit(&error)) keep_first(error);
  if (options_.screenshot &&
      !write_png(*options_.screenshot, pc::render_screen(machine_), &error, options_.screenshot_label)) {
    keep_first(error);
  }
  if (options_.dump_state && !write_state_dump(*options_.dump_state, station_.state, &error))
    keep_first(error);
  if (!run_error_.empty()) {
    result.exit_code = 2;
    result.error = run_error_;
  }
}

SessionResult SessionRun::execute() {
  // From here on every ending goes through the shutdown path, also one while the PTT and the
  // files are being opened.
  shutdown::SignalGuard signals;
  shutdown::RunScope run(machine_.clock());
  if (std::string error = attach_outside_world(); !error.empty()) return failure(error);
  if (std::string error = attach_picture_recorder(); !error.empty()) return failure(error);
  if (std::string error = schedule_script(); !error.empty()) return failure(error);
  schedule_off_checks();
  schedule_watch();
  schedule_progress();
  schedule_signal_events();
  schedule_in_progress_pictures();
  schedule_air_pictures();
  pc::write_command_tail(machine_, options_.tail);
  SessionResult result;
  try {
    station::start_station(station_);
  } catch (const pc::ProgramExit& exit) {
    result.exit_code = exit.code;
    result.program_exited = true;
  } catch (const pc::PowerOff&) {
    result.exit_code = 0;
  } catch (...) {
    if (ptt_) ptt_->release_for_good();  // never leave a transmitter keyed
    throw;
  }
  finish(result);
  return result;
}

SessionResult run_session(const SessionOptions& options) {
  // On the heap, where the PC's memory can be what the caller's set-up has freed.
  const auto run = std::make_unique<SessionRun>(options);
  return run->execute();
}

}  // namespace host
