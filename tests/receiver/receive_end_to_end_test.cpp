// The receive engine in a whole PC, fed through the radio interface box with generated audio:
// the picture must appear line by line where the line timing puts it.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "display/display_modes.h"
#include "receiver/receive_engine.h"
#include "support/sstv_signal.h"
#include "timing/timer_services.h"

namespace station {
namespace {

using test_support::GreyPicture;

constexpr int kSampleRateHz = 11025;
constexpr int kPictureRows = 128;
constexpr int kPicturePixels = 240;
constexpr int kSplitColumn = 120;
constexpr uint8_t kDarkLevel = 4;    // 1713 Hz: screen level 3 on EGA/VGA
constexpr uint8_t kLightLevel = 15;  // 2300 Hz: screen level 12

// Top half dark left and light right; bottom half the other way round.
GreyPicture split_picture() {
  GreyPicture picture(kPictureRows, std::vector<uint8_t>(kPicturePixels));
  for (int row = 0; row < kPictureRows; ++row) {
    for (int column = 0; column < kPicturePixels; ++column) {
      const bool left = column < kSplitColumn;
      const bool top = row < kPictureRows / 2;
      picture[row][column] = left == top ? kDarkLevel : kLightLevel;
    }
  }
  return picture;
}

class ReceiveEndToEndTest : public ::testing::Test {
 protected:
  void start_vga() {
    auto& s = st.state;
    s.fast_cpu = 1;
    s.line_sync_threshold = 8;
    s.video_mode = kModeVga640x480;
    s.bytes_per_row = 80;
    s.x_max = 639;
    s.y_max = 479;
    set_display_mode(st);
  }

  void receive(std::vector<float> audio) {
    source = std::make_unique<test_support::SampleVectorSource>(std::move(audio), kSampleRateHz);
    machine.interface_box().attach_receive_audio(source.get());
    const pc::StationTime end = pc::seconds(source->duration_seconds() + 0.2);
    while (machine.clock().now() < end) run_receive_engine(st, ReceiveEntry::ReferenceEdgeWait);
  }

  double mean_level(int row, int first_column, int last_column) const {
    int sum = 0;
    for (int x = first_column; x <= last_column; ++x)
      sum += machine.vga().pixel(x, row, st.state.bytes_per_row);
    return static_cast<double>(sum) / (last_column - first_column + 1);
  }

  // The first column from the left at which the row turns from `from` side to the other.
  int split_column(int row, bool dark_to_light) const {
    for (int x = 10; x < 240; ++x) {
      const uint8_t level = machine.vga().pixel(x, row, st.state.bytes_per_row);
      if (dark_to_light ? level >= 8 : level <= 6) return x;
    }
    return -1;
  }

  pc::Pc machine;
  Station st{machine};
  std::unique_ptr<test_support::SampleVectorSource> source;
};

TEST_F(ReceiveEndToEndTest, SstvPictureAppearsLineByLineOnVga) {
  start_vga();
  receive(test_support::sstv_picture_signal(split_picture(), kSampleRateHz, 2));

  // The second frame is reset at the top: its first line lands on rx_top + 1.
  const int first_row = st.state.rx_top + 1;
  // A pixel lasts 279.65 clocks; a column is 256 / 0.9 clocks: the split falls near x = 116.
  for (int r = 1; r < kPictureRows - 1; ++r) {
    if (r == kPictureRows / 2 - 1 || r == kPictureRows / 2) continue;
    const int row = first_row + r;
    const bool top = r < kPictureRows / 2;
    const double left = mean_level(row, 10, 100);
    const double right = mean_level(row, 130, 225);
    SCOPED_TRACE("picture row " + std::to_string(r) + ", screen row " + std::to_string(row));
    if (top) {
      EXPECT_GE(left, 1.5);
      EXPECT_LE(left, 5.0);
      EXPECT_GE(right, 10.0);
    } else {
      EXPECT_GE(left, 10.0);
      EXPECT_GE(right, 1.5);
      EXPECT_LE(right, 5.0);
    }
    const int split = split_column(row, top);
    EXPECT_GE(split, 110);
    EXPECT_LE(split, 120);
  }
  // Nothing to the right of the line's end, nothing below the picture; but after the end of
  // the audio the time-outs go on painting the last row with its last level.
  const int last_row = first_row + kPictureRows - 1;
  for (int row = first_row; row < last_row; ++row) EXPECT_EQ(mean_level(row, 270, 639), 0.0) << row;
  EXPECT_GT(mean_level(last_row, 270, 639), 0.0);
  EXPECT_EQ(st.state.rx_row, last_row);
  for (int row = first_row + kPictureRows + 1; row <= 479; ++row)
    ASSERT_EQ(mean_level(row, 0, 639), 0.0) << row;
}

TEST_F(ReceiveEndToEndTest, SstvPictureStaysRecognisableAtTenDecibels) {
  start_vga();
  auto audio = test_support::sstv_picture_signal(split_picture(), kSampleRateHz, 2);
  test_support::add_noise(audio, 10.0, 7);
  receive(std::move(audio));

  // Rows may slip where a sync is lost; count the rows of the frame that show the right halves.
  int top_rows = 0;
  int bottom_rows = 0;
  for (int row = st.state.rx_top + 1; row < st.state.rx_top + 1 + kPictureRows; ++row) {
    const double left = mean_level(row, 10, 100);
    const double right = mean_level(row, 130, 225);
    if (right > left + 4.0) ++top_rows;
    if (left > right + 4.0) ++bottom_rows;
  }
  EXPECT_GE(top_rows, kPictureRows / 2 - 8);
  EXPECT_GE(bottom_rows, kPictureRows / 2 - 8);
}

TEST_F(ReceiveEndToEndTest, FaxRowsAdvanceByTheTickAndSpanTheScreen) {
  start_vga();
  auto& s = st.state;
  // As the FAX "120" key leaves the station: timer at the FAX divisor; a restart of channel 0
  // starts its tick period, so the row's tick origin is read at once.
  s.fax_mode = 1;
  s.h_scale_percent = 55;
  s.pit_divisor = s.fax120_divisor;
  s.fax_line_ticks = 20;
  s.line_start_count = start_timer(st);
  read_tick_count(st, s.line_start_tick);
  run_receive_engine(st, ReceiveEntry::FrameStartRequest);
  const uint16_t first_row = s.rx_row;

  constexpr int kRows = 6;
  GreyPicture picture(kRows, std::vector<uint8_t>(kPicturePixels, kLightLevel));
  for (auto& row : picture) std::fill(row.begin(), row.begin() + kSplitColumn, kDarkLevel);
  // Row time 20 ticks of 0xE922 (1.0004 s); the screen shows its first 0.4986 s.
  receive(test_support::fax_picture_signal(picture, kSampleRateHz, {1.0004, 0.4986}));

  EXPECT_EQ(s.rx_row, first_row + kRows);
  for (int row = first_row; row < first_row + kRows - 1; ++row) {
    SCOPED_TRACE("screen row " + std::to_string(row));
    const double left = mean_level(row, 20, 290);
    const double right = mean_level(row, 350, 620);
    EXPECT_GE(left, 1.5);
    EXPECT_LE(left, 5.0);
    EXPECT_GE(right, 10.0);
  }
}

}  // namespace
}  // namespace station
