#include "host/picture/picture_recorder.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "pc/pc.h"
#include "pc/station_time.h"
#include "pc/video/renderer.h"
#include "receiver/line_timing.h"

namespace host {

namespace {

// Without a line sync for this many line times past the frame-sync gate, the SSTV picture is over.
constexpr int kSilentLineTimes = 4;
// The row being drawn when a picture ends is kept if the station spent this much of a line on it.
constexpr double kRowBeingDrawnShare = 0.75;
// A first row the station sat on for longer than this many line times held no line of the
// picture (the station waited there for the first line sync).
constexpr double kLongestFirstRowLines = 1.5;
constexpr int kFax120LineTicks = 20;
constexpr int kSstvFrameRows = 128;  // the station's 8 and 16 second frames; 32 seconds has twice
constexpr double kSstvPixelSeconds = 234.375e-6;
constexpr double kLineSyncSeconds = 4000 / 1193182.0;

struct SstvFormat {
  double line_seconds;
  const char* mode;
  int rows;
};

// The station's formats: 240 or 480 pixels a line after the line sync.
constexpr SstvFormat kSstvFormats[] = {
    {kLineSyncSeconds + 240 * kSstvPixelSeconds, "SSTV8", kSstvFrameRows},
    {kLineSyncSeconds + 480 * kSstvPixelSeconds, "SSTV16", kSstvFrameRows},
    {kLineSyncSeconds + 480 * kSstvPixelSeconds, "SSTV32", 2 * kSstvFrameRows},
};
constexpr double kFormatTolerance = 0.04;

// The station's own formats by their line time (16 and 32 seconds share it, and differ in rows);
// any other by its frame's length in seconds.
std::string sstv_mode_name(double line_seconds, int rows) {
  const SstvFormat* best = nullptr;
  for (const SstvFormat& format : kSstvFormats) {
    if (std::abs(line_seconds / format.line_seconds - 1.0) > kFormatTolerance) continue;
    if (!best || std::abs(rows - format.rows) < std::abs(rows - best->rows)) best = &format;
  }
  if (best) return best->mode;
  return "SSTV" + std::to_string(std::lround(line_seconds * rows));
}

int column_of(uint16_t line_pos, uint16_t h_scale_percent, uint16_t left) {
  return static_cast<int>((static_cast<uint32_t>(h_scale_percent) * line_pos + 1) / 100) + left;
}

// The right-most column the line timing reached: high among the lines, but not the few that
// ran on past a missed line sync.
constexpr double kRightColumnShare = 0.9;

int right_column(std::vector<int> line_ends, int x_max) {
  if (line_ends.empty()) return x_max;
  const auto nth = line_ends.begin() +
                   static_cast<std::ptrdiff_t>(kRightColumnShare * static_cast<double>(line_ends.size() - 1));
  std::nth_element(line_ends.begin(), nth, line_ends.end());
  return *nth;
}

// SSTV lines come at one rate; the line syncs the station finds in noise come at any time. A
// picture needs most of its lines to last its usual line time.
constexpr double kSteadyLineTolerance = 0.05;
constexpr double kSteadyLineShare = 0.5;

double steady_line_share(const std::vector<pc::StationTime>& line_times) {
  if (line_times.size() < 3) return 0.0;
  std::vector<pc::StationTime> intervals;
  for (size_t i = 1; i < line_times.size(); ++i) intervals.push_back(line_times[i] - line_times[i - 1]);
  std::vector<pc::StationTime> sorted = intervals;
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2),
                   sorted.end());
  const auto usual = static_cast<double>(sorted[sorted.size() / 2]);
  const auto steady = std::count_if(intervals.begin(), intervals.end(), [&](pc::StationTime interval) {
    return std::abs(static_cast<double>(interval) - usual) <= kSteadyLineTolerance * usual;
  });
  return static_cast<double>(steady) / static_cast<double>(intervals.size());
}

}  // namespace

