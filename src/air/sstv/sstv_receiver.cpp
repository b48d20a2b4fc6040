#include "air/sstv/sstv_receiver.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "air/sstv/sstv_colour.h"
#include "air/sstv/sstv_mode_search.h"

namespace air::sstv {
namespace {

constexpr double kCentreHz = 1700;  // between the sync and white
constexpr double kAudioKeptS = 24;  // enough to go back over a run of syncs of the slowest mode
constexpr double kIdleTrackKeptS = 16;
constexpr double kPulsesKeptS = 14;
constexpr double kMaxAfcHz = 200;
constexpr double kLostAfterLines = 8;  // no sync for this many lines (and kLostAfterS): the signal is gone
constexpr double kLostAfterS = 3;
constexpr int kLostWindowLines = 16;  // fewer than half of these lines' syncs heard: the signal is gone
constexpr double kLostLevelShare = 0.25;
// The steadiness of the band's power (its mean squared over the mean of its square): 1 for a
// tone, 1/2 for noise alone, about 0.65 for a signal in band noise of its own power.
constexpr double kSteadierThanNoise = 0.57;
constexpr double kSyncReachS = 0.004;     // how far a pulse is moved when placed on its sync
constexpr double kSyncOnLineS = 0.0015;   // a sync this near its line's place is on the line
constexpr double kSyncLengthShare = 0.4;  // a pulse shorter than this share of the sync is not one
constexpr double kSyncToneBelowHz = 1400;
constexpr int kRunGapLines = 3;  // syncs this few lines apart are one run

dsp::FmSettings listening_settings(double rate_hz) {
  dsp::FmSettings settings;
  settings.sample_rate_hz = rate_hz;
  settings.centre_hz = kCentreHz;
  settings.bandwidth_hz = 1600;
  return settings;
}

// One pixel's time of the mode's luminance or first colour scan.
double pixel_s(const Mode& mode) {
  for (const Segment& segment : mode.even_line.parts()) {
    if (segment.kind == Segment::Kind::kScan) return segment.duration_ms / 1000 / mode.width;
  }
  return 0.0005;
}

// One pixel's time of the mode's fastest scan (Robot's colour differences are sent twice as
// fast as its luminance).
double shortest_pixel_s(const Mode& mode) {
  double shortest = pixel_s(mode);
  for (const Segment& segment : mode.even_line.parts()) {
    if (segment.kind == Segment::Kind::kScan) {
      shortest = std::min(shortest, segment.duration_ms / 1000 / mode.width);
    }
  }
  return shortest;
}

// How much noise the VIS found: the share of each tone's distance from the middle that it took.
double noise_share(double contrast) { return std::clamp(1 - contrast, 0.0, 1.0); }
constexpr double kCleanBelow = 0.015;
constexpr double kNoisyBandHz = 1400, kNoisyCentreHz = 1800;
// Luminance or first scans of more than 5300 pixels a second (PD 120's 5260 are not among them).
constexpr double kFastPixelS = 1 / 5300.0, kFastBandHz = 4000, kTinyPixelS = 0.0001;

// A clean picture is demodulated wide and read a pixel at a time, for its detail; in noise the
// band is narrowed to what the tones need and each pixel read over a longer window, as much as
// the noise asks: a little blur costs the picture far less than the noise would.
dsp::FmSettings picture_settings(const Mode& mode, double rate_hz, double contrast) {
  dsp::FmSettings settings = listening_settings(rate_hz);
  if (noise_share(contrast) < kCleanBelow) {
    if (pixel_s(mode) < kFastPixelS) {
      // The fastest modes (Robot 8 B/W, Robot 12) want a band wider still for the detail of
      // their fastest scans; pixels under a tenth of a millisecond (Robot 12's colour
      // differences) an output sample each as well.
      const double pixel = shortest_pixel_s(mode);
      settings.bandwidth_hz =
          std::clamp(1600 + 0.4 / pixel, 1600.0, std::min(kFastBandHz, rate_hz / 2 - 500));
      settings.min_output_rate_hz = std::max(settings.min_output_rate_hz, 1.5 * settings.bandwidth_hz);
      if (pixel < kTinyPixelS) settings.min_output_rate_hz = std::max(settings.min_output_rate_hz, 1 / pixel);
    } else {
      settings.bandwidth_hz =
          std::clamp(1600 + 0.2 / pixel_s(mode), 1600.0, std::min(3000.0, rate_hz / 2 - 500));
    }
  } else {
    // The picture's tones only (1500 to 2300 Hz, the sync at 1200 Hz at the band's edge).
    settings.bandwidth_hz = kNoisyBandHz;
    settings.centre_hz = kNoisyCentreHz;
  }
  return settings;
}

// The window each pixel is read over: one pixel's time when clean; in noise 0.2 ms and 6 ms
// for each part of the noise share, and at least as long as the distant products need. The
// blend across the rows (row_blend) takes out the rest of the noise with less blur than a
// longer window would. The noise of a colour difference reaches red and blue 1.6 and 2 times
// over (BT.601): modes sent as luminance and colour differences take 10 ms a share.
double pixel_window_s(const Mode& mode, double contrast, const FrequencyTrack& track) {
  const double pixel = pixel_s(mode);
  const double share = noise_share(contrast);
  if (share < kCleanBelow) return pixel;
  const bool colour_differences = mode.colour == ColourSystem::kYcrcbAlternate ||
                                  mode.colour == ColourSystem::kYcrcbFull ||
                                  mode.colour == ColourSystem::kYcrcbTwoRows;
  const double per_share_s = colour_differences ? 0.010 : 0.006;
  return std::max({pixel, 0.0002 + per_share_s * share, 2.2 * track.lag() / track.rate_hz()});
}

// The weight of the rows above and below in each row's blend (paint_line): none when clean,
// growing with the noise to the whole at a share of 0.2 past clean (about 0.5 dB of band
// noise).
double row_blend(double contrast) {
  const double share = noise_share(contrast);
  if (share < kCleanBelow) return 0;
  return std::clamp((share - kCleanBelow) / 0.2, 0.0, 1.0);
}

// A sync's falling edge comes from whatever the line sent before it: where that is a scan
// (Scottie's blue, Robot's and PD's last scan) the edge moves with the picture's level there,
// and only the rising edge, into a porch of a millisecond or more (as long as half the window
// that finds the edge), places the line. Otherwise both do (Martin's short gap and porch,
// Wraase's half-millisecond porch, Robot's B/W modes with a scan either side).
SyncEdges sync_edges(const LineLayout& line) {
  const std::span<const Segment> parts = line.parts();
  auto steady = [](const Segment& segment) {
    return segment.kind == Segment::Kind::kTone && segment.duration_ms >= 1.0;
  };
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].kind != Segment::Kind::kSync) continue;
    const Segment& before = parts[(i + parts.size() - 1) % parts.size()];
    const Segment& after = parts[(i + 1) % parts.size()];
    return steady(after) && before.kind == Segment::Kind::kScan ? SyncEdges::kRising : SyncEdges::kBoth;
  }
  return SyncEdges::kBoth;
}

