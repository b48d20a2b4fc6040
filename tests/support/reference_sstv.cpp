/*
 * Turns a mode's timing row and a picture into the sound samples of an SSTV transmission, and
 * measures how closely a received picture matches the one sent. A lookup finds the row in one
 * constant table, and the signal builder brings the picture to the mode's size before writing
 * silence, header, lines and silence in turn to a single tone writer. That writer holds the
 * running time and phase, so the order of the calls is the order on the air. The picture helpers
 * serve both ends: they prepare what is sent and bring a received picture to the same size and
 * channels before it is scored.
 */
#include "support/reference_sstv.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "support/sstv_signal.h"
#include "support/weak_signal.h"

namespace test_support {

namespace {

using enum ReferenceFamily;

// The timings, in milliseconds, from:
//   JL Barber N7CXI, "Proposal for SSTV Mode Specifications", Dayton SSTV forum, 20 May 2000
//     (Martin M1 M2, Scottie S1 S2 DX, Robot 24 36 72 colour, Robot 8 12 24 B/W, PD 50-290,
//     Wraase SC-2 180, Pasokon P3 P5 P7);
//   Dave Jones KB4YZ, "SSTV modes - line timing" and "List of SSTV modes with VIS codes"
//     (1998, 1999) for the line rates and VIS codes of the rest.
// Martin M3/M4 and Scottie S3/S4 are M1/M2 and S1/S2 with half the lines. Robot 12 colour is laid
// out as Robot 36 at two thirds of its times (as Robot 24 is Robot 72 at two thirds); Robot 36 B/W
// takes a 12 ms sync in its 150 ms line; Wraase SC-2 60 and 120 split their published line period
// into equal scans after SC-2 180's sync and porch. Pasokon counts in units of 1/4800 s (P3),
// 1/3200 s (P5) and 1/2400 s (P7): a sync of 25 units, porch and gaps of 5, scans of 640.
constexpr double kP3 = 1000.0 / 4800.0;
constexpr double kP5 = 1000.0 / 3200.0;
constexpr double kP7 = 1000.0 / 2400.0;
constexpr double kWraaseSyncMs = 5.5225;
constexpr double kWraasePorchMs = 0.5;

// Rows are filled by position, so two durations swapped by mistake still compile. The last column
// does not shape the sound: the lines are built from the parts before it, and reference_line_ms
// adds those parts for comparison. For martin1 that is 4.862 + 0.572 + 3 * (146.432 + 0.572) =
// 446.446. A PD line period covers two picture rows, so pd120 sends its 496 rows in 248 periods of
// 508.48 ms.
const std::vector<ReferenceMode> kModes = {
    // name, label, vis, family, width, lines, sync, porch, gap, scan, chroma, line
    {"martin1", "MartinM1", 44, kMartin, 320, 256, 4.862, 0.572, 0.572, 146.432, 0, 446.446},
    {"martin2", "MartinM2", 40, kMartin, 320, 256, 4.862, 0.572, 0.572, 73.216, 0, 226.798},
    {"martin3", "MartinM3", 36, kMartin, 320, 128, 4.862, 0.572, 0.572, 146.432, 0, 446.446},
    {"martin4", "MartinM4", 32, kMartin, 320, 128, 4.862, 0.572, 0.572, 73.216, 0, 226.798},
    {"scottie1", "ScottieS1", 60, kScottie, 320, 256, 9.0, 1.5, 1.5, 138.24, 0, 428.22},
    {"scottie2", "ScottieS2", 56, kScottie, 320, 256, 9.0, 1.5, 1.5, 88.064, 0, 277.692},
    {"scottie3", "ScottieS3", 52, kScottie, 320, 128, 9.0, 1.5, 1.5, 138.24, 0, 428.22},
    {"scottie4", "ScottieS4", 48, kScottie, 320, 128, 9.0, 1.5, 1.5, 88.064, 0, 277.692},
    {"scottiedx", "ScottieDX", 76, kScottie, 320, 256, 9.0, 1.5, 1.5, 345.6, 0, 1050.3},
    {"robot8bw", "Robot8BW", 2, kRobotBw, 320, 120, 7.0, 0, 0, 59.9, 0, 66.9},
    {"robot12bw", "Robot12BW", 6, kRobotBw, 320, 120, 7.0, 0, 0, 93.0, 0, 100.0},
    {"robot24bw", "Robot24BW", 10, kRobotBw, 320, 240, 7.0, 0, 0, 93.0, 0, 100.0},
    {"robot36bw", "Robot36BW", 14, kRobotBw, 320, 240, 12.0, 0, 0, 138.0, 0, 150.0},
    {"robot12", "Robot12", 0, kRobot420, 320, 120, 6.0, 2.0, 3.0, 176.0 / 3, 88.0 / 3, 100.0},
    {"robot24", "Robot24", 4, kRobot422, 320, 120, 6.0, 2.0, 3.0, 92.0, 46.0, 200.0},
    {"robot36", "Robot36", 8, kRobot420, 320, 240, 9.0, 3.0, 4.5, 88.0, 44.0, 150.0},
    {"robot72", "Robot72", 12, kRobot422, 320, 240, 9.0, 3.0, 4.5, 138.0, 69.0, 300.0},
    {"pd50", "PD50", 93, kPd, 320, 256, 20.0, 2.08, 0, 91.52, 91.52, 388.16},
    {"pd90", "PD90", 99, kPd, 320, 256, 20.0, 2.08, 0, 170.24, 170.24, 703.04},
    {"pd120", "PD120", 95, kPd, 640, 496, 20.0, 2.08, 0, 121.6, 121.6, 508.48},
    {"pd160", "PD160", 98, kPd, 512, 400, 20.0, 2.08, 0, 195.584, 195.584, 804.416},
    {"pd180", "PD180", 96, kPd, 640, 496, 20.0, 2.08, 0, 183.04, 183.04, 754.24},
    {"pd240", "PD240", 97, kPd, 640, 496, 20.0, 2.08, 0, 244.48, 244.48, 1000.0},
    {"pd290", "PD290", 94, kPd, 800, 616, 20.0, 2.08, 0, 228.8, 228.8, 937.28},
    {"sc2-60", "WraaseSC2-60", 59, kWraase, 320, 256, kWraaseSyncMs, kWraasePorchMs, 0,
     (240.3846 - kWraaseSyncMs - kWraasePorchMs) / 3, 0, 240.3846},
    {"sc2-120", "WraaseSC2-120", 63, kWraase, 320, 256, kWraaseSyncMs, kWraasePorchMs, 0,
     (475.53 - kWraaseSyncMs - kWraasePorchMs) / 3, 0, 475.53},
    {"sc2-180", "WraaseSC2-180", 55, kWraase, 320, 256, kWraaseSyncMs, kWraasePorchMs, 0, 235.0, 0, 711.0225},
    {"pasokon3", "PasokonP3", 113, kPasokon, 640, 496, 25 * kP3, 5 * kP3, 5 * kP3, 640 * kP3, 0, 409.375},
    {"pasokon5", "PasokonP5", 114, kPasokon, 640, 496, 25 * kP5, 5 * kP5, 5 * kP5, 640 * kP5, 0, 614.0625},
    {"pasokon7", "PasokonP7", 115, kPasokon, 640, 496, 25 * kP7, 5 * kP7, 5 * kP7, 640 * kP7, 0, 818.75},
};

// Sync lies below the picture band of 1500 to 2300 Hz, so no pixel value from 0 to 255 can sound
// like a sync pulse. The two VIS bit tones sit 100 Hz either side of it.
constexpr double kSyncHz = 1200.0;
constexpr double kBlackHz = 1500.0;
constexpr double kWhiteSpanHz = 800.0;
constexpr double kChromaPorchHz = 1900.0;
constexpr double kRobotChromaPorchMsOf36 = 1.5;  // scaled with the mode, as its gap is
constexpr double kLeaderHz = 1900.0;
constexpr double kVisOneHz = 1100.0;
constexpr double kVisZeroHz = 1300.0;

// Linear from 0 at 1500 Hz to 255 at 2300 Hz. A neutral colour difference of 128 gives about
// 1901.6 Hz, close to the 1900 Hz chroma porch.
double pixel_hz(double value) { return kBlackHz + kWhiteSpanHz * value / 255.0; }

// Keeps letters and digits and lowers their case, so "Martin M1" and "MartinM1" both become
// "martinm1", and "sc2-60" becomes "sc260". The cast to unsigned char matters because isalnum is
// undefined for negative values other than EOF.
std::string folded(std::string_view text) {
  std::string out;
  for (const char c : text)
    if (std::isalnum(static_cast<unsigned char>(c))) out += static_cast<char>(std::tolower(c));
  return out;
}

// Phase-continuous tones on an exact time line: sample n lies at n / rate, and each tone's phase
// is the integral of the frequencies before it, so no duration is rounded to whole samples.
class ToneLine {
 public:
  ToneLine(const ReferenceOptions& options)
      : rate_(options.sample_rate_hz),
        time_scale_(1.0 + options.clock_error),
        offset_hz_(options.frequency_offset_hz),
        amplitude_(options.amplitude) {}