namespace {
constexpr double kBlackToneHz = 1500;
constexpr double kWhiteToneHz = 2300;

// The level the receiver plots for a steady tone: its half-period in timer input clocks through
// the station's own quantisation.
uint8_t level_of_tone(const station::StationState& state, double tone_hz) {
  station::StationState heard = state;
  heard.half_period = static_cast<uint16_t>(std::lround(pc::kTimerInputHz / (2 * tone_hz)));
  return station::grey_quantisation(heard);
}
}  // namespace

PictureGreyScale picture_grey_scale(const station::StationState& state) {
  const uint8_t black = level_of_tone(state, kBlackToneHz);
  const uint8_t white = level_of_tone(state, kWhiteToneHz);
  // A grey step so fine that both tones fall on one level leaves no scale between them: the
  // display's levels are then taken as they are.
  if (white <= black) return PictureGreyScale{0, state.grey_max};
  return PictureGreyScale{black, white};
}

uint8_t picture_grey_of_level(uint8_t level, PictureGreyScale scale) {
  if (scale.white_level <= scale.black_level) return 0;
  const int span = scale.white_level - scale.black_level;
  const int above_black = std::clamp<int>(level - scale.black_level, 0, span);
  return static_cast<uint8_t>((above_black * 255 + span / 2) / span);
}

bool write_picture_png(const std::filesystem::path& file, const ReceivedPicture& picture,
                       PictureAspect aspect, std::string* error, const std::string& label) {
  if (picture.colour) return write_png(file, *picture.colour, error, label);
  return write_grey_png(file, picture_at_aspect(picture, aspect), error, label);
}

bool encode_picture_png(OutputFile& file, const ReceivedPicture& picture, PictureAspect aspect,
                        std::string* error) {
  if (picture.colour) return encode_png(file, *picture.colour, error);
  return encode_grey_png(file, picture_at_aspect(picture, aspect), error);
}

GreyImage picture_at_aspect(const ReceivedPicture& picture, PictureAspect aspect) {
  const GreyImage& image = picture.image;
  if (picture.fax || picture.air || aspect == PictureAspect::Screen || image.height == 0 ||
      picture.frame_rows <= 0)
    return image;
  // A whole frame becomes width x 3/4 rows; a part of a frame the same share of that.
  const double rows_per_row = 3.0 * image.width / (4.0 * picture.frame_rows);
  const int height = std::max(1, static_cast<int>(std::lround(image.height * rows_per_row)));
  GreyImage scaled{image.width, height, std::vector<uint8_t>(static_cast<size_t>(image.width) * height)};
  for (int y = 0; y < height; ++y) {
    const double source = std::clamp((y + 0.5) * image.height / height - 0.5, 0.0, image.height - 1.0);
    const int above = static_cast<int>(source);
    const int below = std::min(above + 1, image.height - 1);
    const double share = source - above;
    uint8_t* out = &scaled.grey[static_cast<size_t>(y) * image.width];
    for (int x = 0; x < image.width; ++x) {
      const double value = image.row(above)[x] * (1.0 - share) + image.row(below)[x] * share;
      // Rounded half away from zero, as std::lround, without a library call a pixel: the value is
      // not negative, and what is left above its whole part is exact.
      const int whole = static_cast<int>(value);
      out[x] = static_cast<uint8_t>(whole + (value - whole >= 0.5 ? 1 : 0));
    }
  }
  return scaled;
}

PictureRecorder::PictureRecorder(const pc::Pc& machine, std::optional<int> minimum_rows)
    : machine_(machine), minimum_rows_(minimum_rows) {}

