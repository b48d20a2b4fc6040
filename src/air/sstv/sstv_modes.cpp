#include "air/sstv/sstv_modes.h"

#include <algorithm>
#include <cctype>
#include <string>

// Sources of the timings, beside the table:
//   JL Barber N7CXI, "Proposal for SSTV Mode Specifications", Dayton SSTV forum, 2000 (Martin,
//     Scottie, Robot 36/72 and B/W, PD, Wraase SC-2 180, Pasokon);
//   Dave Jones KB4YZ, "SSTV modes - line timing" (1999) and "List of SSTV modes with VIS codes"
//     (1998) (the VIS codes; Martin M3/M4, Scottie S3/S4, Wraase SC-2 60/120 and the Robot 12
//     colour line of 600 lines a minute);
//   Robot 12 and 24 colour: the Robot 36/72 line with its sync, porches and separators at two
//     thirds, filling KB4YZ's 600 and 300 lines a minute; Robot 36 B/W sends one 12 ms sync
//     where Robot 36 sends its sync and porch (no published source gives the parts of these
//     three lines, only their line rates: these are this table's own choice);
//   Paul Turner G4IJE and Don Rotier K0HEO, the PD modes (line = sync, porch, Y, R-Y, B-Y, Y).
// Published timings and programs disagree by up to about 1 % on a few modes (Scottie S1,
// Robot 8 B/W); the receiver measures the line period from the syncs in any case.