  // Appends the samples that fall before this tone's end and moves time and phase on by its exact
  // length. A tone shorter than a sample interval may add no sample, yet it still counts in both.
  void tone(double frequency_hz, double duration_ms) {
    // The clock error divides the frequency and multiplies the duration, so without an offset the
    // number of cycles in a tone stays the same. With an error of 0.002, 10 ms of 1200 Hz becomes
    // 10.02 ms of about 1197.6 Hz, which is 12 cycles either way.
    const double hz = (frequency_hz + offset_hz_) / time_scale_;
    const double start = end_s_;
    const double end = start + duration_ms * 1e-3 * time_scale_;
    // The sample count itself is the clock: the next index follows from what is already stored, so
    // rounding does not build up over thousands of pixels. A Martin M2 pixel lasts 73.216 / 320 =
    // 0.2288 ms, or 10.09 samples at 44100 Hz, so most pixels get 10 samples and now and then one
    // gets 11.
    for (auto n = static_cast<long long>(samples_.size()); static_cast<double>(n) / rate_ < end; ++n) {
      const double cycles = phase_cycles_ + hz * (static_cast<double>(n) / rate_ - start);
      samples_.push_back(static_cast<float>(amplitude_ * std::sin(2.0 * std::numbers::pi * cycles)));
    }
    // Advances by the whole tone, not just to its last sample, so the next tone starts at the
    // phase this one ends on and there is no click between them. Whole cycles are dropped to keep
    // the number small and its fraction precise.
    phase_cycles_ = std::fmod(phase_cycles_ + hz * (end - start), 1.0);
    end_s_ = end;
  }
  void silence(double duration_s) {
    // Silence is stretched by the clock error like the tones are. The phase is left alone, so a
    // tone after it resumes where the last one ended.
    end_s_ += duration_s * time_scale_;
    while (static_cast<double>(samples_.size()) / rate_ < end_s_) samples_.push_back(0.0f);
  }
  // A scan of `values` (0..255) sharing `duration_ms` evenly.
  void scan(const std::vector<double>& values, double duration_ms) {
    // Each value becomes a tone of its own, so the scan keeps its length whatever the number of
    // pixels.
    const double each = duration_ms / static_cast<double>(values.size());
    for (const double v : values) tone(pixel_hz(v), each);
  }
  double elapsed_s() const { return end_s_; }
  // Moves the samples out, so this must be the last call on the object: the time would run on
  // while the sample count began again from nothing.
  std::vector<float> take() { return std::move(samples_); }