void PictureRecorder::open(pc::StationTime now, const station::StationState& s, bool at_frame_start) {
  Picture picture;
  picture.fax = s.fax_mode == 1;
  picture.fax_line_ticks = s.fax_line_ticks;
  picture.grey_scale = picture_grey_scale(s);
  picture.left = s.rx_left;
  picture.x_max = s.x_max;
  picture.first_row_time = at_frame_start ? now : std::max<pc::StationTime>(0, row_began_);
  picture.opened_at_frame_start = at_frame_start;
  picture.line_started = now;
  picture.frame_rows =
      picture.fax ? 0 : std::max(1, static_cast<int>(s.rx_bottom) - static_cast<int>(s.rx_top));
  picture_ = std::move(picture);
  bottom_row_.clear();
}

void PictureRecorder::add_row(uint16_t row, pc::StationTime now, const station::StationState& s) {
  std::vector<uint8_t> values =
      row == s.y_max && !bottom_row_.empty() ? std::move(bottom_row_) : pc::screen_row_values(machine_, row);
  bottom_row_.clear();
  Picture& picture = *picture_;
  if (values.size() <= picture.left) return;
  if (picture.lines_ended > 0 || picture.opened_at_frame_start) {
    picture.line_ends.push_back(
        std::min<int>(column_of(line_pos_, h_scale_percent_, picture.left), picture.x_max));
  }
  picture.rows.push_back(std::move(values));
  picture.line_times.push_back(now);
  ++picture.lines_ended;
  if (picture.first_line_end < 0) picture.first_line_end = now;
  picture.line_started = now;
}

pc::StationTime PictureRecorder::line_time() const {
  if (!picture_) return 0;
  const Picture& picture = *picture_;
  if (picture.lines_ended >= 2)
    return (picture.line_started - picture.first_line_end) / (picture.lines_ended - 1);
  if (picture.lines_ended == 1 && picture.opened_at_frame_start)
    return picture.first_line_end - picture.first_row_time;
  return 0;
}

bool PictureRecorder::first_row_is_waiting(const Picture& picture) const {
  const pc::StationTime line = line_time();
  return !picture.opened_at_frame_start && line > 0 && !picture.rows.empty() &&
         static_cast<double>(picture.first_line_end - picture.first_row_time) >
             kLongestFirstRowLines * static_cast<double>(line);
}

ReceivedPicture PictureRecorder::finished(const Picture& picture) const {
  ReceivedPicture out;
  out.fax = picture.fax;
  const size_t first = first_row_is_waiting(picture) ? 1 : 0;
  const int rows = static_cast<int>(picture.rows.size() - first);
  out.frame_rows = picture.fax ? rows : std::max(picture.frame_rows, rows);
  const pc::StationTime line = line_time();
  out.mode = picture.fax ? (picture.fax_line_ticks == kFax120LineTicks ? "FAX120" : "FAX90")
                         : sstv_mode_name(pc::to_seconds(line), out.frame_rows);
  out.first_row_time = first ? picture.first_line_end : picture.first_row_time;
  out.last_row_end = out.first_row_time + rows * line;
  const int right = right_column(picture.line_ends, picture.x_max);
  const int width = std::max(1, right - picture.left + 1);
  out.image = GreyImage{width, rows, std::vector<uint8_t>(static_cast<size_t>(width) * rows, 0)};
  std::array<uint8_t, 256> grey_of_level;  // the grey of every level, worked out once a picture
  for (size_t level = 0; level < grey_of_level.size(); ++level)
    grey_of_level[level] = picture_grey_of_level(static_cast<uint8_t>(level), picture.grey_scale);
  for (int y = 0; y < rows; ++y) {
    const std::vector<uint8_t>& values = picture.rows[first + static_cast<size_t>(y)];
    uint8_t* grey = &out.image.grey[static_cast<size_t>(y) * width];
    for (int x = 0; x < width && picture.left + x < static_cast<int>(values.size()); ++x) {
      grey[x] = grey_of_level[values[static_cast<size_t>(picture.left + x)]];
    }
  }
  return out;
}

