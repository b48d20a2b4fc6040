// The FAX scan: three sends per pixel, the filler up to the line's tick count, the line period
// from the BIOS tick, double_on, and what stops it and what does not.
#include "timing/timer_services.h"
#include "transmit_fixture.h"

namespace transmitter_test {
namespace {

constexpr int kFillerLevel = 15;
constexpr uint16_t kFax120Divisor = 0xE922;
constexpr uint16_t kFax90Divisor = 0x8BE1;

// A window of 4 x 3 whose pixels are never white; the filler pixel right of its top row is.
class FaxScanTest : public TransmitFixture {
 protected:
  void SetUp() override {
    TransmitFixture::SetUp();
    use_fax(kFax120Divisor, 20);
    set_window(100, 100, 4, 3);
    for (int row = 0; row < 3; ++row)
      for (int column = 0; column < 4; ++column) paint(100 + column, 100 + row, window_level(column, row));
    paint(104, 100, kFillerLevel);
  }

  // As receive mode leaves it after choosing FAX: channel 0 runs with the FAX divisor.
  void use_fax(uint16_t divisor, uint8_t line_ticks) {
    auto& s = st.state;
    s.fax_mode = 1;
    s.fax_line_ticks = line_ticks;
    s.fax_divisor = s.pit_divisor = divisor;
    station::start_timer(st);
  }

  static int window_level(int column, int row) { return 3 * column + row + 1; }

  std::vector<int> window_row(int row) const {
    std::vector<int> levels;
    for (int column = 0; column < 4; ++column) levels.insert(levels.end(), 3, window_level(column, row));
    return levels;
  }

  // FAX lines run into each other (the short beep can be cut short by a channel-0 reload), so
  // they are told apart by their content: each begins with a window pixel after the filler.
  std::vector<SentLine> fax_lines() const {
    std::vector<SentLine> split;
    for (const SentLine& run : decode_lines(characters(), 3, bit_ns(), pc::seconds(10))) {
      for (const SentPixel& pixel : run.pixels) {
        if (split.empty() ||
            (pixel.level != kFillerLevel && split.back().pixels.back().level == kFillerLevel)) {
          split.push_back({pixel.start, pixel.start, {}});
        }
        split.back().pixels.push_back(pixel);
        split.back().end = pixel.start + static_cast<pc::StationTime>(kPixelNs);
      }
    }
    return split;
  }