// The first of the codes heard that names a mode.
const Mode* mode_heard(const VisHeader& header) {
  for (const int code : header.codes) {
    if (const Mode* mode = mode_for_vis(code)) return mode;
  }
  return nullptr;
}

}  // namespace

// Where a line was read from, and with which of Robot's colour differences.
struct ScannedAt {
  double start_s = 0, scale = 0;
  int phase = 0;
};

// A sync placed on the track, and the length of the pulse it was found as.
struct SyncHeard {
  double start_s = 0, length_s = 0;
};

struct SstvReceiver::Picture {
  const Mode* mode = nullptr;
  double start_s = 0;
  std::optional<double> first_line_s;  // from the VIS
  std::vector<double> sync_starts_s;
  LineTiming timing;
  int parity_votes = 0;  // Robot 12/36: lines whose separator says R-Y on even lines, less the others
  std::vector<ScannedLine> lines;
  std::vector<ScannedAt> scanned_at;
  int next_line = 0;
  AirPicture partial;
  double last_sync_s = 0;         // the start of the last line whose sync fits
  double last_pulse_s = 0;        // the last pulse heard at all
  double last_heard_s = -1e9;     // the start of the line of the last sync heard on its place
  std::vector<bool> heard_lines;  // for each line, whether its sync was heard on its place
  double window_s = 0;            // each pixel's frequency is taken over this long
  double blend = 0;               // each row blended with those around it by this much
  double contrast = 1;            // as the VIS measured it
  bool beside_edges = false;      // syncs' edges placed beside what lies next to them
  double offset_hz = 0;
  double demodulated_from_s = 0;
  bool period_checked = false;
  std::size_t syncs_at_last_fit = 0;
};