 private:
  double rate_;
  double time_scale_;
  double offset_hz_;
  double amplitude_;
  double end_s_ = 0.0;
  double phase_cycles_ = 0.0;
  std::vector<float> samples_;
};

// Sends 910 ms of header before any clock error: leader, break, leader, then ten cells of 30 ms.
// The code goes out lowest bit first. For 44 (binary 0101100) the bits are 0, 0, 1, 1, 0, 1, 0;
// three ones make the parity bit a one, sent at 1100 Hz.
void write_vis(ToneLine& line, int vis) {
  line.tone(kLeaderHz, 300);
  line.tone(kSyncHz, 10);
  line.tone(kLeaderHz, 300);
  line.tone(kSyncHz, 30);  // start bit
  int ones = 0;
  for (int bit = 0; bit < 7; ++bit) {
    const bool one = (vis >> bit) & 1;
    ones += one;
    line.tone(one ? kVisOneHz : kVisZeroHz, 30);
  }
  line.tone(ones % 2 ? kVisOneHz : kVisZeroHz, 30);  // even parity over the eight bits
  line.tone(kSyncHz, 30);                            // stop bit
}

// BT.601 studio-range luminance and colour differences, as the Robot and PD modes send them.
struct Ycc {
  double y, r_y, b_y;
};
// Black gives Y = 16 and white about 235. Each difference row's weights sum to zero, so any grey
// gives exactly the neutral 128, up to rounding, and a saturated colour reaches about 16 or 240.
Ycc ycc_of(double r, double g, double b) {
  return {16.0 + (65.738 * r + 129.057 * g + 25.064 * b) / 256.0,
          128.0 + (112.439 * r - 94.154 * g - 18.285 * b) / 256.0,
          128.0 + (-37.945 * r - 74.494 * g + 112.439 * b) / 256.0};
}

// Reads scan values out of a picture that it holds by reference, so the picture must outlive it.
// It indexes channels 0 to 2, which is why a grey picture has to be widened to three channels
// first.
class Rows {
 public:
  explicit Rows(const ReferencePicture& picture) : picture_(picture) {}
  std::vector<double> channel(int row, int channel) const {
    std::vector<double> out(picture_.width);
    for (int x = 0; x < picture_.width; ++x) out[x] = picture_.at(x, row, channel);
    return out;
  }
  // Full-range luminance for the black-and-white modes: white is 255 and so 2300 Hz, where Y from
  // ycc_of stops at about 235. It is left unrounded, as the tone can carry the fraction.
  std::vector<double> luminance_full(int row) const {
    std::vector<double> out(picture_.width);
    for (int x = 0; x < picture_.width; ++x)
      out[x] =
          0.299 * picture_.at(x, row, 0) + 0.587 * picture_.at(x, row, 1) + 0.114 * picture_.at(x, row, 2);
    return out;
  }
  // Component 0 = Y, 1 = R-Y, 2 = B-Y, averaged over the rows given.
  std::vector<double> ycc(std::initializer_list<int> rows, int component) const {
    std::vector<double> out(picture_.width, 0.0);
    for (const int row : rows) {
      for (int x = 0; x < picture_.width; ++x) {
        const Ycc c = ycc_of(picture_.at(x, row, 0), picture_.at(x, row, 1), picture_.at(x, row, 2));
        // Dividing by the number of rows inside the sum gives the mean. A row listed twice counts
        // as itself, so a pair without a second row still comes out right.
        out[x] += (component == 0 ? c.y : component == 1 ? c.r_y : c.b_y) / static_cast<double>(rows.size());
      }
    }
    return out;
  }

