#pragma once
// The standard SSTV modes as one table of data: each mode's VIS code, picture size, colour
// system and the layout of its lines (sync, porches, gaps and scans in the order sent). The
// receiver and the transmitter both read their timings from here and from nowhere else.
//
// Every line starts at the start of its first segment; the time of a line's sync within it is
// `sync_offset_ms` (Scottie sends green and blue before it). Tones are 1200 Hz sync, 1500 Hz
// black, 2300 Hz white; colour differences are 1900 Hz at zero.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace air::sstv {

inline constexpr double kSyncHz = 1200;
inline constexpr double kBlackHz = 1500;
inline constexpr double kWhiteHz = 2300;

// The calibration header that names the mode, before its first line.
namespace vis {
inline constexpr double kLeaderHz = 1900;
inline constexpr double kLeaderMs = 300;
inline constexpr double kBreakHz = 1200;
inline constexpr double kBreakMs = 10;
inline constexpr double kStartStopHz = 1200;  // the start bit, and the stop bit after parity
inline constexpr double kBitMs = 30;
inline constexpr double kOneHz = 1100;
inline constexpr double kZeroHz = 1300;
inline constexpr int kDataBits = 7;  // least significant first, then even parity over them
// Leader, break, leader, start bit, seven data bits, parity, stop bit.
inline constexpr double kHeaderMs = 2 * kLeaderMs + kBreakMs + (kDataBits + 3) * kBitMs;
}  // namespace vis

enum class ColourSystem : std::uint8_t {
  kGrey,            // one luminance scan a line
  kGreenBlueRed,    // Martin, Scottie: the colours in that order
  kRedGreenBlue,    // Wraase SC-2, Pasokon
  kYcrcbAlternate,  // Robot 12, 36: luminance every line, R-Y on even lines, B-Y on odd ones
  kYcrcbFull,       // Robot 24, 72: luminance, R-Y and B-Y every line
  kYcrcbTwoRows,    // PD: two rows a line, luminance of each beside their shared R-Y and B-Y
};

// What a scan carries.
enum class Channel : std::uint8_t {
  kLuminance,
  kSecondLuminance,
  kRed,
  kGreen,
  kBlue,
  kRedDifference,
  kBlueDifference
};

struct Segment {
  enum class Kind : std::uint8_t { kSync, kTone, kScan };
  Kind kind = Kind::kTone;
  double duration_ms = 0;
  double frequency_hz = 0;                // sync and tones
  Channel channel = Channel::kLuminance;  // scans: `width` pixels evenly over the duration
};

// One line as sent, at most a dozen segments.
struct LineLayout {
  std::array<Segment, 12> segments{};
  int count = 0;
  constexpr std::span<const Segment> parts() const {
    return {segments.data(), static_cast<std::size_t>(count)};
  }
  double duration_ms() const;
  double sync_offset_ms() const;                // the start of the line's sync, from the line's start
  double sync_ms() const;                       // the sync's length
  double scan_start_ms(Channel channel) const;  // from the line's start; negative where not sent
  double scan_ms(Channel channel) const;        // 0 where not sent
};

enum class Family : std::uint8_t { kRobot, kMartin, kScottie, kPd, kWraase, kPasokon };

struct Mode {
  std::string_view label;       // without spaces, for names, lines and events: "MartinM1"
  std::string_view name;        // lower case, as typed: "martin1"
  std::string_view short_name;  // "m1"
  std::string_view title;       // for people: "Martin M1"
  Family family = Family::kRobot;
  int vis = 0;          // the 7-bit code
  int width = 0;        // pixels a row
  int height = 0;       // rows of the picture
  int header_rows = 0;  // of them, the grey calibration rows sent first (Martin, Scottie)
  ColourSystem colour = ColourSystem::kGrey;
  LineLayout even_line;     // lines 0, 2, 4, ...
  LineLayout odd_line;      // lines 1, 3, 5, ... (the same but for Robot's alternating chroma)
  LineLayout lead_in;       // sent once before line 0 (Scottie's starting sync), else empty
  int prevalence = 0;       // how often it is heard, relatively: ties go to the higher
  std::string_view source;  // where its timings are published

  int lines() const { return colour == ColourSystem::kYcrcbTwoRows ? height / 2 : height; }
  int rows_per_line() const { return colour == ColourSystem::kYcrcbTwoRows ? 2 : 1; }
  const LineLayout& line(int index) const { return index % 2 == 0 ? even_line : odd_line; }
  // The nominal line period, the mean of even and odd lines.
  double line_ms() const { return (even_line.duration_ms() + odd_line.duration_ms()) / 2; }
  double picture_ms() const { return lead_in.duration_ms() + lines() * line_ms(); }
  bool grey() const { return colour == ColourSystem::kGrey; }
};

// Every mode, in the order of the table.
std::span<const Mode> all_modes();
// By name, short form or label, case and spaces ignored ("martin1", "M1", "Martin M1"); null if none.
const Mode* find_mode(std::string_view name);
// By VIS code; null if no mode has it.
const Mode* mode_for_vis(int code);
// Even parity of the code's seven bits: the eighth bit sent.
constexpr int vis_parity(int code) {
  int ones = 0;
  for (int bit = 0; bit < vis::kDataBits; ++bit) ones += (code >> bit) & 1;
  return ones & 1;
}

}  // namespace air::sstv
