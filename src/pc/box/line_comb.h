#pragma once
// Deep in noise, a picture's neighbouring lines are much alike and the noise's flukes are not:
// the tone measured at each moment is moved towards the median of it and the tones measured at
// the same place in the lines before (one, two, ... line periods earlier): of three lines as the
// noise grows, of five deeper in it, where the two lines nearest also give their tones a little
// before and after that place (no further than about a pixel). A fluke that throws one line's tone
// to black or white for a moment is then passed over, and an edge in the picture that runs across
// the lines is kept where it is.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pc {

class LineComb {
 public:
  static constexpr int kLinesBefore = 4;

  // Periods of up to `longest_groups` groups can be looked back over; the nearest two lines give
  // their tones `beside_groups` before and after the place too.
  void reset(size_t longest_groups, size_t beside_groups) {
    beside_ = static_cast<double>(beside_groups);
    size_t size = 1;
    while (size < kLinesBefore * longest_groups + beside_groups + 3) size *= 2;
    tones_.assign(size, 0.0f);
    mask_ = size - 1;
    taken_ = 0;
  }
  // The next group's tone; `of_three` (0..1) of it is replaced by the median of it and the tones
  // one and two `period`s before (in groups; a fraction places it between two), and then
  // `of_five` of that by the median of it, the tones up to four periods before and those beside
  // the places one and two periods before.
  double take(double tone, double period, double of_three, double of_five) {
    const double reach = std::max(kLinesBefore * period, 2.0 * period + beside_);
    tones_[static_cast<size_t>(taken_) & mask_] = static_cast<float>(tone);
    ++taken_;
    if (!(of_three > 0 || of_five > 0) || period < 1.0 || reach + 2.0 >= static_cast<double>(tones_.size()) ||
        static_cast<double>(taken_) <= reach + 2.0)
      return tone;
    // The tone `groups_back` groups before this one (a fraction places it between two).
    const auto back_by = [&](double groups_back) {
      const double back = static_cast<double>(taken_ - 1) - groups_back;
      const auto before = static_cast<int64_t>(std::floor(back));
      const double fraction = back - static_cast<double>(before);
      return (1.0 - fraction) * tones_[static_cast<size_t>(before) & mask_] +
             fraction * tones_[static_cast<size_t>(before + 1) & mask_];
    };
    std::array<double, kLinesBefore + 5> tones{};
    tones[0] = tone;
    for (int line = 1; line <= kLinesBefore; ++line)
      tones[static_cast<size_t>(line)] = back_by(line * period);
    const double median_of_three =
        std::max(std::min(tones[0], tones[1]), std::min(std::max(tones[0], tones[1]), tones[2]));
    const double nearer = (1.0 - of_three) * tone + of_three * median_of_three;
    if (!(of_five > 0)) return nearer;
    size_t count = kLinesBefore + 1;
    for (int line = 1; line <= 2; ++line) {
      tones[count++] = back_by(line * period - beside_);
      tones[count++] = back_by(line * period + beside_);
    }
    std::nth_element(tones.begin(), tones.begin() + count / 2, tones.end());
    return (1.0 - of_five) * nearer + of_five * tones[count / 2];
  }

 private:
  std::vector<float> tones_;  // the tones as measured, a ring (a float's precision is ample)
  size_t mask_ = 0;
  double beside_ = 0;  // groups
  int64_t taken_ = 0;
};

}  // namespace pc
