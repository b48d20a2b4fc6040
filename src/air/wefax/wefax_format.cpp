#include "air/wefax/wefax_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>

namespace air::wefax {
namespace {

std::optional<int> whole_number(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

int WefaxFormat::line_pixels() const { return static_cast<int>(std::lround(std::numbers::pi * ioc)); }

double WefaxFormat::start_alternation_hz() const { return ioc == 288 ? 675.0 : 300.0; }

std::string WefaxFormat::label() const {
  std::string text = "WEFAX" + std::to_string(lines_per_minute);
  if (ioc != 576) text += "-" + std::to_string(ioc);  // a file name's part: no slash
  return text;
}

std::optional<WefaxFormat> parse_wefax_format(std::string_view text) {
  WefaxFormat format;
  const size_t slash = text.find('/');
  const auto lpm = whole_number(text.substr(0, slash));
  if (!lpm || std::ranges::find(kLinesPerMinute, *lpm) == std::end(kLinesPerMinute)) return std::nullopt;
  format.lines_per_minute = *lpm;
  if (slash != std::string_view::npos) {
    const auto ioc = whole_number(text.substr(slash + 1));
    if (!ioc || std::ranges::find(kIndexesOfCooperation, *ioc) == std::end(kIndexesOfCooperation))
      return std::nullopt;
    format.ioc = *ioc;
  }
  return format;
}

}  // namespace air::wefax
