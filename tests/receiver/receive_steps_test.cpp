// The receive engine's steps one by one: sync evidence, the frame-sync gate, the line-sync
// check, frame resets, new lines, the decay, the sync pointer and the FAX line end.
#include <gtest/gtest.h>

#include "receiver/line_timing.h"
#include "receiver/receiver_fixture.h"
#include "timing/timer_services.h"

namespace station {
namespace {

// Sets the state fields a step reads, calls that step directly and checks both the step it returns
// and the fields it changed. Sync half-periods add evidence in sync_step, which leads on to
// frame_start_request or line_sync_check, while video half-periods let it fade in
// sync_evidence_decay. sync_state links the two sides: line_sync_check sets it to 1, and
// video_step takes it to 2 and then asks for new_line. Many tests reuse one state for several
// cases, so each case must set again what the one before it changed.
TEST_F(ReceiverTest, FrameSyncGateAtTheTopOfThePicture) {
  const struct {
    const char* name;
    uint16_t rx_row;
    uint8_t locked_out;
    ReceiveStep after_sync_step;
  } cases[] = {
      {"rx_row + rx_top = rx_bottom", 113, 0, ReceiveStep::ReferenceEdgeWait},
      {"one row further", 114, 0, ReceiveStep::FrameStartRequest},
      {"row sum negative as signed", 0x7FF8, 0, ReceiveStep::ReferenceEdgeWait},
      {"locked out", 114, 1, ReceiveStep::FrameStartRequest},
  };
  // The gate opens only when rx_row + rx_top is above rx_bottom as a signed value. 113 + 15 = 128
  // is not above 128, 114 + 15 = 129 is, and 0x7FF8 + 15 = 0x8007 is negative.
  for (const auto& c : cases) {
    auto& s = st.state;
    // Clears what the previous case left, such as the lock-out flag and the counters.
    s = StationState{};
    s.rx_top = 15;
    s.rx_bottom = 128;
    s.rx_row = c.rx_row;
    s.sync_locked_out = c.locked_out;
    // sync_step adds 2, so 46 becomes the 48 at which the frame decision is made.
    s.frame_sync_count = 46;
    s.line_pos = 200;
    s.line_sync_count = 2;
    s.sync_state = 1;
    s.line_start_count = 0x1234;
    EXPECT_EQ(sync_step(st), c.after_sync_step) << c.name;
    EXPECT_EQ(s.frame_sync_count, 48) << c.name;
    if (c.after_sync_step == ReceiveStep::ReferenceEdgeWait) {
      EXPECT_EQ(s.line_sync_count, 2) << c.name << ": no line-sync check";
      continue;
    }
    // With the lock-out the request is still returned, but frame_start_request passes it on to the
    // line-sync check and leaves the row alone.
    if (c.locked_out == 1) {
      EXPECT_EQ(frame_start_request(st), ReceiveStep::LineSyncCheck) << c.name;
      EXPECT_EQ(line_sync_check(st), ReceiveStep::ReferenceEdgeWait);
      EXPECT_EQ(s.line_sync_count, 4) << c.name;
      EXPECT_EQ(s.rx_row, c.rx_row) << c.name;
      continue;
    }
    EXPECT_EQ(frame_start_request(st), ReceiveStep::ReceiveCommandLoop) << c.name;
    // The picture restarts at rx_top, not at row 0.
    EXPECT_EQ(s.rx_row, 15) << c.name;
    EXPECT_EQ(s.frame_sync_count, 0);
    EXPECT_EQ(s.line_sync_count, 0);
    EXPECT_EQ(s.sync_activity, 0);
    EXPECT_EQ(s.line_pos, 0);
    EXPECT_EQ(s.sync_state, 1) << "a pending line sync survives the frame reset";
    EXPECT_EQ(s.line_start_count, 0x1234) << "the line keeps its time origin";
  }
}

// A sync half-period after the first video one takes sync_state from 2 back to 1, so the next
// video half-period is again the first and does not start the line.
TEST_F(ReceiverTest, SyncStepCountsEvidenceAndReturnsToTheSyncState) {
  auto& s = st.state;
  s.sync_state = 2;
  s.frame_sync_count = 0;
  s.sync_activity = 255;
  EXPECT_EQ(sync_step(st), ReceiveStep::LineSyncCheck);
  EXPECT_EQ(s.sync_state, 1);
  EXPECT_EQ(s.frame_sync_count, 2);
  EXPECT_EQ(s.sync_activity, 0) << "8-bit, wrapping";
}

// Evidence counts only when line_pos + rx_left is greater than sync_x: 30 + 51 = 81 passes 80,
// while 80 + 0 does not. The threshold is compared after adding 2, so 254 wraps to 0 and leaves
// the state at 0.
TEST_F(ReceiverTest, LineSyncCheckComparesThePositionSigned) {
  const struct {
    uint16_t line_pos;
    uint16_t rx_left;
    uint8_t line_sync_count;
    uint8_t expected_count;
    uint8_t expected_state;
  } cases[] = {
      {80, 0, 0, 0, 0},                            // at sync_x: not past it
      {81, 0, 0, 2, 0},        {30, 51, 6, 8, 1},  // threshold reached
      {0x7FF0, 0x20, 6, 6, 0},                     // the sum is negative as a signed value
      {200, 0, 254, 0, 0},                         // the count wraps to 0 and falls below the threshold
  };
  for (const auto& c : cases) {
    auto& s = st.state;
    s.sync_state = 0;
    s.sync_x = 80;
    s.line_sync_threshold = 8;
    s.line_pos = c.line_pos;
    s.rx_left = c.rx_left;
    s.line_sync_count = c.line_sync_count;
    EXPECT_EQ(line_sync_check(st), ReceiveStep::ReferenceEdgeWait);
    EXPECT_EQ(s.line_sync_count, c.expected_count) << c.line_pos << " + " << c.rx_left;
    EXPECT_EQ(s.sync_state, c.expected_state) << c.line_pos << " + " << c.rx_left;
  }
}

// The first video half-period after a sync is still drawn, and the second starts the line. State 2
// stays set here, because new_line is what clears it.
TEST_F(ReceiverTest, VideoStepFollowsTheSyncState) {
  const struct {
    uint8_t before;
    ReceiveStep next;
    uint8_t after;
  } cases[] = {
      {0, ReceiveStep::SyncEvidenceDecay, 0},
      {1, ReceiveStep::SyncEvidenceDecay, 2},
      {2, ReceiveStep::NewLine, 2},
  };
  for (const auto& c : cases) {
    st.state.sync_state = c.before;
    EXPECT_EQ(video_step(st), c.next) << int{c.before};
    EXPECT_EQ(st.state.sync_state, c.after) << int{c.before};
  }
}

TEST_F(ReceiverTest, EvidenceFadesFromTheSampleAfterTheActivityHasRunOut) {
  // The expected samples fit an activity that is halved each time: 7 goes to 3, 1 and 0 in three
  // samples, and the fourth is the first to fade the counts.
  for (const int burst : {1, 2, 3, 4, 7, 8, 100}) {
    auto& s = st.state;
    s.sync_activity = static_cast<uint8_t>(burst);
    s.line_sync_count = 10;
    // One fading sample brings this to 0, so the extra call below tests that it does not wrap to
    // 255.
    s.frame_sync_count = 1;
    int first_fading_sample = 0;
    // The longest case, 100, needs 6 + 2 = 8 samples, so a limit of 10 is enough and still ends
    // the loop if nothing fades.
    for (int sample = 1; sample <= 10 && first_fading_sample == 0; ++sample) {
      EXPECT_EQ(sync_evidence_decay(st), ReceiveStep::VideoSample);
      if (s.line_sync_count < 10) first_fading_sample = sample;
    }
    int expected = 2;
    for (int n = burst; n > 1; n /= 2) ++expected;  // floor(log2 burst) + 2
    EXPECT_EQ(first_fading_sample, expected) << "burst " << burst;
    EXPECT_EQ(s.frame_sync_count, 0);
    EXPECT_EQ(sync_evidence_decay(st), ReceiveStep::VideoSample);
    EXPECT_EQ(s.frame_sync_count, 0) << "stops at 0";
  }
}

TEST_F(ReceiverTest, SstvNewLineRestartsTheTimer) {
  auto& s = st.state;
  s.line_pos = 250;
  s.last_elapsed = 999;
  s.sync_state = 2;
  s.line_sync_count = 12;
  s.wrap_count = 3;
  s.wrap_latch = 1;
  s.sync_activity = 5;
  s.frame_sync_count = 30;
  s.rx_row = 40;
  EXPECT_EQ(new_line(st), ReceiveStep::ReceiveCommandLoop);
  // The restarted count begins at the top, so the origin is a constant and need not be read from
  // the timer.
  EXPECT_EQ(s.line_start_count, 0xFFFF);
  EXPECT_GE(read_timer_count(st), 0xFFF0) << "channel 0 has just been restarted";
  EXPECT_EQ(s.line_pos, 0);
  EXPECT_EQ(s.last_elapsed, 0);
  EXPECT_EQ(s.sync_state, 0);
  EXPECT_EQ(s.line_sync_count, 0);
  EXPECT_EQ(s.wrap_count, 0);
  EXPECT_EQ(s.sync_activity, 0);
  EXPECT_EQ(s.frame_sync_count, 30) << "frame evidence carries over";
  // With the latch set, an elapsed count still at 0 is not taken for a reload. The first growing
  // count re-arms it.
  EXPECT_EQ(s.wrap_latch, 1);
  EXPECT_EQ(s.rx_row, 41);
}

// Without this limit the next samples would be plotted below the screen.
TEST_F(ReceiverTest, NewLineAtTheLastRowStaysThere) {
  st.state.rx_row = st.state.y_max;
  new_line(st);
  EXPECT_EQ(st.state.rx_row, st.state.y_max);
}

TEST_F(ReceiverTest, FaxNewLineTakesTheTickAndTheRunningCount) {
  auto& s = st.state;
  s.fax_mode = 1;
  s.pit_divisor = 0xE922;
  // new_line does not start the timer in FAX mode, so the FAX divisor has to be loaded here.
  start_timer(st);
  // One period of 0xE922 lasts about 50 ms, so 123 ms ends well inside the third one and no reload
  // falls between the two count reads compared below.
  machine.clock().advance(pc::milliseconds(123));
  new_line(st);
  EXPECT_EQ(s.line_start_tick, static_cast<uint16_t>(machine.bios_tick_count()));
  EXPECT_EQ(machine.pit().channel0_divisor(), 0xE922u) << "the timer runs on";
  const uint16_t count_after = read_timer_count(st);
  EXPECT_LE(s.line_start_count, 0xE922);
  // The timer counts down, so the earlier reading is the larger one.
  EXPECT_GT(s.line_start_count, count_after);
  EXPECT_LT(s.line_start_count - count_after, 40) << "read just before";
}

// Only the low byte of the difference counts: 275 is 0x113 with low byte 19, and 276 is 0x114 with
// low byte 20.
TEST_F(ReceiverTest, FaxLineEndByTheLowByteOfTheTickDifference) {
  const struct {
    uint16_t ticks;
    ReceiveStep next;
  } cases[] = {
      {19, ReceiveStep::ReceiveCommandLoop},
      {20, ReceiveStep::NewLine},
      {275, ReceiveStep::ReceiveCommandLoop},
      {276, ReceiveStep::NewLine},
  };
  auto& s = st.state;
  s.fax_mode = 1;
  s.fax_line_ticks = 20;
  for (const auto& c : cases) {
    // Moves the line's start back instead of running the clock. The cast keeps the difference
    // right when the tick count is smaller than c.ticks.
    s.line_start_tick = static_cast<uint16_t>(machine.bios_tick_count() - c.ticks);
    EXPECT_EQ(line_end_check(st), c.next) << c.ticks << " ticks";
  }
  s.fax_mode = 0;
  // The same 20 ticks that ended the FAX line above.
  s.line_start_tick = static_cast<uint16_t>(machine.bios_tick_count() - 20);
  EXPECT_EQ(line_end_check(st), ReceiveStep::ReceiveCommandLoop) << "SSTV lines end only by sync";
}

TEST_F(ReceiverTest, SampleAtTheLastColumnIsNotPlotted) {
  auto& s = st.state;
  s.line_start_count = start_timer(st);
  s.h_scale_percent = 0;  // every sample falls on rx_left
  s.half_period = 250;
  // Half-period 250 gives 15 - 25 / 10 = 13, so the pen already matches and smoothing changes
  // nothing.
  s.pen_level = 13;
  // 639 has to come first: its check expects an empty pixel, which the sample at 638 would have
  // painted.
  for (const uint16_t left : {uint16_t{639}, uint16_t{638}}) {  // 638 paints 639 too
    s.rx_left = left;
    const ReceiveStep next = video_sample(st);
    const bool plotted = left < s.x_max;
    EXPECT_EQ(next, plotted ? ReceiveStep::MeasuringEdgeWait : ReceiveStep::LineEndCheck) << left;
    EXPECT_EQ(machine.vga().pixel(left, s.rx_row, s.bytes_per_row), plotted ? 13 : 0) << left;
  }
  s.fast_cpu = 0;
  s.rx_left = 100;
  EXPECT_EQ(video_sample(st), ReceiveStep::ReferenceEdgeWait) << "a slow PC takes a fresh reference";
}

struct PointerCase {
  const char* name;
  uint8_t video_mode;
  uint16_t x_max;
  uint16_t y_max;
  uint8_t fax_mode;
  uint16_t line_pos;
  uint8_t line_sync_count;
  uint16_t x;
  uint16_t y;
};

// In the 640-column mode x is the line's end, limited to x_max, less line_sync_count: 300 - 4 =
// 296, and 700 becomes 639 - 2 = 637. In the 320-column mode the column is doubled first: 2 * 200
// - 8 = 392.
TEST_F(ReceiverTest, SyncPointerGoesWhereTheLineEnded) {
  const PointerCase cases[] = {
      {"320 columns, doubled", kModeEga320x200, 319, 199, 0, 200, 8, 392, 100},
      {"FAX: bottom row", kModeEga320x200, 319, 199, 1, 200, 8, 392, 199},
      {"640 columns", kModeVga640x480, 639, 479, 0, 300, 4, 296, 100},
      {"past the right edge", kModeVga640x480, 639, 479, 0, 700, 2, 637, 100},
  };
  for (const auto& c : cases) {
    auto& s = st.state;
    // The pointer moves only when both this and xray_on are set.
    s.mouse_present = 0xFF;
    s.xray_on = 1;
    s.video_mode = c.video_mode;
    s.x_max = c.x_max;
    s.y_max = c.y_max;
    s.fax_mode = c.fax_mode;
    s.rx_left = 0;
    s.rx_row = 100;
    s.line_pos = c.line_pos;
    s.line_sync_count = c.line_sync_count;
    sync_pointer_update(st);
    EXPECT_EQ(machine.mouse().driver_x(), c.x) << c.name;
    EXPECT_EQ(machine.mouse().driver_y(), c.y) << c.name;
  }
}

// The pointer has to be moved before new_line clears the position and the count. 250 - 10 = 240
// and row 60 are the old line's values; afterwards they would be 0 and row 61.
TEST_F(ReceiverTest, NewLineMovesThePointerWithTheValuesBeforeTheLineStarts) {
  auto& s = st.state;
  s.mouse_present = 0xFF;
  s.xray_on = 1;
  s.line_pos = 250;
  s.line_sync_count = 10;
  s.rx_row = 60;
  new_line(st);
  EXPECT_EQ(machine.mouse().driver_x(), 240);
  EXPECT_EQ(machine.mouse().driver_y(), 60);
}

TEST_F(ReceiverTest, SyncPointerLeftAloneWithoutDriverOrXray) {
  auto& s = st.state;
  s.line_pos = 250;
  s.xray_on = 1;
  s.mouse_present = 0;
  // A known starting place, so that any move by the two calls below shows.
  machine.mouse().set_position(10, 20);
  sync_pointer_update(st);
  EXPECT_EQ(machine.mouse().driver_x(), 10);
  // The driver is now present and only xray_on is off, so each condition is tested alone.
  s.mouse_present = 0xFF;
  s.xray_on = 0;
  sync_pointer_update(st);
  EXPECT_EQ(machine.mouse().driver_x(), 10);
  EXPECT_EQ(machine.mouse().driver_y(), 20);
}

}  // namespace
}  // namespace station