SstvReceiver::SstvReceiver(const SstvSettings& settings, AirListener& listener)
    : settings_(settings), listener_(listener) {
  if (!(settings.sample_rate_hz >= 8000 && settings.sample_rate_hz <= 48000)) {
    throw std::invalid_argument("SSTV receiver: the sample rate must be 8000 to 48000 Hz");
  }
  // Room at once for the most audio kept (trim_audio() keeps it under twice kAudioKeptS): the
  // buffer is not moved and its pages not touched twice as it grows.
  audio_.reserve(static_cast<std::size_t>(2 * kAudioKeptS * settings.sample_rate_hz) + 65536);
  listen_from(0);
}

SstvReceiver::~SstvReceiver() = default;

void SstvReceiver::listen_from(double time_s) {
  demodulate_from(time_s, listening_settings(settings_.sample_rate_hz), 0);
  vis_.restart(track_->begin());
  syncs_ = SyncDetector();
  syncs_.restart(track_->begin());
  pulses_.clear();
}

void SstvReceiver::demodulate_from(double time_s, const dsp::FmSettings& fm, double offset_hz,
                                   bool pixels_in_noise) {
  const double rate = settings_.sample_rate_hz;
  const std::int64_t first =
      std::clamp(static_cast<std::int64_t>(std::floor(time_s * rate)), audio_first_, audio_end_);
  front_end_ = std::make_unique<dsp::FmDemodulator>(fm);
  front_end_->set_offset_hz(offset_hz);
  track_ = std::make_unique<FrequencyTrack>(
      front_end_->output_rate_hz(), fm.centre_hz, static_cast<double>(first) / rate,
      front_end_->delay_s() - 0.5 / front_end_->output_rate_hz(), pixels_in_noise);
  track_->reserve(static_cast<std::size_t>(reserve_track_s_ * front_end_->output_rate_hz()));
  reserve_track_s_ = 2 * kIdleTrackKeptS;
  levels_.clear();
  level_ = {};
  level_count_ = 0;
  levels_first_ = track_->end();
  const auto from = static_cast<std::size_t>(first - audio_first_);
  feed(std::span<const float>(audio_).subspan(from));
}

void SstvReceiver::feed(std::span<const float> samples) {
  baseband_scratch_.clear();
  front_end_->process_baseband(samples, baseband_scratch_);
  track_->append(baseband_scratch_);
  // While a picture comes, the signal's level in the band, in blocks of kLevelBlock samples of
  // the track: its power, and the square of its power, whose spread tells a tone (steady) from
  // noise (not).
  if (!picture_) return;
  for (const std::complex<float> sample : baseband_scratch_) {
    const float power = std::norm(sample);
    level_.power += power;
    level_.power_squared += power * power;
    if (++level_count_ == kLevelBlock) {
      levels_.push_back({level_.power / kLevelBlock, level_.power_squared / kLevelBlock});
      level_ = {};
      level_count_ = 0;
    }
  }
}