void PictureRecorder::close(pc::StationTime now, bool with_row_being_drawn) {
  frame_starting_ = false;
  if (!picture_) return;
  Picture& picture = *picture_;
  const pc::StationTime line = line_time();
  if (with_row_being_drawn && line > 0 &&
      static_cast<double>(now - picture.line_started) >= kRowBeingDrawnShare * static_cast<double>(line)) {
    std::vector<uint8_t> values = pc::screen_row_values(machine_, drawing_row_);
    if (values.size() > picture.left) picture.rows.push_back(std::move(values));
  }
  const int rows = static_cast<int>(picture.rows.size()) - (first_row_is_waiting(picture) ? 1 : 0);
  const int frame_rows = std::max(picture.frame_rows, rows);
  const int needed = minimum_rows_ ? *minimum_rows_ : picture.fax ? 1 : (frame_rows + 1) / 2;
  const bool steady = picture.fax || steady_line_share(picture.line_times) >= kSteadyLineShare;
  if (rows > 0 && rows >= needed && steady) {
    const ReceivedPicture received = finished(picture);
    for (const Sink& sink : sinks_) sink(received);
  }
  picture_.reset();
}

std::optional<ReceivedPicture> PictureRecorder::in_progress() const {
  if (!picture_ || picture_->rows.empty()) return std::nullopt;
  return finished(*picture_);
}

std::optional<pc::StationTime> PictureRecorder::in_progress_since() const {
  if (!picture_ || picture_->rows.empty()) return std::nullopt;
  return first_row_is_waiting(*picture_) ? picture_->first_line_end : picture_->first_row_time;
}

void PictureRecorder::finish(pc::StationTime now) { close(now, true); }

void PictureRecorder::looked(pc::StationTime now, const station::StationState& s) {
  if (row_began_ < 0 || s.rx_row != drawing_row_) row_began_ = now;
  drawing_row_ = s.rx_row;
  line_pos_ = s.line_pos;
  h_scale_percent_ = s.h_scale_percent;
  if (!picture_ || s.key_mode) return;
  Picture& picture = *picture_;
  if (picture.fax) {
    // On the bottom row the station draws each FAX line over the last: keep a copy once the
    // line timing has passed the right edge, before the next line draws over it.
    if (s.rx_row == s.y_max && bottom_row_.empty() &&
        column_of(s.line_pos, s.h_scale_percent, s.rx_left) >= s.x_max) {
      bottom_row_ = pc::screen_row_values(machine_, s.y_max);
    }
    return;
  }
  const pc::StationTime line = line_time();
  const bool past_gate = static_cast<int16_t>(s.rx_row + s.rx_top) > static_cast<int16_t>(s.rx_bottom);
  if (past_gate && picture.rows.size() >= 2 && line > 0 &&
      now - picture.line_started > kSilentLineTimes * line) {
    close(now, true);
  }
}

void PictureRecorder::standard_changed(pc::StationTime now, const station::StationState&) {
  close(now, true);
}

void PictureRecorder::key_mode_changed(pc::StationTime now, const station::StationState& s) {
  if (s.key_mode) close(now, true);
}

void PictureRecorder::new_line(pc::StationTime now, const station::StationState& s, uint16_t finished_row) {
  if (s.key_mode) return;
  if (frame_starting_) {
    frame_starting_ = false;
    open(now, s, true);
    return;
  }
  if (!picture_) open(now, s, false);
  add_row(finished_row, now, s);
}

void PictureRecorder::bottom_row_again(pc::StationTime now, const station::StationState& s) {
  if (s.key_mode || !picture_ || !picture_->fax) return;
  add_row(s.y_max, now, s);
}

void PictureRecorder::frame_reset(pc::StationTime now, const station::StationState& s, uint16_t) {
  close(now, true);
  if (s.key_mode) return;
  // A FAX start times its first row afresh; an SSTV frame reset does not.
  if (s.fax_mode == 1) {
    open(now, s, true);
  } else {
    frame_starting_ = true;
  }
}

void PictureRecorder::display_changed(pc::StationTime now, uint8_t) {
  // The mode set has cleared the screen: the row being drawn is gone.
  close(now, false);
}

}  // namespace host