 private:
  const ReferencePicture& picture_;
};

// Writes the lines of a picture that already has the mode's width, row count and three channels.
// The order of the calls in each case is the mode's line layout. reference_line_ms adds up the
// same parts, so a change to a layout here needs the same change there.
void write_lines(ToneLine& line, const ReferenceMode& m, const ReferencePicture& picture) {
  const Rows rows(picture);
  constexpr int kRed = 0, kGreen = 1, kBlue = 2;
  // The porch keeps its ratio to the gap: 1.5 ms for Robot 36 with its 4.5 ms gap, 1.0 ms for
  // Robot 12 with 3.0 ms. Just the two colour Robot cases use the value.
  const double chroma_porch_ms = kRobotChromaPorchMsOf36 * m.gap_ms / 4.5;
  switch (m.family) {
    case kMartin:
      for (int y = 0; y < m.lines; ++y) {
        line.tone(kSyncHz, m.sync_ms);
        line.tone(kBlackHz, m.porch_ms);
        for (const int c : {kGreen, kBlue, kRed}) {
          line.scan(rows.channel(y, c), m.scan_ms);
          line.tone(kBlackHz, m.gap_ms);
        }
      }
      break;
    case kScottie:
      // This sync is sent once and lies outside the line period, so Scottie S1 lasts 9 ms longer
      // than 256 * 428.22 ms. Within a line the sync comes between blue and red.
      line.tone(kSyncHz, m.sync_ms);
      for (int y = 0; y < m.lines; ++y) {
        line.tone(kBlackHz, m.gap_ms);
        line.scan(rows.channel(y, kGreen), m.scan_ms);
        line.tone(kBlackHz, m.gap_ms);
        line.scan(rows.channel(y, kBlue), m.scan_ms);
        line.tone(kSyncHz, m.sync_ms);
        line.tone(kBlackHz, m.porch_ms);
        line.scan(rows.channel(y, kRed), m.scan_ms);
      }
      break;
    case kPasokon:
      for (int y = 0; y < m.lines; ++y) {
        line.tone(kSyncHz, m.sync_ms);
        line.tone(kBlackHz, m.porch_ms);
        for (const int c : {kRed, kGreen, kBlue}) {
          line.scan(rows.channel(y, c), m.scan_ms);
          line.tone(kBlackHz, m.gap_ms);
        }
      }
      break;
    case kWraase:
      for (int y = 0; y < m.lines; ++y) {
        line.tone(kSyncHz, m.sync_ms);
        line.tone(kBlackHz, m.porch_ms);
        for (const int c : {kRed, kGreen, kBlue}) line.scan(rows.channel(y, c), m.scan_ms);
      }
      break;
    case kRobotBw:
      for (int y = 0; y < m.lines; ++y) {
        line.tone(kSyncHz, m.sync_ms);
        line.scan(rows.luminance_full(y), m.scan_ms);
      }
      break;
    case kRobot420:
      // Rows in pairs: the upper row carries the pair's R-Y behind a black gap, the lower its B-Y
      // behind a white one.
      for (int y = 0; y < m.lines; ++y) {
        // Clearing the lowest bit finds the pair's upper row. Row 5 gives upper 4 and lower 5, and
        // being odd it sends its own luminance followed by B-Y averaged over rows 4 and 5. The
        // minimum keeps the lower row inside the picture if the row count is odd.
        const int upper = y & ~1;
        const int lower = std::min(upper + 1, m.lines - 1);
        const bool carries_r_y = (y % 2) == 0;
        line.tone(kSyncHz, m.sync_ms);
        line.tone(kBlackHz, m.porch_ms);
        line.scan(rows.ycc({y}, 0), m.scan_ms);
        line.tone(carries_r_y ? kBlackHz : kBlackHz + kWhiteSpanHz, m.gap_ms);
        line.tone(kChromaPorchHz, chroma_porch_ms);
        line.scan(rows.ycc({upper, lower}, carries_r_y ? 1 : 2), m.chroma_ms);
      }
      break;
    case kRobot422:
      for (int y = 0; y < m.lines; ++y) {
        line.tone(kSyncHz, m.sync_ms);
        line.tone(kBlackHz, m.porch_ms);
        line.scan(rows.ycc({y}, 0), m.scan_ms);
        line.tone(kBlackHz, m.gap_ms);
        line.tone(kChromaPorchHz, chroma_porch_ms);
        line.scan(rows.ycc({y}, 1), m.chroma_ms);
        line.tone(kBlackHz + kWhiteSpanHz, m.gap_ms);
        line.tone(kChromaPorchHz, chroma_porch_ms);
        line.scan(rows.ycc({y}, 2), m.chroma_ms);
      }
      break;
    case kPd:
      // Two rows share one sync and one pair of colour differences, so the loop steps by two. The
      // test on y + 1 keeps the second row in range; it expects an even row count, which the PD
      // rows of the table have.
      for (int y = 0; y + 1 < m.lines; y += 2) {
        line.tone(kSyncHz, m.sync_ms);
        line.tone(kBlackHz, m.porch_ms);
        line.scan(rows.ycc({y}, 0), m.scan_ms);
        line.scan(rows.ycc({y, y + 1}, 1), m.scan_ms);
        line.scan(rows.ycc({y, y + 1}, 2), m.scan_ms);
        line.scan(rows.ycc({y + 1}, 0), m.scan_ms);
      }
      break;
  }
}

}  // namespace

const std::vector<ReferenceMode>& reference_modes() { return kModes; }

// Compares both names in folded form, so case, spaces and hyphens do not matter. The pointer is
// into the constant table and stays valid while the program runs; callers must not free it.
const ReferenceMode* find_reference_mode(std::string_view name) {
  const std::string key = folded(name);
  for (const ReferenceMode& mode : kModes)
    if (folded(mode.name) == key || folded(mode.label) == key) return &mode;
  return nullptr;
}

// Follows the layouts in write_lines part by part. Robot 36 gives 9 + 3 + 88 + 4.5 + 1.5 + 44 =
// 150 ms. Scottie's opening sync is left out, as it belongs to no line, and the PD sum is for two
// rows.
double reference_line_ms(const ReferenceMode& m) {
  const double chroma_porch_ms = kRobotChromaPorchMsOf36 * m.gap_ms / 4.5;
  switch (m.family) {
    case kMartin:
    case kPasokon:
      return m.sync_ms + m.porch_ms + 3 * (m.scan_ms + m.gap_ms);
    case kScottie:
      return 2 * m.gap_ms + m.sync_ms + m.porch_ms + 3 * m.scan_ms;
    case kWraase:
      return m.sync_ms + m.porch_ms + 3 * m.scan_ms;
    case kRobotBw:
      return m.sync_ms + m.scan_ms;
    case kRobot420:
      return m.sync_ms + m.porch_ms + m.scan_ms + m.gap_ms + chroma_porch_ms + m.chroma_ms;
    case kRobot422:
      return m.sync_ms + m.porch_ms + m.scan_ms + 2 * (m.gap_ms + chroma_porch_ms + m.chroma_ms);
    case kPd:
      return m.sync_ms + m.porch_ms + 4 * m.scan_ms;
  }
  return 0;
}

double clock_error_of_ppm(double ppm) { return ppm * 1e-6; }

// The picture is brought to three channels and the mode's size before any tone is written, because
// the line writer does no checks of its own. Only after that is the sound built, from lead silence
// to tail.
ReferenceSignal reference_sstv_signal(const ReferenceMode& mode, const ReferenceOptions& options) {
  ReferencePicture picture = options.picture ? *options.picture : reference_test_card(mode.width, mode.lines);
  if (picture.channels == 1) {  // a grey picture is sent as colour with equal channels
    ReferencePicture colour{picture.width, picture.height, 3, {}};
    for (const auto v : picture.pixels) colour.pixels.insert(colour.pixels.end(), 3, v);
    picture = std::move(colour);
  }
  if (picture.width != mode.width || picture.height != mode.lines)
    picture = resized_picture(picture, mode.width, mode.lines);
  ToneLine line(options);
  line.silence(options.lead_silence_s);
  if (options.with_vis) write_vis(line, mode.vis);
  ReferenceSignal signal;
  // Taken between header and lines, on the stretched time line. With the default lead, the header
  // and no clock error it is 0.25 + 0.91 = 1.16 s; without the header it is 0.25 s.
  signal.picture_start_s = line.elapsed_s();
  write_lines(line, mode, picture);
  line.silence(options.tail_silence_s);
  signal.samples = line.take();
  // Records the picture after resizing, so a score is taken at the mode's own size. The move comes
  // last because write_lines still needed the pixels.
  signal.sent = mode.family == kRobotBw ? grey_picture(picture) : std::move(picture);
  return signal;
}

// Places each pixel by its centre as a fraction of the width and height, so the bands keep their
// proportions at any size. At 256 rows the colour bars fill rows 0 to 101.
ReferencePicture reference_test_card(int width, int height) {
  static constexpr std::uint8_t kBars[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                               {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};
  ReferencePicture card{width, height, 3, std::vector<std::uint8_t>(static_cast<size_t>(width) * height * 3)};
  for (int y = 0; y < height; ++y) {
    const double v = (y + 0.5) / height;
    for (int x = 0; x < width; ++x) {
      const double u = (x + 0.5) / width;
      std::uint8_t rgb[3];
      if (v < 0.4) {  // colour bars
        const auto* bar = kBars[std::min(7, static_cast<int>(u * 8))];
        std::copy(bar, bar + 3, rgb);
      } else if (v < 0.55) {  // grey ramp
        std::fill(rgb, rgb + 3, static_cast<std::uint8_t>(u * 255.0));
      } else if (v < 0.75) {  // stripes, finer to the right, on a red-to-blue ground
        // The period is in pixels, not a share of the width: 8 light and 8 dark on the left, then
        // 4 and 4, then 2 and 2. Resizing a card therefore does not give the card made at that
        // size. The dark stripes fade from red on the left to blue on the right.
        const int period = u < 0.33 ? 16 : u < 0.66 ? 8 : 4;
        const bool light = (x / (period / 2)) % 2 == 0;
        rgb[0] = static_cast<std::uint8_t>(light ? 230 : 40 + 150 * (1 - u));
        rgb[1] = static_cast<std::uint8_t>(light ? 230 : 40);
        rgb[2] = static_cast<std::uint8_t>(light ? 230 : 40 + 150 * u);
      } else {  // checkerboard with a diagonal through it
        const bool check = ((x * 12 / width) + (y * 12 / height)) % 2 == 0;
        // Over the last quarter of the height the second term runs from 0 to 1, so the line
        // crosses the full width from left to right. It reaches 0.02 to each side, about 13 pixels
        // at a width of 320.
        const bool diagonal = std::abs(u - (v - 0.75) * 4) < 0.02;
        const std::uint8_t shade = diagonal ? 255 : check ? 200 : 60;
        rgb[0] = shade;
        rgb[1] = static_cast<std::uint8_t>(diagonal ? 255 : shade / 2 + 60);
        rgb[2] = static_cast<std::uint8_t>(diagonal ? 0 : 255 - shade);
      }
      std::copy(rgb, rgb + 3, card.pixels.begin() + (static_cast<size_t>(y) * width + x) * 3);
    }
  }
  return card;
}

// Picks the source pixel under the centre of each output pixel, without blending. Halving 256 rows
// takes source row 1 for row 0 and 255 for row 127. The minimum guards the last pixel against
// rounding up. The source must be at least one pixel each way, or the index would fall to -1.
ReferencePicture resized_picture(const ReferencePicture& picture, int width, int height) {
  ReferencePicture out{width, height, picture.channels, {}};
  out.pixels.resize(static_cast<size_t>(width) * height * picture.channels);
  for (int y = 0; y < height; ++y) {
    const int sy = std::min(picture.height - 1, static_cast<int>((y + 0.5) * picture.height / height));
    for (int x = 0; x < width; ++x) {
      const int sx = std::min(picture.width - 1, static_cast<int>((x + 0.5) * picture.width / width));
      for (int c = 0; c < picture.channels; ++c)
        out.pixels[(static_cast<size_t>(y) * width + x) * picture.channels + c] = picture.at(sx, sy, c);
    }
  }
  return out;
}

// The weights add up to 1, so the rounded result stays within a byte: white remains 255 and pure
// red becomes 76. A picture that is already grey is returned unchanged.
ReferencePicture grey_picture(const ReferencePicture& picture) {
  if (picture.channels == 1) return picture;
  ReferencePicture out{picture.width, picture.height, 1, {}};
  out.pixels.reserve(static_cast<size_t>(picture.width) * picture.height);
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x)
      out.pixels.push_back(static_cast<std::uint8_t>(std::lround(
          0.299 * picture.at(x, y, 0) + 0.587 * picture.at(x, y, 1) + 0.114 * picture.at(x, y, 2))));
  return out;
}

void add_unclipped_band_noise(std::vector<float>& samples, int sample_rate_hz, double snr_db,
                              std::uint32_t seed) {
  add_band_noise(samples, sample_rate_hz, snr_db, seed);
  constexpr float kCeiling = 0.98f;
  float peak = 0.0f;
  for (const float s : samples) peak = std::max(peak, std::abs(s));
  // A sum that already fits keeps its level, and so does an empty buffer, whose peak is 0.
  // Otherwise a peak of 1.4 scales everything by 0.7, which leaves the ratio of signal to noise as
  // it was.
  if (peak <= kCeiling) return;
  // Lowering the sum is lowering the signal first: the noise was scaled to the signal's power.
  for (float& s : samples) s *= kCeiling / peak;
}

// Tries 25 by 5 shifts and keeps the best mean correlation, so a small sync offset does not count
// against the picture. Correlation ignores an overall change of brightness or contrast within a
// channel. An empty picture scores 0, and that check also protects the resize, which needs a
// source pixel.
double picture_score(const ReferencePicture& received_in, const ReferencePicture& sent_in) {
  if (received_in.width <= 0 || received_in.height <= 0 || sent_in.width <= 0 || sent_in.height <= 0)
    return 0;
  const bool grey = received_in.channels == 1 || sent_in.channels == 1;
  const ReferencePicture sent = grey ? grey_picture(sent_in) : sent_in;
  const ReferencePicture received =
      resized_picture(grey ? grey_picture(received_in) : received_in, sent.width, sent.height);
  constexpr int kShiftX = 12;
  constexpr int kShiftY = 2;
  const int w = sent.width;
  const int h = sent.height;
  double best = -1.0;
  for (int dy = -kShiftY; dy <= kShiftY; ++dy) {
    for (int dx = -kShiftX; dx <= kShiftX; ++dx) {
      // Received pixel (x + dx, y + dy) against sent pixel (x, y), over the overlap.
      const int x0 = std::max(0, -dx), x1 = std::min(w, w - dx);
      // With dy = 2 and 256 rows, sent rows 0 to 253 meet received rows 2 to 255; with dy = -2,
      // sent rows 2 to 255 meet received rows 0 to 253.
      const int y0 = std::max(0, -dy), y1 = std::min(h, h - dy);
      // A small overlap could match by chance, so less than half the width or height is not
      // scored. At a width of 20 a shift of 12 leaves 8 columns and is skipped. Shift 0 always
      // passes, so at least one score is computed.
      if (x1 - x0 < w / 2 || y1 - y0 < h / 2) continue;
      double total = 0.0;
      for (int c = 0; c < sent.channels; ++c) {
        double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
        for (int y = y0; y < y1; ++y) {
          for (int x = x0; x < x1; ++x) {
            const double a = sent.at(x, y, c);
            const double b = received.at(x + dx, y + dy, c);
            sa += a, sb += b, saa += a * a, sbb += b * b, sab += a * b;
          }
        }
        const double n = static_cast<double>(x1 - x0) * (y1 - y0);
        const double cov = sab - sa * sb / n;
        const double var = (saa - sa * sa / n) * (sbb - sb * sb / n);
        // A channel that is flat in either picture has no variance and counts as 0, which avoids a
        // division by zero.
        total += var > 0 ? cov / std::sqrt(var) : 0.0;
      }
      best = std::max(best, total / sent.channels);
    }
  }
  return best;
}

// The share must lie between 0 and 1, and the rate and tail silence must be those the signal was
// made with, since the picture's length is found by subtracting header and tail from the sample
// count. With a start of 1.16 s at 44100 Hz, the first 51156 samples are kept whatever the share.
std::vector<float> stopped_signal(const ReferenceSignal& signal, int sample_rate_hz, double tail_silence_s,
                                  double share, double below_db, std::uint32_t seed) {
  const double rate = sample_rate_hz;
  const double picture_samples =
      static_cast<double>(signal.samples.size()) - (signal.picture_start_s + tail_silence_s) * rate;
  const auto end = static_cast<std::ptrdiff_t>(signal.picture_start_s * rate + share * picture_samples);
  std::vector<float> samples(signal.samples.begin(), signal.samples.begin() + end);
  // A tone of the signal's amplitude, lowered, for the noise's power to be stated against.
  auto noise = tone_signal(1900, 20, sample_rate_hz, 0.7 * std::pow(10, -below_db / 20));
  // The level is set against an amplitude of 0.7, the default in ReferenceOptions, so below_db
  // holds for signals made at that amplitude. At 20 dB the factor is 0.1 and the amplitude 0.07.
  add_unclipped_band_noise(noise, sample_rate_hz, 0, seed);
  samples.insert(samples.end(), noise.begin(), noise.end());
  return samples;
}

}  // namespace test_support
