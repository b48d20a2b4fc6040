#pragma once
// The tuning strip under the station's screen in the live window: a waterfall of the received
// audio from 800 to 2800 Hz with the sync (1200 Hz), black (1500 Hz) and white (2300 Hz) tones
// marked, the strongest frequency as text, and a level meter with a clipping mark that shows
// the outgoing level while the station transmits. Drawn here into plain pixels; the window
// only scales them onto the screen. The station's screen is never drawn on.
#include <array>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <vector>

#include "host/audio/signal_analysis.h"

namespace host {

struct PixelRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// Where the window shows the station's 4:3 screen and the strip (height 0 when hidden): the
// strip is a fifth of the screen's height, right under it, both centred in the window. With the
// air's panel, the panel stands to the right of the screen, as high as it and 9/20 as wide
// (width 0 without it).
struct WindowLayout {
  PixelRect screen;
  PixelRect strip;
  PixelRect panel;
};
WindowLayout lay_out_window(int width, int height, bool strip_shown, bool panel_shown = false);

// One waterfall line: the received power per strip column (2.5 Hz each), 0 (floor) to 255.
using WaterfallLine = std::array<uint8_t, 800>;

// What the station's thread hands the window's about the audio (any thread may call it).
class TuningExchange {
 public:
  static constexpr size_t kMostPendingLines = 128;

  void received(const SpectrumFrame& frame);
  void transmitting(bool keyed);
  void transmitted(double peak_dbfs);

  struct State {
    double peak_hz = 0;
    double level_dbfs = SignalAnalysis::kSilenceDbfs;
    int64_t clipped_frames = 0;  // frames with clipping since the window started
    bool keyed = false;
    double transmit_dbfs = SignalAnalysis::kSilenceDbfs;
    uint64_t serial = 0;  // grows with every change
  };
  // New lines are appended to `lines` (oldest first); false when nothing changed since `state`.
  bool take(State& state, std::vector<WaterfallLine>& lines);

 private:
  std::mutex mutex_;
  State state_;
  std::deque<WaterfallLine> pending_;
  double top_dbfs_ = -200;  // the waterfall's top, on the station's thread only
};

class TuningStrip {
 public:
  static constexpr int kWidth = static_cast<int>(std::tuple_size_v<WaterfallLine>);
  static constexpr int kHeight = 120;  // with kWidth, the strip at its size in a new window
  static constexpr double kLowestHz = 800;
  static constexpr double kHighestHz = 2800;
  static constexpr std::array<double, 3> kMarksHz = {1200, 1500, 2300};
  static constexpr int kTextTop = 2;
  static constexpr int kScaleTop = 13;
  static constexpr int kWaterfallTop = 27;
  static constexpr int kWaterfallLines = 78;  // about 3.6 s
  static constexpr int kMeterTop = 108;
  static constexpr int kMeterHeight = 8;
  static constexpr int kMeterWidth = kWidth - 56;  // the clipping mark sits to its right
  static constexpr double kMeterFloorDbfs = -60;
  // The waterfall's colours span this much below its top, which follows the strongest bin:
  // at once when it rises, kTopReleaseDb a line when it falls (about 10 dB a second), never
  // below kQuietestTopDbfs, so that a quiet line stays dark rather than showing its noise.
  static constexpr double kWaterfallRangeDb = 60;
  static constexpr double kTopReleaseDb = 0.5;
  static constexpr double kQuietestTopDbfs = -70;
  // The clipping mark stays lit this many waterfall lines (about two seconds).
  static constexpr int kClipHoldLines = 43;

  static double column_hz(int column);  // the middle of the column
  static int column_of_hz(double hz);
  static int meter_columns(double dbfs);  // lit columns of the meter
  // The frame's power per column, 255 at `top_dbfs` and above, 0 at kWaterfallRangeDb below it.
  static WaterfallLine line_of(const SpectrumFrame& frame, double top_dbfs);
  // The strongest bin's power between the strip's ends.
  static double strongest_dbfs(const SpectrumFrame& frame);

  // Brings the strip up to what `exchange` holds; false when nothing changed.
  bool follow(TuningExchange& exchange);
  // The strip as 0x00RRGGBB pixels, kWidth x kHeight, row by row.
  void draw(std::span<uint32_t> pixels) const;

 private:
  TuningExchange::State state_;
  std::deque<WaterfallLine> lines_;  // newest first
  int64_t clipped_frames_seen_ = 0;
  int clip_hold_ = 0;
  std::vector<WaterfallLine> taken_;
};

}  // namespace host