SstvReceiver::BandLevel SstvReceiver::level_between(double from_s, double to_s) const {
  const auto block = [&](double time_s) {
    return static_cast<std::ptrdiff_t>(
        std::clamp((track_->index_of(time_s) - static_cast<double>(levels_first_)) / kLevelBlock, 0.0,
                   static_cast<double>(levels_.size())));
  };
  const std::ptrdiff_t from = block(from_s), to = block(to_s);
  BandLevel level;
  if (to <= from) return level;
  for (std::ptrdiff_t i = from; i < to; ++i) {
    level.power += levels_[static_cast<std::size_t>(i)].power;
    level.power_squared += levels_[static_cast<std::size_t>(i)].power_squared;
  }
  level.power /= static_cast<double>(to - from);
  level.power_squared /= static_cast<double>(to - from);
  return level;
}

void SstvReceiver::receive(std::span<const float> samples) {
  audio_.insert(audio_.end(), samples.begin(), samples.end());
  audio_end_ += static_cast<std::int64_t>(samples.size());
  feed(samples);
  if (picture_) {
    follow_picture();
  } else {
    search_idle();
  }
  trim_audio();
}

void SstvReceiver::trim_audio() {
  const auto kept = static_cast<std::int64_t>(kAudioKeptS * settings_.sample_rate_hz);
  if (audio_end_ - audio_first_ > 2 * kept) {
    const std::int64_t drop = audio_end_ - kept - audio_first_;
    audio_.erase(audio_.begin(), audio_.begin() + static_cast<std::ptrdiff_t>(drop));
    audio_first_ += drop;
  }
  if (!picture_) {
    const auto track_kept = static_cast<std::int64_t>(kIdleTrackKeptS * track_->rate_hz());
    if (track_->end() - track_->begin() > 2 * track_kept) track_->drop_before(track_->end() - track_kept);
  }
}

void SstvReceiver::search_idle() {
  if (const auto header = vis_.search(*track_)) {
    const Mode* mode = settings_.forced_mode ? settings_.forced_mode : mode_heard(*header);
    if (mode) {
      const double first_line = header->end_s + mode->lead_in.duration_ms() / 1000;
      start_picture(*mode, header->leader_start_s - vis::kLeaderMs / 1000 - vis::kBreakMs / 1000, first_line,
                    header->offset_hz, header->contrast, header->end_s - 0.02);
      follow_picture();
      return;
    }
  }
  const std::size_t before = pulses_.size();
  syncs_.search(*track_, pulses_);
  if (pulses_.size() == before) return;
  const double oldest = track_->end_time_s() - kPulsesKeptS;
  pulses_.erase(pulses_.begin(), std::find_if(pulses_.begin(), pulses_.end(),
                                              [&](const SyncPulse& p) { return p.centre_s >= oldest; }));
  // Where three pulses come within the shortest line of any mode, noise made some of them: a run
  // of syncs that a mode is guessed from starts after the last such place (and the fits over
  // every mode are not tried again and again on noise).
  static const double shortest_line_s = [] {
    double shortest = 1e9;
    for (const Mode& mode : all_modes()) shortest = std::min(shortest, mode.line_ms() / 1000);
    return shortest;
  }();
  for (std::size_t i = pulses_.size(); i >= 3; --i) {
    if (pulses_[i - 1].centre_s - pulses_[i - 3].centre_s < shortest_line_s) {
      pulses_.erase(pulses_.begin(), pulses_.begin() + static_cast<std::ptrdiff_t>(i - 1));
      break;
    }
  }
  const ModeGuess guess = guess_mode(*track_, pulses_, settings_.forced_mode);
  if (!guess.mode) return;
  // AFC from the syncs' own tone; and the noise from how far towards the middle it is pulled
  // when heard from successive samples alone, as the VIS would have measured it.
  std::vector<float> heard, heard_close;
  const double half = guess.mode->even_line.sync_ms() / 2000 * 0.6;
  for (const SyncPulse& pulse : pulses_) {
    if (pulse.centre_s >= guess.first_sync_s) {
      heard.push_back(
          static_cast<float>(track_->frequency_between(pulse.centre_s - half, pulse.centre_s + half)));
      heard_close.push_back(
          static_cast<float>(track_->close_frequency_between(pulse.centre_s - half, pulse.centre_s + half)));
    }
  }
  const double tone = dsp::steady_tone_hz(heard, 60);
  const double offset = std::clamp(tone - kSyncHz, -kMaxAfcHz, kMaxAfcHz);
  const double pulled = track_->centre_hz() - dsp::steady_tone_hz(heard_close, 100);
  const double contrast = std::isnan(tone) || std::isnan(pulled) || tone >= track_->centre_hz()
                              ? 1
                              : std::clamp(pulled / (track_->centre_hz() - tone), 0.0, 1.0);
  const Mode& mode = *guess.mode;
  const double sync_start = guess.first_sync_s - mode.even_line.sync_ms() / 2000;
  start_picture(mode, sync_start, std::nullopt, std::isnan(offset) ? 0 : offset, contrast,
                sync_start - mode.even_line.sync_offset_ms() / 1000 - 0.05);
  follow_picture();
}

