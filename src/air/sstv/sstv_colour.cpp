#include "air/sstv/sstv_colour.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace air::sstv {
namespace {

std::uint8_t byte_of(double level) { return static_cast<std::uint8_t>(std::clamp(level, 0.0, 255.0) + 0.5); }

// BT.601 studio-range Y, Cr, Cb to red, green and blue.
void put_ycrcb(std::uint8_t* out, double y, double cr, double cb) {
  const double luma = 1.164 * (y - 16);
  out[0] = byte_of(luma + 1.596 * (cr - 128));
  out[1] = byte_of(luma - 0.813 * (cr - 128) - 0.392 * (cb - 128));
  out[2] = byte_of(luma + 2.017 * (cb - 128));
}

// The line of the pair around `line` that carries `channel`: itself, or the neighbour it is sent
// with (R-Y first, then B-Y), or failing that the other neighbour.
const ScannedLine* carrier(std::span<const ScannedLine> lines, int line, Channel channel) {
  const auto count = static_cast<int>(lines.size());
  auto usable = [&](int i) { return i >= 0 && i < count && lines[i].present && lines[i].has(channel); };
  if (usable(line)) return &lines[line];
  const int partner = channel == Channel::kRedDifference ? line - 1 : line + 1;
  if (usable(partner)) return &lines[partner];
  const int other = channel == Channel::kRedDifference ? line + 1 : line - 1;
  if (usable(other)) return &lines[other];
  return nullptr;
}

// The scan of `channel` in the `k`-th row above (`step` -1) or below (+1) line `line`'s: PD's
// two luminance scans a line are rows of their own; a colour difference sent every other line
// is taken from the k-th line that carries it, within 2k. Null where there is none.
const std::vector<float>* row_beside(const Mode& mode, std::span<const ScannedLine> lines, int line,
                                     Channel channel, int step, int k) {
  const auto count = static_cast<int>(lines.size());
  auto carries = [&](int i, Channel c) { return i >= 0 && i < count && lines[i].present && lines[i].has(c); };
  if (mode.colour == ColourSystem::kYcrcbTwoRows &&
      (channel == Channel::kLuminance || channel == Channel::kSecondLuminance)) {
    const int row = 2 * line + (channel == Channel::kSecondLuminance ? 1 : 0) + step * k;
    if (row < 0) return nullptr;
    const Channel scan = row % 2 == 0 ? Channel::kLuminance : Channel::kSecondLuminance;
    return carries(row / 2, scan) ? &lines[row / 2].of(scan) : nullptr;
  }
  int found = 0;
  for (int i = line + step; std::abs(i - line) <= 2 * k && i >= 0 && i < count; i += step) {
    if (carries(i, channel) && ++found == k) return &lines[i].of(channel);
  }
  return nullptr;
}

// The scan of `channel` on line `line`, blended with the rows around it (into `blended`), or as
// it is when `blend` is 0.
const std::vector<float>& blended_scan(const Mode& mode, std::span<const ScannedLine> lines, int line,
                                       Channel channel, double blend, std::vector<float>& blended) {
  const std::vector<float>& own = lines[line].of(channel);
  if (blend <= 0 || own.empty()) return own;
  const std::array<const std::vector<float>*, 4> beside = {
      row_beside(mode, lines, line, channel, -1, 1), row_beside(mode, lines, line, channel, 1, 1),
      row_beside(mode, lines, line, channel, -1, 2), row_beside(mode, lines, line, channel, 1, 2)};
  const std::array<double, 4> weights = {blend, blend, blend / 2, blend / 2};
  blended.assign(own.begin(), own.end());
  double total = 1;
  for (std::size_t j = 0; j < beside.size(); ++j) {
    if (!beside[j] || beside[j]->size() != own.size()) continue;
    const auto weight = static_cast<float>(weights[j]);
    for (std::size_t x = 0; x < own.size(); ++x) blended[x] += weight * (*beside[j])[x];
    total += weights[j];
  }
  const auto scale = static_cast<float>(1 / total);
  for (float& value : blended) value *= scale;
  return blended;
}

}  // namespace

void paint_line(const Mode& mode, std::span<const ScannedLine> lines, int line,
                std::span<std::uint8_t> pixels, double blend) {
  const ScannedLine& scanned = lines[line];
  if (!scanned.present) return;
  std::array<std::vector<float>, kChannelCount> scratch;
  // The scan of `channel` that line `from` carries, blended as asked.
  auto scan_of = [&](int from, Channel channel) -> const std::vector<float>& {
    return blended_scan(mode, lines, from, channel, blend, scratch[static_cast<int>(channel)]);
  };
  const int width = mode.width;
  const int channels = mode.grey() ? 1 : 3;
  const int first_row = line * mode.rows_per_line();
  auto row = [&](int r) { return pixels.data() + static_cast<std::size_t>(r) * width * channels; };
  if (first_row + mode.rows_per_line() > mode.height) return;
  static const std::vector<float> kNeutral;
  auto value = [&](const std::vector<float>& values, int x, double otherwise) {
    return values.empty() ? otherwise : static_cast<double>(values[x]);
  };
  switch (mode.colour) {
    case ColourSystem::kGrey: {
      const auto& y = scan_of(line, Channel::kLuminance);
      for (int x = 0; x < width; ++x) row(first_row)[x] = byte_of(value(y, x, 0));
      break;
    }
    case ColourSystem::kGreenBlueRed:
    case ColourSystem::kRedGreenBlue: {
      const auto& r = scan_of(line, Channel::kRed);
      const auto& g = scan_of(line, Channel::kGreen);
      const auto& b = scan_of(line, Channel::kBlue);
      std::uint8_t* out = row(first_row);
      for (int x = 0; x < width; ++x) {
        out[3 * x] = byte_of(value(r, x, 0));
        out[3 * x + 1] = byte_of(value(g, x, 0));
        out[3 * x + 2] = byte_of(value(b, x, 0));
      }
      break;
    }
    case ColourSystem::kYcrcbAlternate:
    case ColourSystem::kYcrcbFull: {
      const ScannedLine* red_carrier = carrier(lines, line, Channel::kRedDifference);
      const ScannedLine* blue_carrier = carrier(lines, line, Channel::kBlueDifference);
      auto index = [&](const ScannedLine* carrier) { return static_cast<int>(carrier - lines.data()); };
      const auto& y = scan_of(line, Channel::kLuminance);
      const auto& cr = red_carrier ? scan_of(index(red_carrier), Channel::kRedDifference) : kNeutral;
      const auto& cb = blue_carrier ? scan_of(index(blue_carrier), Channel::kBlueDifference) : kNeutral;
      std::uint8_t* out = row(first_row);
      for (int x = 0; x < width; ++x)
        put_ycrcb(out + 3 * x, value(y, x, 16), value(cr, x, 128), value(cb, x, 128));
      break;
    }
    case ColourSystem::kYcrcbTwoRows: {
      const auto& cr = scan_of(line, Channel::kRedDifference);
      const auto& cb = scan_of(line, Channel::kBlueDifference);
      const auto& first = scan_of(line, Channel::kLuminance);
      const auto& second = scan_of(line, Channel::kSecondLuminance);
      for (int x = 0; x < width; ++x) {
        put_ycrcb(row(first_row) + 3 * x, value(first, x, 16), value(cr, x, 128), value(cb, x, 128));
        put_ycrcb(row(first_row + 1) + 3 * x, value(second, x, 16), value(cr, x, 128), value(cb, x, 128));
      }
      break;
    }
  }
}

}  // namespace air::sstv
