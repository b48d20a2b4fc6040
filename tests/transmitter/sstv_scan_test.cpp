// The SSTV scan: the proportional mapping of the format onto the window, the line and frame
// timing on TXD and the speaker, double_on, and the stop keys.
#include "transmit_fixture.h"

namespace transmitter_test {
namespace {

// Levels that change along a row or column and do not repeat every 16 pixels.
int pattern_level(int offset) { return (offset + offset / 16) % 16; }

// Both ends are included, and each value is repeated before the next: counting(1, 239, 1, 2) gives
// 1, 1, 2, 2 and so on up to 239, 239.
std::vector<int> counting(int first, int last, int step, int repeats) {
  std::vector<int> values;
  for (int value = first; value <= last; value += step)
    for (int i = 0; i < repeats; ++i) values.push_back(value);
  return values;
}

std::vector<int> joined(std::vector<int> head, const std::vector<int>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

using SstvScanTest = TransmitFixture;

struct ColumnCase {
  const char* name;
  uint16_t win_width;
  uint16_t src_pixels;
  std::vector<int> columns;  // window columns in the order they are sent
};

void PrintTo(const ColumnCase& test_case, std::ostream* out) { *out << test_case.name; }

class ColumnScanTest : public TransmitFixture, public testing::WithParamInterface<ColumnCase> {};

// A single-line frame keeps the scan on row 0, above the grey bar, so the sent levels show
// directly which columns were read and in what order.
TEST_P(ColumnScanTest, FormatPixelsMapOntoWindowColumnsByProportion) {
  const ColumnCase& scan = GetParam();
  set_window(100, 100, scan.win_width, 128);
  st.state.tx_src_pixels = scan.src_pixels;
  st.state.tx_src_lines = 1;  // one line, row 0, per frame
  // The upper bound is inclusive so that a window of width 0 still has its one pixel painted. At
  // width 240 the border column has level 15 and column 239 has level 13, so reading one column
  // too far would show.
  for (int column = 0; column <= scan.win_width; ++column) paint(100 + column, 100, pattern_level(column));
  transmit_one_frame();
  const std::vector<SentLine> sent = lines();
  ASSERT_EQ(sent.size(), 1u);
  std::vector<int> expected;
  for (int column : scan.columns) expected.push_back(pattern_level(column));
  EXPECT_EQ(levels_of(sent[0]), expected);
}

// With 480 format pixels on 240 columns, column 0 is sent once and the other 239 twice: 1 + 2 *
// 239 = 479. With 240 on 480, every second column is sent, ending at 478.
INSTANTIATE_TEST_SUITE_P(Windows, ColumnScanTest,
                         testing::Values(ColumnCase{"Format240OnWindow240", 240, 240, counting(0, 239, 1, 1)},
                                         ColumnCase{"Format480OnWindow240Gives479Sends", 240, 480,
                                                    joined({0}, counting(1, 239, 1, 2))},
                                         ColumnCase{"Format240OnWindow480", 480, 240, counting(0, 478, 2, 1)},
                                         ColumnCase{"Window0SendsOnePixelPerLine", 0, 240, {0}}),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

struct RowCase {
  const char* name;
  uint16_t win_height;
  uint16_t src_lines;
  std::vector<int> rows;  // window rows in the order they are sent
};

void PrintTo(const RowCase& test_case, std::ostream* out) { *out << test_case.name; }

class RowScanTest : public TransmitFixture, public testing::WithParamInterface<RowCase> {};

// The one-pixel lines are still told apart, because the short beep of about 3.4 ms between them
// exceeds the 1 ms gap at which the decoder splits lines.
TEST_P(RowScanTest, FormatLinesMapOntoWindowRowsByProportion) {
  const RowCase& scan = GetParam();
  set_window(100, 100, 1, scan.win_height);  // one pixel per line
  st.state.tx_src_pixels = 1;
  st.state.tx_src_lines = scan.src_lines;
  // Paints 256 rows whatever the window height, enough for the tallest case.
  for (int row = 0; row < 256; ++row) paint(100, 100 + row, pattern_level(row));
  transmit_one_frame();
  std::vector<int> expected;
  for (int row : scan.rows) {
    // A one-column window has zero-width bar steps: its bar rows are all white.
    const bool bar_row = row >= scan.win_height - 8;
    // For height 256 the bar starts at row 248, so the sent rows 248, 250, 252 and 254 are
    // expected as 15. For height 0 the limit is -8 and row 0 is already a bar row.
    expected.push_back(bar_row ? 15 : pattern_level(row));
  }
  std::vector<int> sent_levels;
  for (const SentLine& line : lines()) {
    ASSERT_EQ(line.pixels.size(), 1u);
    sent_levels.push_back(line.pixels[0].level);
  }
  EXPECT_EQ(sent_levels, expected);
}

INSTANTIATE_TEST_SUITE_P(Windows, RowScanTest,
                         testing::Values(RowCase{"Format128OnWindow128", 128, 128, counting(0, 127, 1, 1)},
                                         RowCase{"Format256OnWindow128Gives255Lines", 128, 256,
                                                 joined({0}, counting(1, 127, 1, 2))},
                                         RowCase{"Format128OnWindow256", 256, 128, counting(0, 254, 2, 1)},
                                         RowCase{"Window0SendsOneLinePerFrame", 0, 128, {0}}),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

// The parameter is the value of fast_cpu, which also sets the bit time and the characters per
// pixel used in decoding.
class SstvTimingTest : public TransmitFixture, public testing::WithParamInterface<uint8_t> {};

TEST_P(SstvTimingTest, LinesLast240PixelTimesAndFollowEachOtherAfterTheShortBeep) {
  st.state.fast_cpu = GetParam();
  st.state.tx_src_lines = 3;
  transmit_one_frame();
  const std::vector<SentLine> sent = lines();
  ASSERT_EQ(sent.size(), 3u);
  // The beep can start while two characters of 9 bits are still going out, about 156 us at 115200
  // baud and 469 us at 38400. The line period may be shorter than line plus beep by that much.
  const double tail_ns = 2 * 9 * bit_ns();  // characters still in the UART when the beep starts
  for (size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "line " << i);
    EXPECT_EQ(sent[i].pixels.size(), 240u);
    EXPECT_NEAR(static_cast<double>(sent[i].end - sent[i].start), 240 * kPixelNs, 100);
    const std::vector<pc::SpeakerInterval> gap = beeps_between(i == 0 ? 0 : sent[i - 1].start, sent[i].start);
    ASSERT_FALSE(gap.empty());
    const pc::SpeakerInterval& short_beep = gap.back();
    EXPECT_NEAR(duration_ns(short_beep), kShortBeepNs, kBeepSlackNs);
    // The next line's first character follows the end of the beep at once.
    EXPECT_GE(sent[i].start, short_beep.end);
    EXPECT_LT(sent[i].start - short_beep.end, pc::microseconds(30));
    if (i == 0) continue;
    EXPECT_EQ(gap.size(), 1u);
    const double period = static_cast<double>(sent[i].start - sent[i - 1].start);
    EXPECT_GE(period, 240 * kPixelNs + duration_ns(short_beep) - tail_ns - 1000);
    EXPECT_LE(period, 240 * kPixelNs + duration_ns(short_beep) + 50'000);
  }
}

INSTANTIATE_TEST_SUITE_P(BothLineSpeeds, SstvTimingTest, testing::Values(0, 1), [](const auto& test_case) {
  return test_case.param == 1 ? "Baud115200" : "Baud38400";
});

TEST_F(SstvScanTest, FramesAreSeparatedByThreeKeyBeepsAndTheShortBeep) {
  st.state.tx_src_lines = 1;
  int key_beeps = 0;
  // This replaces the fixture's listener, so it has to record the beeps itself for beeps_between
  // to find them.
  machine.pit().set_speaker_listener([&](const pc::SpeakerInterval& beep) {
    speaker.push_back(beep);
    // The second frame's key beeps have begun: a key now stops after that frame.
    if (duration_ns(beep) > pc::milliseconds(20) && ++key_beeps == 4) press('X');
  });
  station::transmit(st);
  const std::vector<SentLine> sent = lines();
  ASSERT_EQ(sent.size(), 2u);
  for (size_t frame = 0; frame < 2; ++frame) {
    SCOPED_TRACE(testing::Message() << "frame " << frame);
    const std::vector<pc::SpeakerInterval> gap =
        beeps_between(frame == 0 ? 0 : sent[0].start, sent[frame].start);
    ASSERT_EQ(gap.size(), 4u);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(duration_ns(gap[k]), kKeyBeepNs, kBeepSlackNs);
    EXPECT_NEAR(duration_ns(gap[3]), kShortBeepNs, kBeepSlackNs);
  }
  // Three key beeps and the short beep take about 80.6 ms. The idle time may fall below that by
  // the two characters still in the UART when the first beep starts.
  const double beeps_ns = 3 * kKeyBeepNs + kShortBeepNs;
  const double idle = static_cast<double>(sent[1].start - sent[0].end);
  EXPECT_GE(idle, beeps_ns - 2 * 9 * bit_ns() - 1000);
  EXPECT_LE(idle, beeps_ns + 100'000);
}

// Here double_on widens the line rather than repeating it: 240 columns give 480 sends, and the
// line lasts 480 pixel times, 112.5 ms.
TEST_F(SstvScanTest, DoubleOnSendsEveryPixelTwiceSideBySide) {
  st.state.double_on = 1;
  st.state.tx_src_lines = 1;
  for (int column = 0; column < 240; ++column) paint(100 + column, 100, pattern_level(column));
  transmit_one_frame();
  const std::vector<SentLine> sent = lines();
  ASSERT_EQ(sent.size(), 1u);
  std::vector<int> expected;
  for (int column = 0; column < 240; ++column) expected.insert(expected.end(), 2, pattern_level(column));
  EXPECT_EQ(levels_of(sent[0]), expected);
  EXPECT_NEAR(static_cast<double>(sent[0].end - sent[0].start), 480 * kPixelNs, 100);
}

TEST_F(SstvScanTest, KeyTypedDuringAFrameLetsItFinishAndWaitsForKeyMode) {
  st.state.tx_src_lines = 3;
  transmit_one_frame();
  EXPECT_EQ(lines().size(), 3u);
  ASSERT_EQ(machine.keyboard().keys_waiting(), 1u);
  EXPECT_EQ(machine.keyboard().read_key() & 0xFF, 'X');
  // No second frame was begun: no key beep after the last line.
  for (const pc::SpeakerInterval& beep : speaker) EXPECT_LT(beep.start, lines().back().start);
}

// The key is checked before the first frame's beeps, so neither the speaker nor TXD may show any
// activity, and the key stays in the buffer.
TEST_F(SstvScanTest, KeyAlreadyWaitingSendsNothing) {
  press('R');
  station::transmit(st);
  EXPECT_TRUE(txd.changes.empty());
  EXPECT_TRUE(speaker.empty());
  EXPECT_EQ(machine.keyboard().keys_waiting(), 1u);
}

TEST_F(SstvScanTest, AltHeldStopsAtTheNextLineStartThoughTheFlagByteWasRewritten) {
  const pc::StationTime start = machine.clock().now();
  // Line 2 of the frame goes out from about 140 ms to 197 ms after the start.
  machine.clock().at(start + pc::milliseconds(168), [&] {
    machine.keyboard().set_alt_held(true);
    // Written after Alt goes down, this leaves the Alt bit of the flag byte clear while the key is
    // still held. A scan that looked only at that byte would not stop.
    machine.write8(pc::kBiosDataSegment, pc::kBdaKeyboardFlags, 0x60);  // as key mode writes it
  });
  station::transmit(st);
  const std::vector<SentLine> sent = lines();
  ASSERT_EQ(sent.size(), 2u);
  // Alt is acted on between lines, so the line in progress is sent to its full 240 pixels.
  EXPECT_EQ(sent[1].pixels.size(), 240u);
  EXPECT_EQ(machine.keyboard().keys_waiting(), 0u);
  EXPECT_EQ(st.state.tx_active, 0);
}

}  // namespace
}  // namespace transmitter_test