void SstvReceiver::start_picture(const Mode& mode, double start_s, std::optional<double> first_line_s,
                                 double offset_hz, double contrast, double demodulate_from_s, bool announce) {
  if (announce) listener_.transmission_started(mode.label, start_s);
  picture_ = std::make_unique<Picture>();
  picture_->offset_hz = offset_hz;
  picture_->demodulated_from_s = demodulate_from_s;
  picture_->mode = &mode;
  picture_->start_s = start_s;
  picture_->first_line_s = first_line_s;
  picture_->lines.resize(mode.lines());
  picture_->scanned_at.resize(mode.lines());
  picture_->heard_lines.assign(mode.lines(), false);
  picture_->partial.label = std::string(mode.label);
  picture_->partial.width = mode.width;
  picture_->partial.channels = mode.grey() ? 1 : 3;
  picture_->partial.start_s = start_s;
  picture_->partial.pixels.reserve(static_cast<std::size_t>(mode.width) * mode.height *
                                   picture_->partial.channels);
  picture_->last_sync_s = std::max(start_s, demodulate_from_s);
  picture_->contrast = contrast;

  // The picture's whole track is kept: room for it at once.
  reserve_track_s_ = mode.picture_ms() / 1000 + 2;
  demodulate_from(demodulate_from_s, picture_settings(mode, settings_.sample_rate_hz, contrast),
                  std::clamp(offset_hz, -kMaxAfcHz, kMaxAfcHz), noise_share(contrast) >= kCleanBelow);
  picture_->window_s = pixel_window_s(mode, contrast, *track_);
  // The fastest modes, clean, have their syncs' edges placed beside what lies next to them: a
  // bright pixel beside a sync moves its line by a good part of a pixel of theirs.
  picture_->beside_edges = noise_share(contrast) < kCleanBelow && pixel_s(mode) < kFastPixelS;
  picture_->blend = row_blend(contrast);
  vis_.restart(track_->begin() + static_cast<std::int64_t>(track_->rate_hz()));
  syncs_ = SyncDetector(std::max(0.004, mode.even_line.sync_ms() / 1000 * 0.8), 0.35);
  syncs_.restart(track_->begin());
  pulses_.clear();
}

