#pragma once
// Deep in noise, a picture's neighbouring lines are much alike and the noise's flukes are not:
// the tone measured at each moment is moved towards the median of it and the tones measured at
// the same place in the lines before (one, two, ... line periods earlier): of three lines as the
// noise grows, of five deeper in it. A fluke that throws one line's tone to black or white for a
// moment is then passed over, and an edge in the picture that runs across the lines is kept where
// it is.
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

  // Periods of up to `longest_groups` groups can be looked back over.
  void reset(size_t longest_groups) {
    size_t size = 1;
    while (size < kLinesBefore * longest_groups + 2) size *= 2;
    tones_.assign(size, 0.0f);
    mask_ = size - 1;
    taken_ = 0;
  }
  // The next group's tone; `of_three` (0..1) of it is replaced by the median of it and the tones
  // one and two `period`s before (in groups; a fraction places it between two), and then
  // `of_five` of that by the median of it and the tones up to four periods before.
  double take(double tone, double period, double of_three, double of_five) {
    const double reach = kLinesBefore * period;
    tones_[static_cast<size_t>(taken_) & mask_] = static_cast<float>(tone);
    ++taken_;
    if (!(of_three > 0 || of_five > 0) || period < 1.0 || reach + 2.0 >= static_cast<double>(tones_.size()) ||
        static_cast<double>(taken_) <= reach + 2.0)
      return tone;
    std::array<double, kLinesBefore + 1> tones{};
    tones[0] = tone;
    for (int line = 1; line <= kLinesBefore; ++line) {
      const double back = static_cast<double>(taken_ - 1) - line * period;
      const auto before = static_cast<int64_t>(std::floor(back));
      const double fraction = back - static_cast<double>(before);
      tones[static_cast<size_t>(line)] = (1.0 - fraction) * tones_[static_cast<size_t>(before) & mask_] +
                                         fraction * tones_[static_cast<size_t>(before + 1) & mask_];
    }
    const double median_of_three =
        std::max(std::min(tones[0], tones[1]), std::min(std::max(tones[0], tones[1]), tones[2]));
    std::nth_element(tones.begin(), tones.begin() + kLinesBefore / 2, tones.end());
    const double nearer = (1.0 - of_three) * tone + of_three * median_of_three;
    return (1.0 - of_five) * nearer + of_five * tones[kLinesBefore / 2];
  }

 private:
  std::vector<float> tones_;  // the tones as measured, a ring (a float's precision is ample)
  size_t mask_ = 0;
  int64_t taken_ = 0;
};

}  // namespace pc
