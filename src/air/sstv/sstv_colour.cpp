#include "air/sstv/sstv_colour.h"

#include <algorithm>
#include <cmath>

namespace air::sstv {
namespace {

std::uint8_t byte_of(double level) { return static_cast<std::uint8_t>(std::clamp(std::lround(level), 0L, 255L)); }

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

}  // namespace

void paint_line(const Mode& mode, std::span<const ScannedLine> lines, int line, std::span<std::uint8_t> pixels) {
  const ScannedLine& scanned = lines[line];
  if (!scanned.present) return;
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
      const auto& y = scanned.of(Channel::kLuminance);
      for (int x = 0; x < width; ++x) row(first_row)[x] = byte_of(value(y, x, 0));
      break;
    }
    case ColourSystem::kGreenBlueRed:
    case ColourSystem::kRedGreenBlue: {
      const auto& r = scanned.of(Channel::kRed);
      const auto& g = scanned.of(Channel::kGreen);
      const auto& b = scanned.of(Channel::kBlue);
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
      const auto& y = scanned.of(Channel::kLuminance);
      const auto& cr = red_carrier ? red_carrier->of(Channel::kRedDifference) : kNeutral;
      const auto& cb = blue_carrier ? blue_carrier->of(Channel::kBlueDifference) : kNeutral;
      std::uint8_t* out = row(first_row);
      for (int x = 0; x < width; ++x) put_ycrcb(out + 3 * x, value(y, x, 16), value(cr, x, 128), value(cb, x, 128));
      break;
    }
    case ColourSystem::kYcrcbTwoRows: {
      const auto& cr = scanned.of(Channel::kRedDifference);
      const auto& cb = scanned.of(Channel::kBlueDifference);
      const auto& first = scanned.of(Channel::kLuminance);
      const auto& second = scanned.of(Channel::kSecondLuminance);
      for (int x = 0; x < width; ++x) {
        put_ycrcb(row(first_row) + 3 * x, value(first, x, 16), value(cr, x, 128), value(cb, x, 128));
        put_ycrcb(row(first_row + 1) + 3 * x, value(second, x, 16), value(cr, x, 128), value(cb, x, 128));
      }
      break;
    }
  }
}

}  // namespace air::sstv