void SstvReceiver::follow_picture() {
  Picture& picture = *picture_;
  const Mode& mode = *picture.mode;
  if (const auto header = vis_.search(*track_)) {
    const Mode* next = settings_.forced_mode ? settings_.forced_mode : mode_heard(*header);
    if (next && header->leader_start_s > picture.start_s + 1) {
      const double header_start = header->leader_start_s - vis::kLeaderMs / 1000 - vis::kBreakMs / 1000;
      end_picture(header_start, false);
      start_picture(*next, header_start, header->end_s + next->lead_in.duration_ms() / 1000,
                    header->offset_hz, header->contrast, header->end_s - 0.02);
      follow_picture();
      return;
    }
  }
  const std::size_t before = pulses_.size();
  syncs_.search(*track_, pulses_);
  const double sync_s = mode.even_line.sync_ms() / 1000;
  const double earliest = picture.first_line_s ? *picture.first_line_s - 0.02 : picture.start_s - 0.01;
  bool new_syncs = false;
  std::vector<SyncHeard> heard;
  if (pulses_.size() > before) picture.last_pulse_s = pulses_.back().centre_s;
  for (std::size_t i = before; i < pulses_.size(); ++i) {
    const double start = place_sync(*track_, pulses_[i].centre_s, sync_s, kSyncReachS,
                                    sync_edges(mode.even_line), picture.beside_edges);
    if (start < earliest) continue;
    picture.sync_starts_s.push_back(start);
    heard.push_back({start, pulses_[i].length_s});
    new_syncs = true;
  }
  // The fit is taken again as the syncs grow by a sixteenth (and in full at the end): lines in
  // between are placed by the last, which the new syncs hardly move.
  const std::size_t fitted_from = picture.syncs_at_last_fit;
  if ((new_syncs &&
       picture.sync_starts_s.size() >= fitted_from + std::max<std::size_t>(1, fitted_from / 16)) ||
      picture.timing.period_s == 0) {
    picture.syncs_at_last_fit = picture.sync_starts_s.size();
    std::sort(picture.sync_starts_s.begin(), picture.sync_starts_s.end());
    picture.timing = fit_line_timing(mode, picture.sync_starts_s, picture.first_line_s);
  }
  std::sort(heard.begin(), heard.end(),
            [](const SyncHeard& a, const SyncHeard& b) { return a.start_s < b.start_s; });
  for (const SyncHeard& sync : heard) {
    // A sync on the lines as fitted, as long as a sync and near its tone, shows the signal is
    // still there, if the one before was heard a line or two earlier: noise puts pulses
    // everywhere and some of them on a line's place, but seldom two on neighbouring lines.
    const LineTiming& timing = picture.timing;
    if (sync.length_s < kSyncLengthShare * sync_s) continue;
    const double line_start = sync.start_s - mode.even_line.sync_offset_ms() / 1000 * timing.scale;
    const int line = static_cast<int>(std::lround((line_start - timing.first_line_s) / timing.period_s));
    const bool on_line = std::abs(line_start - timing.line_start_s(line)) < kSyncOnLineS;
    const double tone = track_->frequency_between(sync.start_s, sync.start_s + sync_s * timing.scale);
    const bool sync_tone = track_->undo_contrast(tone, picture.contrast) < kSyncToneBelowHz;
    const double since = timing.line_start_s(line) - picture.last_heard_s;
    if (on_line && sync_tone && since > timing.period_s / 2) {
      if (since < (kRunGapLines + 0.5) * timing.period_s) {
        picture.last_sync_s = std::max(picture.last_sync_s, timing.line_start_s(line));
      }
      picture.last_heard_s = timing.line_start_s(line);
      if (line >= 0 && line < mode.lines()) picture.heard_lines[line] = true;
    }
  }

  // A VIS misread in noise can name a mode that passes the parity: if after a dozen lines few of
  // the syncs fit its period and they keep another mode's, that mode is taken from the start.
  if (picture.first_line_s && !picture.period_checked &&
      track_->end_time_s() > *picture.first_line_s + std::max(4.0, 14 * mode.line_ms() / 1000)) {
    picture.period_checked = true;
    const double lines_heard = (track_->end_time_s() - *picture.first_line_s) / (mode.line_ms() / 1000);
    if (picture.timing.lines_fitted < 0.6 * lines_heard && !settings_.forced_mode) {
      const ModeGuess guess = guess_mode(*track_, pulses_);
      if (guess.mode && guess.mode != &mode) {
        const Picture old = std::move(picture);
        const double first_line =
            *old.first_line_s - mode.lead_in.duration_ms() / 1000 + guess.mode->lead_in.duration_ms() / 1000;
        start_picture(*guess.mode, old.start_s, first_line, old.offset_hz, old.contrast,
                      old.demodulated_from_s, false);
        follow_picture();
        return;
      }
    }
  }
  scan_ready_lines(false);
  if (picture.next_line >= mode.lines()) {
    end_picture(picture.timing.line_start_s(mode.lines()), true);
    listen_from(track_->end_time_s() - 0.05);
    return;
  }
  // A picture begun by its VIS runs on its published timing where noise hides some of its
  // syncs; its signal is gone when most of the syncs of the last lines are missing.
  // (Not before its period has been checked against the VIS: a misread VIS's mode hears few.)
  if (picture.first_line_s && picture.period_checked) {
    if (const auto lost_s = signal_lost_at(picture, track_->end_time_s())) {
      end_picture(*lost_s, false);
      listen_from(*lost_s);
      return;
    }
  }
  // Nor is it kept on when nothing like a sync is heard at all. One joined on its syncs alone
  // is gone when no run of them is heard for many lines.
  const double heard_s =
      picture.first_line_s ? std::max(picture.last_sync_s, picture.last_pulse_s) : picture.last_sync_s;
  const double silence = track_->end_time_s() - heard_s;
  if (silence > std::max(kLostAfterS, kLostAfterLines * picture.timing.period_s)) {
    const double lost_s = heard_s + picture.timing.period_s;  // the picture goes with its end
    end_picture(lost_s, false);
    listen_from(lost_s);
  }
}

