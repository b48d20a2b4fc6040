#include "host/live/tuning_strip.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "pc/video/font8x8.h"

namespace host {

namespace {

constexpr uint32_t kBackground = 0x101010;
constexpr uint32_t kScaleColour = 0x808080;
constexpr uint32_t kMarkColour = 0xFFD000;
constexpr uint32_t kTextColour = 0xE0E0E0;
constexpr uint32_t kMeterOff = 0x303030;
constexpr uint32_t kMeterGood = 0x20C040;
constexpr uint32_t kMeterHot = 0xE0C020;
constexpr uint32_t kMeterOver = 0xE02020;
constexpr uint32_t kMeterTransmit = 0xF08020;
constexpr uint32_t kClipOff = 0x402020;
constexpr uint32_t kClipOn = 0xFF2020;
constexpr double kHotDbfs = -6;
constexpr double kOverDbfs = -1;

// Black through blue, cyan and yellow to white: faint signals stay visible, strong ones stand out.
uint32_t waterfall_colour(uint8_t value) {
  struct Stop {
    int at;
    uint32_t colour;
  };
  constexpr std::array<Stop, 5> kStops{
      {{0, 0x000000}, {64, 0x0000A0}, {128, 0x00C0E0}, {192, 0xFFE000}, {255, 0xFFFFFF}}};
  size_t stop = 1;
  while (stop + 1 < kStops.size() && value > kStops[stop].at) ++stop;
  const Stop& from = kStops[stop - 1];
  const Stop& to = kStops[stop];
  const int span = to.at - from.at;
  const int part = std::clamp(value - from.at, 0, span);
  uint32_t colour = 0;
  for (const int shift : {16, 8, 0}) {
    const int a = static_cast<int>(from.colour >> shift & 0xFF);
    const int b = static_cast<int>(to.colour >> shift & 0xFF);
    colour |= static_cast<uint32_t>(a + (b - a) * part / span) << shift;
  }
  return colour;
}

struct Canvas {
  std::span<uint32_t> pixels;
  void fill(int x, int y, int width, int height, uint32_t colour) {
    for (int row = std::max(y, 0); row < std::min(y + height, TuningStrip::kHeight); ++row)
      for (int column = std::max(x, 0); column < std::min(x + width, TuningStrip::kWidth); ++column)
        pixels[static_cast<size_t>(row * TuningStrip::kWidth + column)] = colour;
  }
  // The PC's 8x8 characters; 0x00 pixels are left as they are.
  void text(int x, int y, std::string_view line, uint32_t colour) {
    for (const char character : line) {
      const auto code = static_cast<uint8_t>(character) & 0x7F;
      for (int row = 0; row < 8; ++row) {
        const uint8_t bits = pc::kFont8x8[static_cast<size_t>(code) * 8 + static_cast<size_t>(row)];
        for (int column = 0; column < 8; ++column)
          if (bits & (0x80 >> column)) fill(x + column, y + row, 1, 1, colour);
      }
      x += 8;
    }
  }
};

}  // namespace

WindowLayout lay_out_window(int width, int height, bool strip_shown, bool panel_shown) {
  // The strip is a fifth of the screen's height: together 4 wide and 3.6 high; the panel adds
  // 9/20 of the screen's width.
  const int unit_height = strip_shown ? 18 : 15;  // in twentieths of the screen's width
  const int unit_width = panel_shown ? 29 : 20;
  WindowLayout layout;
  int screen_width = width * 20 / unit_width;
  if (screen_width * unit_height > height * 20) screen_width = height * 20 / unit_height;
  const int screen_height = screen_width * 3 / 4;
  const int strip_height = strip_shown ? screen_height / 5 : 0;
  const int panel_width = panel_shown ? screen_width * 9 / 20 : 0;
  const int x = (width - screen_width - panel_width) / 2;
  const int y = (height - screen_height - strip_height) / 2;
  layout.screen = {x, y, screen_width, screen_height};
  layout.strip = {x, y + screen_height, strip_shown ? screen_width : 0, strip_height};
  layout.panel = {x + screen_width, y, panel_width, panel_shown ? screen_height : 0};
  return layout;
}

void TuningExchange::received(const SpectrumFrame& frame) {
  const double strongest = TuningStrip::strongest_dbfs(frame);
  top_dbfs_ = std::max({strongest, top_dbfs_ - TuningStrip::kTopReleaseDb, TuningStrip::kQuietestTopDbfs});
  const WaterfallLine line = TuningStrip::line_of(frame, top_dbfs_);
  std::lock_guard lock(mutex_);
  pending_.push_back(line);
  if (pending_.size() > kMostPendingLines) pending_.pop_front();
  state_.peak_hz = frame.peak_hz;
  state_.level_dbfs = frame.level_dbfs;
  if (frame.clipped > 0) ++state_.clipped_frames;
  ++state_.serial;
}

void TuningExchange::transmitting(bool keyed) {
  std::lock_guard lock(mutex_);
  state_.keyed = keyed;
  if (!keyed) state_.transmit_dbfs = SignalAnalysis::kSilenceDbfs;
  ++state_.serial;
}

void TuningExchange::transmitted(double peak_dbfs) {
  // To the tenth of a dB the strip shows: a steady tone does not redraw it block by block.
  const double shown = std::round(peak_dbfs * 10) / 10;
  std::lock_guard lock(mutex_);
  if (!state_.keyed || shown == state_.transmit_dbfs) return;
  state_.transmit_dbfs = shown;
  ++state_.serial;
}

bool TuningExchange::take(State& state, std::vector<WaterfallLine>& lines) {
  std::lock_guard lock(mutex_);
  if (state.serial == state_.serial) return false;
  state = state_;
  lines.insert(lines.end(), pending_.begin(), pending_.end());
  pending_.clear();
  return true;
}

double TuningStrip::column_hz(int column) {
  return kLowestHz + (kHighestHz - kLowestHz) * (column + 0.5) / kWidth;
}

int TuningStrip::column_of_hz(double hz) {
  return std::clamp(static_cast<int>(std::floor((hz - kLowestHz) * kWidth / (kHighestHz - kLowestHz))), 0,
                    kWidth - 1);
}

int TuningStrip::meter_columns(double dbfs) {
  const double share = (std::min(dbfs, 0.0) - kMeterFloorDbfs) / -kMeterFloorDbfs;
  return std::clamp(static_cast<int>(std::lround(share * kMeterWidth)), 0, kMeterWidth);
}

double TuningStrip::strongest_dbfs(const SpectrumFrame& frame) {
  double strongest = -1000;
  if (frame.bin_hz <= 0) return strongest;
  const auto first = static_cast<size_t>(std::lround(kLowestHz / frame.bin_hz));
  const auto last =
      std::min(static_cast<size_t>(std::lround(kHighestHz / frame.bin_hz)) + 1, frame.power_dbfs.size());
  for (size_t bin = first; bin < last; ++bin)
    strongest = std::max(strongest, static_cast<double>(frame.power_dbfs[bin]));
  return strongest;
}

WaterfallLine TuningStrip::line_of(const SpectrumFrame& frame, double top_dbfs) {
  WaterfallLine line{};
  if (frame.bin_hz <= 0) return line;
  // Each column's bin, worked out once for the transform's bin width: a line comes with every
  // analysed frame, many at once after the station has not listened for a while.
  thread_local double bins_for_hz = 0;
  thread_local std::array<size_t, std::tuple_size_v<WaterfallLine>> column_bins{};
  if (bins_for_hz != frame.bin_hz) {
    for (int column = 0; column < kWidth; ++column)
      column_bins[static_cast<size_t>(column)] =
          static_cast<size_t>(std::lround(column_hz(column) / frame.bin_hz));
    bins_for_hz = frame.bin_hz;
  }
  for (int column = 0; column < kWidth; ++column) {
    const size_t bin = column_bins[static_cast<size_t>(column)];
    if (bin >= frame.power_dbfs.size()) break;
    const double share = (frame.power_dbfs[bin] - top_dbfs) / kWaterfallRangeDb + 1.0;
    line[static_cast<size_t>(column)] = static_cast<uint8_t>(std::lround(std::clamp(share, 0.0, 1.0) * 255));
  }
  return line;
}

bool TuningStrip::follow(TuningExchange& exchange) {
  taken_.clear();
  if (!exchange.take(state_, taken_)) return false;
  for (const WaterfallLine& line : taken_) {
    lines_.push_front(line);
    if (clip_hold_ > 0) --clip_hold_;
  }
  while (lines_.size() > static_cast<size_t>(kWaterfallLines)) lines_.pop_back();
  if (state_.clipped_frames != clipped_frames_seen_) clip_hold_ = kClipHoldLines;
  clipped_frames_seen_ = state_.clipped_frames;
  return true;
}

void TuningStrip::draw(std::span<uint32_t> pixels) const {
  Canvas canvas{pixels};
  canvas.fill(0, 0, kWidth, kHeight, kBackground);

  char text[64];
  if (state_.keyed) {
    std::snprintf(text, sizeof text, "TX %6.1f dBFS", state_.transmit_dbfs);
  } else if (state_.level_dbfs <= SignalAnalysis::kSilenceDbfs) {
    std::snprintf(text, sizeof text, "RX  no signal");
  } else {
    std::snprintf(text, sizeof text, "RX  peak %4.0f Hz  %6.1f dBFS", state_.peak_hz, state_.level_dbfs);
  }
  canvas.text(4, kTextTop, text, kTextColour);
  canvas.text(kWidth - 4 - 8 * 12, kTextTop, "Ctrl+T: hide", kScaleColour);

  // The scale: a tick every 100 Hz, the station's tones marked and named.
  for (int hz = 900; hz < kHighestHz; hz += 100)
    canvas.fill(column_of_hz(hz), kScaleTop + 10, 1, 3, kScaleColour);
  for (const double hz : kMarksHz) {
    const int column = column_of_hz(hz);
    char label[8];
    std::snprintf(label, sizeof label, "%.0f", hz);
    canvas.text(column - 16, kScaleTop, label, kMarkColour);
    canvas.fill(column, kScaleTop + 9, 1, kWaterfallTop - kScaleTop - 9, kMarkColour);
  }

  for (size_t line = 0; line < lines_.size(); ++line) {
    uint32_t* row = &pixels[static_cast<size_t>((kWaterfallTop + static_cast<int>(line)) * kWidth)];
    for (int column = 0; column < kWidth; ++column)
      row[column] = waterfall_colour(lines_[line][static_cast<size_t>(column)]);
  }

  // The meter: the received level, or while transmitting the outgoing one.
  const double level = state_.keyed ? state_.transmit_dbfs : state_.level_dbfs;
  const int lit = meter_columns(level);
  canvas.fill(0, kMeterTop, kMeterWidth, kMeterHeight, kMeterOff);
  for (int column = 0; column < lit; ++column) {
    const double dbfs = kMeterFloorDbfs * (1.0 - (column + 0.5) / kMeterWidth);
    const uint32_t colour = state_.keyed        ? kMeterTransmit
                            : dbfs >= kOverDbfs ? kMeterOver
                            : dbfs >= kHotDbfs  ? kMeterHot
                                                : kMeterGood;
    canvas.fill(column, kMeterTop, 1, kMeterHeight, colour);
  }
  for (int dbfs = -50; dbfs < 0; dbfs += 10)
    canvas.fill(meter_columns(dbfs), kMeterTop + kMeterHeight, 1, 2, kScaleColour);
  const bool clipping = clip_hold_ > 0 && !state_.keyed;
  canvas.fill(kMeterWidth + 6, kMeterTop - 1, kWidth - kMeterWidth - 6, kMeterHeight + 2,
              clipping ? kClipOn : kClipOff);
  canvas.text(kMeterWidth + 12, kMeterTop, "CLIP", clipping ? 0xFFFFFF : 0x806060);
}

}  // namespace host