namespace air::sstv {
namespace {

using Kind = Segment::Kind;

constexpr Segment sync(double ms) { return {Kind::kSync, ms, kSyncHz, Channel::kLuminance}; }
constexpr Segment tone(double ms, double hz) { return {Kind::kTone, ms, hz, Channel::kLuminance}; }
constexpr Segment scan(double ms, Channel channel) { return {Kind::kScan, ms, 0, channel}; }

constexpr LineLayout layout(std::initializer_list<Segment> segments) {
  LineLayout line;
  for (const Segment& segment : segments) line.segments[line.count++] = segment;
  return line;
}

// Martin: sync, porch, green, gap, blue, gap, red, gap.
constexpr LineLayout martin(double scan_ms) {
  constexpr double kSyncMs = 4.862, kGapMs = 0.572;
  return layout({sync(kSyncMs), tone(kGapMs, kBlackHz), scan(scan_ms, Channel::kGreen),
                 tone(kGapMs, kBlackHz), scan(scan_ms, Channel::kBlue), tone(kGapMs, kBlackHz),
                 scan(scan_ms, Channel::kRed), tone(kGapMs, kBlackHz)});
}

// Scottie: gap, green, gap, blue, sync, porch, red; the first line is led by a sync of its own.
constexpr LineLayout scottie(double scan_ms) {
  constexpr double kSyncMs = 9.0, kGapMs = 1.5;
  return layout({tone(kGapMs, kBlackHz), scan(scan_ms, Channel::kGreen), tone(kGapMs, kBlackHz),
                 scan(scan_ms, Channel::kBlue), sync(kSyncMs), tone(kGapMs, kBlackHz),
                 scan(scan_ms, Channel::kRed)});
}
constexpr LineLayout kScottieLeadIn = layout({sync(9.0)});

// Robot B/W: sync, luminance.
constexpr LineLayout robot_grey(double sync_ms, double scan_ms) {
  return layout({sync(sync_ms), scan(scan_ms, Channel::kLuminance)});
}

// Robot colour: sync, porch, luminance, then each colour difference after a separator (1500 Hz
// before R-Y, 2300 Hz before B-Y) and a porch at zero colour.
// Robot 36 and 72 send a 9 ms sync, a 3 ms porch, 4.5 ms separators and 1.5 ms porches; Robot
// 12 and 24 send the same at two thirds (`scale`), as their lines are two thirds as long.
constexpr double kRobotSyncMs = 9.0, kRobotPorchMs = 3.0, kRobotSeparatorMs = 4.5, kRobotChromaPorchMs = 1.5;
constexpr double kZeroColourHz = 1900;
constexpr double kTwoThirds = 2.0 / 3.0;
constexpr LineLayout robot_alternate(double luminance_ms, bool red_line, double scale = 1) {
  return layout({sync(kRobotSyncMs * scale), tone(kRobotPorchMs * scale, kBlackHz),
                 scan(luminance_ms, Channel::kLuminance),
                 tone(kRobotSeparatorMs * scale, red_line ? kBlackHz : kWhiteHz),
                 tone(kRobotChromaPorchMs * scale, kZeroColourHz),
                 scan(luminance_ms / 2, red_line ? Channel::kRedDifference : Channel::kBlueDifference)});
}
constexpr LineLayout robot_full(double luminance_ms, double scale = 1) {
  return layout({sync(kRobotSyncMs * scale), tone(kRobotPorchMs * scale, kBlackHz),
                 scan(luminance_ms, Channel::kLuminance), tone(kRobotSeparatorMs * scale, kBlackHz),
                 tone(kRobotChromaPorchMs * scale, kZeroColourHz),
                 scan(luminance_ms / 2, Channel::kRedDifference), tone(kRobotSeparatorMs * scale, kWhiteHz),
                 tone(kRobotChromaPorchMs * scale, kZeroColourHz),
                 scan(luminance_ms / 2, Channel::kBlueDifference)});
}

// PD: sync, porch, luminance of the first row, R-Y, B-Y, luminance of the second row.
constexpr LineLayout pd(double scan_ms) {
  return layout({sync(20.0), tone(2.08, kBlackHz), scan(scan_ms, Channel::kLuminance),
                 scan(scan_ms, Channel::kRedDifference), scan(scan_ms, Channel::kBlueDifference),
                 scan(scan_ms, Channel::kSecondLuminance)});
}

// Wraase SC-2: sync, porch, red, green, blue.
constexpr LineLayout wraase(double sync_ms, double scan_ms) {
  return layout({sync(sync_ms), tone(0.5, kBlackHz), scan(scan_ms, Channel::kRed),
                 scan(scan_ms, Channel::kGreen), scan(scan_ms, Channel::kBlue)});
}

// Pasokon: in units of one pixel's time, sync 25, then a gap of 5 before and after each of red,
// green and blue of 640.
constexpr LineLayout pasokon(double pixel_rate_hz) {
  const double unit_ms = 1000.0 / pixel_rate_hz;
  return layout({sync(25 * unit_ms), tone(5 * unit_ms, kBlackHz), scan(640 * unit_ms, Channel::kRed),
                 tone(5 * unit_ms, kBlackHz), scan(640 * unit_ms, Channel::kGreen),
                 tone(5 * unit_ms, kBlackHz), scan(640 * unit_ms, Channel::kBlue),
                 tone(5 * unit_ms, kBlackHz)});
}

constexpr LineLayout kNone{};

constexpr std::string_view kBarber = "N7CXI 2000";
constexpr std::string_view kJones = "KB4YZ 1999";

using enum ColourSystem;
using enum Family;

// label, name, short, title, family, VIS, width, height, header rows, colour, even line, odd
// line, lead-in, prevalence, source.
const Mode kModes[] = {
    {"Robot8BW", "robot8bw", "r8bw", "Robot 8 B/W", kRobot, 2, 320, 120, 0, kGrey, robot_grey(7, 60),
     robot_grey(7, 60), kNone, 20, kBarber},
    {"Robot12BW", "robot12bw", "r12bw", "Robot 12 B/W", kRobot, 6, 320, 120, 0, kGrey, robot_grey(7, 93),
     robot_grey(7, 93), kNone, 15, kBarber},
    {"Robot24BW", "robot24bw", "r24bw", "Robot 24 B/W", kRobot, 10, 320, 240, 0, kGrey, robot_grey(7, 93),
     robot_grey(7, 93), kNone, 10, kBarber},
    {"Robot36BW", "robot36bw", "r36bw", "Robot 36 B/W", kRobot, 14, 320, 240, 0, kGrey, robot_grey(12, 138),
     robot_grey(12, 138), kNone, 10, kJones},
    {"Robot12", "robot12", "r12", "Robot 12", kRobot, 0, 320, 120, 0, kYcrcbAlternate,
     robot_alternate(176.0 / 3, true, kTwoThirds), robot_alternate(176.0 / 3, false, kTwoThirds), kNone, 12,
     kJones},
    {"Robot24", "robot24", "r24", "Robot 24", kRobot, 4, 320, 120, 0, kYcrcbFull, robot_full(92, kTwoThirds),
     robot_full(92, kTwoThirds), kNone, 20, kJones},
    {"Robot36", "robot36", "r36", "Robot 36", kRobot, 8, 320, 240, 0, kYcrcbAlternate,
     robot_alternate(88, true), robot_alternate(88, false), kNone, 90, kBarber},
    {"Robot72", "robot72", "r72", "Robot 72", kRobot, 12, 320, 240, 0, kYcrcbFull, robot_full(138),
     robot_full(138), kNone, 80, kBarber},
    {"MartinM1", "martin1", "m1", "Martin M1", kMartin, 44, 320, 256, 16, kGreenBlueRed, martin(146.432),
     martin(146.432), kNone, 100, kBarber},
    {"MartinM2", "martin2", "m2", "Martin M2", kMartin, 40, 320, 256, 16, kGreenBlueRed, martin(73.216),
     martin(73.216), kNone, 60, kBarber},
    {"MartinM3", "martin3", "m3", "Martin M3", kMartin, 36, 320, 128, 8, kGreenBlueRed, martin(146.432),
     martin(146.432), kNone, 10, kJones},
    {"MartinM4", "martin4", "m4", "Martin M4", kMartin, 32, 320, 128, 8, kGreenBlueRed, martin(73.216),
     martin(73.216), kNone, 10, kJones},
    {"ScottieS1", "scottie1", "s1", "Scottie S1", kScottie, 60, 320, 256, 16, kGreenBlueRed, scottie(138.240),
     scottie(138.240), kScottieLeadIn, 100, kBarber},
    {"ScottieS2", "scottie2", "s2", "Scottie S2", kScottie, 56, 320, 256, 16, kGreenBlueRed, scottie(88.064),
     scottie(88.064), kScottieLeadIn, 60, kBarber},
    {"ScottieS3", "scottie3", "s3", "Scottie S3", kScottie, 52, 320, 128, 8, kGreenBlueRed, scottie(138.240),
     scottie(138.240), kScottieLeadIn, 10, kJones},
    {"ScottieS4", "scottie4", "s4", "Scottie S4", kScottie, 48, 320, 128, 8, kGreenBlueRed, scottie(88.064),
     scottie(88.064), kScottieLeadIn, 10, kJones},
    {"ScottieDX", "scottiedx", "sdx", "Scottie DX", kScottie, 76, 320, 256, 16, kGreenBlueRed, scottie(345.6),
     scottie(345.6), kScottieLeadIn, 40, kBarber},
    {"PD50", "pd50", "pd50", "PD 50", kPd, 93, 320, 256, 0, kYcrcbTwoRows, pd(91.52), pd(91.52), kNone, 40,
     kBarber},
    {"PD90", "pd90", "pd90", "PD 90", kPd, 99, 320, 256, 0, kYcrcbTwoRows, pd(170.24), pd(170.24), kNone, 50,
     kBarber},
    {"PD120", "pd120", "pd120", "PD 120", kPd, 95, 640, 496, 0, kYcrcbTwoRows, pd(121.6), pd(121.6), kNone,
     80, kBarber},
    {"PD160", "pd160", "pd160", "PD 160", kPd, 98, 512, 400, 0, kYcrcbTwoRows, pd(195.584), pd(195.584),
     kNone, 30, kBarber},
    {"PD180", "pd180", "pd180", "PD 180", kPd, 96, 640, 496, 0, kYcrcbTwoRows, pd(183.04), pd(183.04), kNone,
     70, kBarber},
    {"PD240", "pd240", "pd240", "PD 240", kPd, 97, 640, 496, 0, kYcrcbTwoRows, pd(244.48), pd(244.48), kNone,
     30, kBarber},
    {"PD290", "pd290", "pd290", "PD 290", kPd, 94, 800, 616, 0, kYcrcbTwoRows, pd(228.8), pd(228.8), kNone,
     20, kBarber},
    {"WraaseSC2-60", "sc2-60", "sc60", "Wraase SC-2 60", kWraase, 59, 320, 256, 0, kRedGreenBlue,
     wraase(5.5006, 78.128), wraase(5.5006, 78.128), kNone, 10, kJones},
    {"WraaseSC2-120", "sc2-120", "sc120", "Wraase SC-2 120", kWraase, 63, 320, 256, 0, kRedGreenBlue,
     wraase(5.5225, 156.5), wraase(5.5225, 156.5), kNone, 15, kJones},
    {"WraaseSC2-180", "sc2-180", "sc180", "Wraase SC-2 180", kWraase, 55, 320, 256, 0, kRedGreenBlue,
     wraase(5.5225, 235), wraase(5.5225, 235), kNone, 25, kBarber},
    {"PasokonP3", "pasokon3", "p3", "Pasokon P3", kPasokon, 113, 640, 496, 16, kRedGreenBlue, pasokon(4800),
     pasokon(4800), kNone, 10, kBarber},
    {"PasokonP5", "pasokon5", "p5", "Pasokon P5", kPasokon, 114, 640, 496, 16, kRedGreenBlue, pasokon(3200),
     pasokon(3200), kNone, 8, kBarber},
    {"PasokonP7", "pasokon7", "p7", "Pasokon P7", kPasokon, 115, 640, 496, 16, kRedGreenBlue, pasokon(2400),
     pasokon(2400), kNone, 8, kBarber},
};

// Lower case, without spaces, hyphens or underscores: "Martin M1" and "martin-m1" meet.
std::string folded(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == ' ' || c == '-' || c == '_' || c == '/') continue;
    out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return out;
}

}  // namespace