// Whether the signal of a picture was lost before `now_s`, and where: when fewer than half of
// the syncs of the last kLostWindowLines lines were heard on their places (in band noise as
// strong as the signal some two thirds of them still are, in noise alone about a quarter fall
// on a line's place by chance) and the band's level over those lines has fallen to a quarter of
// the picture's first lines'.
std::optional<double> SstvReceiver::signal_lost_at(const Picture& picture, double now_s) const {
  const Mode& mode = *picture.mode;
  const LineTiming& timing = picture.timing;
  if (timing.period_s <= 0) return std::nullopt;
  const double sync_end_s =
      (mode.even_line.sync_offset_ms() + mode.even_line.sync_ms()) / 1000 * timing.scale;
  // Lines [0, passed) have had their syncs come and go.
  const int passed = std::min(
      mode.lines(), static_cast<int>(std::floor((now_s - timing.first_line_s - sync_end_s - kSyncReachS) /
                                                timing.period_s)) +
                        1);
  if (passed < kLostWindowLines) return std::nullopt;
  const auto heard_among = [&](int from, int to) {
    return static_cast<int>(
        std::count(picture.heard_lines.begin() + std::max(from, 0), picture.heard_lines.begin() + to, true));
  };
  if (2 * heard_among(passed - kLostWindowLines, passed) >= kLostWindowLines) return std::nullopt;
  // Noise as strong as the signal can hide that many syncs (PD 120 at 0 dB does now and then),
  // so the band must have lost the signal's level too: fallen to a quarter of what the
  // picture's first lines had, or no steadier than noise alone.
  const BandLevel start =
      level_between(timing.line_start_s(0), timing.line_start_s(std::min(kLostWindowLines, passed)));
  const auto holds_signal = [&](const BandLevel& level) {
    return level.power >= kLostLevelShare * start.power && level.steadiness() >= kSteadierThanNoise;
  };
  const BandLevel recent =
      level_between(timing.line_start_s(passed - kLostWindowLines), timing.line_start_s(passed));
  if (holds_signal(recent)) return std::nullopt;
  // It ends after the last line that still held it.
  for (int line = passed - 1; line >= 0; --line) {
    if (holds_signal(level_between(timing.line_start_s(line), timing.line_start_s(line + 1)))) {
      return timing.line_start_s(line + 1);
    }
  }
  return timing.first_line_s;
}