  size_t short_beeps() const {
    size_t count = 0;
    for (const pc::SpeakerInterval& beep : speaker) count += duration_ns(beep) < kShortBeepNs + kBeepSlackNs;
    return count;
  }
};

std::vector<int> head(const SentLine& line, size_t pixels) {
  std::vector<int> levels = levels_of(line);
  levels.resize(std::min(pixels, levels.size()));
  return levels;
}

TEST_F(FaxScanTest, EachRowSendsEveryPixelThreeTimesThenFillsWithThePixelRightOfTheTopRow) {
  station::transmit(st);
  const std::vector<SentLine> sent = fax_lines();
  ASSERT_EQ(sent.size(), 3u);
  for (int row = 0; row < 3; ++row) {
    SCOPED_TRACE(testing::Message() << "row " << row);
    EXPECT_EQ(head(sent[row], 12), window_row(row));
    ASSERT_GT(sent[row].pixels.size(), 12u);
    for (size_t i = 12; i < sent[row].pixels.size(); ++i) ASSERT_EQ(sent[row].pixels[i].level, kFillerLevel);
  }
  // One short beep per line and the key beep at the end.
  EXPECT_EQ(short_beeps(), 3u);
  ASSERT_FALSE(speaker.empty());
  EXPECT_NEAR(duration_ns(speaker.back()), kKeyBeepNs, 6e6);  // channel-0 reloads shorten it
  EXPECT_GT(speaker.back().start, sent.back().end - static_cast<pc::StationTime>(kPixelNs));
}

struct PeriodCase {
  const char* name;
  uint16_t divisor;
  uint8_t line_ticks;
  double period_ms;  // line_ticks / 2 BIOS tick periods
  uint16_t tick_count_before;
};

void PrintTo(const PeriodCase& test_case, std::ostream* out) { *out << test_case.name; }

class FaxPeriodTest : public FaxScanTest, public testing::WithParamInterface<PeriodCase> {};

TEST_P(FaxPeriodTest, LinesFollowEveryHalfLineTicksOfTheBiosTick) {
  const PeriodCase& period = GetParam();
  use_fax(period.divisor, period.line_ticks);
  set_window(100, 100, 4, 3);
  machine.write16(pc::kBiosDataSegment, pc::kBdaTickCount, period.tick_count_before);
  machine.clock().advance(pc::milliseconds(20));  // T comes at any point of a tick
  station::transmit(st);
  const std::vector<SentLine> sent = fax_lines();
  ASSERT_EQ(sent.size(), 3u);
  const double tick_ns = period.divisor * 1e9 / pc::kTimerInputHz;
  EXPECT_NEAR(period.line_ticks / 2 * tick_ns, period.period_ms * 1e6, 0.05e6);
  // Each line ends with the first filler pixel after its last tick edge (within a pixel time and
  // the characters still in the UART); the first line starts on an edge.
  for (size_t line = 0; line < sent.size(); ++line) {
    EXPECT_NEAR(static_cast<double>(sent[line].end - sent[0].start),
                static_cast<double>(line + 1) * period.period_ms * 1e6, 2 * kPixelNs)
        << "line " << line;
  }
}

INSTANTIATE_TEST_SUITE_P(Speeds, FaxPeriodTest,
                         testing::Values(PeriodCase{"Fax120", kFax120Divisor, 20, 500.19, 0x1234},
                                         PeriodCase{"Fax90", kFax90Divisor, 50, 750.28, 0x1234},
                                         // The low 16 bits wrap from 0xFFFF to 0 during the second line.
                                         PeriodCase{"Fax120TickCountWraps", kFax120Divisor, 20, 500.19,
                                                    0xFFF0}),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

TEST_F(FaxScanTest, DoubleOnSendsEachRowTwiceWithItsOwnFillerAndBeep) {
  st.state.double_on = 1;
  st.state.progress_side = 0;
  st.state.mouse_present = 0xFF;
  station::transmit(st);
  const std::vector<SentLine> sent = fax_lines();
  ASSERT_EQ(sent.size(), 6u);
  for (int line = 0; line < 6; ++line)
    EXPECT_EQ(head(sent[line], 12), window_row(line / 2)) << "line " << line;
  EXPECT_EQ(short_beeps(), 6u);
  const double period_ns = 10 * kFax120Divisor * 1e9 / pc::kTimerInputHz;
  EXPECT_NEAR(static_cast<double>(sent[5].end - sent[4].end), period_ns, 2 * kPixelNs);
  // The pointer moved once per row, to row + 1: rows 1, 2, 3.
  EXPECT_EQ(st.state.progress_side, 1);
  EXPECT_EQ(machine.mouse().driver_y(), 103);
  EXPECT_EQ(machine.mouse().driver_x(), 104);
}

TEST_F(FaxScanTest, KeyTypedDuringFaxWaitsForKeyMode) {
  txd.on_first_start_bit = [&] { press('R'); };
  station::transmit(st);
  EXPECT_EQ(fax_lines().size(), 3u);
  ASSERT_EQ(machine.keyboard().keys_waiting(), 1u);
  EXPECT_EQ(machine.keyboard().read_key() & 0xFF, 'R');
}

TEST_F(FaxScanTest, AltHeldStopsAtTheNextLineStart) {
  const pc::StationTime start = machine.clock().now();
  // The second line runs from about 0.5 s to 1 s after the start.
  machine.clock().at(start + pc::milliseconds(750), [&] {
    machine.keyboard().set_alt_held(true);
    machine.write8(pc::kBiosDataSegment, pc::kBdaKeyboardFlags, 0x60);
  });
  station::transmit(st);
  EXPECT_EQ(fax_lines().size(), 2u);
  EXPECT_EQ(machine.keyboard().keys_waiting(), 0u);
  // Stopped, not finished: no key beep after the last line.
  ASSERT_FALSE(speaker.empty());
  EXPECT_LT(duration_ns(speaker.back()), kShortBeepNs + kBeepSlackNs);
  EXPECT_EQ(txd.modem_control_writes.back().value, station::kModemControlReceive);
}

struct EmptyWindowCase {
  const char* name;
  uint16_t width;
  uint16_t height;
};

void PrintTo(const EmptyWindowCase& test_case, std::ostream* out) { *out << test_case.name; }

class FaxEmptyWindowTest : public FaxScanTest, public testing::WithParamInterface<EmptyWindowCase> {};

TEST_P(FaxEmptyWindowTest, WindowOfNoPixelsSendsNoLines) {
  set_window(100, 100, GetParam().width, GetParam().height);
  station::transmit(st);
  EXPECT_TRUE(txd.changes.empty());
  ASSERT_EQ(speaker.size(), 1u);  // the key beep that ends a FAX picture
  ASSERT_EQ(txd.modem_control_writes.size(), 2u);
  EXPECT_EQ(txd.modem_control_writes[0].value, station::kModemControlTransmit);
  EXPECT_EQ(txd.modem_control_writes[1].value, station::kModemControlReceive);
  EXPECT_EQ(st.state.tx_active, 0);
}

INSTANTIATE_TEST_SUITE_P(Windows, FaxEmptyWindowTest,
                         testing::Values(EmptyWindowCase{"Width0", 0, 3}, EmptyWindowCase{"Height0", 4, 0},
                                         EmptyWindowCase{"Both0", 0, 0}),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

}  // namespace
}  // namespace transmitter_test