double LineLayout::duration_ms() const {
  double total = 0;
  for (const Segment& segment : parts()) total += segment.duration_ms;
  return total;
}

double LineLayout::sync_offset_ms() const {
  double at = 0;
  for (const Segment& segment : parts()) {
    if (segment.kind == Segment::Kind::kSync) return at;
    at += segment.duration_ms;
  }
  return -1;
}

double LineLayout::sync_ms() const {
  for (const Segment& segment : parts()) {
    if (segment.kind == Segment::Kind::kSync) return segment.duration_ms;
  }
  return 0;
}

double LineLayout::scan_start_ms(Channel channel) const {
  double at = 0;
  for (const Segment& segment : parts()) {
    if (segment.kind == Segment::Kind::kScan && segment.channel == channel) return at;
    at += segment.duration_ms;
  }
  return -1;
}

double LineLayout::scan_ms(Channel channel) const {
  for (const Segment& segment : parts()) {
    if (segment.kind == Segment::Kind::kScan && segment.channel == channel) return segment.duration_ms;
  }
  return 0;
}

std::span<const Mode> all_modes() { return kModes; }

const Mode* find_mode(std::string_view name) {
  const std::string wanted = folded(name);
  if (wanted.empty()) return nullptr;
  for (const Mode& mode : kModes) {
    if (wanted == folded(mode.name) || wanted == folded(mode.short_name) || wanted == folded(mode.label) ||
        wanted == folded(mode.title)) {
      return &mode;
    }
  }
  return nullptr;
}

const Mode* mode_for_vis(int code) {
  for (const Mode& mode : kModes) {
    if (mode.vis == code) return &mode;
  }
  return nullptr;
}

}  // namespace air::sstv