void SstvReceiver::scan_ready_lines(bool final_pass) {
  Picture& picture = *picture_;
  const Mode& mode = *picture.mode;
  const LineTiming& timing = picture.timing;
  const double ready_until = track_->end_time_s() - 0.005;
  const int channels = picture.partial.channels;
  const std::size_t row_bytes = static_cast<std::size_t>(mode.width) * channels;
  int line = final_pass ? 0 : picture.next_line;
  const int last = final_pass ? picture.next_line : mode.lines();
  for (; line < last; ++line) {
    const double start = timing.line_start_s(line);
    if (!final_pass && timing.line_start_s(line + 1) > ready_until) break;
    int phase = 0;
    if (mode.colour == ColourSystem::kYcrcbAlternate) {
      // The separator after the luminance: black before R-Y, white before B-Y.
      const double separator = tone_heard(*track_, mode.even_line, 3, start, timing.scale);
      if (!final_pass) picture.parity_votes += ((separator < 1900) == (line % 2 == 0)) ? 1 : -1;
      phase = picture.parity_votes >= 0 ? 0 : 1;
    }
    // The last pass reads again only the lines that the final fit moved by a tenth of a pixel
    // or more (or whose colour difference it turned), the others are as they were.
    const ScannedAt scanned_at{start, timing.scale, phase};
    const ScannedAt& before = picture.scanned_at[line];
    const double line_s = mode.line_ms() / 1000;
    const bool moved =
        std::abs(scanned_at.start_s - before.start_s) + std::abs(scanned_at.scale - before.scale) * line_s >
        picture.window_s / 10;
    if (!final_pass || moved || scanned_at.phase != before.phase || !picture.lines[line].present) {
      picture.lines[line] = scan_line(*track_, mode.line(line + phase), mode.width, start, timing.scale,
                                      picture.window_s, picture.contrast);
      picture.scanned_at[line] = scanned_at;
    }
    if (!final_pass) {
      picture.partial.height = (line + 1) * mode.rows_per_line();
      picture.partial.pixels.resize(row_bytes * picture.partial.height);
      // A line's colour may need the next (Robot 12/36), and a blend the next few: paint
      // those before it again too.
      const bool paired = mode.colour == ColourSystem::kYcrcbAlternate;
      const int reach = picture.blend > 0 ? kBlendReachLines : paired ? 1 : 0;
      for (int again = std::max(0, line - reach); again <= line; ++again) {
        paint_line(mode, picture.lines, again, picture.partial.pixels, picture.blend);
      }
      picture.partial.end_s = timing.line_start_s(line + 1);
      listener_.picture_progress(picture.partial);
    }
  }
  if (!final_pass) picture.next_line = line;
}

void SstvReceiver::end_picture(double end_s, bool complete) {
  Picture& picture = *picture_;
  const Mode& mode = *picture.mode;
  std::sort(picture.sync_starts_s.begin(), picture.sync_starts_s.end());
  picture.timing = fit_line_timing(mode, picture.sync_starts_s, picture.first_line_s);
  // The lines that ended before the signal did.
  int kept = picture.next_line;
  while (!complete && kept > 0 && picture.timing.line_start_s(kept) > end_s + 0.01) --kept;
  picture.next_line = std::max(kept, 0);
  // Lines after those kept are no part of the picture, nor of its last rows' blend.
  for (int line = picture.next_line; line < mode.lines(); ++line) picture.lines[line].present = false;
  scan_ready_lines(true);
  const int rows = picture.next_line * mode.rows_per_line();
  if (rows > 0 && 2 * rows >= mode.height) {
    AirPicture out;
    out.label = std::string(mode.label);
    out.width = mode.width;
    out.height = rows;
    out.channels = picture.partial.channels;
    out.pixels.assign(static_cast<std::size_t>(mode.width) * rows * out.channels, 0);
    for (int line = 0; line < picture.next_line; ++line) {
      paint_line(mode, picture.lines, line, out.pixels, picture.blend);
    }
    out.start_s = picture.start_s;
    out.end_s = complete ? end_s : picture.timing.line_start_s(picture.next_line);
    listener_.picture_received(std::move(out));
  } else if (picture.first_line_s) {
    listener_.transmission_cut_short(picture.start_s, end_s);
  } else {
    listener_.transmission_abandoned(picture.start_s, end_s);
  }
  picture_.reset();
}

void SstvReceiver::finish() {
  if (picture_) {
    // Lines that the audio holds in full are still read.
    scan_ready_lines(false);
    end_picture(track_->end_time_s(), picture_->next_line >= picture_->mode->lines());
  }
}

}  // namespace air::sstv
